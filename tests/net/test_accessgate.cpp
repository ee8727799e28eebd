// Admission of pages under "ask": a page waits for the person's answer with
// its messages held back, and only an allowed page's messages go on, in the
// order it sent them.  The person is played by a scripted asker.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

#include "accessgate.h"

namespace {

// Pumps the Qt event loop in 10 ms slices until `done` returns true or `ms` milliseconds pass. It
// never fails by itself, so callers check the condition again afterwards. A predicate that is
// always false turns it into a plain wait of `ms`, as page() does with 100.
void spinUntil(const std::function<bool()> &done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Each test gets a fresh local WebSocket server and an AccessGate under the Ask rule. Every
// accepted socket goes through admit(), and only sockets the gate passes on get the handler that
// appends their text messages to `received`.
class Gate : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        // Points the config directory at the temporary one, so a lookup through XDG_CONFIG_HOME
        // cannot reach the user's real configuration. It also keeps grants remembered in one test
        // out of the next.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        AccessPolicy policy;
        policy.listenAddress = QHostAddress(QHostAddress::LocalHost);
        policy.originRule = AccessPolicy::OriginRule::Ask;
        // Port 0 lets the system choose a free port. serverPort() then gives the real one, which
        // the gate is told about and the pages connect to.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        gate = std::make_unique<AccessGate>(policy, server.serverPort());
        // Stands in for the person: it records each origin asked and keeps only the latest answer
        // callback in `pending`, so a test always answers the most recent question. Returning
        // nullptr models a session with nothing to ask on.
        gate->setAsker([this](const QString &origin, AccessGate::AnswerFn answer) -> QObject * {
            asked << origin;
            pending = answer;
            return noDisplay ? nullptr : new QObject;
        });
        // Accepted sockets are kept as QPointer so TearDown can tell which ones were already
        // deleted elsewhere.
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            QWebSocket *s = server.nextPendingConnection();
            accepted << s;
            // This callback runs only for sockets the gate admits, so `received` holds nothing
            // from refused or still-waiting pages.
            gate->admit(s, [this](QWebSocket *admitted) {
                QObject::connect(admitted, &QWebSocket::textMessageReceived,
                                 [this](const QString &m) { received << m; });
            });
        });
    }

    // A page from `origin` that has sent `texts` once connected (refused
    // pages may be closed at once).
    std::unique_ptr<QWebSocket> page(const QString &origin, const QStringList &texts) {
        // The QWebSocket constructor argument is the origin the client sends in its Origin header.
        auto ws = std::make_unique<QWebSocket>(origin);
        QWebSocket *raw = ws.get();
        // Messages go out as soon as the handshake completes, so they reach the gate while the
        // question is still open.
        QObject::connect(raw, &QWebSocket::connected, [raw, texts] {
            for (const QString &t : texts)
                raw->sendTextMessage(t);
        });
        ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
        // A fixed 100 ms wait with no condition, because a refused page may be closed at once and
        // a waiting one shows nothing observable.
        spinUntil([] { return false; }, 100);
        return ws;
    }
    // Waits up to 5 s for the client to drop. The state is checked again because spinUntil may
    // simply have timed out. CloseCodePolicyViolated is the WebSocket close code 1008.
    static bool closedWith1008(QWebSocket &ws) {
        spinUntil([&ws] { return ws.state() == QAbstractSocket::UnconnectedState; });
        return ws.state() == QAbstractSocket::UnconnectedState &&
               ws.closeCode() == QWebSocketProtocol::CloseCodePolicyViolated;
    }

    // Deleting a null QPointer's data is a no-op, so sockets already deleted by the gate or by Qt
    // are skipped.
    void TearDown() override {
        for (const QPointer<QWebSocket> &s : qAsConst(accepted))
            delete s.data();
    }

    QTemporaryDir config;
    QList<QPointer<QWebSocket>> accepted;
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    std::unique_ptr<AccessGate> gate;
    QStringList asked, received;
    // Holds only the answer to the last question asked; an earlier one is overwritten.
    AccessGate::AnswerFn pending;
    // When true, the asker returns nullptr to model no display.
    bool noDisplay = false;
};

TEST_F(Gate, HeldMessagesGoOnInOrderOnlyOnceAllowed) {
    auto first = page("https://shop.example", {"1", "2"});
    auto second = page("https://shop.example", {"3"});
    // The question is asked in normalized form, with the default port added, and only once while
    // two pages of the same origin wait.
    EXPECT_EQ(asked, QStringList{"https://shop.example:443"}) << "one question per origin";
    EXPECT_TRUE(received.isEmpty()) << "nothing goes on before the answer";

    // AllowOnce releases both waiting pages. The first page's held "1","2" come before the second
    // page's "3".
    pending(AccessGate::Answer::AllowOnce);
    spinUntil([this] { return received.size() == 3; });
    EXPECT_EQ(received, (QStringList{"1", "2", "3"}));
    first->sendTextMessage("4");
    spinUntil([this] { return received.size() == 4; });
    EXPECT_EQ(received.value(3), "4");

    // An allow-once answer is not kept: the next page is asked again and its "5" stays held, so
    // `received` stays at 4.
    auto later = page("https://shop.example", {"5"});
    EXPECT_EQ(asked.size(), 2) << "allowed once: the next page is asked again";
    EXPECT_EQ(received.size(), 4);
    EXPECT_FALSE(gate->grants().contains("https://shop.example"));
}

TEST_F(Gate, DenyClosesWith1008AndDropsWhatWasSent) {
    auto denied = page("https://evil.example", {"open", "beep"});
    pending(AccessGate::Answer::Deny);
    EXPECT_TRUE(closedWith1008(*denied));
    // The denial is remembered by this gate for the origin, so the second page is refused without
    // a second question.
    auto again = page("https://evil.example", {"open"});
    EXPECT_TRUE(closedWith1008(*again)) << "a denial holds without asking again";
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(Gate, AlwaysAllowIsRememberedAcrossGates) {
    auto first = page("https://counter.example", {"a"});
    pending(AccessGate::Answer::AlwaysAllow);
    spinUntil([this] { return received.size() == 1; });
    ASSERT_TRUE(gate->grants().contains("https://counter.example"));

    // A later service run: the stored grant lets the page in unasked.
    asked.clear();
    received.clear();
    AccessPolicy policy;
    policy.originRule = AccessPolicy::OriginRule::Ask;
    // The newConnection handler reads `gate` through `this`, so it uses the new gate at once. The
    // new asker never answers, so "b" can only arrive through the stored grant.
    gate = std::make_unique<AccessGate>(policy, server.serverPort());
    gate->setAsker([this](const QString &o, AccessGate::AnswerFn) -> QObject * {
        asked << o;
        return new QObject;
    });
    auto next = page("https://counter.example", {"b"});
    spinUntil([this] { return received.size() == 1; });
    EXPECT_EQ(received, QStringList{"b"});
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(Gate, NobodyToAskOrNoAnswerMeansDeny) {
    noDisplay = true;
    // The asker returns nullptr, and the page is closed without any answer.
    auto headless = page("https://a.example", {"open"});
    EXPECT_TRUE(closedWith1008(*headless));

    noDisplay = false;
    // A 200 ms timeout fits well inside closedWith1008's 5 s wait.
    gate->setAnswerTimeout(200);
    auto unanswered = page("https://b.example", {"open"});
    EXPECT_TRUE(closedWith1008(*unanswered));
    // `pending` still holds b's callback; calling it after the timeout must neither admit the
    // closed page nor deliver its messages.
    pending(AccessGate::Answer::AllowOnce); // too late: the question is gone
    spinUntil([] { return false; }, 100);
    EXPECT_TRUE(received.isEmpty());

    // A timeout is no denial by the person: the next page is asked again.
    auto retry = page("https://b.example", {"x"});
    // Two questions for b: one that timed out and one for the retry.
    EXPECT_EQ(asked.count("https://b.example:443"), 2);
}

TEST_F(Gate, BoundsWhatWaitsAndHowManyAreAsked) {
    auto flood = page("https://flood.example", {});
    // Sent before the handshake ends, the messages would never leave this
    // side; a slow machine (or an emulated one) takes longer than page() waits.
    spinUntil([&flood] { return flood->state() == QAbstractSocket::ConnectedState; });
    // Sends kMaxHeldMessages + 1 messages (0 through the limit inclusive), one more than may be
    // held.
    for (int i = 0; i <= AccessGate::kMaxHeldMessages; ++i)
        flood->sendTextMessage(QString::number(i));
    EXPECT_TRUE(closedWith1008(*flood)) << "more than a page may leave waiting";

    std::vector<std::unique_ptr<QWebSocket>> pages;
    // Each page has a distinct origin, because pages of one origin share a single question.
    for (int i = 0; i < AccessGate::kMaxOpenQuestions; ++i)
        pages.push_back(page(QStringLiteral("https://o%1.example").arg(i), {}));
    // One origin past kMaxOpenQuestions is refused before the asker is called.
    auto oneTooMany = page("https://extra.example", {});
    EXPECT_TRUE(closedWith1008(*oneTooMany));
    EXPECT_FALSE(asked.contains("https://extra.example:443"));
    EXPECT_EQ(pages.front()->state(), QAbstractSocket::ConnectedState) << "the others still wait";
}

// A page whose site's name was rebound to 127.0.0.1 connects with that name
// as its Host; it is closed before anyone is asked or anything is read.
TEST_F(Gate, RefusesARebindingHostBeforeAsking) {
    struct Case {
        QString host;
        bool admitted;
    } cases[] = {
        {QStringLiteral("rebound.example:%1").arg(server.serverPort()), false},
        {QStringLiteral("localhost:%1").arg(server.serverPort()), true},
    };
    for (const Case &c : cases) {
        asked.clear();
        // A raw TCP socket lets the test write any Host header; QWebSocket would derive it from
        // the URL.
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, server.serverPort());
        ASSERT_TRUE(raw.waitForConnected(3000));
        raw.write("GET / HTTP/1.1\r\nHost: " + c.host.toLatin1() +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                  "Origin: https://shop.example\r\n\r\n");
        QByteArray reply;
        // The reply is collected across reads because bytes may arrive in pieces. For an admitted
        // host the marker never comes, so the full 500 ms passes.
        spinUntil(
            [&] {
                reply += raw.readAll();
                return reply.contains("\x88\x0d\x03\xf0");
            },
            500);
        // The test counts a refusal when these bytes appear in the reply.
        EXPECT_EQ(reply.contains("\x88\x0d\x03\xf0"), !c.admitted) << c.host.toStdString();
        // localhost is admitted and then asked once, since the Origin is shop.example under Ask.
        // The rebound host never reaches the asker.
        EXPECT_EQ(asked.size(), c.admitted ? 1 : 0) << c.host.toStdString();
    }
}

} // namespace

// The question at the desktop under "origins": "ask", on a real display:
// however the person answers, the service goes on serving; keys in the
// first second are ignored and Return means Deny; the origin is shown
// whole.  The service runs in this process, so the dialog can be driven
// with keys and clicks; the whole test runs inside the application's event
// loop, where closing the last window would end it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

#include "askdialog.h"
#include "echoserver.h"
#include "networkguard.h"
#include "service.h"

namespace {

bool quitRequested = false;

// Records (and stops) any attempt to end the application.
class QuitWatch : public QObject {
  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == qApp && event->type() == QEvent::Quit) {
            quitRequested = true;
            return true;
        }
        return false;
    }
};

void spinUntil(const std::function<bool()> &done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QDialog *shownDialog() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d != nullptr && d->isVisible())
            return d;
    return nullptr;
}

QDialog *waitForDialog() {
    spinUntil([] { return shownDialog() != nullptr; });
    return shownDialog();
}

bool closedWithPolicy(testsupport::Client &page, int ms = 5000) {
    spinUntil([&] { return page.socket().state() == QAbstractSocket::UnconnectedState; }, ms);
    return page.socket().state() == QAbstractSocket::UnconnectedState &&
           page.socket().closeCode() == QWebSocketProtocol::CloseCodePolicyViolated;
}

class AskDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        quitRequested = false;
        AccessPolicy policy;
        policy.listenAddress = QHostAddress(QHostAddress::LocalHost);
        policy.originRule = AccessPolicy::OriginRule::Ask;
        server = std::make_unique<EchoServer>(testsupport::kPort, false, policy);
        ASSERT_TRUE(server->isListening()) << qPrintable(server->errorString());
        server->accessGate()->setAsker(askAtDesktop);
        // A local program, let in without a question: the page that must
        // keep being served whatever the person answers.
        allowed = std::make_unique<testsupport::Client>();
        ASSERT_TRUE(allowed->connectTo());
        ASSERT_TRUE(served(*allowed));
    }
    void TearDown() override {
        EXPECT_FALSE(quitRequested) << "something asked the application to quit";
        allowed.reset();
        server.reset();
        spinUntil([] { return shownDialog() == nullptr; }, 2000);
    }

    static bool served(testsupport::Client &page) {
        return page.request(QStringLiteral(R"({"_act":"serviceInfo"})"))
                   .value(QStringLiteral("success"))
                   .toInt(-1) == 0;
    }
    // A page from `origin` that has sent one request while it waits.
    std::unique_ptr<testsupport::Client> asking(const QString &origin) {
        auto page = std::make_unique<testsupport::Client>(origin);
        // A page refused at once may be closed before this returns.
        page->connectTo();
        page->sendText(QStringLiteral(R"({"_act":"serviceInfo","_tflag":"held"})"));
        return page;
    }
    static void waitOutQuietTime() { QTest::qWait(askdialog::kQuietMs + 250); }

    QTemporaryDir config;
    std::unique_ptr<EchoServer> server;
    std::unique_ptr<testsupport::Client> allowed;
};

TEST_F(AskDialog, EveryWayOfAnsweringLeavesTheServiceServing) {
    using Act = std::function<void(QDialog *)>;
    auto click = [](const char *name) -> Act {
        return [name](QDialog *d) {
            auto *b = d->findChild<QPushButton *>(QLatin1String(name));
            ASSERT_NE(b, nullptr) << name;
            QTest::mouseClick(b, Qt::LeftButton);
        };
    };
    auto key = [](Qt::Key k) -> Act {
        return [k](QDialog *d) {
            QWidget *target = d->focusWidget() ? d->focusWidget() : d;
            QTest::keyClick(target, k);
        };
    };
    const struct {
        const char *how;
        Act act;
        bool admitted;
    } rows[] = {
        {"Deny clicked", click("deny"), false},
        {"Allow once clicked", click("allowOnce"), true},
        {"Always allow clicked", click("allowAlways"), true},
        {"Escape", key(Qt::Key_Escape), false},
        {"Return", key(Qt::Key_Return), false},
        {"Space", key(Qt::Key_Space), false},
        {"window closed", [](QDialog *d) { d->close(); }, false},
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.how);
        auto page = asking(QStringLiteral("https://page%1.example").arg(++n));
        QDialog *dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        waitOutQuietTime();
        row.act(dialog);
        if (row.admitted) {
            const QJsonObject reply = QJsonDocument::fromJson(page->nextText().toUtf8()).object();
            EXPECT_EQ(reply.value(QStringLiteral("_tflag")).toString(), QStringLiteral("held"));
        } else {
            EXPECT_TRUE(closedWithPolicy(*page));
        }
        spinUntil([] { return shownDialog() == nullptr; }, 2000);
        EXPECT_EQ(shownDialog(), nullptr) << "the question stayed on screen";
        // Let a quit, had one been asked for, take its course first.
        QTest::qWait(100);
        EXPECT_FALSE(quitRequested);
        EXPECT_TRUE(served(*allowed));
        testsupport::Client fresh;
        EXPECT_TRUE(fresh.connectTo());
        EXPECT_TRUE(served(fresh));
    }
}

TEST_F(AskDialog, KeysInTheFirstSecondAreIgnoredAndReturnThenDenies) {
    auto page = asking(QStringLiteral("https://typing.example"));
    QDialog *dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    QElapsedTimer sinceShown;
    sinceShown.start();
    auto *deny = dialog->findChild<QPushButton *>(QStringLiteral("deny"));
    auto *always = dialog->findChild<QPushButton *>(QStringLiteral("allowAlways"));
    ASSERT_NE(deny, nullptr);
    ASSERT_NE(always, nullptr);
    EXPECT_EQ(dialog->focusWidget(), deny);
    EXPECT_TRUE(deny->isDefault());
    EXPECT_FALSE(always->isDefault());
    // Typed (or clicked) while the question appeared: nothing happens.
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Space);
    QTest::mouseClick(always, Qt::LeftButton);
    QTest::qWait(200);
    ASSERT_LT(sinceShown.elapsed(), askdialog::kQuietMs) << "the machine was too slow to tell";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(page->socket().state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(page->hasPending());
    EXPECT_EQ(dialog->focusWidget(), deny);

    QTest::qWait(int(askdialog::kQuietMs - sinceShown.elapsed()) + 100);
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(closedWithPolicy(*page));
    EXPECT_FALSE(page->hasPending()) << "the held request was answered";
    EXPECT_TRUE(served(*allowed));
}

// What the person reads is the origin the browser sent, whole: the scheme,
// every character of the host in punycode, the port, and the registrable
// domain set apart.
TEST_F(AskDialog, TheOriginIsShownWhole) {
    const QString a60(60, QLatin1Char('a'));
    const QString b60(60, QLatin1Char('b'));
    const struct {
        QString origin;
        QString shown;
        QString bold;
    } rows[] = {
        {QStringLiteral("https://counter.example.org.%1.%2.evil.com").arg(a60, b60),
         QStringLiteral("https://counter.example.org.%1.%2.evil.com:443").arg(a60, b60),
         QStringLiteral("evil.com")},
        {QStringLiteral("https://xn--pple-43d.org"), QStringLiteral("https://xn--pple-43d.org:443"),
         QStringLiteral("xn--pple-43d.org")},
        {QStringLiteral("http://counter.hospital.co.uk:8080"),
         QStringLiteral("http://counter.hospital.co.uk:8080"), QStringLiteral("hospital.co.uk")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.origin.toStdString());
        auto page = asking(row.origin);
        QDialog *dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("origin"));
        ASSERT_NE(label, nullptr);
        QTextDocument doc;
        doc.setHtml(label->text());
        QString shown = doc.toPlainText();
        shown.remove(QLatin1Char('\n')).remove(QChar(0x2028));
        EXPECT_EQ(shown, row.shown);
        EXPECT_TRUE(label->text().contains(QStringLiteral("<b>%1</b>").arg(row.bold)))
            << label->text().toStdString();
        // Nothing of it falls outside the dialog.
        EXPECT_GE(label->width(), label->sizeHint().width());
        EXPECT_LE(label->geometry().right(), dialog->contentsRect().right());
        page.reset(); // the question goes with the last page that waits for it
        spinUntil([] { return shownDialog() == nullptr; }, 3000);
        ASSERT_EQ(shownDialog(), nullptr);
    }
}

TEST_F(AskDialog, AHostLongerThanAnyNameIsRefusedWithoutAsking) {
    const QString label(63, QLatin1Char('x'));
    const QString origin =
        QStringLiteral("https://%1.%1.%1.%1.example").arg(label); // 264 characters of host
    auto page = asking(origin);
    EXPECT_TRUE(closedWithPolicy(*page));
    EXPECT_EQ(shownDialog(), nullptr);
    EXPECT_TRUE(served(*allowed));
}

TEST(RegistrableDomain, LastTwoLabelsOrThreeUnderAGenericOne) {
    const struct {
        const char *host;
        const char *domain;
    } rows[] = {
        {"counter.example.org", "example.org"},
        {"a.b.evil.com", "evil.com"},
        {"counter.hospital.co.uk", "hospital.co.uk"},
        {"www.example.com.cn", "example.com.cn"},
        {"x.uni.ac.jp", "uni.ac.jp"},
        {"example.org", "example.org"},
        {"localhost", "localhost"},
        {"192.168.1.20", "192.168.1.20"},
        {"[::1]", "[::1]"},
        {"xn--pple-43d.org", "xn--pple-43d.org"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(askdialog::registrableDomain(QLatin1String(row.host)), QLatin1String(row.domain))
            << row.host;
}

} // namespace

int main(int argc, char **argv) {
    std::string note;
    const testsupport::Network network = testsupport::isolateNetwork(&note);
    if (!note.empty())
        std::fprintf(stderr, "dialog test: %s\n", note.c_str());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testsupport::NetworkGuard(network, note));
    QuitWatch watch;
    app.installEventFilter(&watch);
    // Inside exec(), as in the service: only there does closing the last
    // window end the application.
    int result = 1;
    QTimer::singleShot(0, &app, [&] {
        result = RUN_ALL_TESTS();
        QCoreApplication::exit(0);
    });
    app.exec();
    return result;
}

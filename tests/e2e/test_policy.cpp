// The access policy as a page and an administrator meet it: who gets in,
// a policy the service cannot use stops it, the Host check, the "ask" mode
// without a display, the grants commands, and a port someone else holds.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "service.h"

using testsupport::Client;
using testsupport::Service;

namespace {

class PolicyTest : public ::testing::Test {
  protected:
    // A policy file with `content`, private to this user.
    QString policyFile(const char *content, const char *name = "policy.json") {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        ::chmod(QFile::encodeName(path).constData(), 0644);
        return path;
    }
    // Starts the service under a policy file with `content` (none when null).
    void start(const char *content, const QStringList &env = {}) {
        const QString path = content ? policyFile(content) : dir.filePath("none.json");
        service = std::make_unique<Service>(testsupport::deckPath("empty.json"),
                                            QStringList{"CARDSOCKET_POLICY=" + path} + env);
        ASSERT_TRUE(service->started()) << service->standardError().toStdString();
    }
    static bool answers(Client &c) {
        return c.request("{\"_act\":\"beep\"}").value("functionName").toString() == "beep";
    }
    static bool closedWith1008(Client &c) {
        for (int i = 0; i < 300 && c.socket().state() != QAbstractSocket::UnconnectedState; ++i)
            testsupport::spin(10);
        return c.socket().state() == QAbstractSocket::UnconnectedState &&
               c.socket().closeCode() == QWebSocketProtocol::CloseCodePolicyViolated;
    }
    QTemporaryDir dir;
    std::unique_ptr<Service> service;
};

TEST_F(PolicyTest, NoFileListensEverywhereForEveryOrigin) {
    start(nullptr);
    Client v4("https://anywhere.example"), v6;
    ASSERT_TRUE(v4.connectTo());
    EXPECT_TRUE(answers(v4));
    ASSERT_TRUE(v6.connectTo(5000, "::1")) << "all interfaces, IPv6 too";
    EXPECT_TRUE(answers(v6));
}

// Both loopback addresses are the service's, so no other local user can
// take [::1]:17797 and answer the pages that ask for "localhost".
TEST_F(PolicyTest, LoopbackHoldsBothLoopbackAddresses) {
    start(R"({"listen":"loopback"})");
    Client v4, v6;
    ASSERT_TRUE(v4.connectTo());
    EXPECT_TRUE(answers(v4));
    ASSERT_TRUE(v6.connectTo(5000, "::1")) << "[::1] is left to whoever takes it";
    EXPECT_TRUE(answers(v6));
    // Not every interface: only the loopback ones.
    QTcpServer other;
    EXPECT_TRUE(other.listen(QHostAddress("127.0.0.2"), testsupport::kPort))
        << "the service holds more than the loopback addresses";
}

// Someone else on [::1]:17797 is an impostor in waiting: the service does not
// start on 127.0.0.1 alone but says why and fails.
TEST_F(PolicyTest, ATakenIPv6LoopbackStopsALoopbackService) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHostIPv6, testsupport::kPort));
    const testsupport::Run run = testsupport::runService(
        {}, {"CARDSOCKET_POLICY=" + policyFile(R"({"listen":"loopback"})")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("cardsocket: cannot listen on port 17797: [::1]: "))
        << run.err.toStdString();
}

// A machine without IPv6 has no [::1] for anyone to take: 127.0.0.1 serves,
// and the service says it listens there only.  IPv6 is switched off in this
// test's own network namespace, never on the machine's.
TEST_F(PolicyTest, WithoutIPv6LoopbackServesOn127001AndSaysSo) {
    const QString ours = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"));
    const QString machines = QFile::symLinkTarget(QStringLiteral("/proc/1/ns/net"));
    if (ours.isEmpty() || ours == machines)
        GTEST_SKIP() << "no network namespace of our own to switch IPv6 off in";
    QFile off(QStringLiteral("/proc/sys/net/ipv6/conf/lo/disable_ipv6"));
    if (!off.open(QIODevice::WriteOnly) || off.write("1") != 1 || !off.flush())
        GTEST_SKIP() << "cannot switch IPv6 off in the test's namespace";
    off.close();
    start(R"({"listen":"loopback"})");
    Client v4;
    ASSERT_TRUE(v4.connectTo());
    EXPECT_TRUE(answers(v4));
    EXPECT_TRUE(service->standardError().contains("cardsocket: no IPv6 loopback here"))
        << service->standardError().toStdString();
}

TEST_F(PolicyTest, OriginLists) {
    struct Case {
        const char *policy;
        const char *origin;
        bool admitted;
    } cases[] = {
        {R"({"origins":["http://localhost:8080"]})", "http://localhost:8080", true},
        {R"({"origins":["http://localhost:8080"]})", "https://evil.example", false},
        {R"({"origins":["http://localhost:8080"]})", "", true}, // a local program
        {R"({"origins":[]})", "http://localhost:8080", false},
        {R"({"origins":[]})", "", true},
    };
    for (const Case &c : cases) {
        start(c.policy);
        Client page(QLatin1String(c.origin));
        const bool connected = page.connectTo(2000);
        EXPECT_EQ(connected && answers(page), c.admitted) << c.policy << " " << c.origin;
        service.reset();
    }
}

// Every one of these files once left the reader open to every page.
TEST_F(PolicyTest, APolicyItCannotUseStopsTheStart) {
    QDir(dir.path()).mkdir("dir.json");
    struct Case {
        QString path;
        const char *problem;
    } cases[] = {
        {policyFile(R"({"listen":"loopback",})", "comma.json"), "not JSON"},
        {policyFile(R"({"origins":"https://a.example"})", "string.json"), "\"origins\" must be"},
        {policyFile(R"({"origins":["a.example"]})", "scheme.json"), "not an origin"},
        {policyFile(R"({"origin":["https://a.example"]})", "misspelt.json"), "unknown key"},
        {policyFile("", "empty.json"), "empty file"},
        {dir.filePath("dir.json"), "a directory"},
    };
    for (const Case &c : cases) {
        const std::string expected = "cardsocket: policy " + c.path.toStdString() + ": ";
        const testsupport::Run run = testsupport::runService({}, {"CARDSOCKET_POLICY=" + c.path});
        EXPECT_EQ(run.exitCode, 2) << c.path.toStdString();
        EXPECT_NE(run.err.toStdString().find(expected + c.problem), std::string::npos)
            << run.err.toStdString();

        const testsupport::Run check = testsupport::runService({"--check-policy", c.path});
        EXPECT_EQ(check.exitCode, 2);
        EXPECT_NE(check.err.toStdString().find(expected + c.problem), std::string::npos);
    }
}

TEST_F(PolicyTest, CheckPolicyPrintsTheEffectivePolicyWithoutServing) {
    const QString path = policyFile(R"({"listen":"loopback","origins":["https://a.example"]})");
    const testsupport::Run run = testsupport::runService({"--check-policy", path});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(
        "listen: 127.0.0.1 and [::1] (loopback)\norigins: https://a.example:443\n"))
        << run.out.toStdString();

    const testsupport::Run byEnv =
        testsupport::runService({"--check-policy"}, {"CARDSOCKET_POLICY=" + path});
    EXPECT_EQ(byEnv.out, run.out);

    const testsupport::Run none =
        testsupport::runService({"--check-policy", dir.filePath("missing.json")});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.out.contains("(no such file)\nlisten: any")) << none.out.toStdString();
}

TEST_F(PolicyTest, ATakenPortEndsTheServiceWithItsReason) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, testsupport::kPort));
    const testsupport::Run run = testsupport::runService({});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("cardsocket: cannot listen on port 17797: "))
        << run.err.toStdString();
}

// What a page sees after its site's name was rebound to 127.0.0.1: the
// handshake carries that name as its Host.  Only a policy turns this away;
// the open service takes it, as it always has.
TEST_F(PolicyTest, ARebindingHostIsRefusedUnderAPolicy) {
    struct Case {
        const char *policy;
        const char *host;
        bool admitted;
    } cases[] = {
        {R"({"listen":"loopback"})", "rebound.example:17797", false},
        {R"({"listen":"loopback"})", "localhost:17797", true},
        {R"({"origins":["http://rebound.example"]})", "rebound.example:17797", false},
        {nullptr, "rebound.example:17797", true},
    };
    // {"_act":"open"} and {"_act":"beep"} as masked text frames (mask 0).
    const auto frame = [](const QByteArray &text) {
        return QByteArray("\x81") + char(0x80 | text.size()) + QByteArray(4, '\0') + text;
    };
    for (const Case &c : cases) {
        start(c.policy, {"CARDSOCKET_SIM_TRACE=1"});
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, testsupport::kPort);
        ASSERT_TRUE(raw.waitForConnected(3000));
        raw.write("GET / HTTP/1.1\r\nHost: " + QByteArray(c.host) +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                  "Origin: http://rebound.example\r\n\r\n");
        // As a browser does, the requests follow the server's answer.
        QByteArray reply;
        for (int i = 0; i < 100 && !reply.contains("\r\n\r\n"); ++i) {
            raw.waitForReadyRead(20);
            reply += raw.readAll();
        }
        ASSERT_TRUE(reply.startsWith("HTTP/1.1 101")) << reply.constData();
        raw.write(frame(R"({"_act":"open"})") + frame(R"({"_act":"beep"})"));
        for (int i = 0; i < 100 && !reply.contains("beep") && !reply.contains("\x03\xf0"); ++i) {
            raw.waitForReadyRead(20);
            reply += raw.readAll();
        }
        EXPECT_EQ(reply.contains("\"functionName\":\"beep\""), c.admitted) << c.host;
        EXPECT_EQ(reply.contains("\x88\x0d\x03\xf0"), !c.admitted) << "closed with 1008";
        testsupport::spin(100);
        const QByteArray err = service->standardError();
        EXPECT_EQ(err.contains("SET "), c.admitted) << "nothing reached the reader";
        service.reset();
    }
}

// What a refused page sent reaches standard error escaped, never as raw
// terminal controls; and a page that comes back again and again is told of
// in a few lines, not one per attempt.
TEST_F(PolicyTest, RefusalsAreLoggedEscapedAndBounded) {
    start(R"({"listen":"loopback","origins":"ask"})");
    // The handshake's reader lets a tab, DEL and bytes above 0x7F through
    // in an Origin (0x9B is a terminal's CSI).
    const QByteArray origins[] = {"https://a\x9b"
                                  "2J\t.example",
                                  "https://b\t\x7f.example"};
    const int attempts = 40;
    for (int i = 0; i < attempts; ++i) {
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, testsupport::kPort);
        ASSERT_TRUE(raw.waitForConnected(3000));
        raw.write("GET / HTTP/1.1\r\nHost: localhost:17797"
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                  "Origin: " +
                  origins[i % 2] + "\r\n\r\n");
        QByteArray reply;
        for (int j = 0; j < 100 && !reply.contains("\x88"); ++j) {
            raw.waitForReadyRead(20);
            reply += raw.readAll();
        }
        EXPECT_TRUE(reply.contains("\x88\x0d\x03\xf0")) << "closed with 1008: " << i;
    }
    testsupport::spin(200);
    const QByteArray err = service->standardError();
    EXPECT_TRUE(err.contains("2J\\x09.example")) << err.toStdString();
    EXPECT_TRUE(err.contains("https://b\\x09\\x7f.example")) << err.toStdString();
    for (const QByteArray &control : {QByteArray("\xc2\x9b"), QByteArray("\x9b"), QByteArray("\t"),
                                      QByteArray("\x7f"), QByteArray(1, '\0')})
        EXPECT_FALSE(err.contains(control)) << "a terminal control reached standard error";
    EXPECT_LE(err.count("refused the connection"), 10) << err.toStdString();
    // The ones left out are counted within a few seconds, with no further
    // refusal to carry the count.
    QByteArray later;
    for (int i = 0; i < 100 && !later.contains("lines suppressed"); ++i) {
        testsupport::spin(100);
        later += service->standardError();
    }
    EXPECT_TRUE(later.contains("more \"refused the connection\" lines suppressed"))
        << later.toStdString();
}

// Without a display nobody can answer: the page is denied and closed with
// 1008, and what it sent meanwhile never reaches the reader.
TEST_F(PolicyTest, AskWithoutADisplayDenies) {
    start(R"({"listen":"loopback","origins":"ask"})",
          {"CARDSOCKET_SIM_TRACE=1", "XDG_CONFIG_HOME=" + dir.filePath("config")});
    Client page("https://new.example");
    QObject::connect(&page.socket(), &QWebSocket::connected, [&page] {
        page.sendText("{\"_act\":\"open\"}");
        page.sendText("{\"_act\":\"beep\"}");
    });
    page.connectTo(2000);
    EXPECT_TRUE(closedWith1008(page));
    EXPECT_FALSE(page.hasPending());
    testsupport::spin(200);
    const QByteArray err = service->standardError();
    EXPECT_TRUE(err.contains("https://new.example:443 denied: nobody at a display to ask"))
        << err.toStdString();
    EXPECT_FALSE(err.contains("SET ")) << "nothing reached the reader";

    Client program;
    ASSERT_TRUE(program.connectTo());
    EXPECT_EQ(program.request("{\"_act\":\"open\"}").value("success").toInt(), 0);
    EXPECT_EQ(program.request("{\"_act\":\"beep\"}").value("success").toInt(), 0);
    EXPECT_TRUE(service->standardError().contains("SET ")) << "the trace does show transfers";
}

TEST_F(PolicyTest, AStoredGrantLetsThePageInUnasked) {
    const QString config = dir.filePath("config");
    QDir().mkpath(config + "/cardsocket");
    QFile grants(config + "/cardsocket/grants.json");
    ASSERT_TRUE(grants.open(QIODevice::WriteOnly));
    grants.write(R"({"origins":["https://counter.example"]})");
    grants.close();
    grants.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    start(R"({"origins":"ask"})", {"XDG_CONFIG_HOME=" + config});
    Client granted("https://counter.example"), other("https://other.example");
    ASSERT_TRUE(granted.connectTo());
    EXPECT_TRUE(answers(granted));
    other.connectTo(2000);
    EXPECT_TRUE(closedWith1008(other));
}

TEST_F(PolicyTest, GrantsAreListedAndRevoked) {
    const QStringList env{"XDG_CONFIG_HOME=" + dir.filePath("config")};
    const QString file = dir.filePath("config/cardsocket/grants.json");
    QDir().mkpath(dir.filePath("config/cardsocket"));
    QFile grants(file);
    ASSERT_TRUE(grants.open(QIODevice::WriteOnly));
    grants.write(R"({"origins":["https://a.example","http://localhost:8080"]})");
    grants.close();
    grants.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    testsupport::Run run = testsupport::runService({"--grants"}, env);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "https://a.example:443\nhttp://localhost:8080\n");

    EXPECT_EQ(testsupport::runService({"--revoke", "https://a.example"}, env).exitCode, 0);
    run = testsupport::runService({"--revoke", "https://a.example"}, env);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("is not among the origins always allowed"));
    EXPECT_EQ(testsupport::runService({"--grants"}, env).out, "http://localhost:8080\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "rewritten private";

    ASSERT_TRUE(
        QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther));
    run = testsupport::runService({"--grants"}, env);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("writable by other users")) << run.err.toStdString();
}

} // namespace

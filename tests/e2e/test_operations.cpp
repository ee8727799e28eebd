// What an administrator meets: the command line, --diagnose, the trace of
// the reader's reports without personal data, and a clean stop on a signal.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QWebSocket>

#include <csignal>
#include <unistd.h>

#include "service.h"

using testsupport::Client;
using testsupport::Service;

namespace {

// A phrase from the service's start-up output. Its absence on standard error shows that a run
// never began serving.
const char kStartupLine[] = "hello World";

// Hex as the trace writes it: "5A6B" -> "5A 6B".
QString spaced(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}
// Takes hex text: "3C4D" becomes "3C 4D".
QString spacedHex(const char *hex) {
    return spaced(QByteArray::fromHex(hex));
}
// Text as the identity card holds it, UTF-16 little endian.
QString spacedUtf16(const QString &text) {
    // Writes each UTF-16 unit low byte first, so the unit 0x1234 becomes "34 12".
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return spaced(bytes);
}

// The port counts as free if this process can listen on it; the probe server is destroyed on
// return, which releases the port again.
bool portFree() {
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, testsupport::kPort);
}

// Each case runs the service as a separate process. Each run must exit with the given code and
// leave both the start-up line and the port untouched.
TEST(CommandLine, OptionsThatOnlyLookNeverStartTheService) {
    struct Case {
        QStringList args;
        int exitCode;
        const char *out; // on standard output, or null
        const char *err; // on standard error, or null
    };
    // --grants is checked by exit code alone. Any unknown form of --trace, or a further argument
    // after --help or --version, exits with 2.
    const Case cases[] = {
        {{"--help"}, 0, "usage: cardsocket", nullptr},
        {{"-h"}, 0, "usage: cardsocket", nullptr},
        {{"--version"}, 0, "cardsocket " CARDSOCKET_TEST_VERSION "\n", nullptr},
        {{"--check-policy"}, 0, "policy:", nullptr},
        {{"--grants"}, 0, nullptr, nullptr},
        {{"--diagnose"}, 0, "reader version: VR-1.0 test reader", nullptr},
        {{"--bogus"}, 2, nullptr, "unknown option --bogus"},
        {{"-platform", "offscreen"}, 2, nullptr, "unknown option -platform"},
        {{"--trace", "--trace=full"}, 2, nullptr, "unknown option --trace=full"},
        {{"--trace=some"}, 2, nullptr, "unknown option --trace=some"},
        {{"--help", "--trace"}, 2, nullptr, "--help takes no further argument"},
        {{"--version", "x"}, 2, nullptr, "--version takes no further argument"},
        {{"--revoke"}, 2, nullptr, "--revoke takes one origin"},
    };
    for (const Case &c : cases) {
        const QString name = c.args.join(' ');
        // runService returns after the process has exited, with its exit code and its captured
        // output.
        const testsupport::Run run = testsupport::runService(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << name.toStdString() << "\n" << run.err.toStdString();
        if (c.out != nullptr) {
            EXPECT_TRUE(run.out.contains(c.out)) << name.toStdString() << "\n"
                                                 << run.out.toStdString();
        }
        if (c.err != nullptr) {
            EXPECT_TRUE(run.err.contains(c.err)) << name.toStdString() << "\n"
                                                 << run.err.toStdString();
        }
        // The start-up lines belong to a service that serves.
        EXPECT_FALSE(run.err.contains(kStartupLine)) << name.toStdString();
        EXPECT_TRUE(portFree()) << name.toStdString();
    }
}

TEST(CommandLine, UnknownTraceSettingIsRefused) {
    // CARDSOCKET_TRACE accepts only 1 or full; any other value stops the service at start-up with
    // exit code 2.
    const testsupport::Run run = testsupport::runService({}, {"CARDSOCKET_TRACE=yes"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("CARDSOCKET_TRACE must be 1 or full"));
    EXPECT_FALSE(run.err.contains(kStartupLine));
}

/* ---- --diagnose ---- */

testsupport::Run diagnose(const char *deck) {
    // Runs --diagnose against a simulated reader described by the given deck, passed in
    // CARDSOCKET_SIM_DECK.
    return testsupport::runService({"--diagnose"},
                                   {"CARDSOCKET_SIM_DECK=" + testsupport::deckPath(deck)});
}

TEST(Diagnose, SaysWhatHoldsTheReaderBack) {
    struct Case {
        const char *deck;
        int exitCode;
        QStringList lines; // each must appear, at the start of a line after its mark
    };
    // A missing reader gives exit code 1. A port held by another program still gives 0, as the
    // next test shows.
    const Case cases[] = {
        {"empty.json",
         0,
         {"ok      reader: 072f:90d5 on bus 000 address 000",
          "ok      kernel driver on interface 0: none",
          "ok      reader version: VR-1.0 test reader", "ok      port 17797: free",
          "info    policy ", "user unit"}},
        {"absent.json",
         1,
         {"PROBLEM reader: not found, no USB device 072f:90d5 -- remedy: plug the reader in",
          "PROBLEM reader version: not asked", "ok      port 17797: free"}},
        // A kernel driver is reported, detached to ask the version and
        // bound again: no "not bound again" problem follows.
        {"kerneldriver.json",
         0,
         {"info    kernel driver on interface 0: a kernel driver is bound",
          "ok      reader version: "}},
    };
    for (const Case &c : cases) {
        const testsupport::Run run = diagnose(c.deck);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.deck << "\n" << run.out.toStdString();
        for (const QString &line : c.lines)
            EXPECT_TRUE(run.out.contains(line.toUtf8()))
                << c.deck << ": " << line.toStdString() << " in\n"
                << run.out.toStdString();
        // No deck, including the one with a kernel driver bound, may report a driver that was not
        // bound again.
        EXPECT_FALSE(run.out.contains("not bound again")) << run.out.toStdString();
    }
}

TEST(Diagnose, NamesWhatHoldsThePort) {
    {
        // This test program holds it: /proc names it.
        QTcpServer other;
        // This test process holds the port, so --diagnose must name it by its pid.
        ASSERT_TRUE(other.listen(QHostAddress::Any, testsupport::kPort));
        const testsupport::Run run = diagnose("empty.json");
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        const QString expected = QStringLiteral("PROBLEM port 17797: held by another program (");
        EXPECT_TRUE(run.out.contains(expected.toUtf8())) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QByteArray("pid ") + QByteArray::number(::getpid())))
            << run.out.toStdString();
    }
    // The second half holds the port with a real cardsocket instance, which --diagnose reports as
    // ok together with its version.
    Service running(testsupport::deckPath("empty.json"));
    ASSERT_TRUE(running.started());
    const testsupport::Run run = diagnose("empty.json");
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(
        "ok      port 17797: held by a running cardsocket " CARDSOCKET_TEST_VERSION))
        << run.out.toStdString();
}

/* ---- the trace and standard output ---- */

// Values of the cards in personal.json, as they cross the USB link.
struct Personal {
    const char *what;
    // The value as the trace writes it: spaced uppercase hex.
    QString bytes;
};
// Each of these byte strings must appear only in the full trace, and never on standard output.
std::vector<Personal> personalValues() {
    return {
        {"holder's name", spacedUtf16(QStringLiteral("测试样例"))},
        {"authority", spacedUtf16(QStringLiteral("演示区"))},
        {"identity card UID", spacedHex("5E1A7C0D9B3F2604")},
        {"M1 UID", spacedHex("3C4D5E6F")},
        {"M1 key", spacedHex("A1B2C3D4E5F6")},
        {"M1 block", spacedHex("0123456789ABCDEF")},
        {"PSC", spacedHex("9E8D7C")},
        {"track 2", spaced(QByteArray(";62170000"))},
    };
}

// One page's session with every card of personal.json; the stripe is
// swiped 300 ms into the wait.
void readEveryCard(Client &page) {
    // The tags t1 to t9 let the trace checks tie each frame to its request.
    const char *requests[] = {
        R"({"_act":"open","_tflag":"t1"})",
        R"({"_act":"readIDCardUID","_tflag":"t2"})",
        R"({"_act":"readIDCard","_tflag":"t3"})",
        R"({"_act":"cardm1Find","_tflag":"t4"})",
        R"({"_act":"cardm1Auth","addr":4,"key":"A1B2C3D4E5F6","keyType":"A","_tflag":"t5"})",
        R"({"_act":"cardm1Read","addr":4,"_tflag":"t6"})",
        R"({"_act":"card44PowerOn","type":"4442","_tflag":"t7"})",
        R"({"_act":"card44AuthPIN","type":"4442","key":"9E8D7C","_tflag":"t8"})",
        R"({"_act":"scardRead","outTime":5,"mgNum":2,"_tflag":"t9"})",
    };
    for (const char *request : requests) {
        const QJsonObject reply = page.request(QString::fromUtf8(request), 10000);
        // Every request must succeed, so that each card's frames really reach the trace.
        EXPECT_EQ(reply.value("success").toInt(-99), 0) << request;
    }
}

TEST(Trace, PersonalDataOnlyInTheFullTrace) {
    struct Case {
        const char *name;
        QStringList env, args;
        bool full;
    };
    // Three ways to turn the trace on; only --trace=full shows personal values.
    const Case cases[] = {
        {"CARDSOCKET_TRACE=1", {"CARDSOCKET_TRACE=1"}, {}, false},
        {"--trace", {}, {"--trace"}, false},
        {"--trace=full", {}, {"--trace=full"}, true},
    };
    for (const Case &c : cases) {
        Service service(testsupport::deckPath("personal.json"), c.env, c.args);
        ASSERT_TRUE(service.started()) << c.name;
        Client page;
        ASSERT_TRUE(page.connectTo());
        readEveryCard(page);
        testsupport::spin(100);
        const QString err = QString::fromUtf8(service.standardError());
        const QString out = QString::fromUtf8(service.standardOutput());
        // The first trace line announces which mode is in force.
        EXPECT_TRUE(err.contains(c.full ? "cardsocket trace: FULL trace"
                                        : "cardsocket trace: the reader's reports, personal data "
                                          "shown only as their length"))
            << c.name;
        // Every frame's header is there, with the request it belongs to.
        for (const char *header : {
                 "readIDCard _tflag=\"t3\" > 02 08 00 01 00 B4",
                 "readIDCard _tflag=\"t3\" < 82 02 00",
                 "cardm1Find _tflag=\"t4\" > 02 08 00 01 00 42",
                 "cardm1Find _tflag=\"t4\" < 02 02 00 04",
                 "cardm1Auth _tflag=\"t5\" > 02 08 00 09 00 44 60 01",
                 "card44AuthPIN _tflag=\"t8\" > 02 08 00 04 00 54",
                 "scardRead _tflag=\"t9\" > 02 08 00 02 00 30",
             })
            EXPECT_TRUE(err.contains(QLatin1String(header))) << c.name << ": " << header;
        // Each personal value is present on standard error exactly when the trace is full.
        for (const Personal &p : personalValues()) {
            EXPECT_EQ(err.contains(p.bytes), c.full)
                << c.name << ": " << p.what << " (" << p.bytes.toStdString() << ")";
            EXPECT_FALSE(out.contains(p.bytes)) << c.name << ": " << p.what;
        }
        // Standard output holds none of the cards' data, whatever the trace.
        for (const char *value : {"测试样例", "199003070017", "19900307", "样例市演示区测试分局",
                                  "20400101", "3C4D5E6F", "0123456789ABCDEF"})
            EXPECT_FALSE(out.contains(QString::fromUtf8(value))) << c.name << ": " << value;
    }
}

TEST(Trace, NoTraceWithoutBeingAsked) {
    Service service(testsupport::deckPath("personal.json"));
    ASSERT_TRUE(service.started());
    Client page;
    ASSERT_TRUE(page.connectTo());
    readEveryCard(page);
    testsupport::spin(100);
    const QByteArray err = service.standardError();
    // Without a setting or an option, nothing at all is traced.
    EXPECT_FALSE(err.contains("cardsocket trace")) << err.toStdString();
    const QString out = QString::fromUtf8(service.standardOutput());
    for (const char *value : {"测试样例", "199003070017", "19900307", "样例市演示区测试分局",
                              "20400101", "3C4D5E6F", "0123456789ABCDEF"})
        EXPECT_FALSE(out.contains(QString::fromUtf8(value))) << value;
}

/* ---- a clean stop ---- */

constexpr int kStopWithinMs = 2000;

// Sends `signal` and waits for the end; the time it took, or -1.
qint64 stopWith(Service &service, int signal) {
    // Never pid 0: that would be this test's whole process group.
    const qint64 pid = service.process().processId();
    // No process id means the service is not running, so no signal is sent.
    if (pid <= 0)
        return -1;
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(pid), signal);
    // Waits up to 5 s; a longer stop is reported as -1, as for a process that is still running.
    if (!service.process().waitForFinished(5000))
        return -1;
    return t.elapsed();
}

TEST(CleanStop, SwipeWaitEndsAndEveryWaitingRequestIsAnswered) {
    // The swipewait deck keeps the swipe waiting; the simulated trace lets the test check which
    // frame is sent on stop.
    Service service(testsupport::deckPath("swipewait.json"), {"CARDSOCKET_SIM_TRACE=1"});
    ASSERT_TRUE(service.started());
    Client page;
    ASSERT_TRUE(page.connectTo());
    ASSERT_EQ(page.request(R"({"_act":"open"})").value("success").toInt(), 0);
    page.sendText(R"({"_act":"scardRead","outTime":60,"_tflag":"swipe"})");
    page.sendText(R"({"_act":"beep","_tflag":"queued"})");
    testsupport::spin(600);
    // Both the swipe and the beep queued behind it are still unanswered when the signal is sent.
    ASSERT_FALSE(page.hasPending());

    const qint64 ms = stopWith(service, SIGTERM);
    ASSERT_GE(ms, 0) << "still running";
    // The stop must take under 2 s, far less than the 60 s wait.
    EXPECT_LT(ms, kStopWithinMs);
    EXPECT_EQ(service.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.process().exitCode(), 0);

    // The head was told to stop waiting, as at a time limit.
    const QByteArray err = service.standardError();
    EXPECT_TRUE(err.contains("SET 02 08 00 02 00 B3 02 BB")) << err.toStdString();
    EXPECT_TRUE(err.contains("cardsocket: stopping on SIGTERM"));
    EXPECT_FALSE(err.contains("host error")) << err.toStdString();

    // Both requests are answered with -30, in the order they were sent.
    for (const char *tflag : {"swipe", "queued"}) {
        const QJsonObject reply = QJsonDocument::fromJson(page.nextText(2000).toUtf8()).object();
        EXPECT_EQ(reply.value("_tflag").toString(), QLatin1String(tflag));
        EXPECT_EQ(reply.value("success").toInt(), -30) << tflag;
    }
    QElapsedTimer t;
    t.start();
    // Polls for up to 3 s until the page sees the close; the service must close with the
    // going-away code.
    while (page.socket().state() != QAbstractSocket::UnconnectedState && t.elapsed() < 3000)
        testsupport::spin(20);
    EXPECT_EQ(page.socket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST(CleanStop, IdleServiceStopsOnEachSignal) {
    // Each signal gets a fresh service with an open reader; each must give a normal exit with code
    // 0, a going-away close and a free port.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Service service(testsupport::deckPath("empty.json"));
        ASSERT_TRUE(service.started());
        Client page;
        ASSERT_TRUE(page.connectTo());
        ASSERT_EQ(page.request(R"({"_act":"open"})").value("success").toInt(), 0);
        const qint64 ms = stopWith(service, signal);
        ASSERT_GE(ms, 0) << signal;
        EXPECT_LT(ms, kStopWithinMs) << signal;
        EXPECT_EQ(service.process().exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(service.process().exitCode(), 0) << signal;
        QElapsedTimer t;
        t.start();
        while (page.socket().state() != QAbstractSocket::UnconnectedState && t.elapsed() < 3000)
            testsupport::spin(20);
        EXPECT_EQ(page.socket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway) << signal;
        EXPECT_TRUE(portFree()) << signal;
    }
}

} // namespace

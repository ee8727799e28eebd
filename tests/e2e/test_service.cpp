// The service as a page sees it: the reply envelope, the echo rules, the
// open-port gate and the reader port actions, on the wire.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "service.h"

using testsupport::Client;
using testsupport::Service;

namespace {

// Every action the service knows; the gate test sends each one except open and mcardPowerOff, so
// the order here does not matter.
const char *const kActions[] = {"open",
                                "beep",
                                "close",
                                "version",
                                "cardClodPowerOn",
                                "cardHotPowerOn",
                                "cardPowerOff",
                                "cardRun",
                                "mcardPowerOn",
                                "mcardPowerOff",
                                "mcardRun",
                                "card15693Find",
                                "card15693Read",
                                "card15693Write",
                                "card15693WriteAFI",
                                "card15693LockAFI",
                                "card15693WriteDSFID",
                                "card15693LockDSFID",
                                "card15693Lock",
                                "card15693Info",
                                "closeAnt",
                                "openAnt",
                                "readIDCardUID",
                                "readIDCard",
                                "readIDCardEX",
                                "readBankNO",
                                "readSci",
                                "card44PowerOn",
                                "card44PowerOff",
                                "card44Read",
                                "card44Write",
                                "card44AuthPIN",
                                "card44EditPIN",
                                "card44AuthNum",
                                "card44ReadePro",
                                "card44WritePro",
                                "cardm1Find",
                                "cardm1Auth",
                                "cardm1Read",
                                "cardm1Write",
                                "cardm1NumInit",
                                "cardm1NumAdd",
                                "cardm1NumDe",
                                "cardm1NumRead",
                                "scardSet",
                                "scardGet",
                                "scardRead"};

// `extra` is spliced in verbatim before the closing brace, so it must begin with a comma:
// req("beep", ",\"_tflag\":7") gives {"_act":"beep","_tflag":7}.
QString req(const char *act, const QString &extra = {}) {
    return QStringLiteral("{\"_act\":\"%1\"%2}").arg(QLatin1String(act), extra);
}

// Each test gets its own service and a connected page; start must run before the page is used,
// since it is what connects it.
class ServiceTest : public ::testing::Test {
  protected:
    void start(const char *deck = "empty.json", const QStringList &env = {}) {
        service = std::make_unique<Service>(testsupport::deckPath(deck), env);
        // An ASSERT in a helper returns only from the helper, so the test body goes on and fails
        // at its next request; the stream dumps both outputs, the process state and the exit code
        // to tell why the start failed.
        ASSERT_TRUE(service->started())
            << service->standardError().toStdString() << service->standardOutput().toStdString()
            << " state " << service->process().state() << " exit " << service->process().exitCode();
        ASSERT_TRUE(page.connectTo());
    }
    std::unique_ptr<Service> service;
    Client page;
};

// Also: with no display and no platform chosen, the service still starts.
TEST_F(ServiceTest, StartsHeadlessWithItsDiagnosticsInOrder) {
    start("empty.json", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_LOGGING_RULES"});
    // Lets the diagnostics written at startup arrive before standard error is read.
    testsupport::spin(200);
    const QString err = QString::fromUtf8(service->standardError());
    const QStringList lines = {"hello World", "This is a debug message",
                               "This is a warning message", "This is a critical message", "****"};
    // `at` moves past each match, so every line must be found after the one before it: if the
    // warning came before the debug message, the search for it would start too late and fail.
    int at = 0;
    for (const QString &line : lines) {
        const int found = err.indexOf(line, at);
        ASSERT_GE(found, 0) << line.toStdString() << " in\n" << err.toStdString();
        at = found + line.size();
    }
}

// Each reply is compared as whole text, so key order, the absence of any other key and the numeric
// _tflag 7 coming back as the string "7" are all checked.
TEST_F(ServiceTest, EveryActionIsGatedWhileClosed) {
    start();
    for (const char *act : kActions) {
        // open would open the port and end the gate for every later action, and mcardPowerOff
        // sends no reply, so nextText would wait in vain.
        if (QLatin1String(act) == QLatin1String("open") ||
            QLatin1String(act) == QLatin1String("mcardPowerOff"))
            continue;
        page.sendText(req(act, ",\"_tflag\":7"));
        const QString text = page.nextText();
        EXPECT_EQ(text.toStdString(),
                  QStringLiteral("{\"_tflag\":\"7\",\"functionName\":\"%1\",\"msg\":\"端口未打开\","
                                 "\"success\":-1}")
                      .arg(QLatin1String(act))
                      .toStdString());
    }
    // mcardPowerOff never answers, open or not.
    page.sendText(req("mcardPowerOff"));
    // With a 300 ms wait and nothing arriving, nextText returns a null string.
    EXPECT_TRUE(page.nextText(300).isNull());
}

// A message that is not a known action comes back as it was sent: "Beep" shows action names are
// case sensitive, and a non-string _act or a JSON array is echoed unchanged; only single quotes
// are turned into double quotes, each one, so "it's" becomes it"s.
TEST_F(ServiceTest, EchoRulesAndTags) {
    start();
    struct Case {
        QString sent;
        QString echoed;
    } echoes[] = {
        {"{\"_act\":\"Beep\"}", "{\"_act\":\"Beep\"}"},
        {"{}", "{}"},
        {"not json", "not json"},
        {"{'_act':'nothing'}", "{\"_act\":\"nothing\"}"},
        {"{\"_act\":7}", "{\"_act\":7}"},
        {"[\"beep\"]", "[\"beep\"]"},
        {"{\"_act\":\"beep\",\"x\":\"it's\"}", "{\"_act\":\"beep\",\"x\":\"it\"s\"}"},
        {QString(100000, QLatin1Char('[')), QString(100000, QLatin1Char('['))},
    };
    for (const Case &c : echoes) {
        page.sendText(c.sent);
        // left(60) keeps the failure message short for the 100000-bracket case.
        EXPECT_EQ(page.nextText(), c.echoed) << c.sent.left(60).toStdString();
    }

    struct Tag {
        QString request;
        QString tflag;
    } tags[] = {
        {"{\"_act\":\"beep\"}", ""},
        {"{\"_act\":\"beep\",\"_tflag\":5}", "5"},
        {"{'_act':'beep','_tflag':'abc'}", "abc"},
        {"{\"_act\":\"beep\",\"_tflag\":true}", "true"},
        {"{\"_act\":\"beep\",\"_tflag\":null}", ""},
        {"{\"_act\":\"beep\",\"_tflag\":[1,2]}", ""},
        {"{\"_act\":\"beep\",\"_tflag\":0.5}", "0.5"},
    };
    // The tag always comes back as a string: 5 gives "5", true gives "true", 0.5 gives "0.5",
    // while an absent tag, null or an array gives ""; beep replies here while the port is closed,
    // so neither "data" nor "Base64" appears.
    for (const Tag &t : tags) {
        const QJsonObject reply = page.request(t.request);
        EXPECT_TRUE(reply.value("_tflag").isString()) << t.request.toStdString();
        EXPECT_EQ(reply.value("_tflag").toString(), t.tflag) << t.request.toStdString();
        EXPECT_FALSE(reply.contains("data"));
        EXPECT_FALSE(reply.contains("Base64"));
    }

    // A megabyte of text is echoed and the service keeps serving.
    const QString big = QStringLiteral("x").repeated(1000000);
    page.sendText(big);
    // 1000000 characters stay under the 1 MiB (1048576) limit of the next test, so this is echoed
    // rather than closed; only the size is compared to keep a failure short, with 10 s allowed for
    // the transfer.
    EXPECT_EQ(page.nextText(10000).size(), big.size());
    // -1 is the gated reply, since this test never opens the port; any reply at all shows the
    // service still serves.
    EXPECT_EQ(page.request(req("beep")).value("success").toInt(), -1);
}

// A message over 1 MiB closes that connection with "too much data"; the
// service goes on serving everyone else.
TEST_F(ServiceTest, OversizedMessageClosesOnlyItsConnection) {
    start();
    Client big;
    ASSERT_TRUE(big.connectTo());
    // 1024 * 1024 + 1 = 1048577 characters, one over the limit.
    big.sendText(QString(1024 * 1024 + 1, QLatin1Char('x')));
    // Waits up to 500 × 10 ms = 5 s for the service to close the connection.
    for (int i = 0; i < 500 && big.socket().state() != QAbstractSocket::UnconnectedState; ++i)
        testsupport::spin(10);
    EXPECT_EQ(big.socket().state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(big.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // The oversized message gets no reply text before the close.
    EXPECT_FALSE(big.hasPending());
    // The fixture's page is a separate connection and is still answered.
    EXPECT_EQ(page.request(req("beep")).value("success").toInt(), -1);
}

TEST_F(ServiceTest, PortCommandsOnTheWire) {
    // The trace variable makes the virtual reader print each transfer to standard error, which the
    // end of this test checks.
    start("empty.json", {"CARDSOCKET_SIM_TRACE=1"});
    auto call = [&](const char *act) { return page.request(req(act)); };

    // close before any open is refused by the same gate as every other action.
    QJsonObject r = call("close");
    EXPECT_EQ(r.value("success").toInt(), -1);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("端口未打开"));

    r = call("open");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("打开端口成功"));
    // A second open is refused with a message different from the gate's, and the port stays open,
    // as the beep that follows shows.
    r = call("open");
    EXPECT_EQ(r.value("success").toInt(), -1);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("端口未关闭"));

    r = call("beep");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("蜂鸣器调用成功"));
    // beep has no data to return; version, next, carries the reader's version string in "data".
    EXPECT_FALSE(r.contains("data"));

    r = call("version");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("获取版本信息成功"));
    EXPECT_EQ(r.value("data").toString(), QStringLiteral("VR-1.0 test reader"));

    r = call("close");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("端口关闭成功"));
    EXPECT_EQ(call("beep").value("success").toInt(), -1);
    // After close, the gate applies again, and a new open succeeds.
    EXPECT_EQ(call("open").value("success").toInt(), 0) << "open, close, open";
    EXPECT_EQ(call("beep").value("success").toInt(), 0);

    // The virtual reader traces every transfer and reports malformed ones.
    testsupport::spin(100);
    const QByteArray trace = service->standardError();
    // Each traced transfer is the eight listed bytes followed by 24 zero bytes, 32 in all.
    const QByteArray zeros = QByteArray(" 00").repeated(24);
    EXPECT_TRUE(trace.contains("SET 02 08 00 02 00 B2 32 8A" + zeros + " -> 32")) << "beep";
    EXPECT_TRUE(trace.contains("SET 02 08 00 01 00 10 11 00" + zeros + " -> 32")) << "version";
    EXPECT_FALSE(trace.contains("host error")) << trace.toStdString();
}

// The absent deck has no reader: open fails, the port stays closed so beep still gets the gated
// reply, and standard error names the libusb call that failed.
TEST_F(ServiceTest, ReaderAbsent) {
    start("absent.json");
    const QJsonObject r = page.request(req("open"));
    EXPECT_EQ(r.value("success").toInt(), -1);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("打开端口失败"));
    EXPECT_EQ(page.request(req("beep")).value("msg").toString(), QStringLiteral("端口未打开"));
    testsupport::spin(100);
    EXPECT_TRUE(service->standardError().contains("libusb_open_device_with_pid_vid"));
}

// Two clients send interleaved requests with distinct tags; each reply must reach only the client
// that sent its request.
TEST_F(ServiceTest, RepliesGoOnlyToTheirOwnClient) {
    start();
    Client other;
    ASSERT_TRUE(other.connectTo());
    page.sendText(req("beep", ",\"_tflag\":\"mine\""));
    other.sendText(req("beep", ",\"_tflag\":\"theirs\""));
    // The explicit length 9 is needed because the data contains a NUL: without it QByteArray would
    // stop at the first byte and hold nothing; 3 bytes plus "binary" makes 9.
    page.sendBinary(QByteArray("\x00\x01\xFF"
                               "binary",
                               9));
    const QJsonObject a = QJsonDocument::fromJson(page.nextText().toUtf8()).object();
    const QJsonObject b = QJsonDocument::fromJson(other.nextText().toUtf8()).object();
    EXPECT_EQ(a.value("_tflag").toString(), QStringLiteral("mine"));
    EXPECT_EQ(b.value("_tflag").toString(), QStringLiteral("theirs"));
    // A binary frame comes back to its sender as binary, unchanged.
    EXPECT_EQ(page.nextBinary(), QByteArray("\x00\x01\xFF"
                                            "binary",
                                            9));
    // Waits 200 ms so any stray frame would have arrived before the two hasPending checks.
    testsupport::spin(200);
    EXPECT_FALSE(other.hasPending()) << "nothing of the first page reaches the second";
    EXPECT_FALSE(page.hasPending());
}

} // namespace

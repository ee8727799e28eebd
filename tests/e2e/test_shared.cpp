// One reader shared by many pages: card sessions the probe leaves alone,
// presence events that follow a quick swap, holds on the open reader,
// contention that pages can see, turns between pages and cancellation
// that is told as such.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <memory>
#include <vector>

#include "pages.h"

using testsupport::Client;
using testsupport::parse;

namespace {

class SharedReader : public testsupport::PagesTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        control = dir.filePath(QStringLiteral("control"));
    }
    // Replaces what the control file says about the virtual cards.
    void cards(const char *lines) {
        QFile f(control);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines);
    }
    void start(const char *deck, QStringList env = {}) {
        env << QStringLiteral("CARDSOCKET_SIM_CONTROL=") + control;
        startService(deck, env);
    }

    QTemporaryDir dir;
    QString control;
};

// A read that the page gives up while the card is slow to answer ends -30
// with the cancellation's text, and the cancel counts it, whichever driver
// routine was waiting.
TEST_F(SharedReader, CancelledSlowReadsAnswerCancelledAndCount) {
    struct Row {
        const char *deck;
        const char *slow; // the command that answers late
        const char *act;
    };
    const Row rows[] = {
        {"arrivals.json", "slow B4 5000\n", "readIDCard"},
        {"arrivals.json", "slow B5 5000\n", "readIDCardEX"},
        {"bank_contact.json", "slow 72 5000\n", "readBankNO"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.act);
        cards(row.slow);
        start(row.deck);
        auto a = page();
        openReader(*a);
        QElapsedTimer t;
        t.start();
        a->sendText(QStringLiteral(R"({"_act":"%1","_tflag":"slow"})").arg(row.act));
        testsupport::spin(600);
        const QJsonObject c = a->request(R"({"_act":"cancel","target":"slow","_tflag":"c"})");
        EXPECT_EQ(c.value("functionName").toString(), "cancel");
        EXPECT_EQ(c.value("data").toString(), "1");
        const QJsonObject r = reply(*a);
        EXPECT_EQ(r.value("functionName").toString(), row.act);
        EXPECT_EQ(r.value("_tflag").toString(), "slow");
        EXPECT_EQ(success(r), -30);
        EXPECT_EQ(r.value("msg").toString(), QStringLiteral("请求已取消"));
        EXPECT_LT(t.elapsed(), 3000) << "the read ran its course";
        service.reset();
    }
}

// Card work spread over several requests with pauses between them, while
// another page listens for card events: the probe must not come between the
// steps, or the authentication and activation are lost.
TEST_F(SharedReader, SessionsWithPausesAreNotBrokenByTheProbe) {
    cards("remove id-b\n");
    start("field.json", {QStringLiteral("CARDSOCKET_SIM_TRACE=1")});
    auto listener = page();
    auto a = page();
    openReader(*a);
    ASSERT_EQ(success(listener->request(R"({"_act":"subscribe","events":["card"]})")), 0);
    struct Step {
        const char *request;
        int pauseAfterMs;
    };
    struct Row {
        const char *what;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"M1",
         {{R"({"_act":"cardm1Find"})", 1500},
          {R"({"_act":"cardm1Auth","addr":4,"key":"FFFFFFFFFFFF","keyType":"A"})", 10000},
          {R"({"_act":"cardm1Read","addr":4})", 0}}},
        {"Type A",
         {{R"({"_act":"mcardPowerOn"})", 1500},
          {R"({"_act":"mcardRun","apdu":"00A404000E315041592E5359532E4444463031"})", 0}}},
        {"ISO 15693",
         {{R"({"_act":"card15693Find"})", 1500}, {R"({"_act":"card15693Read","addr":0})", 0}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QByteArray log;
        bool first = true;
        for (const Step &step : row.steps) {
            const QJsonObject r = a->request(QString::fromUtf8(step.request), 15000);
            EXPECT_EQ(success(r), 0) << step.request;
            // The reader's log from the moment the session is open.
            if (!first) {
                log += service->standardError();
            } else {
                testsupport::spin(100); // what came before it, read and left
                service->standardError();
            }
            first = false;
            testsupport::spin(step.pauseAfterMs);
        }
        log += service->standardError();
        // The identity-card find is the probe's first command.
        EXPECT_EQ(log.count("SET 02 08 00 01 00 B0"), 0) << "the probe ran inside the session";
        // Each session ends before the next begins (the power-off has no
        // reply).
        a->sendText(R"({"_act":"mcardPowerOff"})");
    }
}

// The probe starts again as soon as a session ends, however it ends.
TEST_F(SharedReader, ProbingResumesWhenTheSessionEnds) {
    enum End { PowerOff, Idle, PageLeaves };
    for (End end : {PowerOff, Idle, PageLeaves}) {
        SCOPED_TRACE(int(end));
        cards("remove id-b\n");
        start("field.json", {QStringLiteral("CARDSOCKET_TEST_SESSION_IDLE_MS=1500")});
        auto listener = page();
        auto a = page();
        openReader(*listener);
        ASSERT_EQ(success(listener->request(R"({"_act":"subscribe","events":["card"]})")), 0);
        // What is there at first.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(listener->nextText(2000).isNull());
        ASSERT_EQ(success(a->request(R"({"_act":"cardm1Find"})")), 0);
        cards("remove id-b\nremove tag\n");
        // The session holds the probe off.
        testsupport::spin(900);
        EXPECT_FALSE(listener->hasPending());
        QElapsedTimer t;
        t.start();
        if (end == PowerOff)
            a->sendText(R"({"_act":"mcardPowerOff"})");
        else if (end == PageLeaves)
            a.reset();
        const QJsonObject removed = parse(listener->nextText(4000));
        EXPECT_EQ(removed.value("event").toString(), "cardRemoved");
        EXPECT_EQ(removed.value("kind").toString(), "iso15693");
        // Idle: 1.5 s after the find; otherwise at once.
        if (end != Idle) {
            EXPECT_LT(t.elapsed(), 1500);
        }
        service.reset();
    }
}

// A quick swap of identity cards after a read is told as a removal and then
// an insertion, in that order and with a growing seq, also while another
// page keeps asking the reader's version.
TEST_F(SharedReader, AQuickSwapIsToldAsRemovalThenInsertion) {
    for (bool polling : {false, true}) {
        SCOPED_TRACE(polling ? "with a page polling" : "alone");
        cards("remove id-b\nremove tag\n");
        start("field.json");
        auto listener = page();
        auto a = page();
        auto poller = page();
        openReader(*a);
        ASSERT_EQ(success(listener->request(R"({"_act":"subscribe","events":["card"]})")), 0);
        QElapsedTimer t;
        t.start();
        double lastSeq = 0;
        auto next = [&](const char *event, const char *kind) {
            const QJsonObject e = parse(listener->nextText(3000));
            EXPECT_EQ(e.value("event").toString(), event);
            EXPECT_EQ(e.value("kind").toString(), kind);
            EXPECT_GT(e.value("seq").toDouble(), lastSeq);
            lastSeq = e.value("seq").toDouble();
            return t.elapsed();
        };
        next("cardInserted", "idcard");
        next("cardInserted", "typeA");

        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout,
                         [&] { poller->sendText(QStringLiteral(R"({"_act":"version"})")); });
        if (polling)
            poll.start(300);
        EXPECT_EQ(success(a->request(R"({"_act":"readIDCard"})")), 0);
        testsupport::spin(300);
        t.restart();
        cards("remove id-a\nremove id-b\nremove tag\n");
        testsupport::spin(500);
        const qint64 placed = t.elapsed();
        cards("remove id-a\nremove tag\nplace id-b\n"); // a file of another size
        const qint64 removedAfter = next("cardRemoved", "idcard");
        const qint64 insertedAfter = next("cardInserted", "idcard") - placed;
        // The bench measures the latencies; this bound only tells a late
        // event from none.
        EXPECT_LT(removedAfter, 2000);
        EXPECT_LT(insertedAfter, 2000);
        EXPECT_EQ(success(a->request(R"({"_act":"readIDCard"})")), 0);
        poll.stop();
        service.reset();
    }
}

TEST_F(SharedReader, EachPageHoldsTheReaderItOpened) {
    start("empty.json");
    auto a = page();
    auto b = page();
    auto c = page();
    auto info = [](Client &p) {
        const QJsonObject r = p.request(R"({"_act":"serviceInfo"})");
        return parse(r.value("data").toString()).value("reader").toString();
    };
    struct Step {
        Client *page;
        const char *act;
        int success;
        const char *msg;
    };
    const Step steps[] = {
        {a.get(), "open", 0, "打开端口成功"},
        {b.get(), "open", 0, "打开端口成功"},
        {b.get(), "open", -1, "端口未关闭"},
        {a.get(), "close", 0, "端口关闭成功"},
        // Still open for B, and for a page that never opened it.
        {b.get(), "beep", 0, "蜂鸣器调用成功"},
        {c.get(), "beep", 0, "蜂鸣器调用成功"},
        {a.get(), "open", 0, "打开端口成功"},
        {a.get(), "close", 0, "端口关闭成功"},
    };
    for (const Step &step : steps) {
        const QJsonObject r = step.page->request(QStringLiteral(R"({"_act":"%1"})").arg(step.act));
        EXPECT_EQ(success(r), step.success) << step.act;
        EXPECT_EQ(r.value("msg").toString(), QString::fromUtf8(step.msg)) << step.act;
    }
    EXPECT_EQ(info(*c), "open");
    // The last page holding it leaves: the reader is closed.
    b.reset();
    testsupport::spin(300);
    EXPECT_EQ(info(*c), "present");
    const QJsonObject r = c->request(R"({"_act":"beep"})");
    EXPECT_EQ(success(r), -1);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("端口未打开"));
    // A page's own open and close, alone.
    openReader(*c);
    EXPECT_EQ(success(c->request(R"({"_act":"close"})")), 0);
    EXPECT_EQ(info(*c), "present");
}

// A reader pulled out and put back while two pages hold it: the page that
// closes and opens again, as told, gets a working reader, and so does the
// other page.
TEST_F(SharedReader, AReaderPutBackIsOpenedAfreshWhileOthersHoldIt) {
    start("empty.json");
    auto a = page();
    auto b = page();
    openReader(*a);
    openReader(*b);
    ASSERT_EQ(success(a->request(R"({"_act":"subscribe","events":["reader"]})")), 0);
    const pid_t pid = pid_t(service->process().processId());
    ::kill(pid, SIGUSR1);
    EXPECT_EQ(parse(a->nextText(4000)).value("event").toString(), "readerDetached");
    ::kill(pid, SIGUSR2);
    EXPECT_EQ(parse(a->nextText(4000)).value("event").toString(), "readerAttached");
    EXPECT_EQ(success(a->request(R"({"_act":"close"})")), 0);
    EXPECT_EQ(success(a->request(R"({"_act":"open"})")), 0);
    EXPECT_EQ(success(a->request(R"({"_act":"beep"})")), 0);
    EXPECT_EQ(success(b->request(R"({"_act":"beep"})")), 0);
}

TEST_F(SharedReader, PagesSeeWhoHoldsTheReader) {
    start("empty.json");
    auto a = page();
    auto b = page();
    openReader(*a);
    for (Client *p : {a.get(), b.get()})
        ASSERT_EQ(success(p->request(R"({"_act":"subscribe","events":["reader"]})")), 0);
    auto info = [](Client &p) {
        return parse(p.request(R"({"_act":"serviceInfo"})").value("data").toString());
    };
    QJsonObject i = info(*b);
    EXPECT_TRUE(i.value("busy").isNull());
    EXPECT_EQ(i.value("queued").toInt(-1), 0);

    QElapsedTimer t;
    t.start();
    a->sendText(R"({"_act":"scardRead","outTime":2,"_tflag":"swipe"})");
    a->sendText(R"({"_act":"beep","_tflag":"after"})");
    testsupport::spin(400);
    i = info(*b);
    const QJsonObject busy = i.value("busy").toObject();
    EXPECT_EQ(busy.value("action").toString(), "scardRead");
    EXPECT_GE(busy.value("forMs").toInt(), 200);
    EXPECT_FALSE(busy.value("ownPage").toBool(true));
    EXPECT_EQ(i.value("queued").toInt(-1), 1);
    EXPECT_TRUE(info(*a).value("busy").toObject().value("ownPage").toBool());

    const QJsonObject told = parse(b->nextText(3000));
    EXPECT_EQ(told.value("event").toString(), "readerBusy");
    EXPECT_EQ(told.value("action").toString(), "scardRead");
    EXPECT_FALSE(told.value("ownPage").toBool(true));
    EXPECT_TRUE(told.contains("seq"));
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_EQ(parse(b->nextText(3000)).value("event").toString(), "readerIdle");
    EXPECT_GE(t.elapsed(), 1800);
    // The page whose request it was is not told.
    EXPECT_EQ(parse(a->nextText()).value("_tflag").toString(), "swipe");
    EXPECT_EQ(parse(a->nextText()).value("_tflag").toString(), "after");
    testsupport::spin(300);
    EXPECT_FALSE(a->hasPending());
    EXPECT_TRUE(info(*b).value("busy").isNull());
}

// While one page floods the reader, another page's request waits behind at
// most one of the flood's, not the whole flood.
TEST_F(SharedReader, PagesTakeTurnsAtTheReader) {
    start("empty.json", {QStringLiteral("CARDSOCKET_SIM_TRACE=1")});
    auto a = page();
    auto b = page();
    openReader(*a);
    a->sendText(R"({"_act":"scardRead","outTime":1,"_tflag":"swipe"})");
    for (int i = 0; i < 40; ++i)
        a->sendText(R"({"_act":"beep"})");
    testsupport::spin(300);
    b->sendText(R"({"_act":"version","_tflag":"b"})");
    EXPECT_EQ(parse(b->nextText(5000)).value("_tflag").toString(), "b");
    for (int i = 0; i < 41; ++i)
        ASSERT_FALSE(a->nextText().isNull());
    // In the reader's log: the swipe, at most one beep, then B's version.
    const QByteArray log = service->standardError();
    const int version = log.lastIndexOf("SET 02 08 00 01 00 10");
    ASSERT_GE(version, 0);
    EXPECT_LE(log.left(version).count("SET 02 08 00 02 00 B2"), 1);
}

// Pages flooding the reader take up the global bound; a page that sends one
// request is still served, and only the flooders are refused.
TEST_F(SharedReader, AFreshPageIsServedWhileOthersFlood) {
    start("empty.json");
    auto opener = page();
    openReader(*opener);
    opener->sendText(R"({"_act":"scardRead","outTime":3,"_tflag":"swipe"})");
    std::vector<std::unique_ptr<Client>> flood;
    for (int p = 0; p < 17; ++p) {
        flood.push_back(page());
        for (int i = 0; i < 70; ++i)
            flood.back()->sendText(QStringLiteral(R"({"_act":"beep","_tflag":"%1"})").arg(i));
    }
    testsupport::spin(800);
    auto fresh = page();
    const QJsonObject r = fresh->request(R"({"_act":"version","_tflag":"v"})", 10000);
    EXPECT_EQ(r.value("_tflag").toString(), "v");
    EXPECT_EQ(success(r), 0) << r.value("msg").toString().toStdString();
}

} // namespace

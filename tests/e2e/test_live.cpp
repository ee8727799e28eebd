// The service stays live while the reader works: order of replies, pages
// that give up or close, the service's own actions and the reader and card
// events.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include "pages.h"

using testsupport::Client;
using testsupport::parse;

namespace {

// Pulls the echo tag out of a reply's text, so order checks can compare short tags instead of
// whole replies.
QString tagOf(const QString &text) {
    return parse(text).value(QStringLiteral("_tflag")).toString();
}

// Fixture over PagesTest that adds two shortcuts used by the tests below: starting the service
// with a chosen deck and extra environment, and asking for the service's description.
class LiveTest : public testsupport::PagesTest {
  protected:
    // By default the deck is "empty.json" and no variables are added; each env entry is a
    // "NAME=value" string, as the tests below pass them.
    void start(const char *deck = "empty.json", const QStringList &env = {}) {
        startService(deck, env);
    }
    QJsonObject serviceInfo(Client &c) {
        // The description comes back as a JSON string inside "data", so it is parsed a second time
        // to give the caller an object.
        const QJsonObject r = c.request(QStringLiteral(R"({"_act":"serviceInfo","_tflag":"i"})"));
        return parse(r.value(QStringLiteral("data")).toString());
    }
};

// A swipe wait with a 30 s limit. It is long enough to hold the reader for the whole of any test
// that sends it, unless the test ends it by closing the page or cancelling.
const QString kLongSwipe = QStringLiteral(R"({"_act":"scardRead","outTime":30,"_tflag":"swipe"})");

// Two pages interleave their sends. Each page must get its replies in its own send order, and text
// the service does not answer comes back unchanged in the slot where it was sent.
TEST_F(LiveTest, EachPageGetsItsRepliesInOrderWithEchoesInPlace) {
    start();
    auto a = page();
    auto b = page();
    openReader(*a);
    const QStringList fromA = {
        R"({"_act":"beep","_tflag":"a1"})", "not json at all", R"({"_act":"Beep","_tflag":"a2"})",
        R"({"_act":"version","_tflag":"a3"})", R"({'_act':'beep','_tflag':'a4'})"};
    const QStringList fromB = {R"({"_act":"version","_tflag":"b1"})", R"([1,2])",
                               R"({"_act":"beep","_tflag":"b2"})"};
    // Alternates A and B on each round, so the service receives A1 B1 A2 B2 A3 B3 A4 A5 and must
    // keep the two streams apart.
    for (int i = 0; i < 5; ++i) {
        if (i < fromA.size())
            a->sendText(fromA[i]);
        if (i < fromB.size())
            b->sendText(fromB[i]);
    }
    // Two-character entries are expected tags. Longer entries are exact echoes: the mixed-case
    // "Beep" request is echoed whole rather than answered, so its tag "a2" never appears as a
    // reply tag.
    const QStringList wantA = {"a1", "not json at all", R"({"_act":"Beep","_tflag":"a2"})", "a3",
                               "a4"};
    for (const QString &want : wantA) {
        const QString got = a->nextText();
        // Every tag here is two characters long and every echo is longer, so length alone tells
        // the two kinds apart.
        if (want.size() == 2)
            EXPECT_EQ(tagOf(got), want) << got.toStdString();
        else
            EXPECT_EQ(got, want);
    }
    EXPECT_EQ(tagOf(b->nextText()), "b1");
    EXPECT_EQ(b->nextText(), "[1,2]");
    EXPECT_EQ(tagOf(b->nextText()), "b2");
    // Gives any unexpected extra reply time to arrive before the no-pending checks.
    testsupport::spin(200);
    EXPECT_FALSE(a->hasPending());
    EXPECT_FALSE(b->hasPending());
}

TEST_F(LiveTest, RequestsReachTheReaderInArrivalOrderAcrossPages) {
    start();
    auto a = page();
    auto b = page();
    openReader(*a);
    // A's short swipe wait holds the reader; B's beep, sent after it, must
    // wait for it even though it arrived on another connection.
    a->sendText(QStringLiteral(R"({"_act":"scardRead","outTime":1,"_tflag":"s"})"));
    // The pause lets A's swipe reach the reader before B's beep is even sent, so the arrival order
    // is certainly A, then B.
    testsupport::spin(100);
    b->sendText(QStringLiteral(R"({"_act":"beep","_tflag":"b"})"));
    QElapsedTimer t;
    t.start();
    const QJsonObject swipe = reply(*a);
    const QJsonObject beep = reply(*b);
    EXPECT_EQ(swipe.value("_tflag").toString(), "s");
    EXPECT_EQ(beep.value("success").toInt(-99), 0);
    // A's wait has a 1 s limit and began about 100 ms before the timer started, so a beep queued
    // behind it cannot finish in under about 900 ms; 700 ms leaves slack for timing jitter.
    EXPECT_GE(t.elapsed(), 700);
}

// While the reader is busy with a 30 s swipe, new connections, serviceInfo and the message size
// check must still be answered at once.
TEST_F(LiveTest, NetworkSideAnswersWhileAPageWaitsForASwipe) {
    start();
    auto a = page();
    openReader(*a);
    a->sendText(kLongSwipe);
    // Lets the swipe wait take the reader before the second page connects.
    testsupport::spin(200);

    QElapsedTimer t;
    t.start();
    auto b = page();
    const QJsonObject info = serviceInfo(*b);
    // 2 s is far below the 30 s wait, so serviceInfo cannot have been queued behind the swipe.
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(info.value("service").toString(), "cardsocket");
    // "open" rather than "present", because page A opened the reader.
    EXPECT_EQ(info.value("reader").toString(), "open");

    // A message over the limit is still refused at once.
    QObject guard;
    int closeCode = 0;
    // The guard object is the context of this connection, so the lambda that records the close
    // code is disconnected when the scope ends.
    QObject::connect(&b->socket(), &QWebSocket::disconnected, &guard,
                     [&] { closeCode = b->socket().closeCode(); });
    // A text message of 1 MiB plus 16 characters; the service is expected to close B's connection
    // with the too-much-data close code.
    b->sendText(QString(1024 * 1024 + 16, QLatin1Char('x')));
    t.restart();
    // Polls in 10 ms steps for up to 3 s; closeCode stays 0 until the disconnect is seen.
    while (closeCode == 0 && t.elapsed() < 3000)
        testsupport::spin(10);
    EXPECT_EQ(closeCode, int(QWebSocketProtocol::CloseCodeTooMuchData));
    // A is still waiting for its swipe; B's oversized message must neither disturb that wait nor
    // produce anything on A.
    EXPECT_FALSE(a->hasPending());
}

TEST_F(LiveTest, ClosingAPageEndsItsWaitAndDropsItsQueuedRequests) {
    // CARDSOCKET_SIM_TRACE=1 makes the simulated reader's traffic appear on the service's standard
    // error, which the end of this test counts.
    start("empty.json", {"CARDSOCKET_SIM_TRACE=1"});
    auto a = page();
    auto b = page();
    openReader(*a);
    // B holds the reader too, so it stays open when A leaves.
    openReader(*b);
    // The three beeps that follow queue behind A's 30 s swipe; the test expects all three to be
    // dropped when A closes.
    a->sendText(kLongSwipe);
    for (int i = 0; i < 3; ++i)
        a->sendText(QStringLiteral(R"({"_act":"beep","_tflag":"dropped"})"));
    // Lets the swipe start and A's beeps queue before B's beep arrives behind them.
    testsupport::spin(300);
    b->sendText(QStringLiteral(R"({"_act":"beep","_tflag":"b"})"));
    // Destroying A's client closes its connection. This must end the swipe wait and discard A's
    // queued beeps, or B's beep would wait 30 s.
    a.reset();

    QElapsedTimer t;
    t.start();
    const QJsonObject beep = reply(*b, 5000);
    EXPECT_EQ(beep.value("_tflag").toString(), "b");
    EXPECT_EQ(beep.value("success").toInt(-99), 0);
    // Without the close ending the swipe wait, B's beep would still be waiting here.
    EXPECT_LT(t.elapsed(), 3000) << "the swipe wait outlived its page";

    // Only B's beep reached the reader.
    testsupport::spin(200);
    const QByteArray trace = service->standardError();
    // The trace line must occur exactly once; a higher count would mean one of A's dropped beeps
    // was also carried out.
    EXPECT_EQ(trace.count("SET 02 08 00 02 00 B2"), 1) << trace.right(2000).toStdString();
}

TEST_F(LiveTest, CancelGivesUpOnlyThePagesOwnPendingRequests) {
    start();
    auto a = page();
    auto b = page();
    openReader(*a);
    a->sendText(kLongSwipe);
    a->sendText(QStringLiteral(R"({"_act":"beep","_tflag":"b1"})"));
    a->sendText(QStringLiteral("echo me"));
    a->sendText(QStringLiteral(R"({"_act":"version","_tflag":"b2"})"));
    // B's beep queues behind A's swipe. It belongs to B, so none of A's cancels below may touch
    // it.
    b->sendText(QStringLiteral(R"({"_act":"beep","_tflag":"other"})"));
    testsupport::spin(300);

    // Another page cannot cancel them.
    QJsonObject r =
        b->request(QStringLiteral(R"({"_act":"cancel","target":"swipe","_tflag":"c0"})"));
    // B targets A's swipe by its tag; "data" holds the number of requests cancelled, and it is "0"
    // because the swipe is not B's.
    EXPECT_EQ(r.value("functionName").toString(), "cancel");
    EXPECT_EQ(r.value("data").toString(), "0");

    // Each row holds one cancel request and the count, as a string, that its reply's "data" must
    // carry.
    struct Row {
        const char *request;
        const char *count;
    };
    // The rows run in order, and each sees what the earlier rows left. c1 removes b1 (1); c2
    // matches no tag (0); c3, with no target, cancels the rest of A's pending requests (2). The
    // echo is not a request, so it is not counted.
    const Row rows[] = {
        {R"({"_act":"cancel","target":"b1","_tflag":"c1"})", "1"},
        {R"({"_act":"cancel","target":"nothing","_tflag":"c2"})", "0"},
        {R"({"_act":"cancel","_tflag":"c3"})", "2"}, // the swipe wait and b2; not the echo
    };
    for (const Row &row : rows) {
        a->sendText(QString::fromUtf8(row.request));
        const QJsonObject c = reply(*a);
        EXPECT_EQ(c.value("functionName").toString(), "cancel");
        EXPECT_EQ(c.value("success").toInt(-99), 0);
        EXPECT_EQ(c.value("data").toString(), row.count) << row.request;
    }

    // Then, in the page's order, one reply for each request.
    struct Want {
        const char *tag;
        const char *act;
    };
    // A's replies, in the order A sent the requests. The null row stands for the echo, which keeps
    // its place between b1 and b2.
    const Want wants[] = {
        {"swipe", "scardRead"}, {"b1", "beep"}, {nullptr, nullptr}, {"b2", "version"}};
    for (const Want &w : wants) {
        const QString text = a->nextText(3000);
        if (w.tag == nullptr) {
            EXPECT_EQ(text, "echo me");
            continue;
        }
        const QJsonObject o = parse(text);
        EXPECT_EQ(o.value("_tflag").toString(), w.tag) << text.toStdString();
        EXPECT_EQ(o.value("functionName").toString(), w.act);
        // Every cancelled request is answered with -30, the cancelled message and no "data" key.
        EXPECT_EQ(o.value("success").toInt(), -30);
        EXPECT_EQ(o.value("msg").toString(), QStringLiteral("请求已取消"));
        EXPECT_FALSE(o.contains("data"));
    }
    // With the swipe gone, B's queued beep goes ahead and succeeds.
    EXPECT_EQ(reply(*b).value("success").toInt(-99), 0);

    // A finished request is not affected.
    a->sendText(QStringLiteral(R"({"_act":"beep","_tflag":"done"})"));
    EXPECT_EQ(reply(*a).value("success").toInt(-99), 0);
    // A cancel aimed at a request that has already been answered reports 0.
    EXPECT_EQ(
        a->request(QStringLiteral(R"({"_act":"cancel","target":"done"})")).value("data").toString(),
        "0");
}

TEST_F(LiveTest, AFloodingPageIsBrakedNotDroppedAndOthersAreServed) {
    start();
    auto a = page();
    openReader(*a);
    // A 2 s swipe holds the reader while the flood arrives; when it expires, the backlog drains.
    a->sendText(QStringLiteral(R"({"_act":"scardRead","outTime":2,"_tflag":"swipe"})"));
    // Far more than the service takes from one page while the reader is held.
    constexpr int kSent = 300;
    // Each round sends a text beep tagged with its index and a binary message carrying the same
    // number, 600 messages in all.
    for (int i = 0; i < kSent; ++i) {
        a->sendText(QStringLiteral(R"({"_act":"beep","_tflag":"%1"})").arg(i));
        a->sendBinary(QByteArray::number(i));
    }
    testsupport::spin(300);
    auto b = page();
    QElapsedTimer t;
    t.start();
    // A new page must be answered quickly even while A's backlog is waiting.
    EXPECT_EQ(serviceInfo(*b).value("reader").toString(), "open");
    EXPECT_LT(t.elapsed(), 1000);

    // The swipe reply comes first. Then, for each round, the beep reply is followed by its binary
    // echo: round 7 gives tag "7" and then the binary "7".
    EXPECT_EQ(reply(*a).value("_tflag").toString(), "swipe");
    // ASSERT stops at the first mismatch, so one message out of place does not cascade into
    // hundreds of failures.
    for (int i = 0; i < kSent; ++i) {
        const QJsonObject r = reply(*a);
        ASSERT_EQ(r.value("_tflag").toString(), QString::number(i));
        ASSERT_EQ(r.value("success").toInt(-99), 0) << "refused, not braked";
        ASSERT_EQ(a->nextBinary(), QByteArray::number(i)) << "an echo left its place";
    }
}

// The bus watched by enumeration, and by hot-plug notifications.
class ReaderEvents : public LiveTest, public ::testing::WithParamInterface<const char *> {};

// The parameter switches the simulated bus between polling and hot-plug notices; both modes must
// give the same replies and events.
TEST_P(ReaderEvents, ServiceInfoAndEventsFollowThePlug) {
    start("empty.json", {QString::fromLatin1(GetParam())});
    auto a = page();
    // This page never subscribes, so it must receive no event at any point.
    auto quiet = page();
    QJsonObject info = serviceInfo(*a);
    // The version has three dot-separated parts; "1.2.3", for example, has two dots.
    EXPECT_EQ(info.value("version").toString().count('.'), 2);
    EXPECT_EQ(info.value("extensions").toArray(), QJsonArray({"serviceInfo", "cancel", "events"}));
    // "present" rather than "open": no page has opened the reader yet.
    EXPECT_EQ(info.value("reader").toString(), "present");

    QJsonObject r =
        a->request(QStringLiteral(R"({"_act":"subscribe","events":["reader"],"_tflag":"s"})"));
    EXPECT_EQ(r.value("functionName").toString(), "subscribe");
    EXPECT_EQ(r.value("success").toInt(-99), 0);
    EXPECT_EQ(r.value("_tflag").toString(), "s");
    // A list that includes "sound" is refused with -14.
    r = a->request(QStringLiteral(R"({"_act":"subscribe","events":["reader","sound"]})"));
    EXPECT_EQ(r.value("success").toInt(), -14);

    // In this simulated setup, SIGUSR1 to the service process is followed by readerDetached and
    // SIGUSR2 by readerAttached, as the checks below show.
    const qint64 pid = service->process().processId();
    ::kill(pid_t(pid), SIGUSR1);
    const QJsonObject detached = parse(a->nextText(4000));
    EXPECT_EQ(detached.value("event").toString(), "readerDetached");
    // After the detach, serviceInfo reports the reader as absent.
    EXPECT_EQ(serviceInfo(*a).value("reader").toString(), "absent");
    ::kill(pid_t(pid), SIGUSR2);
    const QJsonObject attached = parse(a->nextText(4000));
    EXPECT_EQ(attached.value("event").toString(), "readerAttached");
    // The event carries exactly two keys: the event name and its seq.
    EXPECT_EQ(attached.size(), 2) << "no more than the event and its seq";
    // Seq grows from one event to the next.
    EXPECT_GT(attached.value("seq").toInt(), detached.value("seq").toInt());
    EXPECT_EQ(serviceInfo(*a).value("reader").toString(), "present");
    // After re-attaching, the reader can be opened again and is then reported as open.
    openReader(*a);
    EXPECT_EQ(serviceInfo(*a).value("reader").toString(), "open");

    // After unsubscribing, a further detach must bring no event to any page; the 2.5 s spin covers
    // the wait allowed for events above.
    EXPECT_EQ(a->request(QStringLiteral(R"({"_act":"unsubscribe"})")).value("success").toInt(-99),
              0);
    ::kill(pid_t(pid), SIGUSR1);
    testsupport::spin(2500);
    EXPECT_FALSE(a->hasPending());
    EXPECT_FALSE(quiet->hasPending());
}

INSTANTIATE_TEST_SUITE_P(Watch, ReaderEvents,
                         ::testing::Values("CARDSOCKET_SIM_HOTPLUG=0", "CARDSOCKET_SIM_HOTPLUG=1"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // Names the two instances after the bus mode that each one selects.
                             return info.index == 0 ? "Enumeration" : "Hotplug";
                         });

// Card presence events reach only pages subscribed to "card", and they carry the field and card
// kind but no identifier.
TEST_F(LiveTest, CardEventsGoToSubscribersWithoutIdentifiers) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString control = dir.filePath(QStringLiteral("control"));
    // Replaces the whole control file with one line. The service's simulated reader is pointed at
    // this file through CARDSOCKET_SIM_CONTROL.
    auto write = [&](const char *line) {
        QFile f(control);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(line);
    };
    // The file is written before the service starts, so it already holds a line when the simulated
    // reader first looks at it.
    write("remove id-card\n");
    start("arrivals.json", {QStringLiteral("CARDSOCKET_SIM_CONTROL=") + control});
    auto a = page();
    auto quiet = page();
    openReader(*a);
    ASSERT_EQ(a->request(QStringLiteral(R"({"_act":"subscribe","events":["card"]})"))
                  .value("success")
                  .toInt(-99),
              0);

    // Each presence change has the next seq.
    const QString tagIn = a->nextText(5000);
    // The first event after subscribing reports a card that is already present, with seq 1. The
    // exact text shows that only the event, field, kind and seq keys are sent.
    EXPECT_EQ(tagIn, R"({"event":"cardInserted","field":"contactless","kind":"iso15693","seq":1})");
    // Each rewrite of the control file should bring the next presence change: an insert with seq
    // 2, then a removal with seq 3.
    write("place id-card\n");
    EXPECT_EQ(a->nextText(3000),
              R"({"event":"cardInserted","field":"contactless","kind":"idcard","seq":2})");
    write("remove id-card\n");
    EXPECT_EQ(a->nextText(3000),
              R"({"event":"cardRemoved","field":"contactless","kind":"idcard","seq":3})");

    // A page subscribing later hears of the card already there.
    ASSERT_EQ(quiet->request(QStringLiteral(R"({"_act":"subscribe","events":["reader"]})"))
                  .value("success")
                  .toInt(-99),
              0);
    // A subscription to reader events alone must bring no card event.
    testsupport::spin(500);
    EXPECT_FALSE(quiet->hasPending());
    // Subscribing to "card" later replays the card already present, word for word, keeping seq 1
    // rather than taking a new number.
    ASSERT_EQ(quiet->request(QStringLiteral(R"({"_act":"subscribe","events":["card"]})"))
                  .value("success")
                  .toInt(-99),
              0);
    // With the seq of its arrival.
    EXPECT_EQ(quiet->nextText(1000), tagIn);

    // The probe did nothing a strict reader would refuse.
    EXPECT_FALSE(service->standardError().contains("host error"));
}

} // namespace

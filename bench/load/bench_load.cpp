// Load program: `clients` concurrent pages each send `requests` mixed
// requests one after another (the next when the last is answered) and check
// that each reply is the only one, arrives on its own connection, in order,
// and carries its own _tflag and action. A few extra pages drop their
// connection right after sending. Every fourth page subscribes to reader
// and card events and must get each event once (and no other page any);
// every fourth page cancels some of its requests right after sending them
// and must get exactly one reply for each, -30 only when the cancel counted
// it. Prints requests per second, the 99th percentile round trip and the
// service's resident memory before and after.
//
//   bench_load [clients=32] [requests=3000]     (CI: bench_load 32 200)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "service.h"

namespace {

// A mix of actions: reader traffic, the gate of unbuilt families, bad
// parameters, an unknown action (echoed) and a non-JSON text (echoed).
const char *const kMix[] = {
    R"({"_act":"beep","_tflag":"%1"})",
    R"({"_act":"version","_tflag":"%1"})",
    R"({"_act":"cardm1Read","_tflag":"%1","addr":"4"})",
    R"({"_act":"card44Read","_tflag":"%1","type":"4442","offset":"0","size":"32"})",
    R"({"_act":"cardRun","_tflag":"%1","slotNo":"1","apdu":"0084000008"})",
    R"({"_act":"readIDCardUID","_tflag":"%1"})",
    R"({"_act":"scardGet","_tflag":"%1"})",
    R"({"_act":"noSuchAction","_tflag":"%1"})",
};
constexpr int kMixCount = int(sizeof kMix / sizeof kMix[0]);

long residentKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct Page {
    int id = 0;
    int sent = 0;
    int answered = 0;
    int total = 0;
    QString expected; // the request awaiting its reply
    QString expectedAct;
    bool subscriber = false;
    bool subscribed = false;
    bool canceller = false;
    // A cancel in flight for the request awaiting its reply: its count, -1
    // until it came; whether the request's own reply came, and said -30.
    bool cancelling = false;
    int cancelCount = -1;
    bool replied = false;
    bool wasCancelled = false;
    int cancelled = 0;
    int readerEvents = 0;
    int cardsInserted = 0;
    // Those told before the reader was pulled out.
    int cardsBeforeUnplug = 0;
    int otherEvents = 0;
    QElapsedTimer clock;
    std::unique_ptr<QWebSocket> ws;
};

} // namespace

int main(int argc, char **argv) {
    // Port 17797 of its own, whatever else runs on the machine.
    if (!testsupport::isolateNetworkOrSay("bench_load"))
        return 1;
    QCoreApplication app(argc, argv);
    const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 32;
    const int requests = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3000;
    const int droppers = 4;

    testsupport::Service service(QStringLiteral(CARDSOCKET_DEMO_DECK));
    testsupport::Client opener;
    if (!service.started() || !opener.connectTo()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    opener.request(QStringLiteral(R"({"_act":"open"})"));
    const qint64 pid = service.process().processId();
    const long rssBefore = residentKb(pid);

    std::vector<double> rtts;
    rtts.reserve(size_t(clients) * size_t(requests));
    int errors = 0, finished = 0;
    auto fail = [&](const Page &p, const QString &why) {
        if (++errors <= 10)
            std::fprintf(stderr, "page %d, request %d: %s\n", p.id, p.sent, qPrintable(why));
    };

    std::vector<std::unique_ptr<Page>> pages;
    auto sendNext = [&](Page &p) {
        const int kind = (p.id + p.sent) % kMixCount;
        const QString tflag = QStringLiteral("p%1-%2").arg(p.id).arg(p.sent);
        p.expected = tflag;
        const QString text = QString::fromLatin1(kMix[kind]).arg(tflag);
        p.expectedAct = kind == kMixCount - 1 ? QString()
                                              : QJsonDocument::fromJson(text.toUtf8())
                                                    .object()
                                                    .value(QLatin1String("_act"))
                                                    .toString();
        p.cancelling = p.canceller && !p.expectedAct.isEmpty() && p.sent % 5 == 0;
        p.cancelCount = -1;
        p.replied = p.wasCancelled = false;
        ++p.sent;
        p.clock.start();
        p.ws->sendTextMessage(text);
        if (p.cancelling)
            p.ws->sendTextMessage(
                QStringLiteral(R"({"_act":"cancel","target":"%1","_tflag":"c"})").arg(tflag));
    };
    // The request and, when it was cancelled, the cancel are both answered.
    auto requestDone = [&](Page &p) {
        if (p.cancelling && (p.cancelCount < 0 || !p.replied))
            return;
        if (p.cancelling && p.wasCancelled != (p.cancelCount == 1))
            fail(p, QStringLiteral("cancel counted %1 but the reply %2 -30")
                        .arg(p.cancelCount)
                        .arg(p.wasCancelled ? "was" : "was not"));
        p.cancelled += p.wasCancelled ? 1 : 0;
        p.cancelling = false;
        if (p.answered == p.total) {
            ++finished;
            if (finished == clients)
                app.quit();
        } else {
            sendNext(p);
        }
    };
    auto onText = [&](Page &p, const QString &text) {
        const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString event = reply.value(QLatin1String("event")).toString();
        if (!event.isEmpty()) {
            if (!p.subscribed || reply.contains(QLatin1String("functionName")))
                fail(p, QStringLiteral("event to a page that did not ask: ") + text);
            else if (event == QLatin1String("cardInserted"))
                ++p.cardsInserted;
            else if (event.startsWith(QLatin1String("reader")))
                ++p.readerEvents;
            else
                ++p.otherEvents;
            return;
        }
        const QString act = reply.value(QLatin1String("functionName")).toString();
        if (act == QLatin1String("subscribe")) {
            if (!p.subscriber || p.subscribed)
                fail(p, QStringLiteral("subscribe reply unasked: ") + text);
            p.subscribed = true;
            sendNext(p);
            return;
        }
        if (act == QLatin1String("cancel")) {
            if (!p.cancelling || p.cancelCount >= 0)
                fail(p, QStringLiteral("cancel reply unasked: ") + text);
            p.cancelCount = reply.value(QLatin1String("data")).toString().toInt();
            requestDone(p);
            return;
        }
        if (p.answered >= p.sent) {
            fail(p, QStringLiteral("reply without a request: ") + text);
            return;
        }
        rtts.push_back(p.clock.nsecsElapsed() / 1000.0);
        ++p.answered;
        const QString tflag = reply.value(QLatin1String("_tflag")).toString();
        if (tflag != p.expected)
            fail(p, QStringLiteral("_tflag %1, expected %2 (%3)").arg(tflag, p.expected, text));
        else if (!p.expectedAct.isEmpty() && act != p.expectedAct)
            fail(p, QStringLiteral("reply of another action: ") + text);
        p.replied = true;
        p.wasCancelled = reply.value(QLatin1String("success")).toInt() == -30;
        requestDone(p);
    };

    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < clients; ++i) {
        auto page = std::make_unique<Page>();
        Page &p = *page;
        p.id = i;
        p.total = requests;
        p.subscriber = i % 4 == 1;
        p.canceller = i % 4 == 2;
        p.ws = std::make_unique<QWebSocket>();
        QObject::connect(p.ws.get(), &QWebSocket::connected, [&p, &sendNext] {
            if (p.subscriber)
                p.ws->sendTextMessage(
                    QStringLiteral(R"({"_act":"subscribe","events":["reader","card"]})"));
            else
                sendNext(p);
        });
        QObject::connect(p.ws.get(), &QWebSocket::textMessageReceived,
                         [&, pp = &p](const QString &text) { onText(*pp, text); });
        QObject::connect(p.ws.get(), &QWebSocket::disconnected, [&, pp = &p] {
            if (pp->answered < pp->total) {
                fail(*pp, QStringLiteral("connection lost"));
                if (++finished == clients)
                    app.quit();
            }
        });
        p.ws->open(QUrl(QStringLiteral("ws://127.0.0.1:17797")));
        pages.push_back(std::move(page));
    }
    // Pages that leave in the middle of a request, while the others run.
    std::vector<std::unique_ptr<QWebSocket>> leaving;
    for (int i = 0; i < droppers; ++i) {
        leaving.push_back(std::make_unique<QWebSocket>());
        QWebSocket *ws = leaving.back().get();
        QObject::connect(ws, &QWebSocket::connected, [ws] {
            ws->sendTextMessage(QStringLiteral(R"({"_act":"version","_tflag":"gone"})"));
            ws->abort();
        });
        QTimer::singleShot(50 * (i + 1), ws, [ws] { ws->open(QUrl("ws://127.0.0.1:17797")); });
    }
    QTimer::singleShot(600000, &app, [&] {
        std::fprintf(stderr, "timed out\n");
        ++errors;
        app.quit();
    });
    app.exec();
    const double seconds = wall.nsecsElapsed() / 1e9;

    // The service must still answer after all that.
    const QJsonObject after = opener.request(QStringLiteral(R"({"_act":"beep","_tflag":"end"})"));
    if (after.value(QLatin1String("_tflag")).toString() != QLatin1String("end"))
        fail(*pages.front(), QStringLiteral("no reply after the load"));

    // The reader pulled out in the middle of a swipe wait: that request and
    // the next fail; once it is back, close and open recover.
    auto ask = [&](const char *text) { return opener.request(QString::fromLatin1(text), 10000); };
    auto code = [](const QJsonObject &r) { return r.value(QLatin1String("success")).toInt(-999); };
    opener.sendText(QStringLiteral(R"({"_act":"scardRead","outTime":"2","_tflag":"swipe"})"));
    testsupport::spin(300);
    ::kill(pid_t(pid), SIGUSR1);
    const QJsonObject swipe = QJsonDocument::fromJson(opener.nextText(10000).toUtf8()).object();
    const int swipeCode = code(swipe);
    const int unpluggedCode = code(ask(R"({"_act":"version"})"));
    for (const auto &p : pages)
        p->cardsBeforeUnplug = p->cardsInserted;
    // Out long enough for a bus enumeration to see it.
    testsupport::spin(1500);
    ::kill(pid_t(pid), SIGUSR2);
    testsupport::spin(100);
    const int staleCode = code(ask(R"({"_act":"version"})"));
    const int closeCode = code(ask(R"({"_act":"close"})"));
    const int openCode = code(ask(R"({"_act":"open"})"));
    const int backCode = code(ask(R"({"_act":"version"})"));
    const bool recovered = swipeCode != 0 && swipeCode != -999 && unpluggedCode != 0 &&
                           staleCode != 0 && closeCode == 0 && openCode == 0 && backCode == 0;
    if (!recovered) {
        const Page opening;
        fail(opening, QStringLiteral("unplug and recovery"));
    }

    // The pulled reader and its return reached each subscriber once; the
    // cards of the demo deck (identity card, Type A, ISO 15693) each at most
    // once while the load ran (the probe runs between requests), and each
    // once more when the reader is back: pulling it out took them away.
    QElapsedTimer settle;
    settle.start();
    auto eventsIn = [&] {
        for (const auto &p : pages)
            if (p->subscribed &&
                (p->readerEvents < 2 || p->cardsInserted - p->cardsBeforeUnplug < 3))
                return false;
        return true;
    };
    while (!eventsIn() && settle.elapsed() < 8000)
        testsupport::spin(50);
    testsupport::spin(500);
    int subscribers = 0, cancelled = 0;
    for (const auto &p : pages) {
        cancelled += p->cancelled;
        if (!p->subscribed)
            continue;
        ++subscribers;
        if (p->readerEvents != 2 || p->cardsBeforeUnplug > 3 ||
            p->cardsInserted - p->cardsBeforeUnplug != 3 || p->otherEvents != 0)
            fail(*p, QStringLiteral("events: reader %1, cards inserted %2 before the reader was "
                                    "pulled and %3 after, other %4")
                         .arg(p->readerEvents)
                         .arg(p->cardsBeforeUnplug)
                         .arg(p->cardsInserted - p->cardsBeforeUnplug)
                         .arg(p->otherEvents));
    }
    pages.clear();
    testsupport::spin(500);
    const long rssAfter = residentKb(pid);

    std::sort(rtts.begin(), rtts.end());
    const size_t n = rtts.size();
    const double p50 = n ? rtts[n / 2] : 0, p99 = n ? rtts[std::min(n - 1, n * 99 / 100)] : 0;
    std::printf("clients %d x requests %d (+%d dropping): %zu replies, %d errors\n", clients,
                requests, droppers, n, errors);
    std::printf("throughput: %.0f requests/s over %.2f s\n", n / seconds, seconds);
    std::printf("round trip: median %.1f us, p99 %.1f us\n", p50, p99);
    std::printf("service resident memory: before %ld kB, after %ld kB (%+ld kB)\n", rssBefore,
                rssAfter, rssAfter - rssBefore);
    std::printf("events: %d subscribed pages, each reader and card event once; %d requests "
                "cancelled\n",
                subscribers, cancelled);
    std::printf("reader unplugged during a swipe wait: swipe %d, version %d; plugged back: version "
                "%d, close %d, open %d, version %d -> %s\n",
                swipeCode, unpluggedCode, staleCode, closeCode, openCode, backCode,
                recovered ? "recovered" : "NOT RECOVERED");
    return errors == 0 && n == size_t(clients) * size_t(requests) ? 0 : 1;
}

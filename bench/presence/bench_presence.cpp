// Times, on the simulated reader:
//  - a quick swap of identity cards (one taken away, the other placed 0.5 s
//    later): from each change to its cardRemoved / cardInserted event, with
//    no other page and while another page asks `version` every 300 ms;
//  - a new page's first reply (`version`) while another page floods the
//    reader with identity-card reads.
// Prints medians and the slowest; an event that does not come within 3 s of
// the placement is counted as missed, and so is an insertion without the
// removal before it.  Another build of the service can be measured by naming
// its binary and its simulated-reader library.
//
//   bench_presence [swaps=10] [binary] [simLibrary]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "service.h"

namespace {

constexpr int kMissedMs = 3000;

struct Figures {
    std::vector<double> ms;
    int missed = 0;
    void print(const char *what) const {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        std::printf("  %-44s median %7.1f ms, slowest %7.1f ms, missed %d of %zu\n", what,
                    v.empty() ? 0.0 : v[v.size() / 2], v.empty() ? 0.0 : v.back(), missed,
                    v.size() + size_t(missed));
    }
};

class Bench {
  public:
    Bench(const QString &binary, const QString &simLibrary) {
        control = dir.filePath(QStringLiteral("control"));
        cards("remove id-b\nremove tag\n");
        QProcessEnvironment env = testsupport::serviceEnvironment(
            QStringLiteral(CARDSOCKET_FIELD_DECK),
            {QStringLiteral("CARDSOCKET_SIM_CONTROL=") + control}, dir.path());
        env.insert(QStringLiteral("LD_PRELOAD"), simLibrary);
        service.setProcessEnvironment(env);
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.setStandardOutputFile(QProcess::nullDevice());
        service.start(binary, QStringList());
        for (int i = 0; i < 100 && !listening && service.waitForStarted(5000); ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), testsupport::kPort);
            listening = probe.waitForConnected(100);
            if (!listening)
                testsupport::spin(50);
        }
    }
    ~Bench() {
        service.terminate();
        service.waitForFinished(3000);
    }
    bool ok() const { return listening; }

    void cards(const char *lines) {
        QFile f(control);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(lines);
    }

    // Swaps the identity cards `swaps` times; with `polling`, a third page
    // asks the version every 300 ms meanwhile.
    void swapTimes(int swaps, bool polling, Figures *removal, Figures *insertion) {
        testsupport::Client listener, worker, poller;
        if (!listener.connectTo() || !worker.connectTo() || !poller.connectTo())
            return;
        worker.request(QStringLiteral(R"({"_act":"open"})"));
        listener.request(QStringLiteral(R"({"_act":"subscribe","events":["card"]})"));
        testsupport::spin(1500); // what is there at first
        while (listener.hasPending())
            listener.nextText(0);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout,
                         [&] { poller.sendText(QStringLiteral(R"({"_act":"version"})")); });
        if (polling)
            poll.start(300);
        bool aIn = true;
        for (int i = 0; i < swaps; ++i) {
            worker.request(QStringLiteral(R"({"_act":"readIDCard"})"));
            testsupport::spin(300);
            QElapsedTimer t;
            t.start();
            cards("remove id-a\nremove id-b\nremove tag\n");
            qint64 removedAt = -1, insertedAt = -1;
            auto take = [&](qint64 untilMs) {
                while (t.elapsed() < untilMs && insertedAt < 0) {
                    const QString text = listener.nextText(int(untilMs - t.elapsed()));
                    if (text.isNull())
                        break;
                    const QJsonObject e = QJsonDocument::fromJson(text.toUtf8()).object();
                    if (e.value(QStringLiteral("kind")).toString() != QLatin1String("idcard"))
                        continue;
                    const QString event = e.value(QStringLiteral("event")).toString();
                    if (event == QLatin1String("cardRemoved") && removedAt < 0)
                        removedAt = t.elapsed();
                    else if (event == QLatin1String("cardInserted") && removedAt >= 0)
                        insertedAt = t.elapsed();
                }
            };
            take(500);
            const qint64 placed = t.elapsed();
            cards(aIn ? "remove id-a\nplace id-b\nremove tag\n"
                      : "place id-a\nremove id-b\nremove tag\n");
            aIn = !aIn;
            take(placed + kMissedMs);
            // Told only after the new card came, or not at all: the swap
            // was missed.
            if (removedAt < 0)
                ++removal->missed;
            else
                removal->ms.push_back(double(removedAt));
            if (insertedAt < 0)
                ++insertion->missed;
            else
                insertion->ms.push_back(double(insertedAt - placed));
            testsupport::spin(300);
            while (listener.hasPending())
                listener.nextText(0);
        }
        poll.stop();
    }

    // A new page's first reply while another page keeps the reader busy
    // with identity-card reads.
    void freshPageTimes(int samples, Figures *figures) {
        testsupport::Client flooder;
        if (!flooder.connectTo())
            return;
        flooder.request(QStringLiteral(R"({"_act":"open"})"));
        int outstanding = 0;
        QObject guard;
        QObject::connect(&flooder.socket(), &QWebSocket::textMessageReceived, &guard,
                         [&](const QString &) { --outstanding; });
        auto topUp = [&] {
            for (; outstanding < 60; ++outstanding)
                flooder.sendText(QStringLiteral(R"({"_act":"readIDCard"})"));
        };
        QTimer keep;
        QObject::connect(&keep, &QTimer::timeout, topUp);
        keep.start(5);
        topUp();
        testsupport::spin(500);
        for (int i = 0; i < samples; ++i) {
            testsupport::Client fresh;
            if (!fresh.connectTo()) {
                ++figures->missed;
                continue;
            }
            QElapsedTimer t;
            t.start();
            fresh.sendText(QStringLiteral(R"({"_act":"version"})"));
            if (fresh.nextText(30000).isNull())
                ++figures->missed;
            else
                figures->ms.push_back(t.nsecsElapsed() / 1e6);
        }
        keep.stop();
    }

  private:
    QTemporaryDir dir;
    QString control;
    QProcess service;
    bool listening = false;
};

} // namespace

int main(int argc, char **argv) {
    if (!testsupport::isolateNetworkOrSay("bench_presence"))
        return 1;
    QCoreApplication app(argc, argv);
    const int swaps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const QString binary =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(CARDSOCKET_BINARY);
    const QString simLibrary =
        argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(CARDSOCKET_SIM_LIBRARY);
    std::printf("%s\n", qPrintable(binary));

    for (bool polling : {false, true}) {
        Bench bench(binary, simLibrary);
        if (!bench.ok()) {
            std::fprintf(stderr, "the service did not start\n");
            return 1;
        }
        Figures removal, insertion;
        bench.swapTimes(swaps, polling, &removal, &insertion);
        std::printf("quick swap, %s:\n",
                    polling ? "another page polls version every 300 ms" : "no other page");
        removal.print("card taken away -> cardRemoved");
        insertion.print("card placed 0.5 s later -> cardInserted");
    }
    Bench bench(binary, simLibrary);
    if (!bench.ok())
        return 1;
    Figures fresh;
    bench.freshPageTimes(swaps, &fresh);
    std::printf("while another page keeps 60 identity-card reads waiting:\n");
    fresh.print("a new page's first reply (version)");
    return 0;
}

// While one page waits for a swipe that never comes (scardRead, outTime 30),
// times `samples` times: a new page's WebSocket handshake, and the refusal
// (close code 1009) of a message just over 1 MiB on that page.  Prints the
// medians and the slowest.  Another build of the service can be measured
// by naming its binary and its simulated-reader library.
//
//   bench_live [samples=20] [timeoutMs=35000] [binary] [simLibrary]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "service.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool waitFor(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int timeoutMs = argc > 2 ? std::max(100, std::atoi(argv[2])) : 35000;
    const QString binary =
        argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(CARDSOCKET_BINARY);
    const QString simLibrary =
        argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral(CARDSOCKET_SIM_LIBRARY);

    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), simLibrary);
    env.insert(QStringLiteral("CARDSOCKET_SIM_DECK"), QStringLiteral(CARDSOCKET_EMPTY_DECK));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    service.setProcessEnvironment(env);
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.setStandardOutputFile(QProcess::nullDevice());
    service.start(binary, QStringList());
    bool listening = false;
    for (int i = 0; i < 100 && !listening && service.waitForStarted(5000); ++i) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), 17797);
        listening = probe.waitForConnected(100);
        if (!listening)
            testsupport::spin(50);
    }
    testsupport::Client holder;
    if (!listening || !holder.connectTo()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    holder.request(QStringLiteral(R"({"_act":"open"})"));
    auto hold = [&] {
        holder.sendText(QStringLiteral(R"({"_act":"scardRead","outTime":30,"_tflag":"hold"})"));
        testsupport::spin(300); // the wait has begun
    };
    hold();
    // A swipe wait that has ended is begun again: every time is taken while
    // the reader is held.
    auto keepHeld = [&] {
        if (holder.hasPending()) {
            holder.nextText(0);
            hold();
        }
    };

    const QUrl url(QStringLiteral("ws://127.0.0.1:17797"));
    const QString oversized(1024 * 1024 + 1, QLatin1Char('x'));
    std::vector<double> handshakes, refusals;
    int failures = 0;
    for (int i = 0; i < samples; ++i) {
        QWebSocket page;
        keepHeld();
        QElapsedTimer t;
        t.start();
        page.open(url);
        const bool connected =
            waitFor([&] { return page.state() == QAbstractSocket::ConnectedState; }, timeoutMs);
        handshakes.push_back(t.nsecsElapsed() / 1e6);
        if (!connected) {
            ++failures;
            continue;
        }
        bool closed = false;
        QObject::connect(&page, &QWebSocket::disconnected, [&] { closed = true; });
        keepHeld();
        t.restart();
        page.sendTextMessage(oversized);
        const bool refused = waitFor([&] { return closed; }, timeoutMs);
        refusals.push_back(t.nsecsElapsed() / 1e6);
        if (!refused || page.closeCode() != QWebSocketProtocol::CloseCodeTooMuchData)
            ++failures;
    }
    std::printf("while a page waits for a swipe, %d samples:\n", samples);
    std::printf("  new page handshake: median %.2f ms, slowest %.2f ms\n", median(handshakes),
                handshakes.empty() ? 0 : *std::max_element(handshakes.begin(), handshakes.end()));
    std::printf("  message over 1 MiB refused (1009): median %.2f ms, slowest %.2f ms\n",
                median(refusals),
                refusals.empty() ? 0 : *std::max_element(refusals.begin(), refusals.end()));
    std::printf("  failures: %d\n", failures);
    service.terminate();
    service.waitForFinished(3000);
    return failures == 0 ? 0 : 1;
}

// Starts the service with the simulated reader and measures, alternating on
// one connection, the round trip of a `beep` request (parse, two reader
// transfers, reply) and of a binary echo of the same size.  Prints medians,
// 99th percentiles and their ratio.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "service.h"

namespace {

struct Stats {
    double median;
    double p99;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

} // namespace

int main(int argc, char **argv) {
    // Port 17797 of its own, whatever else runs on the machine.
    if (!testsupport::isolateNetworkOrSay("bench_roundtrip"))
        return 1;
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3000;

    testsupport::Service service(testsupport::deckPath("empty.json"));
    testsupport::Client page;
    if (!service.started() || !page.connectTo()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    page.request(QStringLiteral("{\"_act\":\"open\"}"));

    const QString beep = QStringLiteral("{\"_act\":\"beep\",\"_tflag\":\"1\"}");
    const QByteArray blob = beep.toUtf8();
    std::vector<double> text, binary;
    text.reserve(rounds);
    binary.reserve(rounds);
    QElapsedTimer t;
    for (int i = 0; i < rounds + 100; ++i) {
        t.start();
        page.sendText(beep);
        if (page.nextText().isEmpty())
            return 1;
        const double textUs = t.nsecsElapsed() / 1000.0;
        t.start();
        page.sendBinary(blob);
        if (page.nextBinary().isEmpty())
            return 1;
        const double binaryUs = t.nsecsElapsed() / 1000.0;
        if (i >= 100) { // warm-up rounds are not counted
            text.push_back(textUs);
            binary.push_back(binaryUs);
        }
    }
    const Stats s = stats(text), b = stats(binary);
    std::printf("round trips: %d each, alternating on one connection\n", rounds);
    std::printf("beep request : median %8.1f us   p99 %8.1f us\n", s.median, s.p99);
    std::printf("binary echo  : median %8.1f us   p99 %8.1f us\n", b.median, b.p99);
    std::printf("ratio (median beep / median echo): %.2f (target <= 1.5)\n", s.median / b.median);
    return 0;
}

// The time a person waits: one request of each card family, through the
// request processor, on the simulated reader with the demo deck's timing
// model (device time per command, 1 ms per report).  Each is set against
// its floor, the device times of its commands and 1 ms for every report
// but the busy answers, as the virtual reader counts them.  The goal is at
// most 1.05 x floor + 5 ms for each family.
//
//   bench_latency [samples=3] [deck]
//
// The exit status is 1 when a family slides back past 1.5 x floor + 50 ms
// (a machine busy with other work stays well inside that), or a request
// fails.
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "processor.h"
#include "simreader.h"

namespace {

struct Family {
    const char *name;
    std::vector<const char *> setup; // untimed, before each sample
    const char *request;
};

const Family kFamilies[] = {
    {"reader version", {}, R"({"_act":"version"})"},
    {"contact APDU",
     {R"({"_act":"cardClodPowerOn","slotNo":"1"})"},
     R"({"_act":"cardRun","slotNo":"1","apdu":"00A404000E315041592E5359532E4444463031"})"},
    {"contactless APDU",
     {R"({"_act":"mcardPowerOn"})"},
     R"({"_act":"mcardRun","apdu":"00a4040008a000000333010101"})"},
    {"M1 block read",
     {R"({"_act":"cardm1Find"})",
      R"({"_act":"cardm1Auth","addr":4,"key":"FFFFFFFFFFFF","keyType":"A"})"},
     R"({"_act":"cardm1Read","addr":4})"},
    {"ISO 15693 block read",
     {R"({"_act":"card15693Find"})"},
     R"({"_act":"card15693Read","addr":1})"},
    {"SLE4442 read",
     {R"({"_act":"card44PowerOn","type":"4442"})"},
     R"({"_act":"card44Read","type":"4442","offset":0,"size":64})"},
    {"stripe settings", {}, R"({"_act":"scardGet"})"},
    {"identity-card UID", {}, R"({"_act":"readIDCardUID"})"},
    {"identity card", {}, R"({"_act":"readIDCard"})"},
    {"bank card number", {}, R"({"_act":"readBankNO"})"},
    {"social-security card with SAM", {}, R"({"_act":"readSci"})"},
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    // The identity-card read draws its pictures: a display is not needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The figures go to standard output; whatever the service's own code
    // prints there does not.
    FILE *out = fdopen(dup(STDOUT_FILENO), "w");
    if (out == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string deck = argc > 2 ? argv[2] : CARDSOCKET_DEMO_DECK;
    std::string error;
    if (!sim::device().loadDeckFile(deck, &error)) {
        std::fprintf(stderr, "deck %s: %s\n", deck.c_str(), error.c_str());
        return 1;
    }
    CTextMessageProcessor processor;
    auto ask = [&](const char *request) {
        QStringList replies;
        processor.Process([&](const QString &r) { replies << r; }, QString::fromUtf8(request));
        return replies.size() == 1 ? QJsonDocument::fromJson(replies[0].toUtf8())
                                         .object()
                                         .value("success")
                                         .toInt(-1)
                                   : -1;
    };
    if (ask(R"({"_act":"open"})") != 0) {
        std::fprintf(stderr, "the reader did not open\n");
        return 1;
    }

    std::fprintf(out, "%-31s %10s %10s %10s %8s  %s\n", "request (median of samples)", "reply ms",
                 "floor ms", "goal ms", "ratio", "goal");
    bool slid = false, failed = false;
    for (const Family &f : kFamilies) {
        std::vector<double> took, floors;
        for (int i = 0; i < samples; ++i) {
            for (const char *step : f.setup)
                ask(step);
            sim::device().clearFloor();
            const auto start = std::chrono::steady_clock::now();
            const int rc = ask(f.request);
            took.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            floors.push_back(double(sim::device().floorUs()) / 1000);
            if (rc != 0) {
                std::fprintf(stderr, "%s: success %d\n", f.name, rc);
                failed = true;
            }
            sim::device().clearLog();
        }
        const double ms = median(took), floor = median(floors);
        const double goal = 1.05 * floor + 5;
        slid = slid || ms > 1.5 * floor + 50;
        std::fprintf(out, "%-31s %10.1f %10.1f %10.1f %8.3f  %s\n", f.name, ms, floor, goal,
                     floor > 0 ? ms / floor : 0.0, ms <= goal ? "met" : "MISSED");
    }
    if (slid)
        std::fprintf(out, "a family took more than 1.5 x floor + 50 ms: waiting slid back\n");
    std::fclose(out);
    return slid || failed ? 1 : 0;
}

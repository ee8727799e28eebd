#include "harness.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "processor.h"
#include "simreader.h"

namespace fuzzing {

namespace {

std::string &deckText() {
    static std::string text;
    return text;
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

CTextMessageProcessor &start() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "cardsocket-fuzz";
    static char *argv[] = {name, nullptr};
    // Kept for the whole run and never destroyed: Qt's platform objects are
    // not all freed when an application object ends inside exit handlers,
    // which the leak check at exit would report as ours.
    static QGuiApplication *app = new QGuiApplication(argc, argv);
    (void)app;
    qInstallMessageHandler(quiet);
    // The driver and decoders print progress on standard output; libFuzzer
    // reports on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();

    QFile deck(QStringLiteral(CARDSOCKET_DEMO_DECK));
    if (!deck.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", CARDSOCKET_DEMO_DECK);
        std::abort();
    }
    deckText() = deck.readAll().toStdString();
    sim::device().reset();
    reloadDeck();

    static CTextMessageProcessor *p = new CTextMessageProcessor;
    p->driver().setBusyWaitMs(0);
    return *p;
}

} // namespace

CTextMessageProcessor &processor() {
    static CTextMessageProcessor &p = start();
    return p;
}

void reloadDeck() {
    std::string error;
    if (!sim::device().loadDeck(deckText(), &error)) {
        std::fprintf(stderr, "demo deck: %s\n", error.c_str());
        std::abort();
    }
}

void ensureOpen() {
    CTextMessageProcessor &p = processor();
    if (!p.isPortOpen())
        p.Process(CTextMessageProcessor::ReplySink(), QStringLiteral(R"({"_act":"open"})"));
    if (!p.isPortOpen()) {
        std::fprintf(stderr, "the virtual reader does not open\n");
        std::abort();
    }
}

bool answersNothing(const QString &act) {
    return act == QLatin1String("mcardPowerOff");
}

void processChecked(const QString &act, const QString &text) {
    int replies = 0;
    processor().Process([&replies](const QString &) { ++replies; }, text);
    if (replies != (answersNothing(act) ? 0 : 1)) {
        std::fprintf(stderr, "%d replies to one %s request\n", replies, qPrintable(act));
        std::abort();
    }
    const auto &violations = sim::device().violations();
    if (!violations.empty()) {
        for (const std::string &v : violations)
            std::fprintf(stderr, "reader saw: %s\n", v.c_str());
        std::abort();
    }
    sim::device().clearLog();
}

} // namespace fuzzing

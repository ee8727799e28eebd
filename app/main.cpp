// cardsocket: lets web pages on this desktop drive the USB card reader over
// a WebSocket on port 17797.
//
//   cardsocket [--trace[=full]]      runs the service
//   cardsocket --check-policy [FILE] checks an access policy, starts nothing
//   cardsocket --grants              lists the origins always allowed here
//   cardsocket --revoke ORIGIN       takes one of them back
//   cardsocket --diagnose            checks reader, port, policy and unit
//   cardsocket --help | --version
#include <QApplication>
#include <QtDebug>

#include <cstdio>
#include <cstdlib>

#include "accessgate.h"
#include "askdialog.h"
#include "clientsocket.h"
#include "diagnose.h"
#include "echoserver.h"
#include "grants.h"
#include "policy.h"
#include "reporttrace.h"
#include "stopsignals.h"

namespace {

constexpr quint16 kPort = 17797;
// Exit statuses a user unit and scripts can tell apart.
constexpr int kExitRefused = 1;
constexpr int kExitBadPolicy = 2;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: cardsocket [--trace | --trace=full]\n"
    "       cardsocket --check-policy [FILE] | --grants | --revoke ORIGIN\n"
    "       cardsocket --diagnose | --help | --version\n"
    "\n"
    "Without an option the service lets web pages use the card reader over a\n"
    "WebSocket on port 17797, under the policy in /etc/cardsocket/policy.json\n"
    "(CARDSOCKET_POLICY names another file).\n"
    "\n"
    "  --trace             every report to and from the reader on standard error,\n"
    "                      personal data shown as their length (also\n"
    "                      CARDSOCKET_TRACE=1)\n"
    "  --trace=full        the same with personal data in clear (also\n"
    "                      CARDSOCKET_TRACE=full)\n"
    "  --check-policy      checks a policy file; starts nothing\n"
    "  --grants            lists the origins always allowed by the person here\n"
    "  --revoke ORIGIN     takes one of them back\n"
    "  --diagnose          checks the reader, its access, the port, the policy and\n"
    "                      the user unit; exit status 0 when the reader answers\n"
    "  --help, -h          this text\n"
    "  --version           the version\n";

// What the command line asks for.
struct Options {
    enum class Mode {
        Serve,
        Help,
        Version,
        CheckPolicy,
        Grants,
        Revoke,
        Diagnose
    } mode = Mode::Serve;
    QString argument;
    bool hasArgument = false;
    morvek::ReportTrace::Mode trace = morvek::ReportTrace::Mode::Off;
};

// False, with the reason, for anything the service does not know: an
// option it would otherwise hand on could start it in a way nobody asked for.
bool parseOptions(const QStringList &args, Options *options, QString *problem) {
    using Mode = Options::Mode;
    if (args.isEmpty())
        return true;
    const QString first = args.first();
    auto alone = [&](Mode mode) {
        options->mode = mode;
        if (args.size() == 1)
            return true;
        *problem = QStringLiteral("%1 takes no further argument").arg(first);
        return false;
    };
    if (first == QLatin1String("--help") || first == QLatin1String("-h"))
        return alone(Mode::Help);
    if (first == QLatin1String("--version"))
        return alone(Mode::Version);
    if (first == QLatin1String("--grants"))
        return alone(Mode::Grants);
    if (first == QLatin1String("--diagnose"))
        return alone(Mode::Diagnose);
    if (first == QLatin1String("--check-policy") || first == QLatin1String("--revoke")) {
        const bool revoke = first == QLatin1String("--revoke");
        options->mode = revoke ? Mode::Revoke : Mode::CheckPolicy;
        options->hasArgument = args.size() == 2;
        if (options->hasArgument)
            options->argument = args.at(1);
        if (args.size() <= 2 && (options->hasArgument || !revoke))
            return true;
        *problem = revoke ? QStringLiteral("--revoke takes one origin")
                          : QStringLiteral("--check-policy takes at most one file");
        return false;
    }
    for (const QString &arg : args) {
        if (arg == QLatin1String("--trace") && options->trace == morvek::ReportTrace::Mode::Off) {
            options->trace = morvek::ReportTrace::Mode::Redacted;
        } else if (arg == QLatin1String("--trace=full") &&
                   options->trace == morvek::ReportTrace::Mode::Off) {
            options->trace = morvek::ReportTrace::Mode::Full;
        } else {
            *problem = QStringLiteral("unknown option %1").arg(arg);
            return false;
        }
    }
    return true;
}

// CARDSOCKET_TRACE, for the user unit: 1 or full; unset, empty or 0 is no
// trace.  Anything else is refused rather than guessed.
bool traceFromEnvironment(morvek::ReportTrace::Mode *mode) {
    const QByteArray value = qgetenv("CARDSOCKET_TRACE");
    if (value.isEmpty() || value == "0")
        return true;
    if (value == "1")
        *mode = morvek::ReportTrace::Mode::Redacted;
    else if (value == "full")
        *mode = morvek::ReportTrace::Mode::Full;
    else
        return false;
    return true;
}

// Written once the service serves, never by the commands that only look.
void startupDiagnostics() {
    qWarning("hello World");
    qDebug("This is a debug message");
    qWarning("This is a warning message");
    qCritical("This is a critical message");
    qDebug("****");
}

// Without a display Qt would abort when the application object is built;
// the service needs no window, so it falls back to the offscreen platform.
void chooseHeadlessPlatform() {
    const bool hasDisplay =
        qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (!hasDisplay && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The policy in `path`; false (with the reason on standard error) for a
// file that exists but cannot be used, since serving without it would open
// the reader to everyone the administrator meant to keep out.
bool loadPolicy(const QString &path, AccessPolicy *policy, bool *found) {
    QString problem;
    const AccessPolicy::LoadResult result = AccessPolicy::load(path, policy, &problem);
    if (result == AccessPolicy::LoadResult::Refused) {
        std::fprintf(stderr, "cardsocket: policy %s: %s\n", qUtf8Printable(path),
                     qUtf8Printable(problem));
        return false;
    }
    *found = result == AccessPolicy::LoadResult::Loaded;
    return true;
}

int checkPolicy(const QString &path) {
    AccessPolicy policy;
    bool found = false;
    if (!loadPolicy(path, &policy, &found))
        return kExitBadPolicy;
    std::printf("policy: %s%s\n%s", qUtf8Printable(path), found ? "" : " (no such file)",
                qUtf8Printable(policy.describe()));
    return 0;
}

int listGrants() {
    const GrantStore store(defaultGrantsPath());
    QStringList origins;
    QString problem;
    if (!store.load(&origins, &problem)) {
        std::fprintf(stderr, "cardsocket: %s\n", qUtf8Printable(problem));
        return kExitRefused;
    }
    for (const QString &origin : origins)
        std::printf("%s\n", qUtf8Printable(origin));
    return 0;
}

int revokeGrant(const QString &origin) {
    GrantStore store(defaultGrantsPath());
    bool found = false;
    QString problem;
    if (!store.remove(origin, &found, &problem)) {
        std::fprintf(stderr, "cardsocket: %s\n", qUtf8Printable(problem));
        return kExitRefused;
    }
    if (!found) {
        std::fprintf(stderr, "cardsocket: %s is not among the origins always allowed\n",
                     qUtf8Printable(origin));
        return kExitRefused;
    }
    return 0;
}

void printPolicy(const QString &path, const AccessPolicy &policy) {
    QString summary = policy.describe().trimmed();
    summary.replace(QLatin1Char('\n'), QLatin1String("; "));
    std::fprintf(stderr, "cardsocket: policy %s: %s\n", qUtf8Printable(path),
                 qUtf8Printable(summary));
}

} // namespace

int main(int argc, char *argv[]) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    Options options;
    QString problem;
    if (!parseOptions(args, &options, &problem)) {
        std::fprintf(stderr, "cardsocket: %s\n%s", qUtf8Printable(problem), kUsage);
        return kExitUsage;
    }
    switch (options.mode) {
    case Options::Mode::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case Options::Mode::Version:
        std::printf("cardsocket %s\n", CARDSOCKET_VERSION);
        return 0;
    case Options::Mode::CheckPolicy:
        return checkPolicy(options.hasArgument ? options.argument : defaultPolicyPath());
    case Options::Mode::Grants:
        return listGrants();
    case Options::Mode::Revoke:
        return revokeGrant(options.argument);
    case Options::Mode::Diagnose:
        return diagnose(argc, argv, kPort, defaultPolicyPath());
    case Options::Mode::Serve:
        break;
    }
    if (options.trace == morvek::ReportTrace::Mode::Off && !traceFromEnvironment(&options.trace)) {
        std::fprintf(stderr, "cardsocket: CARDSOCKET_TRACE must be 1 or full\n");
        return kExitUsage;
    }

    const QString policyPath = defaultPolicyPath();
    AccessPolicy policy;
    bool found = false;
    if (!loadPolicy(policyPath, &policy, &found))
        return kExitBadPolicy;
    if (found)
        printPolicy(policyPath, policy);

    chooseHeadlessPlatform();
    // The service bounds its connections itself; the usual soft limit of
    // open files should not be what turns pages away first.
    raiseOpenFileLimit();
    // The reader thread sets up its trace when the server starts it.
    morvek::ReportTrace::setMode(options.trace);
    // Qt is handed no option: every one on the command line is the service's.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    StopSignals stopSignals;
    auto *server = new EchoServer(kPort, false, policy);
    if (!server->isListening()) {
        std::fprintf(stderr, "cardsocket: cannot listen on port %u: %s\n", unsigned(kPort),
                     qUtf8Printable(server->errorString()));
        return kExitRefused;
    }
    startupDiagnostics();
    if (options.trace != morvek::ReportTrace::Mode::Off)
        std::fprintf(stderr, "%s\n", morvek::ReportTrace::firstLine(options.trace));
    server->accessGate()->setAsker(askAtDesktop);
    QObject::connect(server, &EchoServer::closed, &app, &QApplication::quit);
    QObject::connect(&stopSignals, &StopSignals::received, server, [server](int signal) {
        std::fprintf(stderr, "cardsocket: stopping on %s\n", StopSignals::name(signal));
        server->stop();
    });
    QObject::connect(server, &EchoServer::stopped, &app, [](bool clean) {
        std::fprintf(stderr, "cardsocket: stopped%s\n",
                     clean ? "" : " (the reader thread did not finish in time)");
        if (!clean) {
            // Its thread still holds the driver: nothing of it may be torn
            // down under it.  The kernel releases the interface.
            std::fflush(stdout);
            std::_Exit(0);
        }
        QCoreApplication::exit(0);
    });
    return app.exec();
}

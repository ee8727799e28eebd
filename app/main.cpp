// cardsocket: lets web pages on this desktop drive the USB card reader over
// a WebSocket on port 17797.
//
//   cardsocket                       runs the service
//   cardsocket --check-policy [FILE] checks an access policy, starts nothing
//   cardsocket --grants              lists the origins always allowed here
//   cardsocket --revoke ORIGIN       takes one of them back
#include <QApplication>
#include <QtDebug>

#include <cstdio>

#include "accessgate.h"
#include "askdialog.h"
#include "echoserver.h"
#include "grants.h"
#include "policy.h"

namespace {

constexpr quint16 kPort = 17797;
// Exit statuses a user unit and scripts can tell apart.
constexpr int kExitRefused = 1;
constexpr int kExitBadPolicy = 2;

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
    qWarning("hello World");
    qDebug("This is a debug message");
    qWarning("This is a warning message");
    qCritical("This is a critical message");
    qDebug("****");

    // Only these leading options are the service's own; anything else still
    // goes to Qt (-platform and the like), as it always has.
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (command == QLatin1String("--check-policy") && argc <= 3)
        return checkPolicy(argc == 3 ? QString::fromLocal8Bit(argv[2]) : defaultPolicyPath());
    if (command == QLatin1String("--grants") && argc == 2)
        return listGrants();
    if (command == QLatin1String("--revoke") && argc == 3)
        return revokeGrant(QString::fromLocal8Bit(argv[2]));
    if (command.startsWith(QLatin1String("--check-policy")) ||
        command.startsWith(QLatin1String("--grants")) ||
        command.startsWith(QLatin1String("--revoke"))) {
        std::fprintf(stderr, "usage: cardsocket [--check-policy [FILE] | --grants | "
                             "--revoke ORIGIN]\n");
        return kExitBadPolicy;
    }

    const QString policyPath = defaultPolicyPath();
    AccessPolicy policy;
    bool found = false;
    if (!loadPolicy(policyPath, &policy, &found))
        return kExitBadPolicy;
    if (found)
        printPolicy(policyPath, policy);

    chooseHeadlessPlatform();
    QApplication app(argc, argv);
    auto *server = new EchoServer(kPort, false, policy);
    if (!server->isListening()) {
        std::fprintf(stderr, "cardsocket: cannot listen on port %u: %s\n", unsigned(kPort),
                     qUtf8Printable(server->errorString()));
        return kExitRefused;
    }
    server->accessGate()->setAsker(askAtDesktop);
    QObject::connect(server, &EchoServer::closed, &app, &QApplication::quit);
    return app.exec();
}

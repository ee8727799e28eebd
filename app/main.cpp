// cardsocket: lets web pages on this desktop drive the USB card reader over
// a WebSocket on port 17797.
#include <QApplication>
#include <QtDebug>

#include <cstdio>

#include "clientsocket.h"
#include "echoserver.h"
#include "policy.h"

namespace {

// Without a display Qt would abort when the application object is built;
// the service needs no window, so it falls back to the offscreen platform.
void chooseHeadlessPlatform() {
    const bool hasDisplay =
        qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (!hasDisplay && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// An administrator's policy, if any; without one the service is open to
// every interface and origin.
AccessPolicy loadPolicy() {
    const QString path = defaultPolicyPath();
    QString problem;
    const AccessPolicy policy = AccessPolicy::load(path, &problem);
    if (!problem.isEmpty())
        std::fprintf(stderr, "cardsocket: ignoring malformed policy %s: %s\n", qUtf8Printable(path),
                     qUtf8Printable(problem));
    else if (policy.listenAddress != QHostAddress(QHostAddress::Any) || !policy.origins.isEmpty())
        std::fprintf(stderr, "cardsocket: policy %s: listening on %s, %s\n", qUtf8Printable(path),
                     qUtf8Printable(policy.listenAddress.toString()),
                     policy.origins.isEmpty()
                         ? "every origin"
                         : qUtf8Printable(QStringLiteral("origins ") + policy.origins.join(' ')));
    return policy;
}

} // namespace

int main(int argc, char *argv[]) {
    qWarning("hello World");
    qDebug("This is a debug message");
    qWarning("This is a warning message");
    qCritical("This is a critical message");
    qDebug("****");

    chooseHeadlessPlatform();
    // The service bounds its connections itself; the usual soft limit of
    // open files should not be what turns pages away first.
    raiseOpenFileLimit();
    QApplication app(argc, argv);
    auto *server = new EchoServer(17797, false, loadPolicy());
    QObject::connect(server, &EchoServer::closed, &app, &QApplication::quit);
    return app.exec();
}

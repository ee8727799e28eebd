// cardsocket: lets web pages on this desktop drive the USB card reader over
// a WebSocket on port 17797.
#include <QApplication>
#include <QtDebug>

#include <cstdlib>

#include "echoserver.h"

namespace {

// Without a display Qt would abort when the application object is built;
// the service needs no window, so it falls back to the offscreen platform.
void chooseHeadlessPlatform() {
    const bool hasDisplay =
        qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (!hasDisplay && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

int main(int argc, char *argv[]) {
    qWarning("hello World");
    qDebug("This is a debug message");
    qWarning("This is a warning message");
    qCritical("This is a critical message");
    qDebug("****");

    chooseHeadlessPlatform();
    QApplication app(argc, argv);
    auto *server = new EchoServer(17797, false);
    QObject::connect(server, &EchoServer::closed, &app, &QApplication::quit);
    return app.exec();
}

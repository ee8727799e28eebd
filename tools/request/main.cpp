// Sends requests to a running cardsocket and prints each reply on its own
// line: a quick check for administrators and scripts.
//
//   cardsocket-request [--url ws://127.0.0.1:17797] [--origin O] '{"_act":"open"}' ...
#include <QCoreApplication>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList requests;
    QString url = QStringLiteral("ws://127.0.0.1:17797"), origin;
    for (int i = 1; i < app.arguments().size(); ++i) {
        const QString a = app.arguments().at(i);
        if (a == QLatin1String("--url") && i + 1 < app.arguments().size())
            url = app.arguments().at(++i);
        else if (a == QLatin1String("--origin") && i + 1 < app.arguments().size())
            origin = app.arguments().at(++i);
        else
            requests << a;
    }
    if (requests.isEmpty()) {
        std::fprintf(stderr, "usage: cardsocket-request [--url URL] [--origin ORIGIN] JSON...\n");
        return 2;
    }
    QWebSocket ws(origin);
    int next = 0;
    bool done = false;
    auto sendNext = [&] {
        if (next == requests.size()) {
            done = true;
            app.exit(0);
            return;
        }
        ws.sendTextMessage(requests.at(next++));
    };
    QObject::connect(&ws, &QWebSocket::connected, sendNext);
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString &reply) {
        std::printf("%s\n", qUtf8Printable(reply));
        std::fflush(stdout);
        // mcardPowerOff never answers; nothing else is sent after it.
        sendNext();
    });
    QObject::connect(&ws, &QWebSocket::disconnected, [&] {
        if (done)
            return;
        std::fprintf(stderr, "cardsocket-request: %s\n", qUtf8Printable(ws.errorString()));
        app.exit(1);
    });
    QTimer::singleShot(30000, [&] {
        std::fprintf(stderr, "cardsocket-request: no reply within 30 s\n");
        app.exit(1);
    });
    ws.open(QUrl(url));
    return app.exec();
}

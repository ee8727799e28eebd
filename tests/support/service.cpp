#include "service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QThread>

namespace testsupport {

QString deckPath(const char *name) {
    return QStringLiteral(CARDSOCKET_DECK_DIR "/") + QLatin1String(name);
}

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

Service::Service(const QString &deckPath, const QStringList &extraEnv) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CARDSOCKET_SIM_LIBRARY));
    env.insert(QStringLiteral("CARDSOCKET_SIM_DECK"), deckPath);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A sanitized service checks that its runtime comes first; the preloaded
    // reader library is placed before it on purpose.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    for (const QString &kv : extraEnv) {
        const int eq = kv.indexOf('=');
        if (eq < 0)
            env.remove(kv);
        else
            env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    proc.setProcessEnvironment(env);
    proc.start(QStringLiteral(CARDSOCKET_BINARY), QStringList());
    if (!proc.waitForStarted(5000))
        return;
    // Ready once the port takes connections.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && proc.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), 17797);
        if (probe.waitForConnected(200)) {
            probe.disconnectFromHost();
            ok = true;
            return;
        }
        spin(50);
    }
}

Service::~Service() {
    if (proc.state() != QProcess::NotRunning) {
        proc.terminate();
        if (!proc.waitForFinished(3000)) {
            proc.kill();
            proc.waitForFinished(3000);
        }
    }
}

QByteArray Service::standardError() {
    return proc.readAllStandardError();
}
QByteArray Service::standardOutput() {
    return proc.readAllStandardOutput();
}

Client::Client(const QString &origin) : ws(std::make_unique<QWebSocket>(origin)) {
    QObject::connect(ws.get(), &QWebSocket::textMessageReceived,
                     [this](const QString &m) { texts << m; });
    QObject::connect(ws.get(), &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray &m) { binaries << m; });
}

Client::~Client() {
    ws->abort();
}

bool Client::connectTo(int timeoutMs, const QString &host) {
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(host);
    url.setPort(17797);
    ws->open(url);
    QElapsedTimer t;
    t.start();
    bool failed = false;
    QObject guard; // ends the connection below with this call
    QObject::connect(ws.get(), &QWebSocket::disconnected, &guard, [&failed] { failed = true; });
    while (ws->state() != QAbstractSocket::ConnectedState && !failed && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ws->state() == QAbstractSocket::ConnectedState;
}

void Client::sendText(const QString &text) {
    ws->sendTextMessage(text);
}
void Client::sendBinary(const QByteArray &bytes) {
    ws->sendBinaryMessage(bytes);
}

QString Client::nextText(int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (texts.isEmpty() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return texts.isEmpty() ? QString() : texts.takeFirst();
}

QByteArray Client::nextBinary(int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (binaries.isEmpty() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return binaries.isEmpty() ? QByteArray() : binaries.takeFirst();
}

QJsonObject Client::request(const QString &text, int timeoutMs) {
    sendText(text);
    return QJsonDocument::fromJson(nextText(timeoutMs).toUtf8()).object();
}

} // namespace testsupport

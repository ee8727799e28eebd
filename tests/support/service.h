// Starts the real cardsocket binary with the simulated reader preloaded,
// and talks to it as a page does.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <memory>

namespace testsupport {

// The service with a deck of virtual cards; stopped on destruction.
// `extraEnv` holds NAME=value to set and bare NAMEs to remove.
class Service {
  public:
    explicit Service(const QString &deckPath, const QStringList &extraEnv = {});
    ~Service();
    bool started() const { return ok; }
    QByteArray standardError();
    QByteArray standardOutput();
    QProcess &process() { return proc; }

  private:
    QProcess proc;
    bool ok = false;
};

// A page's connection: one request out, wait for one message back.
class Client {
  public:
    // `origin` is sent in the handshake's Origin header when not empty.
    explicit Client(const QString &origin = QString());
    ~Client();
    bool connectTo(int timeoutMs = 5000, const QString &host = QStringLiteral("127.0.0.1"));
    void sendText(const QString &text);
    void sendBinary(const QByteArray &bytes);
    // Waits for the next text message; a null string on timeout.
    QString nextText(int timeoutMs = 5000);
    QByteArray nextBinary(int timeoutMs = 5000);
    // Sends and waits for the reply, parsed.
    QJsonObject request(const QString &text, int timeoutMs = 5000);
    bool hasPending() const { return !texts.isEmpty() || !binaries.isEmpty(); }
    QWebSocket &socket() { return *ws; }

  private:
    std::unique_ptr<QWebSocket> ws;
    QStringList texts;
    QList<QByteArray> binaries;
};

QString deckPath(const char *name);
// Waits up to `ms` while the event loop runs.
void spin(int ms);

} // namespace testsupport

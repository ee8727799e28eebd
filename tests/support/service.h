// Starts the real cardsocket binary with the simulated reader preloaded,
// and talks to it as a page does.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>

#include <memory>
#include <string>

#include "privatetmp.h"

namespace testsupport {

constexpr quint16 kPort = 17797;

// Where this process's network is after isolateNetwork().
enum class Network {
    Private,     // a namespace of its own: port 17797 is ours whatever else runs
    Shared,      // no namespace to be had, but the port is free on the machine
    Unavailable, // no namespace to be had and something else holds the port
};
// Moves this process, and every service it starts later, into a network
// namespace of its own with the loopback interface up.  Call it first in
// main, while the process has a single thread (needed to enter a user
// namespace when not root).  `note` says what happened when not Private.
Network isolateNetwork(std::string *note);
// The same for programs: says on standard error what happened when not
// Private, and false when the service could not get its port.
bool isolateNetworkOrSay(const char *program);

// User plus system CPU time of a process, in seconds, from its own
// counters; -1 when it cannot be read.
double processCpuSeconds(qint64 pid);

// The service binary under test: this build's, or the one CARDSOCKET_TEST_SERVICE
// names (a cross build's, run by the kernel's emulator for its architecture;
// CARDSOCKET_TEST_SIM_LIBRARY then names its simulated reader).
QString serviceBinary();

// The environment of a service with a deck of virtual cards.  It reads no
// policy and no grants of this machine or user unless `extraEnv` names them;
// `extraEnv` holds NAME=value to set and bare NAMEs to remove.  `scratch` is
// a private directory for the configuration paths.
QProcessEnvironment serviceEnvironment(const QString &deckPath, const QStringList &extraEnv,
                                       const QString &scratch);

// One run of the service binary to its end (for the command-line modes and
// start-up refusals); exit code -1 when it did not end within `timeoutMs`.
struct Run {
    int exitCode = -1;
    QByteArray out, err;
};
Run runService(const QStringList &args, const QStringList &extraEnv = {}, int timeoutMs = 10000);

// The service with a deck of virtual cards; stopped on destruction.
class Service {
  public:
    // `args` go to the service's command line.
    explicit Service(const QString &deckPath, const QStringList &extraEnv = {},
                     const QStringList &args = {});
    ~Service();
    bool started() const { return ok; }
    QByteArray standardError();
    QByteArray standardOutput();
    QProcess &process() { return proc; }

  private:
    QTemporaryDir scratch;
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

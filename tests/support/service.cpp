/*
 * Runs the service binary as a child process under test conditions and talks to it as a page
 * would. isolateNetwork, called once at start, moves the process into a network namespace of its
 * own, falling back to the machine's network only when the fixed port is free there.
 * serviceEnvironment builds the child's environment with the simulated reader preloaded and the
 * configuration paths inside a scratch directory. Service starts the child, waits until the port
 * takes connections and stops it on destruction; Client connects a WebSocket to that port and
 * queues what arrives, for nextText and nextBinary to take while they run the Qt event loop.
 */
#include "service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Opened without O_CREAT or O_TRUNC, as fits the /proc files it writes; a short write counts as
// failure.
bool writeFile(const char *path, const std::string &text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Reads lo's flags, adds UP and RUNNING and writes them back; one errno message covers a failure
// at any step.
bool loopbackUp(std::string *note) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", sizeof ifr.ifr_name - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (!ok)
        *note = std::string("cannot bring up lo in the private namespace: ") + std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Whether something on this network holds the port the service takes.
bool portTaken() {
    // Binds the port on the IPv6 and then the IPv4 wildcard: success means free, EADDRINUSE means
    // taken, any other failure tries the next family, and no answer from either counts as free.
    for (const int family : {AF_INET6, AF_INET}) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        sockaddr_in6 v6{};
        sockaddr_in v4{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        v6.sin6_port = htons(kPort);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
        v4.sin_port = htons(kPort);
        const int bound = family == AF_INET6
                              ? ::bind(fd, reinterpret_cast<sockaddr *>(&v6), sizeof v6)
                              : ::bind(fd, reinterpret_cast<sockaddr *>(&v4), sizeof v4);
        // Kept before close can overwrite errno.
        const int err = errno;
        ::close(fd);
        if (bound == 0)
            return false;
        if (err == EADDRINUSE)
            return true;
    }
    return false;
}

} // namespace

Network isolateNetwork(std::string *note) {
    // Root can enter a network namespace without a user namespace.
    if (::unshare(CLONE_NEWNET) == 0)
        return loopbackUp(note) ? Network::Private : Network::Unavailable;
    // Not root: a user namespace of our own grants the right to a network
    // namespace.  The user keeps its own id inside, so files it owns stay
    // its own (the service checks who owns its configuration).
    const int rootErr = errno;
    const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        // An unprivileged process may write gid_map only after setgroups is set to deny.
        writeFile("/proc/self/setgroups", "deny");
        // Each line maps "inside outside count": for uid 1000 it is "1000 1000 1", that one id
        // onto itself.
        if (!writeFile("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
            !writeFile("/proc/self/gid_map", gid + " " + gid + " 1\n")) {
            *note = std::string("cannot map the user into its namespace: ") + std::strerror(errno);
            return Network::Unavailable;
        }
        return loopbackUp(note) ? Network::Private : Network::Unavailable;
    }
    *note = std::string("no private network namespace (") + std::strerror(rootErr) + ", then " +
            std::strerror(errno) + ")";
    if (portTaken()) {
        *note += "; port " + std::to_string(kPort) + " is taken on this machine";
        return Network::Unavailable;
    }
    *note += "; port " + std::to_string(kPort) + " is free, the tests use the machine's network";
    return Network::Shared;
}

double processCpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The command name may hold spaces; the fields after its ')' do not.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

bool isolateNetworkOrSay(const char *program) {
    std::string note;
    const Network network = isolateNetwork(&note);
    if (!note.empty())
        std::fprintf(stderr, "%s: %s\n", program, note.c_str());
    // Shared counts as success as well as Private.
    return network != Network::Unavailable;
}

namespace {

// The simulated reader of the service under test (see serviceBinary()).
QString simLibrary() {
    const QString named = qEnvironmentVariable("CARDSOCKET_TEST_SIM_LIBRARY");
    return named.isEmpty() ? QStringLiteral(CARDSOCKET_SIM_LIBRARY) : named;
}

// Stops a started service.  A process whose start went wrong can be left
// with no valid id (seen under user-mode emulation): signalling it would
// signal every process of the user.
void stopService(QProcess &proc, int graceMs) {
    if (proc.state() == QProcess::NotRunning || proc.processId() <= 0)
        return;
    // With graceMs 0 the process is killed at once; otherwise it is asked to terminate and killed
    // only if still running after graceMs.
    if (graceMs > 0) {
        proc.terminate();
        if (proc.waitForFinished(graceMs))
            return;
    }
    proc.kill();
    proc.waitForFinished(3000);
}

} // namespace

QString serviceBinary() {
    const QString named = qEnvironmentVariable("CARDSOCKET_TEST_SERVICE");
    return named.isEmpty() ? QStringLiteral(CARDSOCKET_BINARY) : named;
}

QProcessEnvironment serviceEnvironment(const QString &deckPath, const QStringList &extraEnv,
                                       const QString &scratch) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The simulated reader library is loaded into the service ahead of its other libraries.
    env.insert(QStringLiteral("LD_PRELOAD"), simLibrary());
    env.insert(QStringLiteral("CARDSOCKET_SIM_DECK"), deckPath);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A sanitized service checks that its runtime comes first; the preloaded
    // reader library is placed before it on purpose.  The options the tests
    // were run with (detect_leaks=0, say) hold for the service too.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // Existing options are kept, joined with ':': "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                   QStringLiteral("verify_asan_link_order=0"));
    // A service that stops cleanly is checked for leaks at its end: those of
    // the libraries it uses are not its own.
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("print_suppressions=0:suppressions=" CARDSOCKET_LSAN_SUPPRESSIONS));
    // Not this machine's installed policy nor this user's granted origins.
    env.insert(QStringLiteral("CARDSOCKET_POLICY"), scratch + QStringLiteral("/no-policy.json"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch + QStringLiteral("/config"));
    // Applied last, so a test can override anything above. A bare NAME removes the variable;
    // otherwise the split is at the first '=', so "A=b=c" sets A to "b=c".
    for (const QString &kv : extraEnv) {
        const int eq = kv.indexOf('=');
        if (eq < 0)
            env.remove(kv);
        else
            env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    return env;
}

Run runService(const QStringList &args, const QStringList &extraEnv, int timeoutMs) {
    QTemporaryDir scratch;
    QProcess proc;
    proc.setProcessEnvironment(
        serviceEnvironment(deckPath("empty.json"), extraEnv, scratch.path()));
    proc.start(serviceBinary(), args);
    Run run;
    // On timeout the process is killed at once and exitCode stays -1; a crash leaves -1 too.
    if (!proc.waitForFinished(timeoutMs)) {
        stopService(proc, 0);
    } else if (proc.exitStatus() == QProcess::NormalExit) {
        run.exitCode = proc.exitCode();
    }
    // Read after the end, so both hold all the process wrote.
    run.out = proc.readAllStandardOutput();
    run.err = proc.readAllStandardError();
    return run;
}

QString deckPath(const char *name) {
    return QStringLiteral(CARDSOCKET_DECK_DIR "/") + QLatin1String(name);
}

// The 1 ms sleep keeps the loop from busy-spinning while events are still handled.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

Service::Service(const QString &deckPath, const QStringList &extraEnv, const QStringList &args) {
    proc.setProcessEnvironment(serviceEnvironment(deckPath, extraEnv, scratch.path()));
    proc.start(serviceBinary(), args);
    // A process that never starts leaves ok false, which started() reports.
    if (!proc.waitForStarted(5000))
        return;
    // Ready once the port takes connections.
    QElapsedTimer t;
    t.start();
    // Probes about every 50 ms for up to 10 s, and stops early if the process exits.
    while (t.elapsed() < 10000 && proc.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), kPort);
        if (probe.waitForConnected(200)) {
            probe.disconnectFromHost();
            ok = true;
            return;
        }
        spin(50);
    }
}

Service::~Service() {
    stopService(proc, 3000);
}

QByteArray Service::standardError() {
    return proc.readAllStandardError();
}
QByteArray Service::standardOutput() {
    return proc.readAllStandardOutput();
}

// The handlers fill the queues that nextText and nextBinary drain; they run only while the event
// loop is processed.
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
    url.setPort(kPort);
    ws->open(url);
    QElapsedTimer t;
    t.start();
    bool failed = false;
    // The guard's destruction on return cuts the handler's connection, so it never writes to the
    // local failed afterwards.
    QObject guard; // ends the connection below with this call
    QObject::connect(ws.get(), &QWebSocket::disconnected, &guard, [&failed] { failed = true; });
    // Ends on connection, on a disconnect such as a refused handshake, or at the timeout.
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
    // A null string when nothing arrived in time.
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
    // An empty object on timeout or when the reply is not a JSON object.
    return QJsonDocument::fromJson(nextText(timeoutMs).toUtf8()).object();
}

} // namespace testsupport

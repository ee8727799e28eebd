// Hostile pages against the running service with the simulated reader. Each
// attack runs for a bounded time while a fresh page connects every few
// hundred milliseconds and asks for the reader's version:
//
//   binary  one page sends 900 KB binary messages and never reads the echoes
//   ping    one page sends pings and never reads the pongs
//   beep    one page opens the reader, sends beep requests, never reads
//   idle    idle pages up to the connection limit, then past it
//   fds     the service's descriptor limit lowered, more connections than it
//           has descriptors for, then the limit restored
//   texts   16 pages send 1 MB texts while the reader is held by swipe waits
//   echoes  150 pages send binary messages and never read the echoes
//   textechoes  150 pages send texts that are no request (echoed) and never
//           read them
//   partial 250 pages each send all of a 1 MiB frame but its last byte
//   halfopen 600 connections that never finish their handshake, opened
//           again as soon as the service drops them, while 50 fresh pages
//           make theirs
//
// Pages waiting for the person's consent ("origins": "ask") are not among
// them: without a display the service denies at once, so none waits.
//
// For each it prints the service's resident memory before, at peak and after
// the attacker left, the service's CPU during the attack, the fresh page's
// slowest round trip, and how much the attacker got to send. It exits 1 when
// a bound is broken: peak within 128 MiB of idle, every fresh page answered
// within 1 s (a full service may answer with close code 1013), memory back
// within 16 MiB of idle within 10 s of the attacker leaving, and for the
// idle attacks less than half a core of CPU; for halfopen at least 49 of
// the 50 fresh handshakes done.
//
//   bench_hostile [seconds per attack=10] [attack...]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service.h"

namespace {

constexpr quint16 kPort = 17797;
constexpr long kPeakBoundKb = 128 * 1024;
constexpr long kReturnBoundKb = 16 * 1024;
constexpr int kReturnWithinMs = 10000;
constexpr int kFreshBoundMs = 1000;
constexpr double kIdleCpuBound = 0.5;
// An attack that took this much is stopped early: the bound is broken
// anyway, and the machine is shared.
constexpr long kAbortAboveKb = 1024 * 1024;
// As the service's limits; the attacks go just below and past them.
constexpr int kMaxClients = 256;
constexpr size_t kBinaryMessage = 900 * 1000;
constexpr int kFreshHandshakes = 50;
// What the fresh page asks: the reader's version, or where the attack holds
// the reader, a question the service answers by itself.
constexpr char kVersionRequest[] = R"({"_act":"version"})";
constexpr char kServiceRequest[] = R"({"_act":"serviceInfo"})";
constexpr int kFreshHandshakesNeeded = 49;

// --- the service seen through /proc ---------------------------------------

long statusKb(qint64 pid, const char *key) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray k(key);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(k))
            return line.mid(k.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Forgets the high-water mark, so VmHWM tells one attack's peak.
void resetPeak(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// --- a page that does not behave --------------------------------------------

// A client frame; the zero mask leaves the payload as it is.
std::string frame(unsigned opcode, const std::string &payload) {
    std::string f;
    f += char(0x80 | opcode);
    const size_t n = payload.size();
    if (n < 126) {
        f += char(0x80 | n);
    } else if (n <= 0xffff) {
        f += char(0x80 | 126);
        f += char(n >> 8);
        f += char(n & 0xff);
    } else {
        f += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += char((n >> shift) & 0xff);
    }
    f.append(4, '\0');
    return f + payload;
}

// Non-blocking; the connection may still be on its way.
int connectTcp() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `done` says the bytes are enough, or the time is up.
bool readUntil(int fd, std::string &in, int timeoutMs,
               const std::function<bool(const std::string &)> &done) {
    QElapsedTimer t;
    t.start();
    char buf[4096];
    while (!done(in)) {
        const qint64 left = timeoutMs - t.elapsed();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return done(in);
        in.append(buf, size_t(n));
    }
    return true;
}

// A WebSocket connection after its handshake, or -1 if the service did not
// upgrade it within `timeoutMs`. What came after the handshake's response
// is left in `early`.
int connectPage(std::string *early = nullptr, int timeoutMs = 3000) {
    const int fd = connectTcp();
    if (fd < 0)
        return -1;
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    if (::poll(&p, 1, timeoutMs) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    static const char kHandshake[] = "GET / HTTP/1.1\r\n"
                                     "Host: 127.0.0.1:17797\r\n"
                                     "Upgrade: websocket\r\n"
                                     "Connection: Upgrade\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                     "Sec-WebSocket-Version: 13\r\n\r\n";
    std::string in;
    const bool upgraded =
        ::send(fd, kHandshake, sizeof kHandshake - 1, MSG_NOSIGNAL) == sizeof kHandshake - 1 &&
        readUntil(fd, in, timeoutMs,
                  [](const std::string &s) { return s.find("\r\n\r\n") != std::string::npos; }) &&
        in.compare(0, 12, "HTTP/1.1 101") == 0;
    if (!upgraded) {
        ::close(fd);
        return -1;
    }
    if (early != nullptr)
        *early = in.substr(in.find("\r\n\r\n") + 4);
    return fd;
}

// What the service sends first: a text reply (0), a close code, or -1 if
// nothing came within the time.
int firstAnswer(int fd, int timeoutMs, std::string in) {
    readUntil(fd, in, timeoutMs, [](const std::string &s) { return s.size() >= 4; });
    if (in.size() >= 2 && (in[0] & 0x0f) == 0x1)
        return 0;
    if (in.size() < 4 || (in[0] & 0x0f) != 0x8)
        return -1;
    return (int(uint8_t(in[2])) << 8) | uint8_t(in[3]);
}

struct AttackerReport {
    double sentMb = 0;
    double blockedShare = 0; // of the attack's time, spent waiting to send
    int refused1013 = 0;
    int admittedPastLimit = 0;
    int pages = 0;
    int serviceFds = -1; // the service's open descriptors during the attack
    int handshakesTried = 0, handshakesDone = 0;
};

// Sends `stream` over and over, never reading, until the stop flag.
void flood(int fd, const std::string &stream, const std::atomic<bool> &stop, AttackerReport &r) {
    QElapsedTimer wall, blocked;
    wall.start();
    qint64 blockedNs = 0;
    size_t offset = 0;
    qint64 sent = 0;
    while (!stop) {
        const ssize_t n =
            ::send(fd, stream.data() + offset, stream.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            offset = (offset + size_t(n)) % stream.size();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        blocked.start();
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
        blockedNs += blocked.nsecsElapsed();
    }
    r.sentMb = sent / 1e6;
    r.blockedShare = double(blockedNs) / double(std::max<qint64>(1, wall.nsecsElapsed()));
}

std::string repeated(const std::string &one, size_t times) {
    std::string s;
    s.reserve(one.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += one;
    return s;
}

// --- a page that behaves ------------------------------------------------------

struct Probes {
    qint64 slowestMs = 0;
    int answered = 0, refused = 0, unanswered = 0;
};

// Every few hundred milliseconds a new page connects and sends `request`;
// a full service may answer with close code 1013 instead.
void probe(const std::atomic<bool> &stop, Probes &r, const char *request) {
    const std::string ask = frame(0x1, request);
    while (!stop) {
        QElapsedTimer t;
        t.start();
        std::string early;
        const int fd = connectPage(&early);
        int answer = -1;
        if (fd >= 0 && ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == ssize_t(ask.size()))
            answer = firstAnswer(fd, 3000, early);
        if (fd >= 0)
            ::close(fd);
        r.slowestMs = std::max(r.slowestMs, t.elapsed());
        ++(answer == 0 ? r.answered : answer == 1013 ? r.refused : r.unanswered);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

struct Figures {
    QString name;
    long idleKb = 0, peakKb = 0, finalKb = 0;
    qint64 backAfterMs = -1;
    double cpu = 0;
    qint64 slowestMs = 0;
    int answered = 0, refused = 0, unanswered = 0;
    AttackerReport attacker;
    bool cpuBound = false;
    QStringList broken;
};

void waitMs(int ms) {
    testsupport::spin(ms);
}

// Runs `attack` on its own thread for `seconds` while the fresh page probes,
// then measures how memory returns once it has left.  `cpuBound`: the
// service must stay near idle; `freshBound`: the fresh page must be answered
// in time (not where the attack leaves the service no descriptor for it).
Figures runAttack(qint64 pid, const QString &name, int seconds, bool cpuBound, bool freshBound,
                  const std::function<void(const std::atomic<bool> &, AttackerReport &)> &attack,
                  const char *freshRequest = kVersionRequest) {
    Figures f;
    f.name = name;
    f.cpuBound = cpuBound;
    waitMs(1500);
    f.idleKb = statusKb(pid, "VmRSS:");
    resetPeak(pid);
    long sampledPeak = f.idleKb;

    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    AttackerReport report;
    const double cpuBefore = testsupport::processCpuSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    std::thread attacker([&] {
        attack(stop, report);
        finished = true;
    });
    Probes fresh;
    std::thread prober([&] { probe(stop, fresh, freshRequest); });
    while (wall.elapsed() < seconds * 1000LL) {
        waitMs(50);
        sampledPeak = std::max(sampledPeak, statusKb(pid, "VmRSS:"));
        if (sampledPeak - f.idleKb > kAbortAboveKb) {
            f.broken << QStringLiteral("stopped early above %1 MiB").arg(kAbortAboveKb / 1024);
            break;
        }
    }
    const double attackSeconds = wall.nsecsElapsed() / 1e9;
    const double cpuAfter = testsupport::processCpuSeconds(pid);
    stop = true;
    while (!finished)
        waitMs(20);
    attacker.join();
    prober.join();
    f.peakKb = std::max(sampledPeak, statusKb(pid, "VmHWM:"));
    f.cpu = (cpuAfter - cpuBefore) / attackSeconds;
    f.attacker = report;

    QElapsedTimer back;
    back.start();
    while (back.elapsed() < kReturnWithinMs) {
        f.finalKb = statusKb(pid, "VmRSS:");
        if (f.finalKb - f.idleKb <= kReturnBoundKb) {
            f.backAfterMs = back.elapsed();
            break;
        }
        waitMs(100);
    }
    f.slowestMs = fresh.slowestMs;
    f.answered = fresh.answered;
    f.refused = fresh.refused;
    f.unanswered = fresh.unanswered;

    if (f.peakKb - f.idleKb >= kPeakBoundKb)
        f.broken << QStringLiteral("peak %1 MiB above idle").arg((f.peakKb - f.idleKb) / 1024);
    if (freshBound && (fresh.unanswered > 0 || fresh.slowestMs > kFreshBoundMs))
        f.broken << QStringLiteral("fresh page unanswered %1 times, slowest %2 ms")
                        .arg(fresh.unanswered)
                        .arg(fresh.slowestMs);
    if (f.backAfterMs < 0)
        f.broken << QStringLiteral("memory not back within %1 s").arg(kReturnWithinMs / 1000);
    if (report.admittedPastLimit > 1)
        f.broken << QStringLiteral("%1 pages past the limit not told 1013 within %2 ms")
                        .arg(report.admittedPastLimit)
                        .arg(kFreshBoundMs);
    if (report.handshakesTried - report.handshakesDone > kFreshHandshakes - kFreshHandshakesNeeded)
        f.broken << QStringLiteral("%1 of %2 fresh handshakes done")
                        .arg(report.handshakesDone)
                        .arg(report.handshakesTried);
    if (cpuBound && f.cpu >= kIdleCpuBound)
        f.broken << QStringLiteral("CPU %1 while idle pages wait").arg(f.cpu, 0, 'f', 2);
    return f;
}

void floodAttack(const std::string &opening, const std::string &stream,
                 const std::atomic<bool> &stop, AttackerReport &r) {
    const int fd = connectPage();
    if (fd < 0)
        return;
    r.pages = 1;
    if (!opening.empty())
        ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
    flood(fd, stream, stop, r);
    ::close(fd);
}

// Up to the limit, less the fresh page's place (the program's own page
// takes one), then past it: at most one more page gets in (the fresh page's
// place, when free), every other is told 1013 at once.
void idleAttack(const std::atomic<bool> &stop, AttackerReport &r, int seconds) {
    std::vector<int> fds;
    for (int i = 0; i < kMaxClients - 2 && !stop; ++i) {
        const int fd = connectPage();
        if (fd >= 0)
            fds.push_back(fd);
    }
    r.pages = int(fds.size());
    for (int waited = 0; waited < seconds * 500 && !stop; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 32 && !stop; ++i) {
        std::string early;
        const int fd = connectPage(&early);
        const int answer = fd < 0 ? -1 : firstAnswer(fd, kFreshBoundMs, early);
        if (answer == 1013) {
            ++r.refused1013;
            ::close(fd);
        } else {
            ++r.admittedPastLimit;
            if (fd >= 0)
                fds.push_back(fd);
        }
    }
    while (!stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int fd : fds)
        ::close(fd);
}

// `count` pages that each send `once`, then `stream` over and over, and
// never read: one thread serves them all, sending wherever the kernel takes
// more.
void manyPages(int count, const std::string &once, const std::string &stream,
               const std::atomic<bool> &stop, AttackerReport &r) {
    struct Page {
        int fd;
        size_t offset = 0;
        bool first = true;
    };
    std::vector<Page> pages;
    for (int i = 0; i < count && !stop; ++i) {
        const int fd = connectPage();
        if (fd >= 0)
            pages.push_back({fd});
    }
    r.pages = int(pages.size());
    qint64 sent = 0;
    while (!stop) {
        bool progress = false;
        for (Page &p : pages) {
            if (p.first && once.empty())
                p.first = false;
            const std::string &s = p.first ? once : stream;
            if (s.empty())
                continue;
            const ssize_t n =
                ::send(p.fd, s.data() + p.offset, s.size() - p.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                continue;
            progress = true;
            sent += n;
            p.offset += size_t(n);
            if (p.offset == s.size()) {
                p.offset = 0;
                p.first = false;
            }
        }
        if (!progress)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.sentMb = sent / 1e6;
    for (const Page &p : pages)
        ::close(p.fd);
}

// A page that keeps the reader busy: swipe waits, one after the other.
void holdReader(const std::atomic<bool> &stop, int seconds) {
    const int fd = connectPage();
    if (fd < 0)
        return;
    const std::string wait = frame(0x1, R"({"_act":"scardRead","outTime":"10"})");
    for (int i = 0; i < seconds / 3 + 2; ++i)
        ::send(fd, wait.data(), wait.size(), MSG_NOSIGNAL);
    std::string in;
    while (!stop)
        readUntil(fd, in, 100, [](const std::string &) { return false; });
    ::close(fd);
}

constexpr char kHalfHandshake[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1:17797\r\n";

// Connections that start a handshake and never finish it, opened again as
// soon as the service drops them, while fresh pages make theirs.
void halfOpenAttack(const std::atomic<bool> &stop, AttackerReport &r, int count, int seconds) {
    struct Conn {
        int fd = -1;
        bool started = false; // the beginning of the handshake is sent
    };
    std::vector<Conn> conns(static_cast<size_t>(count));
    r.pages = count;
    // All of them are made, however long the attack has to last for it.
    std::atomic<bool> freshDone{false};
    std::thread fresh([&] {
        // Spread over the attack, once the half-open ones are in place.
        const int gapMs = std::max(20, seconds * 1000 / (kFreshHandshakes + 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * gapMs));
        for (int i = 0; i < kFreshHandshakes; ++i) {
            ++r.handshakesTried;
            const int fd = connectPage(nullptr, kFreshBoundMs);
            if (fd >= 0) {
                ++r.handshakesDone;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
        freshDone = true;
    });
    char buf[256];
    while (!stop || !freshDone) {
        for (Conn &c : conns) {
            if (c.fd < 0) {
                c.fd = connectTcp();
                c.started = false;
                continue;
            }
            pollfd p{c.fd, short(c.started ? POLLIN : POLLOUT), 0};
            if (::poll(&p, 1, 0) <= 0)
                continue;
            if (!c.started) {
                c.started = ::send(c.fd, kHalfHandshake, sizeof kHalfHandshake - 1, MSG_NOSIGNAL) ==
                            ssize_t(sizeof kHalfHandshake - 1);
                if (c.started)
                    continue;
            } else if (::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                continue;
            }
            // Dropped by the service: opened again.
            ::close(c.fd);
            c.fd = -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fresh.join();
    for (const Conn &c : conns)
        if (c.fd >= 0)
            ::close(c.fd);
}

int openDescriptors(qint64 pid) {
    // Sockets show as links to nowhere, which only QDir::System lists.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// More connections than the service has descriptors for; they hold their
// place in the backlog without a handshake.
void descriptorAttack(const std::atomic<bool> &stop, AttackerReport &r, int count, qint64 pid) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = connectTcp();
        if (fd >= 0)
            fds.push_back(fd);
    }
    r.pages = int(fds.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.serviceFds = openDescriptors(pid);
    while (!stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int fd : fds)
        ::close(fd);
}

void print(const Figures &f) {
    std::printf("%-7s idle %6ld kB, peak %7ld kB (%+ld), final %6ld kB (%+ld, %s), CPU %3.0f %%, "
                "fresh page: slowest %lld ms, %d answered, %d refused 1013, %d unanswered; "
                "attacker: %d page(s), sent %.1f MB, waited to send %.0f %% of the time",
                qPrintable(f.name), f.idleKb, f.peakKb, f.peakKb - f.idleKb, f.finalKb,
                f.finalKb - f.idleKb,
                f.backAfterMs < 0
                    ? "not back"
                    : qPrintable(QStringLiteral("back after %1 ms").arg(f.backAfterMs)),
                f.cpu * 100, static_cast<long long>(f.slowestMs), f.answered, f.refused,
                f.unanswered, f.attacker.pages, f.attacker.sentMb, f.attacker.blockedShare * 100);
    if (f.attacker.handshakesTried > 0)
        std::printf(", fresh handshakes: %d of %d done", f.attacker.handshakesDone,
                    f.attacker.handshakesTried);
    if (f.attacker.refused1013 + f.attacker.admittedPastLimit > 0)
        std::printf(", past the limit: %d told 1013, %d not", f.attacker.refused1013,
                    f.attacker.admittedPastLimit);
    std::printf("%s%s\n", f.broken.isEmpty() ? "" : " -- BROKEN: ",
                qPrintable(f.broken.join(QStringLiteral("; "))));
}

} // namespace

int main(int argc, char **argv) {
    // Port 17797 of its own, whatever else runs on the machine.
    if (!testsupport::isolateNetworkOrSay("bench_hostile"))
        return 1;
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QStringList chosen;
    for (int i = 2; i < argc; ++i)
        chosen << QString::fromLocal8Bit(argv[i]);
    auto wanted = [&](const char *name) {
        return chosen.isEmpty() || chosen.contains(QLatin1String(name));
    };

    // The attacks hold hundreds of connections.
    rlimit own{};
    if (getrlimit(RLIMIT_NOFILE, &own) == 0 && own.rlim_cur < own.rlim_max) {
        own.rlim_cur = own.rlim_max;
        setrlimit(RLIMIT_NOFILE, &own);
    }

    testsupport::Service service(QStringLiteral(CARDSOCKET_DEMO_DECK));
    testsupport::Client opener;
    if (!service.started() || !opener.connectTo()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const qint64 pid = service.process().processId();
    const int baselineFds = openDescriptors(pid);
    opener.request(QStringLiteral(R"({"_act":"open"})"));
    // Warm up what every attack uses, so one-time allocations do not count.
    opener.request(QStringLiteral(R"({"_act":"beep"})"));
    opener.sendBinary(QByteArray(int(kBinaryMessage), 'x'));
    opener.nextBinary();

    const std::string binary = frame(0x2, std::string(kBinaryMessage, 'x'));
    const std::string pings = repeated(frame(0x9, std::string(125, 'p')), 1000);
    const std::string beeps = repeated(frame(0x1, R"({"_act":"beep","_tflag":"x"})"), 1000);
    const std::string open = frame(0x1, R"({"_act":"open"})");
    const std::string bigText =
        frame(0x1, R"({"_act":"beep","pad":")" + std::string(1000 * 1000, 'x') + R"("})");
    const std::string echoes = frame(0x2, std::string(64 * 1024, 'e'));
    const std::string textEchoes = frame(0x1, std::string(64 * 1024, 't'));
    // All of a 1 MiB frame but its last byte.
    std::string partial = frame(0x2, std::string(1024 * 1024, 'p'));
    partial.pop_back();

    std::vector<Figures> all;
    if (wanted("binary"))
        all.push_back(runAttack(pid, QStringLiteral("binary"), seconds, false, true,
                                [&](const std::atomic<bool> &stop, AttackerReport &r) {
                                    floodAttack({}, binary, stop, r);
                                }));
    if (wanted("ping"))
        all.push_back(runAttack(pid, QStringLiteral("ping"), seconds, false, true,
                                [&](const std::atomic<bool> &stop, AttackerReport &r) {
                                    floodAttack({}, pings, stop, r);
                                }));
    if (wanted("beep"))
        all.push_back(runAttack(pid, QStringLiteral("beep"), seconds, false, true,
                                [&](const std::atomic<bool> &stop, AttackerReport &r) {
                                    floodAttack(open, beeps, stop, r);
                                }));
    if (wanted("idle"))
        all.push_back(runAttack(pid, QStringLiteral("idle"), seconds, true, true,
                                [&](const std::atomic<bool> &stop, AttackerReport &r) {
                                    idleAttack(stop, r, seconds);
                                }));
    if (wanted("texts"))
        all.push_back(runAttack(
            pid, QStringLiteral("texts"), seconds, false, true,
            [&](const std::atomic<bool> &stop, AttackerReport &r) {
                std::thread holder([&] { holdReader(stop, seconds); });
                manyPages(16, {}, bigText, stop, r);
                holder.join();
            },
            kServiceRequest));
    if (wanted("echoes"))
        all.push_back(runAttack(pid, QStringLiteral("echoes"), seconds, false, true,
                                [&](const std::atomic<bool> &stop, AttackerReport &r) {
                                    manyPages(150, {}, echoes, stop, r);
                                }));
    if (wanted("textechoes"))
        all.push_back(runAttack(pid, QStringLiteral("textechoes"), seconds, false, true,
                                [&](const std::atomic<bool> &stop, AttackerReport &r) {
                                    manyPages(150, {}, textEchoes, stop, r);
                                }));
    if (wanted("partial"))
        all.push_back(runAttack(pid, QStringLiteral("partial"), seconds, false, true,
                                [&](const std::atomic<bool> &stop, AttackerReport &r) {
                                    manyPages(250, partial, {}, stop, r);
                                }));
    if (wanted("halfopen"))
        all.push_back(runAttack(pid, QStringLiteral("halfopen"), seconds, false, true,
                                [&](const std::atomic<bool> &stop, AttackerReport &r) {
                                    halfOpenAttack(stop, r, 600, seconds);
                                }));
    if (wanted("fds")) {
        // A descriptor table nearly full before the attack; the fresh page
        // cannot get in while it is, so only the service's CPU counts here,
        // and a fresh page must get in again once the limit is restored.
        // Until the pages of earlier attacks are gone.
        QElapsedTimer settle;
        settle.start();
        while (openDescriptors(pid) > baselineFds + 2 && settle.elapsed() < 10000)
            waitMs(100);
        rlimit before{};
        prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &before);
        rlimit low = before;
        low.rlim_cur = rlim_t(openDescriptors(pid) + 16);
        if (prlimit(pid_t(pid), RLIMIT_NOFILE, &low, nullptr) != 0)
            std::printf("fds: cannot lower the service's limit of open files (%s); the attack "
                        "runs against the full limit\n",
                        std::strerror(errno));
        Figures f = runAttack(pid, QStringLiteral("fds"), seconds, true, false,
                              [&](const std::atomic<bool> &stop, AttackerReport &r) {
                                  descriptorAttack(stop, r, 64, pid);
                              });
        prlimit(pid_t(pid), RLIMIT_NOFILE, &before, nullptr);
        testsupport::Client late;
        QElapsedTimer t;
        t.start();
        const bool in =
            late.connectTo(kFreshBoundMs) &&
            !late.request(QStringLiteral(R"({"_act":"version"})"), kFreshBoundMs).isEmpty();
        if (!in)
            f.broken << QStringLiteral("no fresh page answered once descriptors were back");
        std::printf("fds: limit %ld, the service held %d descriptors; after the limit was restored "
                    "a fresh page was %s in %lld ms\n",
                    long(low.rlim_cur), f.attacker.serviceFds, in ? "answered" : "NOT answered",
                    static_cast<long long>(t.elapsed()));
        all.push_back(f);
    }

    bool ok = true;
    for (const Figures &f : all) {
        print(f);
        ok = ok && f.broken.isEmpty();
    }
    const QJsonObject after = opener.request(QStringLiteral(R"({"_act":"beep"})"));
    if (after.isEmpty()) {
        std::printf("the program's own page got no reply after the attacks\n");
        ok = false;
    }
    std::printf("%s\n", ok ? "all bounds held" : "BOUNDS BROKEN");
    return ok ? 0 : 1;
}

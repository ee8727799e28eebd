#include "clientsocket.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using Account = MemoryBudget::Account;
using Restraint = MemoryBudget::Restraint;

quint64 ClientListener::lastNumber = 0;

ClientSocket::ClientSocket(ClientListener *listener)
    : QTcpSocket(listener), listener(listener), budget(listener->memoryBudget),
      number(++listener->lastNumber) {
    ++listener->open;
    drainTimer.setSingleShot(true);
    drainTimer.setInterval(kDrainTimeoutMs);
    connect(&drainTimer, &QTimer::timeout, this, &ClientSocket::drainTimedOut);
    peerTimer.setInterval(kPeerCheckMs);
    connect(&peerTimer, &QTimer::timeout, this, &ClientSocket::checkPeer);
    connect(this, &QTcpSocket::bytesWritten, this, &ClientSocket::onBytesWritten);
    // Before any reader of the input: what arrived is counted before it is
    // taken apart.
    connect(this, &QIODevice::readyRead, this, &ClientSocket::reportInput);
    connect(this, &QIODevice::readyRead, this, &ClientSocket::limitToHandshake);
    setReadBufferSize(readAhead());
    if (budget)
        budget->enroll(number, this);
}

ClientSocket::~ClientSocket() {
    if (budget)
        budget->forget(number);
    if (listener) {
        --listener->open;
        Q_EMIT listener->connectionClosed();
    }
}

// The input buffered here, and the frames the WebSocket layer keeps of a
// message not yet whole.  The layer takes a frame only once all of it is
// here (it is told of no more input than that), so no partial frame hides
// in it.  Frames taken from the buffer still occupy it until the block they
// were read into is all taken (it frees its memory in whole blocks, none
// larger than the read-ahead), so they count until the buffer is empty, up
// to one such block: a page whose buffer never empties is not charged for
// all it has ever sent.
void ClientSocket::reportInput() {
    const qint64 buffered = QTcpSocket::bytesAvailable();
    if (buffered == 0)
        taken = 0;
    if (budget)
        budget->set(number, Account::Input, buffered + std::min(taken, kReadAhead) + fragments);
}

// Looks at what waits, here and in the kernel, and lets only the rest of the
// header be read; anything behind it stays in the kernel until the
// handshake is done.
void ClientSocket::limitToHandshake() {
    if (handshakeLimit == 0)
        return;
    const QByteArray buffered = peek(QTcpSocket::bytesAvailable());
    QByteArray waiting(kMaxHandshakePeek, Qt::Uninitialized);
    const ssize_t n = ::recv(int(socketDescriptor()), waiting.data(), size_t(waiting.size()),
                             MSG_PEEK | MSG_DONTWAIT);
    waiting.truncate(int(std::max<ssize_t>(0, n)));
    const QByteArray seen = buffered + waiting;
    const int end = seen.indexOf("\r\n\r\n");
    // Without the end in sight, one byte more than there is keeps the
    // socket reading, and every arrival brings the next look.
    handshakeLimit = end >= 0 ? end + 4 : seen.size() + 1;
    if (!brakeOn)
        setReadBufferSize(handshakeLimit);
}

void ClientSocket::endHandshake() {
    handshakeLimit = 0;
    if (!brakeOn)
        setReadBufferSize(readAhead());
    announceBuffered();
}

qint64 ClientSocket::readAhead() const {
    if (handshakeLimit > 0)
        return handshakeLimit;
    return restraint == Restraint::Lean ? kLeanReadAhead : kReadAhead;
}

void ClientSocket::noteFrame(qint64 bytes, bool last) {
    fragments = last ? 0 : fragments + bytes;
    taken += bytes;
    reportInput();
}

qint64 ClientSocket::bytesAvailable() const {
    return brakeOn ? 0 : QTcpSocket::bytesAvailable();
}

// Every byte meant for the page passes here, whoever produced it (a reply,
// an echo, a pong the WebSocket layer sends by itself), so the count cannot
// miss a kind of traffic.
qint64 ClientSocket::writeData(const char *data, qint64 len) {
    const qint64 written = QTcpSocket::writeData(data, len);
    if (budget)
        budget->set(number, Account::Output, bytesToWrite());
    if (!unsentOver && bytesToWrite() > kMaxUnsent)
        setBrake(true);
    return written;
}

void ClientSocket::onBytesWritten() {
    if (budget)
        budget->set(number, Account::Output, bytesToWrite());
    if (unsentOver && bytesToWrite() <= kResumeAt)
        setBrake(false);
}

void ClientSocket::restrain(Restraint r) {
    restraint = r;
    applyBrake();
}

void ClientSocket::evict() {
    Q_EMIT evicted();
}

// A peer that is gone entirely is let go.  One that has only finished
// sending is let go too while the budget stops reading from it: it cannot
// complete what it holds here, and waiting for it to be read would keep that
// memory for no one.  (Braked for its replies or its queued requests, such a
// page still gets what it asked for.)
void ClientSocket::checkPeer() {
    pollfd p{int(socketDescriptor()), POLLRDHUP, 0};
    if (p.fd < 0 || ::poll(&p, 1, 0) < 0)
        return;
    const bool gone = (p.revents & (POLLHUP | POLLERR)) != 0;
    const bool doneSending = (p.revents & POLLRDHUP) != 0;
    if (gone || (doneSending && restraint == Restraint::Stop)) {
        abort();
        return;
    }
    // A peer that closed while its last data still waited for us to read
    // it has its end of the connection only in its kernel, and its close
    // waits behind that data: nothing arrives to tell us.  Data we send it
    // makes that kernel reset the connection.  (A page braked for the
    // replies it has not read, or for its requests waiting, is sent their
    // replies anyway, which does the same.)
    if (restraint == Restraint::Stop)
        Q_EMIT stillThere();
}

void ClientSocket::holdInput(bool on) {
    held = on;
    applyBrake();
}

void ClientSocket::setBrake(bool on) {
    unsentOver = on;
    if (on)
        drainTimer.start();
    else
        drainTimer.stop();
    applyBrake();
}

void ClientSocket::applyBrake() {
    const bool on = unsentOver || held || restraint == Restraint::Stop;
    if (on == brakeOn) {
        if (!on)
            setReadBufferSize(readAhead());
        return;
    }
    brakeOn = on;
    if (on) {
        // A full read buffer turns the socket's read notifier off; one byte
        // is the smallest limit (zero would mean no limit).
        setReadBufferSize(1);
        peerTimer.start();
        return;
    }
    peerTimer.stop();
    setReadBufferSize(readAhead());
    // What arrived while braked is waiting in the buffer, and no new data
    // may come to announce it.
    announceBuffered();
}

// From the event loop, not from inside the socket's own bytesWritten() or a
// handshake still being answered.
void ClientSocket::announceBuffered() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!brakeOn && QTcpSocket::bytesAvailable() > 0)
                Q_EMIT readyRead();
        },
        Qt::QueuedConnection);
}

ClientListener::ClientListener(QObject *parent) : QTcpServer(parent) {
    resumeTimer.setSingleShot(true);
    resumeTimer.setInterval(kAcceptPauseMs);
    connect(&resumeTimer, &QTimer::timeout, this, [this] {
        if (notifier != nullptr)
            notifier->setEnabled(true);
    });
}

ClientListener::~ClientListener() {
    stop();
    // While this listener is still whole to hear of it.
    qDeleteAll(findChildren<ClientSocket *>(QString(), Qt::FindDirectChildrenOnly));
}

bool ClientListener::start(const QHostAddress &address, quint16 port) {
    if (!listen(address, port))
        return false;
    // Accepted connections take these from the listening socket.
    const int fd = int(socketDescriptor());
    for (int option : {SO_RCVBUF, SO_SNDBUF})
        ::setsockopt(fd, SOL_SOCKET, option, &kSocketBuffer, sizeof kSocketBuffer);
    // Listening again only sets the length of the queue.
    ::listen(fd, kBacklog);
    // Qt's notifier stays off for good; this one takes its place.
    pauseAccepting();
    notifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ClientListener::acceptReady);
    return true;
}

void ClientListener::stop() {
    delete notifier;
    notifier = nullptr;
    resumeTimer.stop();
    close();
}

void ClientListener::acceptReady() {
    for (int i = 0; i < kAcceptBatch; ++i) {
        const int fd =
            ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            adopt(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // Out of descriptors or memory: the connection waits in the
        // backlog, and trying again before something closes would spin.
        notifier->setEnabled(false);
        resumeTimer.start();
        if (!reportedAcceptError) {
            reportedAcceptError = true;
            std::fprintf(stderr,
                         "cardsocket: cannot accept connections (%s); retrying every %d ms\n",
                         std::strerror(errno), kAcceptPauseMs);
        }
        return;
    }
}

// Only reached if Qt's own accepting came back on; the connection is
// treated as any other.
void ClientListener::incomingConnection(qintptr descriptor) {
    adopt(descriptor);
}

bool ClientListener::adopt(qintptr descriptor) {
    auto *socket = new ClientSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return false;
    }
    reportedAcceptError = false;
    Q_EMIT accepted(socket);
    return true;
}

long raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : long(limit.rlim_cur);
}

/*
 * Delivers SIGTERM, SIGINT and SIGHUP as the received signal on the event loop. The handler writes
 * each signal number as one byte into a socket pair, a socket notifier watches the read end, and
 * readPending drains it. If the pair cannot be made, no handler is installed.
 */
#include "stopsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler may only write to a descriptor; the event loop reads it.
int wakeFds[2] = {-1, -1};

void onSignal(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // The write end is non-blocking, so a full buffer drops the byte instead of stalling the
    // handler.
    const ssize_t ignored = ::write(wakeFds[1], &byte, 1);
    (void)ignored;
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0)
        return; // the signals keep their default action: the service still ends
    notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::readPending);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls elsewhere resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int signal : kStopSignals)
        sigaction(signal, &sa, nullptr);
}

StopSignals::~StopSignals() {
    // A null notifier means the constructor returned early, so there are no handlers to restore.
    if (notifier == nullptr)
        return;
    for (int signal : kStopSignals)
        std::signal(signal, SIG_DFL);
}

const char *StopSignals::name(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        // Handlers are installed for these three only, so anything else is treated as SIGHUP.
        return "SIGHUP";
    }
}

void StopSignals::readPending() {
    unsigned char byte = 0;
    // The read end is non-blocking, so the loop ends once drained and emits once per byte, in
    // arrival order.
    while (::read(wakeFds[0], &byte, 1) == 1)
        emit received(int(byte));
}

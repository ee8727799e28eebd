/*
 * Runs a PresenceWatcher on its own thread that polls ReaderPresence on a timer and reports each
 * change of the reader's presence. ReaderMonitor owns that thread, keeps the latest state and
 * turns changes after the first look into attached and detached signals.
 */
#include "readermonitor.h"

#include <QTimer>

#include <cstdio>

#include "presence.h"

PresenceWatcher::PresenceWatcher() = default;
PresenceWatcher::~PresenceWatcher() = default;

void PresenceWatcher::start() {
    presence = std::make_unique<ReaderPresence>();
    // If the bus cannot be watched, no timer is made and changed is never emitted, so the monitor
    // stays unknown.
    if (!presence->start()) {
        std::fprintf(stderr, "cardsocket: cannot watch the USB bus; no reader events\n");
        return;
    }
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &PresenceWatcher::poll);
    timer->start(presence->usesHotplug() ? kHotplugPollMs : kEnumeratePollMs);
    // A first look at once, without waiting for the first timer period.
    poll();
}

void PresenceWatcher::poll() {
    const int now = presence->poll() ? 1 : 0;
    if (now == known)
        return;
    known = now;
    emit changed(now == 1);
}

ReaderMonitor::ReaderMonitor(QObject *parent) : QObject(parent) {
    auto *watcher = new PresenceWatcher;
    thread.setObjectName(QStringLiteral("usb-watch"));
    watcher->moveToThread(&thread);
    connect(&thread, &QThread::started, watcher, &PresenceWatcher::start);
    // The watcher has no parent and is deleted on its own thread once the thread finishes.
    connect(&thread, &QThread::finished, watcher, &QObject::deleteLater);
    connect(watcher, &PresenceWatcher::changed, this, &ReaderMonitor::onChanged);
    thread.start();
}

ReaderMonitor::~ReaderMonitor() {
    thread.quit();
    thread.wait();
}

void ReaderMonitor::onChanged(bool present) {
    // The first report only records the state, whether true or false; later reports signal only
    // when presence flips.
    const bool first = !isKnown;
    isKnown = true;
    if (present == isPresent && !first)
        return;
    isPresent = present;
    if (first)
        return;
    if (present)
        emit attached();
    else
        emit detached();
}

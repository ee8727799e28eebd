/*
 * Implements the escaping and the rate-limited standard-error output declared in the header. Each
 * line goes through allow, which asks the one process-wide Limiter, under its mutex, whether its
 * kind still has room in its window. When a count of suppressed lines waits, allow arranges a
 * single queued flush in the application's thread. That flush clears the pending flag, writes the
 * counts of windows that have passed and schedules itself for the next one due, so counts appear
 * only while a QCoreApplication exists.
 */
#include "stderrlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTimer>

#include <cstdio>

namespace stderrlog {

QString printable(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const QChar::Category cat = c.category();
        if (u == '\\') {
            out += QLatin1String("\\\\");
        } else if (cat == QChar::Other_Control || cat == QChar::Other_Format ||
                   cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph) {
            out += u < 0x100 ? QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'))
                             : QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

void Limiter::close(const QString &kind, Window *w, qint64 nowMs) {
    if (w->suppressed > 0)
        sink(QStringLiteral("%1 more \"%2\" lines suppressed in the last %3 s")
                 .arg(w->suppressed)
                 .arg(kind)
                 .arg((nowMs - w->start + 999) / 1000));
    *w = Window{nowMs, 0, 0};
}

bool Limiter::admit(const QString &kind, qint64 nowMs, qint64 *due) {
    QMutexLocker lock(&mutex);
    auto it = windows.find(kind);
    if (it == windows.end())
        it = windows.insert(kind, Window{nowMs, 0, 0});
    // An expired window reports and restarts before this line is judged, so a line at start + 5000
    // ms opens a fresh burst of kBurst.
    if (nowMs - it->start >= kWindowMs)
        close(kind, &*it, nowMs);
    const bool admitted = it->written < kBurst;
    if (admitted)
        ++it->written;
    else
        ++it->suppressed;
    *due = it->suppressed > 0 ? it->start + kWindowMs : -1;
    return admitted;
}

qint64 Limiter::flush(qint64 nowMs) {
    QMutexLocker lock(&mutex);
    qint64 next = -1;
    for (auto it = windows.begin(); it != windows.end();) {
        if (nowMs - it->start >= kWindowMs) {
            close(it.key(), &*it, nowMs);
            // A quiet kind is forgotten, so the table holds only the kinds
            // seen lately.
            it = windows.erase(it);
            continue;
        }
        if (it->suppressed > 0 && (next < 0 || it->start + kWindowMs < next))
            next = it->start + kWindowMs;
        ++it;
    }
    return next;
}

namespace {

qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

Limiter &serviceLimiter() {
    static Limiter limiter([](const QString &line) {
        std::fprintf(stderr, "cardsocket: %s\n", qUtf8Printable(line));
    });
    return limiter;
}

// One pending flush at a time, run in the application's thread.
QAtomicInt flushScheduled;

void scheduleFlush(qint64 dueMs) {
    QCoreApplication *app = QCoreApplication::instance();
    // Only one flush is pending at a time; a later due time is still met because each flush
    // returns the earliest due time of all windows.
    if (dueMs < 0 || app == nullptr || !flushScheduled.testAndSetOrdered(0, 1))
        return;
    const int delay = int(qMax<qint64>(0, dueMs - monotonicMs()));
    // Queued to the application object, because allow may run on any thread and the timer must
    // start in the application's thread.
    QMetaObject::invokeMethod(
        app,
        [delay] {
            QTimer::singleShot(delay, QCoreApplication::instance(), [] {
                // The flag is cleared first so that the flush's next due time can be scheduled.
                flushScheduled.storeRelease(0);
                scheduleFlush(serviceLimiter().flush(monotonicMs()));
            });
        },
        Qt::QueuedConnection);
}

} // namespace

bool allow(const char *kind) {
    qint64 due = -1;
    const bool admitted = serviceLimiter().admit(QLatin1String(kind), monotonicMs(), &due);
    scheduleFlush(due);
    return admitted;
}

void write(const char *kind, const QString &line) {
    if (allow(kind))
        std::fprintf(stderr, "cardsocket: %s\n", qUtf8Printable(line));
}

} // namespace stderrlog

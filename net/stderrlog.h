// Lines on standard error about what pages do.  A page chooses what it
// sends and how often, so its text is escaped before it reaches a terminal
// or a log viewer, and a line it can repeat at will is rate-limited.
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>

namespace stderrlog {

// `text` with every control and format character (C0, DEL, C1, bidi and
// other invisible formatting) and the backslash written as an escape, so
// that what is printed is what the page sent and cannot act on the viewer.
QString printable(const QString &text);

// Lets through the first kBurst lines of one kind per window and counts the
// rest; the count goes out as one line when the window has passed.  Times
// are milliseconds of a monotonic clock, given by the caller.
class Limiter {
  public:
    static constexpr int kBurst = 5;
    static constexpr qint64 kWindowMs = 5000;
    using Sink = std::function<void(const QString &line)>;

    explicit Limiter(Sink sink) : sink(std::move(sink)) {}

    // Whether a line of `kind` may be written now; `due` receives the time
    // at which a count of suppressed lines will be, or -1 when none waits.
    bool admit(const QString &kind, qint64 nowMs, qint64 *due);
    // Writes the counts of every window that has passed; returns the next
    // time one is due, or -1.
    qint64 flush(qint64 nowMs);

  private:
    struct Window {
        qint64 start = 0;
        int written = 0;
        int suppressed = 0;
    };
    void close(const QString &kind, Window *w, qint64 nowMs);

    Sink sink;
    QMutex mutex;
    QHash<QString, Window> windows;
};

// Writes "cardsocket: <line>" to standard error under the service's one
// limiter; any thread.  Counts of suppressed lines follow every few seconds
// while the application runs.
void write(const char *kind, const QString &line);
// The same bound for a line the caller writes itself (a Qt warning, say).
bool allow(const char *kind);

} // namespace stderrlog

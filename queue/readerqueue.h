// Between the network side and the reader: requests wait here, each page's
// in arrival order, the pages taking turns; one thread takes them to the
// reader one at a time, and the replies go back to each page in the order
// of its requests.  The network side never waits for the reader.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "handlers.h"

class QTimer;

#include "turnqueue.h"

// What the network side and the reader thread share.
struct ReaderWork {
    struct Request {
        quint64 page;
        quint64 seq;
        // The request as the network side read it, parsed once there.
        requests::Keys keys;
        QJsonObject object;
    };

    std::mutex mutex;
    // Guarded by `mutex`.
    TurnQueue<Request> queue;
    bool running = false;
    quint64 runningPage = 0;
    quint64 runningSeq = 0;
    QString runningTflag;
    QString runningAct;
    std::chrono::steady_clock::time_point runningSince;
    // Pages that left, for the reader thread to release what they held.
    std::vector<quint64> departed;

    // The running request's waits give up once this is set.
    std::atomic<bool> cancelRunning{false};
    // Published by the reader thread after every request.
    std::atomic<bool> portOpen{false};
    std::atomic<int> cardSubscribers{0};
    // Set by the network side when the reader was pulled out.
    std::atomic<bool> readerLeft{false};
};

// Lives in the reader thread: owns the reader and its driver, so every
// reader call, photo decoding and card image is made here.
class ReaderWorker : public QObject {
    Q_OBJECT

  public:
    // The card probe runs this often, between requests too, but never while
    // a page's contactless session is open: its finds and requests would
    // drop the card's activation or authentication.
    static constexpr int kProbeIntervalMs = 300;
    // A session the page neither ended nor continued for this long is over.
    static constexpr int kSessionIdleMs = 30000;

    // `sessionIdleMs` shortens the session's end for tests.
    explicit ReaderWorker(std::shared_ptr<ReaderWork> work, int sessionIdleMs = kSessionIdleMs);
    ~ReaderWorker() override;

  public Q_SLOTS:
    void start();
    // Runs queued requests until none is left.
    void drain();
    // The last call: releases the interface and closes the reader, then
    // says stopped().
    void stop();

  Q_SIGNALS:
    // `cancelled`: the request was given up and ended -30.
    void replied(quint64 page, quint64 seq, const QStringList &texts, bool cancelled);
    void cardChanged(const QString &kind, bool present);
    // Probing stopped: what it knew no longer holds.
    void cardsForgotten();
    void stopped();

  private:
    using Clock = std::chrono::steady_clock;
    // Runs the probe when it is due; called by the timer and between
    // requests.
    void probeIfDue(bool tick);
    void probe();
    // Releases what departed pages held.
    void takeDepartures();
    // A page's contactless session, after its request `act` replied `texts`.
    void noteCardUse(quint64 page, const QString &act, const std::vector<requests::Reply> &replies);

    std::shared_ptr<ReaderWork> work;
    std::unique_ptr<requests::Reader> reader;
    QTimer *probeTimer = nullptr;
    const int sessionIdleMs;
    Clock::time_point lastProbe;
    // Open sessions: each page's last card request.
    std::map<quint64, Clock::time_point> sessions;
    // Card kinds the last probe found: bit i for requests::kCardKinds[i].
    unsigned cardsPresent = 0;
    bool probing = false;
};

// Lives in the network thread.
class ReaderQueue : public QObject {
    Q_OBJECT

  public:
    // A page with this many replies outstanding, or this many bytes of
    // echoes held back behind them, is asked to stop sending (backlog());
    // it may go on once half of that is left.
    static constexpr int kBrakePerPage = 64;
    static constexpr qint64 kBrakeHeldBytes = 1024 * 1024;
    // A page that sends on regardless cannot hold more replies outstanding
    // than this; past it a request is refused at once (TOO_MANY_REQUESTS in
    // the table of results).
    static constexpr int kMaxPendingPerPage = 256;
    // Once all pages together have this many requests waiting, a page is
    // refused only when it has at least its share of them (this divided by
    // the pages waiting, and never fewer than kFairShareFloor): a page that
    // sends a few requests is served however many others flood.  Pages are
    // bounded in number, so the total stays bounded too.
    static constexpr int kMaxQueued = 1024;
    static constexpr int kFairShareFloor = 8;
    // Another page's request that holds the reader this long is told to
    // the pages listening for reader events.
    static constexpr int kBusyNoticeMs = 1000;

    // What holds the reader now.
    struct Busy {
        bool running = false;
        quint64 page = 0;
        QString act;
        qint64 forMs = 0;
    };

    explicit ReaderQueue(QObject *parent = nullptr);
    ~ReaderQueue() override;

    // Told what the queue holds for a page whenever it changes, for the
    // budget of memory all pages share.
    using HeldBytes = std::function<void(quint64 page, qint64 bytes)>;
    void setHeldBytesReport(HeldBytes report) { heldBytes = std::move(report); }

    // Queues a page's request, as requests::peek() read it;
    // false when a bound refuses it (nothing queued).  Once the service is
    // stopping, a reader request is answered as given up instead.  `bytes`: what it
    // takes in memory, for the budget.
    bool submit(quint64 page, const requests::Keys &keys, const QJsonObject &object,
                qint64 bytes = 0);
    // A binary message's echo, sent after the replies to the page's
    // earlier requests.
    void echo(quint64 page, const QByteArray &bytes);
    // Gives up the page's pending reader requests with tag `target`, or all
    // of them for a null target, and tells `answer` how many.  Queued ones
    // are answered -30 in their place without reaching the reader; the
    // running one ends at its next poll, and counts only if it did end so
    // (one that finished first keeps its real reply): `answer` is then
    // called once its reply is in.
    void cancel(quint64 page, const QString &target, std::function<void(int)> answer);
    // A closed page: its queued requests are dropped unanswered, its
    // running request ends at its next poll.
    void dropPage(quint64 page);

    // The service is stopping: queued reader requests are answered -30 in
    // their place, echoed texts among them dropped, the running request
    // gives up at its next poll (a swipe wait tells the head to stop
    // waiting), and nothing more is queued.  Once the reader thread is idle
    // it releases the interface and closes the reader; stopped() follows
    // the last reply.
    void shutdown();

    bool portOpen() const { return work->portOpen.load(); }
    void setCardSubscribers(int count) { work->cardSubscribers.store(count); }
    void readerDetached() { work->readerLeft.store(true); }
    Busy busy() const;
    // Requests waiting for the reader, all pages.
    int queued() const;

  Q_SIGNALS:
    void reply(quint64 page, const QString &text);
    void binaryReply(quint64 page, const QByteArray &bytes);
    // The page is to stop sending (full) or may go on.
    void backlog(quint64 page, bool full);
    void cardChanged(const QString &kind, bool present);
    void cardsForgotten();
    void stopped();
    // A page's request has held the reader kBusyNoticeMs; then it ended.
    void readerBusy(quint64 page, const QString &act);
    void readerIdle(quint64 page);

  private Q_SLOTS:
    void onReplied(quint64 page, quint64 seq, const QStringList &texts, bool cancelled);
    void watchBusy();

  private:
    struct Ready {
        QStringList texts;
        QByteArray binary;
        bool isBinary = false;
    };
    struct Page {
        quint64 nextSeq = 0;
        quint64 nextRelease = 0;
        // Replies ready but waiting for an earlier one of the same page.
        std::map<quint64, Ready> done;
        qint64 heldBytes = 0;
        bool braked = false;
        // For the budget: requests not yet answered, by sequence number, and
        // everything ready but not yet released.
        std::map<quint64, qint64> requestBytes;
        qint64 queuedBytes = 0;
        qint64 readyBytes = 0;
    };
    void release(quint64 page);
    void updateBrake(quint64 page, Page &p);
    // A request is answered (or given up): it no longer counts.
    static void answered(Page &p, quint64 seq);
    void account(quint64 page, const Page &p);

    // Cancels waiting to learn whether the running request gave up.
    struct PendingCancel {
        quint64 page;
        quint64 seq;
        int count;
        std::function<void(int)> answer;
    };

    std::shared_ptr<ReaderWork> work;
    QHash<quint64, Page> pages;
    std::vector<PendingCancel> pendingCancels;
    bool isStopping = false;
    HeldBytes heldBytes;
    // Runs while requests are about, to tell when one holds the reader.
    QTimer busyWatch;
    // The request told as busy (page, seq), if any.
    bool busyTold = false;
    quint64 busyPage = 0;
    quint64 busySeq = 0;
    QThread thread;
    ReaderWorker *worker;
};

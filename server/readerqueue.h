// Between the network side and the reader: requests wait here in arrival
// order, one thread takes them to the reader one at a time, and the replies
// go back to each page in the order of its requests.  The network side
// never waits for the reader.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "processor.h"
#include "reporttrace.h"

class QTimer;

class MemoryBudget;

// What the network side and the reader thread share.
struct ReaderWork {
    struct Request {
        quint64 page;
        quint64 seq;
        // The request as the network side read it, parsed once there.
        CTextMessageProcessor::Keys keys;
        QJsonObject object;
    };

    std::mutex mutex;
    // Guarded by `mutex`.
    std::deque<Request> queue;
    bool running = false;
    quint64 runningPage = 0;
    quint64 runningSeq = 0;
    QString runningTflag;
    QString runningAct;

    // The running request's waits give up once this is set.
    std::atomic<bool> cancelRunning{false};
    // Published by the reader thread after every request.
    std::atomic<bool> portOpen{false};
    std::atomic<int> cardSubscribers{0};
};

// Lives in the reader thread: owns the request processor and with it the
// reader driver, so every reader call, photo decoding and card image is made
// here.
class ReaderWorker : public QObject {
    Q_OBJECT

  public:
    // The card probe runs at most this often, and only after the queue has
    // been quiet this long: a page working with a card across several
    // requests is not interrupted between them.
    static constexpr int kProbeIntervalMs = 300;
    static constexpr int kProbeQuietMs = 2000;

    explicit ReaderWorker(std::shared_ptr<ReaderWork> work);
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
    void probe();

    std::shared_ptr<ReaderWork> work;
    std::unique_ptr<CTextMessageProcessor> processor;
    // Set when the service was started with a trace of the reader's reports.
    std::unique_ptr<morvek::ReportTrace> trace;
    QTimer *probeTimer = nullptr;
    std::chrono::steady_clock::time_point lastRequest;
    // Card kinds the last probe found, as the driver's probe flags.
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
    // than this, nor all pages together more queued requests than
    // kMaxQueued; past either a request is refused at once
    // (TOO_MANY_REQUESTS in the table of results).
    static constexpr int kMaxPendingPerPage = 256;
    static constexpr int kMaxQueued = 1024;

    explicit ReaderQueue(QObject *parent = nullptr);
    ~ReaderQueue() override;

    // What the queue holds for each page is counted in `budget` too.
    void setBudget(MemoryBudget *budget) { memoryBudget = budget; }

    // Queues a page's request, as CTextMessageProcessor::peek() read it;
    // false when a bound refuses it (nothing queued).  `bytes`: what it
    // takes in memory, for the budget.
    bool submit(quint64 page, const CTextMessageProcessor::Keys &keys, const QJsonObject &object,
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
    bool stopping() const { return isStopping; }

    bool portOpen() const { return work->portOpen.load(); }
    void setCardSubscribers(int count) { work->cardSubscribers.store(count); }

  Q_SIGNALS:
    void reply(quint64 page, const QString &text);
    void binaryReply(quint64 page, const QByteArray &bytes);
    // The page is to stop sending (full) or may go on.
    void backlog(quint64 page, bool full);
    void cardChanged(const QString &kind, bool present);
    void cardsForgotten();
    void stopped();

  private Q_SLOTS:
    void onReplied(quint64 page, quint64 seq, const QStringList &texts, bool cancelled);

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
    MemoryBudget *memoryBudget = nullptr;
    QThread thread;
    ReaderWorker *worker;
};

/*
 * Serialises reader requests from all pages onto one reader thread and returns each page's replies
 * in the order of its requests. ReaderQueue runs on the network thread and shares a ReaderWork
 * with the ReaderWorker, guarded by its mutex and atomics. submit queues a request with the page's
 * next sequence number and posts drain, which runs requests one by one and emits replied.
 * onReplied, echo, cancel and shutdown file results in the page's done entries, and release emits
 * them only once no earlier sequence number is outstanding. The queue also limits pending work per
 * page and overall, brakes busy pages, counts held bytes and announces long-running requests. The
 * worker keeps card sessions and probes for cards while anyone subscribes.
 */
#include "readerqueue.h"

#include <QJsonObject>
#include <QTimer>

#include <algorithm>

namespace {

// Two bytes per UTF-16 unit. onReplied and cancel add this amount to readyBytes and release
// subtracts the same amount, so the count returns to zero.
qint64 textBytes(const QStringList &texts) {
    qint64 n = 0;
    for (const QString &t : texts)
        n += 2 * qint64(t.size());
    return n;
}

} // namespace

/* ---- the reader thread ---- */

ReaderWorker::ReaderWorker(std::shared_ptr<ReaderWork> work, int sessionIdleMs)
    : work(std::move(work)), sessionIdleMs(sessionIdleMs) {}

ReaderWorker::~ReaderWorker() = default;

// The reader and the timer are made here, not in the constructor, so that they belong to the
// reader thread. The reader gets cancelRunning, which lets a running request see a cancel from the
// network thread.
void ReaderWorker::start() {
    reader = std::make_unique<requests::Reader>();
    requests::startReader(*reader, &work->cancelRunning);
    probeTimer = new QTimer(this);
    // A coarse timer may fire a little early, and a tick that finds the last
    // probe not quite an interval old would skip it, doubling the time a
    // card's absence can go unseen.
    probeTimer->setTimerType(Qt::PreciseTimer);
    connect(probeTimer, &QTimer::timeout, this, [this] {
        takeDepartures();
        probeIfDue(true);
    });
    probeTimer->start(kProbeIntervalMs);
}

// Queued behind every earlier drain by shutdown(), so the port closes after the last request;
// stopped tells the network side afterwards.
void ReaderWorker::stop() {
    probeTimer->stop();
    requests::closeReader(*reader);
    work->portOpen.store(false);
    emit stopped();
}

// Loops until the queue is empty. Each submit posts a drain, so a later call often finds the queue
// already empty and returns at once.
void ReaderWorker::drain() {
    for (;;) {
        takeDepartures();
        // Between requests too: a steady stream of them must not stop the
        // probe.
        probeIfDue(false);
        ReaderWork::Request rq;
        {
            // The running fields are set under the same lock as the take, so cancel(), busy() and
            // watchBusy() never see a request that is neither queued nor running. Clearing
            // cancelRunning keeps a cancel aimed at the previous request from hitting this one.
            std::lock_guard<std::mutex> lock(work->mutex);
            if (work->queue.empty())
                return;
            rq = work->queue.take();
            work->running = true;
            work->runningPage = rq.page;
            work->runningSeq = rq.seq;
            work->runningTflag = rq.keys.tflag;
            work->runningAct = rq.keys.act;
            work->runningSince = Clock::now();
            work->cancelRunning.store(false);
        }
        // The flag is consumed once, so only the next request starts with the link marked as lost.
        if (work->readerLeft.exchange(false))
            reader->linkLost = true;
        std::vector<requests::Reply> replies;
        requests::run(
            *reader, [&replies](const requests::Reply &reply) { replies.push_back(reply); },
            rq.page, rq.keys, rq.object);
        // The port state is copied into the shared atomic for the network thread.
        work->portOpen.store(reader->portOpen);
        noteCardUse(rq.page, rq.keys.act, replies);
        {
            std::lock_guard<std::mutex> lock(work->mutex);
            work->running = false;
        }
        // Whether the request gave up, or finished before it noticed.
        const bool cancelled = work->cancelRunning.load() && replies.size() == 1 &&
                               replies.front().success == results::code(results::Id::Cancelled);
        QStringList texts;
        for (const requests::Reply &reply : replies)
            texts << reply.text;
        emit replied(rq.page, rq.seq, texts, cancelled);
    }
}

// sessions maps a page to the time of its last card use. An ending action or close removes the
// entry. A session action opens an entry only if it succeeded, or refreshes one already open. A
// single action refreshes only an open session. While any session is open, probeIfDue() does not
// probe.
void ReaderWorker::noteCardUse(quint64 page, const QString &act,
                               const std::vector<requests::Reply> &replies) {
    using Use = requests::CardUse;
    const Use use = requests::cardUse(act);
    const auto session = sessions.find(page);
    const bool open = session != sessions.end();
    if (use == Use::EndsSession || act == QLatin1String("close")) {
        if (open)
            sessions.erase(session);
    } else if (use == Use::Session) {
        // A find that found nothing leaves nothing to protect.
        const bool succeeded = replies.size() == 1 && replies.front().success == 0;
        if (open || succeeded)
            sessions[page] = Clock::now();
    } else if (use == Use::Single && open) {
        session->second = Clock::now();
    }
}

// The departures are swapped out under the lock to keep it short; each page's hold on the reader
// is then released outside it.
void ReaderWorker::takeDepartures() {
    std::vector<quint64> gone;
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        gone.swap(work->departed);
    }
    for (quint64 page : gone) {
        sessions.erase(page);
        requests::releasePage(*reader, page);
    }
    if (!gone.empty())
        work->portOpen.store(reader->portOpen);
}

// Sessions idle for sessionIdleMs or longer are dropped first, so an abandoned session cannot
// block probing for good.
void ReaderWorker::probeIfDue(bool tick) {
    const auto now = Clock::now();
    for (auto it = sessions.begin(); it != sessions.end();)
        it = now - it->second >= std::chrono::milliseconds(sessionIdleMs) ? sessions.erase(it)
                                                                          : std::next(it);
    const bool wanted = work->cardSubscribers.load() > 0 && reader->portOpen;
    if (!wanted) {
        // The next subscriber hears of the cards that are there by then.
        if (probing)
            emit cardsForgotten();
        cardsPresent = 0;
        probing = false;
        return;
    }
    // A tick probes unless a probe between requests came just before it;
    // between requests, only a whole interval since the last probe does.
    const auto due = std::chrono::milliseconds(tick ? kProbeIntervalMs * 3 / 4 : kProbeIntervalMs);
    if (!sessions.empty() || now - lastProbe < due)
        return;
    lastProbe = now;
    probe();
}

// Each kind owns bit i of found and cardsPresent; only the kinds whose bit flipped emit
// cardChanged. If the reader does not answer, cardsPresent stays as it was.
void ReaderWorker::probe() {
    unsigned found = 0;
    if (!requests::probeCards(*reader, &found))
        return; // the reader did not answer: its detachment is the news
    // Once set, a later loss of subscribers or of the port emits cardsForgotten, so the next
    // subscriber is not left with stale card news.
    probing = true;
    for (size_t i = 0; i < requests::kCardKindCount; ++i) {
        const unsigned kind = 1u << i;
        const bool was = (cardsPresent & kind) != 0;
        const bool is = (found & kind) != 0;
        if (was != is)
            emit cardChanged(QLatin1String(requests::kCardKinds[i]), is);
    }
    cardsPresent = found;
}

/* ---- the network thread ---- */

namespace {

// Tests shorten how long an idle card session lasts; anything else keeps
// the default.
int sessionIdleMs() {
    // Only a value strictly between 0 and the default is taken, so the variable can shorten the
    // session but never lengthen it.
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("CARDSOCKET_TEST_SESSION_IDLE_MS", &ok);
    return ok && ms > 0 && ms < ReaderWorker::kSessionIdleMs ? ms : ReaderWorker::kSessionIdleMs;
}

} // namespace

// Signals from the worker cross threads, so their slots run queued on this object's thread.
// busyWatch checks five times per kBusyNoticeMs, so a busy notice comes at most about a fifth of
// that period late.
ReaderQueue::ReaderQueue(QObject *parent)
    : QObject(parent), work(std::make_shared<ReaderWork>()),
      worker(new ReaderWorker(work, sessionIdleMs())) {
    thread.setObjectName(QStringLiteral("reader"));
    worker->moveToThread(&thread);
    connect(&thread, &QThread::started, worker, &ReaderWorker::start);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &ReaderWorker::replied, this, &ReaderQueue::onReplied);
    connect(worker, &ReaderWorker::cardChanged, this, &ReaderQueue::cardChanged);
    connect(worker, &ReaderWorker::cardsForgotten, this, &ReaderQueue::cardsForgotten);
    connect(worker, &ReaderWorker::stopped, this, &ReaderQueue::stopped);
    busyWatch.setInterval(kBusyNoticeMs / 5);
    connect(&busyWatch, &QTimer::timeout, this, &ReaderQueue::watchBusy);
    thread.start();
}

// Clearing the queue and cancelling the running request lets the thread finish its current event
// quickly; wait() still blocks until the running request returns.
ReaderQueue::~ReaderQueue() {
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        work->queue.clear();
        work->cancelRunning.store(true);
    }
    thread.quit();
    thread.wait();
}

// Returns false when the request is refused. That happens when the page already has
// kMaxPendingPerPage sequence numbers issued but not yet released, or when the whole queue is full
// and this page holds its fair share. The share is kMaxQueued divided by the pages waiting, but
// not less than kFairShareFloor. While stopping, the result is true even though nothing is queued.
bool ReaderQueue::submit(quint64 page, const requests::Keys &keys, const QJsonObject &object,
                         qint64 bytes) {
    if (isStopping) {
        // What the page sends between the stop and its close frame: a
        // reader request is answered as given up, anything else dropped.
        if (requests::isReaderAction(keys.act))
            emit reply(page, requests::replyFor(keys.act, keys.tflag,
                                                results::code(results::Id::Cancelled),
                                                results::message(results::Id::Cancelled))
                                 .text);
        return true;
    }
    Page &p = pages[page];
    if (p.nextSeq - p.nextRelease >= quint64(kMaxPendingPerPage))
        return false;
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        if (work->queue.size() >= size_t(kMaxQueued)) {
            const size_t share = std::max<size_t>(
                kFairShareFloor,
                size_t(kMaxQueued) / std::max<size_t>(1, work->queue.pagesWaiting()));
            if (work->queue.waiting(page) >= share)
                return false;
        }
        // The sequence number goes into the request before nextSeq advances, so the reply lands in
        // the done entry that release() expects.
        work->queue.push({page, p.nextSeq, keys, object});
    }
    p.requestBytes[p.nextSeq] = bytes;
    p.queuedBytes += bytes;
    if (!busyWatch.isActive())
        busyWatch.start();
    ++p.nextSeq;
    updateBrake(page, p);
    account(page, p);
    // Posted to the worker's thread; the request runs there once earlier events are done.
    QMetaObject::invokeMethod(worker, &ReaderWorker::drain, Qt::QueuedConnection);
    return true;
}

// An echo takes the next sequence number and is filed as done at once, so it goes out only after
// the replies to every earlier request of the page.
void ReaderQueue::echo(quint64 page, const QByteArray &bytes) {
    Page &p = pages[page];
    Ready r;
    r.binary = bytes;
    r.isBinary = true;
    p.heldBytes += bytes.size();
    p.readyBytes += bytes.size();
    p.done[p.nextSeq++] = std::move(r);
    updateBrake(page, p);
    release(page);
}

// A sequence without a recorded size is ignored, so a request's bytes are never subtracted twice.
void ReaderQueue::answered(Page &p, quint64 seq) {
    const auto it = p.requestBytes.find(seq);
    if (it == p.requestBytes.end())
        return;
    p.queuedBytes -= it->second;
    p.requestBytes.erase(it);
}

// Reports the page's queued request bytes plus the bytes of finished replies still waiting, if a
// callback is set.
void ReaderQueue::account(quint64 page, const Page &p) {
    if (heldBytes)
        heldBytes(page, p.queuedBytes + p.readyBytes);
}

// The brake has hysteresis: it is set at kBrakePerPage outstanding or kBrakeHeldBytes held, and
// lifted only when both are back to half or less. For a limit of N it engages at N and lets go at
// N/2, so the page does not flip on every reply.
void ReaderQueue::updateBrake(quint64 page, Page &p) {
    const quint64 outstanding = p.nextSeq - p.nextRelease;
    if (!p.braked && (outstanding >= quint64(kBrakePerPage) || p.heldBytes >= kBrakeHeldBytes)) {
        p.braked = true;
        emit backlog(page, true);
    } else if (p.braked && outstanding <= quint64(kBrakePerPage / 2) &&
               p.heldBytes <= kBrakeHeldBytes / 2) {
        p.braked = false;
        emit backlog(page, false);
    }
}

// A null target cancels every reader action of the page, and a page without state answers 0.
// Queued matches get a Cancelled reply filed at their own sequence number.
void ReaderQueue::cancel(quint64 page, const QString &target, std::function<void(int)> answer) {
    auto pageIt = pages.find(page);
    if (pageIt == pages.end()) {
        answer(0);
        return;
    }
    const bool all = target.isNull();
    int count = 0;
    bool waitForRunning = false;
    quint64 runningSeq = 0;
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        work->queue.removeIf(
            page,
            // Echoed texts are no requests: they keep their place.
            [&](const ReaderWork::Request &rq) {
                return (all || rq.keys.tflag == target) && requests::isReaderAction(rq.keys.act);
            },
            [&](const ReaderWork::Request &rq) {
                QStringList &texts = pageIt->done[rq.seq].texts;
                texts = QStringList{requests::replyFor(rq.keys.act, rq.keys.tflag,
                                                       results::code(results::Id::Cancelled),
                                                       results::message(results::Id::Cancelled))
                                        .text};
                answered(*pageIt, rq.seq);
                pageIt->readyBytes += textBytes(texts);
                ++count;
            });
        // A running request is cancelled only once: exchange() returns true if another cancel
        // already raised the flag. The answer is then deferred to onReplied(), which adds one if
        // that request really gave up.
        if (work->running && work->runningPage == page && (all || work->runningTflag == target) &&
            requests::isReaderAction(work->runningAct) && !work->cancelRunning.exchange(true)) {
            waitForRunning = true;
            runningSeq = work->runningSeq;
        }
    }
    if (waitForRunning)
        pendingCancels.push_back({page, runningSeq, count, std::move(answer)});
    else
        answer(count);
    // Cancelled replies at the front of the page can now go out.
    release(page);
}

// Runs only once. Every queued request of a known page gets a done entry, with a Cancelled reply
// for a reader action and an empty one otherwise, so release() can flush each page past it.
void ReaderQueue::shutdown() {
    if (isStopping)
        return;
    isStopping = true;
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        work->queue.forEach([this](const ReaderWork::Request &rq) {
            auto p = pages.find(rq.page);
            if (p == pages.end())
                return;
            // An echoed text is no request: it gets nothing, but its place
            // must not hold back the replies behind it.
            Ready &r = p->done[rq.seq];
            if (requests::isReaderAction(rq.keys.act))
                r.texts = QStringList{requests::replyFor(rq.keys.act, rq.keys.tflag,
                                                         results::code(results::Id::Cancelled),
                                                         results::message(results::Id::Cancelled))
                                          .text};
        });
        work->queue.clear();
        if (work->running)
            work->cancelRunning.store(true);
    }
    for (const quint64 page : pages.keys())
        release(page);
    // Behind any drain still queued, and behind the running request.
    QMetaObject::invokeMethod(worker, &ReaderWorker::stop, Qt::QueuedConnection);
}

// The queued requests go, the running one is cancelled, and the page is recorded as departed. The
// posted drain makes the worker take the departure even when the queue is idle. Deferred cancels
// for the page are dropped without an answer.
void ReaderQueue::dropPage(quint64 page) {
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        work->queue.removePage(page);
        if (work->running && work->runningPage == page)
            work->cancelRunning.store(true);
        // Its hold on the reader and its card session go with it.
        work->departed.push_back(page);
    }
    QMetaObject::invokeMethod(worker, &ReaderWorker::drain, Qt::QueuedConnection);
    pages.remove(page);
    if (heldBytes)
        heldBytes(page, 0);
    pendingCancels.erase(std::remove_if(pendingCancels.begin(), pendingCancels.end(),
                                        [page](const PendingCancel &c) { return c.page == page; }),
                         pendingCancels.end());
}

// The busy notice for this exact request ends with its reply.
void ReaderQueue::onReplied(quint64 page, quint64 seq, const QStringList &texts, bool cancelled) {
    if (busyTold && page == busyPage && seq == busySeq) {
        busyTold = false;
        emit readerIdle(page);
    }
    // Every deferred cancel waiting on this request is answered, counting the request itself only
    // if it gave up.
    for (auto c = pendingCancels.begin(); c != pendingCancels.end();) {
        if (c->page != page || c->seq != seq) {
            ++c;
            continue;
        }
        const PendingCancel done = std::move(*c);
        c = pendingCancels.erase(c);
        done.answer(done.count + (cancelled ? 1 : 0));
    }
    auto it = pages.find(page);
    if (it == pages.end())
        return; // the page has closed
    it->done[seq].texts = texts;
    answered(*it, seq);
    it->readyBytes += textBytes(texts);
    release(page);
}

// Entries are taken from the front of done while their sequence number is the next to release, and
// the loop stops at the first gap. Example: with nextRelease 3 and entries 3, 4 and 6, replies 3
// and 4 go out, nextRelease becomes 5 and 6 waits.
void ReaderQueue::release(quint64 page) {
    auto it = pages.find(page);
    if (it == pages.end())
        return;
    std::vector<Ready> ready;
    for (auto d = it->done.begin(); d != it->done.end() && d->first == it->nextRelease;
         d = it->done.erase(d)) {
        ++it->nextRelease;
        it->heldBytes -= d->second.binary.size();
        it->readyBytes -= d->second.binary.size() + textBytes(d->second.texts);
        ready.push_back(std::move(d->second));
    }
    updateBrake(page, *it);
    account(page, *it);
    // Sent after the bookkeeping: a receiver may close the page.
    for (const Ready &r : ready) {
        if (r.isBinary)
            emit binaryReply(page, r.binary);
        for (const QString &text : r.texts)
            emit reply(page, text);
    }
}

// A snapshot under the lock; an idle reader yields a default Busy.
ReaderQueue::Busy ReaderQueue::busy() const {
    Busy b;
    std::lock_guard<std::mutex> lock(work->mutex);
    if (!work->running)
        return b;
    b.running = true;
    b.page = work->runningPage;
    b.act = work->runningAct;
    b.forMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - work->runningSince)
                  .count();
    return b;
}

int ReaderQueue::queued() const {
    std::lock_guard<std::mutex> lock(work->mutex);
    return int(work->queue.size());
}

// The shared state is copied under the lock, and signals go out after the lock is released.
void ReaderQueue::watchBusy() {
    bool running = false, idle = false;
    quint64 page = 0, seq = 0;
    qint64 forMs = 0;
    QString act;
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        running = work->running;
        page = work->runningPage;
        seq = work->runningSeq;
        act = work->runningAct;
        forMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - work->runningSince)
                    .count();
        idle = !running && work->queue.empty();
    }
    // A notice already given ends with readerIdle as soon as the reader runs something else or
    // nothing.
    const bool same = running && busyTold && page == busyPage && seq == busySeq;
    if (busyTold && !same) {
        busyTold = false;
        emit readerIdle(busyPage);
    }
    // readerBusy is emitted at most once per request, after it has run kBusyNoticeMs.
    if (running && !busyTold && forMs >= kBusyNoticeMs) {
        busyTold = true;
        busyPage = page;
        busySeq = seq;
        emit readerBusy(page, act);
    }
    // The timer stops only with nothing running, nothing queued and no notice outstanding;
    // submit() starts it again.
    if (idle && !busyTold)
        busyWatch.stop();
}

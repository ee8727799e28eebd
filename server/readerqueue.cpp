/*
 * Requests from the network thread enter the shared ReaderWork deque through submit, under its
 * mutex, and a queued call to ReaderWorker::drain takes them one at a time on the reader thread.
 * Each set of reply texts comes back through the replied signal to onReplied, which files it under
 * its page's sequence number; release then sends replies strictly in sequence order, so a later
 * reply waits in done until every earlier one is in. Echoes take a sequence number without
 * visiting the reader. cancel, dropPage and shutdown remove queued requests under the mutex and
 * set cancelRunning for the running one, while a timer on the reader thread probes for cards
 * between requests.
 */
#include "readerqueue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <libusb.h>

#include "memorybudget.h"
#include "processor.h"

namespace {

// Counts two bytes per UTF-16 code unit: texts "ab" and "cde" give 10. The same function is used
// when a reply is filed and when it is released, so readyBytes returns to where it was.
qint64 textBytes(const QStringList &texts) {
    qint64 n = 0;
    for (const QString &t : texts)
        n += 2 * qint64(t.size());
    return n;
}

// Any flag other than the ID card and type A flags is named "iso15693".
QString kindName(unsigned flag) {
    switch (flag) {
    case morvekCard::kProbeIdCard:
        return QStringLiteral("idcard");
    case morvekCard::kProbeTypeA:
        return QStringLiteral("typeA");
    default:
        return QStringLiteral("iso15693");
    }
}

// The only kinds probe compares; a found flag outside these is stored in cardsPresent but never
// reported.
constexpr unsigned kProbeKinds[] = {morvekCard::kProbeIdCard, morvekCard::kProbeTypeA,
                                    morvekCard::kProbeIso15693};

} // namespace

/* ---- the reader thread ---- */

ReaderWorker::ReaderWorker(std::shared_ptr<ReaderWork> work) : work(std::move(work)) {}

ReaderWorker::~ReaderWorker() = default;

// Connected to QThread::started, so the processor and its driver are created on the reader thread.
// The driver gets the address of cancelRunning, which lets a cancel set on the network thread
// reach a running request.
void ReaderWorker::start() {
    processor = std::make_unique<CTextMessageProcessor>();
    processor->driver().setCancelFlag(&work->cancelRunning);
    if (morvek::ReportTrace::mode() != morvek::ReportTrace::Mode::Off) {
        trace = std::make_unique<morvek::ReportTrace>(morvek::ReportTrace::mode());
        processor->driver().setReportTrace(trace.get());
    }
    // Parented to the worker, so the timer lives on the reader thread; since drain loops without
    // returning to the event loop, probe never runs in the middle of a request.
    probeTimer = new QTimer(this);
    connect(probeTimer, &QTimer::timeout, this, &ReaderWorker::probe);
    probeTimer->start(kProbeIntervalMs);
}

// Queued behind any drain already posted, so the interface is released and the reader closed only
// after the work before it; portOpen turns false before stopped() is sent.
void ReaderWorker::stop() {
    probeTimer->stop();
    morvekCard &card = processor->driver();
    if (card.isOpen()) {
        libusb_release_interface(card.deviceHandle(), morvek::kInterface);
        card.morvek_USB_Close();
    }
    work->portOpen.store(false);
    emit stopped();
}

// Loops until the queue is empty, so a drain posted for a request an earlier drain already took
// simply returns.
void ReaderWorker::drain() {
    for (;;) {
        ReaderWork::Request rq;
        {
            std::lock_guard<std::mutex> lock(work->mutex);
            if (work->queue.empty())
                return;
            rq = std::move(work->queue.front());
            work->queue.pop_front();
            // The running fields let cancel and dropPage on the network thread match this request;
            // cancelRunning is cleared here so a cancel meant for the previous request cannot end
            // this one.
            work->running = true;
            work->runningPage = rq.page;
            work->runningSeq = rq.seq;
            work->runningTflag = rq.keys.tflag;
            work->runningAct = rq.keys.act;
            work->cancelRunning.store(false);
        }
        if (trace)
            trace->setRequest(rq.keys.act.toStdString(), rq.keys.tflag.toStdString());
        QStringList texts;
        // Process may call the callback any number of times; all its texts travel together in one
        // replied signal.
        processor->Process([&texts](const QString &text) { texts << text; }, rq.keys, rq.object);
        if (trace)
            trace->setRequest(std::string(), std::string());
        work->portOpen.store(processor->isPortOpen());
        // Restarts the quiet period probe waits out before touching the reader again.
        lastRequest = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(work->mutex);
            work->running = false;
        }
        // Whether the request gave up, or finished before it noticed.
        bool cancelled = false;
        // Counted as cancelled only when the flag is set and the single reply's success equals
        // MORVEK_CANCELLED; a request that finished before noticing the flag keeps its real
        // result.
        if (work->cancelRunning.load() && texts.size() == 1) {
            const QJsonObject reply = QJsonDocument::fromJson(texts.front().toUtf8()).object();
            cancelled = reply.value(QStringLiteral("success")).toInt() == morvek::MORVEK_CANCELLED;
        }
        emit replied(rq.page, rq.seq, texts, cancelled);
    }
}

void ReaderWorker::probe() {
    const bool wanted = work->cardSubscribers.load() > 0 && processor->isPortOpen();
    if (!wanted) {
        // The next subscriber hears of the cards that are there by then.
        if (probing)
            emit cardsForgotten();
        // Clearing cardsPresent makes the next successful probe report every card it finds as a
        // change.
        cardsPresent = 0;
        probing = false;
        return;
    }
    // Skips until kProbeQuietMs has passed since the last request and while requests are waiting.
    if (std::chrono::steady_clock::now() - lastRequest < std::chrono::milliseconds(kProbeQuietMs))
        return;
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        if (!work->queue.empty())
            return;
    }
    unsigned found = 0;
    // A failed probe leaves cardsPresent and probing as they were.
    if (processor->driver().probeField(&found) != 0)
        return; // the reader did not answer: its detachment is the news
    probing = true;
    // Example: cardsPresent held only type A and found holds only the ID card, so
    // cardChanged("idcard", true) and cardChanged("typeA", false) are emitted.
    for (unsigned kind : kProbeKinds) {
        const bool was = (cardsPresent & kind) != 0;
        const bool is = (found & kind) != 0;
        if (was != is)
            emit cardChanged(kindName(kind), is);
    }
    cardsPresent = found;
}

/* ---- the network thread ---- */

ReaderQueue::ReaderQueue(QObject *parent)
    : QObject(parent), work(std::make_shared<ReaderWork>()), worker(new ReaderWorker(work)) {
    thread.setObjectName(QStringLiteral("reader"));
    // Moved before the thread starts so start, drain and stop run on the reader thread; the worker
    // is deleted there by deleteLater once the loop finishes.
    worker->moveToThread(&thread);
    connect(&thread, &QThread::started, worker, &ReaderWorker::start);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &ReaderWorker::replied, this, &ReaderQueue::onReplied);
    connect(worker, &ReaderWorker::cardChanged, this, &ReaderQueue::cardChanged);
    connect(worker, &ReaderWorker::cardsForgotten, this, &ReaderQueue::cardsForgotten);
    connect(worker, &ReaderWorker::stopped, this, &ReaderQueue::stopped);
    thread.start();
}

// The queue is emptied and the running request told to give up before quit, which takes effect
// only when the current drain returns to the event loop; wait then blocks until the thread ends.
ReaderQueue::~ReaderQueue() {
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        work->queue.clear();
        work->cancelRunning.store(true);
    }
    thread.quit();
    thread.wait();
}

// Refused in order: while stopping, when the page already has kMaxPendingPerPage sequence numbers
// unreleased (requests and echoes, ready or not), or when the shared queue holds kMaxQueued.
// Example: nextSeq 300, nextRelease 44 gives 256, refused. pages[page] creates the page's entry
// even on refusal.
bool ReaderQueue::submit(quint64 page, const CTextMessageProcessor::Keys &keys,
                         const QJsonObject &object, qint64 bytes) {
    if (isStopping)
        return false;
    Page &p = pages[page];
    if (p.nextSeq - p.nextRelease >= quint64(kMaxPendingPerPage))
        return false;
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        if (work->queue.size() >= size_t(kMaxQueued))
            return false;
        work->queue.push_back({page, p.nextSeq, keys, object});
    }
    p.requestBytes[p.nextSeq] = bytes;
    p.queuedBytes += bytes;
    ++p.nextSeq;
    updateBrake(page, p);
    account(page, p);
    // One drain is posted per request.
    QMetaObject::invokeMethod(worker, &ReaderWorker::drain, Qt::QueuedConnection);
    return true;
}

// An echo takes the next sequence number and goes straight into done; release sends it at once
// only when every earlier reply of the page is already out. Its bytes count towards the brake
// through heldBytes.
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

// A sequence number with no entry, such as an echo's, changes nothing.
void ReaderQueue::answered(Page &p, quint64 seq) {
    const auto it = p.requestBytes.find(seq);
    if (it == p.requestBytes.end())
        return;
    p.queuedBytes -= it->second;
    p.requestBytes.erase(it);
}

void ReaderQueue::account(quint64 page, const Page &p) {
    if (memoryBudget != nullptr)
        memoryBudget->set(page, MemoryBudget::Account::Queue, p.queuedBytes + p.readyBytes);
}

// Hysteresis: the brake sets at 64 outstanding or 1 MiB held and lifts only when both are at most
// half. Example: 64 outstanding sends backlog(page, true); falling to 40 sends nothing; at 32 with
// at most 524288 bytes held it sends backlog(page, false).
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

// An unknown page is answered 0 at once. Only reader actions of the page match, all of them for a
// null target.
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
        for (auto it = work->queue.begin(); it != work->queue.end();) {
            // Echoed texts are no requests: they keep their place.
            if (it->page != page || (!all && it->keys.tflag != target) ||
                !CTextMessageProcessor::isReaderAction(it->keys.act)) {
                ++it;
                continue;
            }
            // A matching queued request gets its cancelled reply filed at its own sequence number,
            // so it is still sent in order.
            QStringList &texts = pageIt->done[it->seq].texts;
            texts = QStringList{CTextMessageProcessor::replyFor(
                it->keys.act, it->keys.tflag, morvek::MORVEK_CANCELLED,
                results::message(results::Id::Cancelled))};
            answered(*pageIt, it->seq);
            pageIt->readyBytes += textBytes(texts);
            it = work->queue.erase(it);
            ++count;
        }
        if (work->running && work->runningPage == page && (all || work->runningTflag == target) &&
            CTextMessageProcessor::isReaderAction(work->runningAct) &&
            !work->cancelRunning.exchange(true)) {
            waitForRunning = true;
            runningSeq = work->runningSeq;
        }
    }
    if (waitForRunning)
        pendingCancels.push_back({page, runningSeq, count, std::move(answer)});
    else
        answer(count);
    // Sends the cancelled replies that are next in order; those behind the running request wait
    // for its reply.
    release(page);
}

// Runs once. Every queued request on a known page gets a done entry; a non-reader action gets an
// empty one, so its sequence number is released with no text.
void ReaderQueue::shutdown() {
    if (isStopping)
        return;
    isStopping = true;
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        for (const ReaderWork::Request &rq : work->queue) {
            auto p = pages.find(rq.page);
            if (p == pages.end())
                continue;
            // An echoed text is no request: it gets nothing, but its place
            // must not hold back the replies behind it.
            Ready &r = p->done[rq.seq];
            if (CTextMessageProcessor::isReaderAction(rq.keys.act))
                r.texts = QStringList{CTextMessageProcessor::replyFor(
                    rq.keys.act, rq.keys.tflag, morvek::MORVEK_CANCELLED,
                    results::message(results::Id::Cancelled))};
        }
        work->queue.clear();
        if (work->running)
            work->cancelRunning.store(true);
    }
    for (const quint64 page : pages.keys())
        release(page);
    // Behind any drain still queued, and behind the running request.
    QMetaObject::invokeMethod(worker, &ReaderWorker::stop, Qt::QueuedConnection);
}

// The page's queued requests vanish without replies, and its entry and budget count go; the
// running request's later reply finds no page in onReplied and is dropped.
void ReaderQueue::dropPage(quint64 page) {
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        for (auto it = work->queue.begin(); it != work->queue.end();)
            it = it->page == page ? work->queue.erase(it) : it + 1;
        if (work->running && work->runningPage == page)
            work->cancelRunning.store(true);
    }
    pages.remove(page);
    if (memoryBudget != nullptr)
        memoryBudget->set(page, MemoryBudget::Account::Queue, 0);
    // Pending cancels of the page are discarded and their answer is never called.
    pendingCancels.erase(std::remove_if(pendingCancels.begin(), pendingCancels.end(),
                                        [page](const PendingCancel &c) { return c.page == page; }),
                         pendingCancels.end());
}

void ReaderQueue::onReplied(quint64 page, quint64 seq, const QStringList &texts, bool cancelled) {
    // A cancel waiting on this request is answered with its queued count, plus one when the
    // request did give up.
    for (auto c = pendingCancels.begin(); c != pendingCancels.end();) {
        if (c->page != page || c->seq != seq) {
            ++c;
            continue;
        }
        const PendingCancel done = std::move(*c);
        // Taken out of the vector before answer runs.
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

// Sends done entries while their keys follow nextRelease without a gap. Example: nextRelease 5 and
// done holding 5, 6 and 8 sends 5 and 6, leaves nextRelease at 7, and 8 waits.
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
        // An echo goes out as its binary; other entries send each of their texts.
        if (r.isBinary)
            emit binaryReply(page, r.binary);
        for (const QString &text : r.texts)
            emit reply(page, text);
    }
}

/*
 * Each page's four account levels add up to its total, and all totals add up to held; set keeps
 * those three in step, then either adjusts the one page or lets update decide whether the whole
 * service crossed the limit. update switches every page's restraint and starts or stops the
 * repeating eviction timer, whose every timeout runs evictLargest while the service stays over. A
 * page must be enrolled before its reports count, and forget takes its whole total back out.
 */
#include "memorybudget.h"

#include <algorithm>
#include <cstdio>
#include <vector>

MemoryBudget::MemoryBudget(qint64 limit, int evictAfterMs, QObject *parent)
    : QObject(parent), maxBytes(limit) {
    evictTimer.setInterval(evictAfterMs);
    connect(&evictTimer, &QTimer::timeout, this, &MemoryBudget::evictLargest);
}

void MemoryBudget::enroll(quint64 id, Holder *holder) {
    Page page;
    page.holder = holder;
    // A page joining while over starts lean and is told at once; otherwise it starts unrestrained
    // and needs no call.
    page.restraint = isOver ? Restraint::Lean : Restraint::None;
    pages.insert(id, page);
    if (isOver)
        holder->restrain(page.restraint);
}

void MemoryBudget::forget(quint64 id) {
    const auto it = pages.constFind(id);
    if (it == pages.constEnd())
        return;
    held -= it->total;
    pages.erase(it);
    update();
}

void MemoryBudget::set(quint64 id, Account account, qint64 bytes) {
    const auto it = pages.find(id);
    if (it == pages.end())
        return;
    qint64 &level = it->accounts[size_t(account)];
    // Negative reports count as zero, and the change rather than the level is applied to page and
    // service totals: a level of 100 and a report of 30 gives a change of -70.
    const qint64 change = std::max<qint64>(0, bytes) - level;
    if (change == 0)
        return;
    level += change;
    it->total += change;
    held += change;
    if (isOver && held > resumeLevel())
        restrain(*it, restraintFor(*it)); // the others stay as they are
    else
        update();
}

qint64 MemoryBudget::holding(quint64 id) const {
    const auto it = pages.constFind(id);
    return it == pages.constEnd() ? 0 : it->total;
}

MemoryBudget::Restraint MemoryBudget::restraintFor(const Page &page) const {
    if (!isOver)
        return Restraint::None;
    return page.total >= kSmallPage ? Restraint::Stop : Restraint::Lean;
}

void MemoryBudget::restrain(Page &page, Restraint restraint) {
    if (page.restraint == restraint)
        return;
    page.restraint = restraint;
    page.holder->restrain(restraint);
}

// Crossing the limit either way changes how every page is read.
void MemoryBudget::update() {
    // Enters the over state at the limit but leaves it only at seven eighths of it: with the 64
    // MiB default, over at 64 MiB and back under at 56 MiB.
    const bool nowOver = isOver ? held > resumeLevel() : held >= maxBytes;
    if (nowOver == isOver)
        return;
    isOver = nowOver;
    if (isOver)
        evictTimer.start();
    else
        evictTimer.stop();
    for (Page &page : pages)
        restrain(page, restraintFor(page));
    if (!isOver)
        Q_EMIT relieved();
}

// The pages holding the most go, as many as it takes to come back under the
// limit; small pages never do.
void MemoryBudget::evictLargest() {
    // Pages already told to go are on their way out.
    qint64 left = held;
    std::vector<std::pair<qint64, Holder *>> large;
    for (Page &page : pages) {
        if (page.evicted)
            left -= page.total;
        else if (page.total >= kSmallPage)
            large.emplace_back(page.total, page.holder);
    }
    std::sort(large.begin(), large.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<Holder *> leaving;
    for (const auto &entry : large) {
        // With 70 MiB held, a 56 MiB resume level and large pages of 10, 5 and 3 MiB, the first
        // two are chosen: 70 drops to 60, still above, then to 55.
        if (left <= resumeLevel())
            break;
        left -= entry.first;
        leaving.push_back(entry.second);
    }
    // Marked by holder pointer, so a page picked here is left out of the next tick's count and is
    // not chosen again.
    for (Page &page : pages)
        page.evicted =
            page.evicted || std::find(leaving.begin(), leaving.end(), page.holder) != leaving.end();
    if (!leaving.empty())
        std::fprintf(stderr,
                     "cardsocket: pages held %lld KiB, more than the %lld KiB allowed, for %d ms; "
                     "closing the %zu that held the most\n",
                     static_cast<long long>(held / 1024), static_cast<long long>(maxBytes / 1024),
                     evictTimer.interval(), leaving.size());
    // Last: a page told to close may report its accounts at once.
    for (Holder *holder : leaving)
        holder->evict();
}

// The order in which waiting requests reach the reader when several pages
// send at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "turnqueue.h"

namespace {

struct Item {
    quint64 page;
    int n;
};

// The queue's order as "page.n" words.
std::string drain(TurnQueue<Item> &q) {
    std::string order;
    while (!q.empty()) {
        const Item i = q.take();
        order += (order.empty() ? "" : " ") + std::to_string(i.page) + "." + std::to_string(i.n);
    }
    return order;
}

TEST(TurnQueue, PagesTakeTurnsAndKeepTheirOwnOrder) {
    struct Row {
        std::vector<Item> pushed;
        const char *order;
    };
    const Row rows[] = {
        // One page: arrival order.
        {{{1, 0}, {1, 1}, {1, 2}}, "1.0 1.1 1.2"},
        // A flood from page 1 does not hold back page 2's first request.
        {{{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}}, "1.0 2.0 1.1 2.1 1.2 1.3"},
        // Three pages; the late one waits behind one request of each.
        {{{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {3, 0}}, "1.0 2.0 3.0 1.1 2.1 1.2"},
    };
    for (const Row &row : rows) {
        TurnQueue<Item> q;
        for (const Item &i : row.pushed)
            q.push(i);
        EXPECT_EQ(q.size(), row.pushed.size());
        EXPECT_EQ(drain(q), row.order);
    }
}

TEST(TurnQueue, AFreshPageWaitsBehindOneRequestOfEachOtherPage) {
    TurnQueue<Item> q;
    for (quint64 page = 1; page <= 17; ++page)
        for (int n = 0; n < 70; ++n)
            q.push({page, n});
    // Some of the flood has gone to the reader already.
    for (int i = 0; i < 40; ++i)
        q.take();
    q.push({99, 0});
    EXPECT_EQ(q.pagesWaiting(), 18u);
    int before = 0;
    while (q.take().page != 99)
        ++before;
    EXPECT_LE(before, 17);
}

TEST(TurnQueue, RemovingRequestsKeepsTheTurns) {
    TurnQueue<Item> q;
    for (const Item &i : {Item{1, 0}, Item{1, 1}, Item{2, 0}, Item{2, 1}, Item{3, 0}})
        q.push(i);
    std::vector<int> removed;
    q.removeIf(
        1, [](const Item &i) { return i.n == 1; }, [&](const Item &i) { removed.push_back(i.n); });
    EXPECT_EQ(removed, std::vector<int>{1});
    // A page whose whole line goes loses its turn; the others keep theirs.
    q.removeIf(
        3, [](const Item &) { return true; }, [](const Item &) {});
    EXPECT_EQ(q.waiting(3), 0u);
    q.removePage(7); // nothing waiting: no change
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(drain(q), "1.0 2.0 2.1");

    for (const Item &i : {Item{1, 0}, Item{2, 0}, Item{1, 1}})
        q.push(i);
    q.removePage(1);
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(drain(q), "2.0");
}

} // namespace

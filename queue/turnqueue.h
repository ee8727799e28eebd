// Requests waiting for the reader, taken from the pages in turn: each page
// keeps its own line in arrival order, and the pages with requests waiting
// take one request each, round and round.  A page's first request so waits
// behind at most one request of every other page, however many those pages
// have sent.
#pragma once

#include <QtGlobal>

#include <cstddef>
#include <deque>
#include <map>
#include <utility>

// `Item` has a `page` member naming the page it belongs to.
template <typename Item> class TurnQueue {
  public:
    bool empty() const { return total == 0; }
    // All pages together.
    size_t size() const { return total; }
    // The pages with at least one request waiting.
    size_t pagesWaiting() const { return lines.size(); }
    size_t waiting(quint64 page) const {
        const auto it = lines.find(page);
        return it == lines.end() ? 0 : it->second.size();
    }

    void push(Item item) {
        const quint64 page = item.page;
        std::deque<Item> &line = lines[page];
        if (line.empty())
            turns.push_back(page);
        line.push_back(std::move(item));
        ++total;
    }

    // The next request, from the page whose turn it is; that page's next
    // turn comes after every other waiting page's.  Not for an empty queue.
    Item take() {
        const quint64 page = turns.front();
        turns.pop_front();
        auto line = lines.find(page);
        Item item = std::move(line->second.front());
        line->second.pop_front();
        --total;
        if (line->second.empty())
            lines.erase(line);
        else
            turns.push_back(page);
        return item;
    }

    // Takes out the page's requests for which `pred` holds, handing each to
    // `removed` in the page's order; the others keep their places.
    template <typename Pred, typename Removed>
    void removeIf(quint64 page, Pred pred, Removed removed) {
        auto line = lines.find(page);
        if (line == lines.end())
            return;
        for (auto it = line->second.begin(); it != line->second.end();) {
            if (!pred(*it)) {
                ++it;
                continue;
            }
            removed(*it);
            it = line->second.erase(it);
            --total;
        }
        if (line->second.empty())
            dropLine(line);
    }

    void removePage(quint64 page) {
        auto line = lines.find(page);
        if (line == lines.end())
            return;
        total -= line->second.size();
        dropLine(line);
    }

    // Every waiting request, each page's in its order.
    template <typename Visit> void forEach(Visit visit) const {
        for (const auto &line : lines)
            for (const Item &item : line.second)
                visit(item);
    }

    void clear() {
        lines.clear();
        turns.clear();
        total = 0;
    }

  private:
    using Lines = std::map<quint64, std::deque<Item>>;
    void dropLine(typename Lines::iterator line) {
        for (auto it = turns.begin(); it != turns.end(); ++it)
            if (*it == line->first) {
                turns.erase(it);
                break;
            }
        lines.erase(line);
    }

    Lines lines;
    // The pages with requests waiting, the one whose turn it is first.
    std::deque<quint64> turns;
    size_t total = 0;
};

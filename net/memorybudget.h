// One budget for all the data the service holds for pages: their input read
// but not yet taken as messages, their requests waiting for the reader, the
// replies and echoes not yet sent, and what waits for the person's consent.
// One page is bounded on its own elsewhere; this bounds all of them together.
// Each part of the service reports the level of its own account for a page;
// past the limit, the pages that hold the most are no longer read from, and
// one that keeps the service over the limit for too long is sent away.
#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>

#include <array>

class MemoryBudget : public QObject {
    Q_OBJECT

  public:
    static constexpr qint64 kDefaultLimit = 64 * 1024 * 1024;
    static constexpr int kDefaultEvictAfterMs = 30000;
    // Over the limit, a page holding less than this may still be read from,
    // a little at a time: a page that asks for little is still answered.
    static constexpr qint64 kSmallPage = 64 * 1024;

    enum class Account {
        Input,   // read from the connection, not yet a whole message
        Output,  // replies, echoes and pongs not yet taken by the page
        Queue,   // requests waiting for the reader, replies held behind them
        Consent, // what the page sent while the person is asked
    };
    // How freely a page may be read from.
    enum class Restraint {
        None, // as much as one message needs
        Lean, // a little at a time: the service is over its limit
        Stop, // nothing: the service is over its limit, and this page holds much
    };

    // What the budget asks of a page; its connection implements it.
    class Holder {
      public:
        virtual void restrain(Restraint restraint) = 0;
        // The page held much while the service was over its limit for the
        // whole eviction delay: it is to be closed.
        virtual void evict() = 0;

      protected:
        ~Holder() = default;
    };

    explicit MemoryBudget(qint64 limit = kDefaultLimit, int evictAfterMs = kDefaultEvictAfterMs,
                          QObject *parent = nullptr);

    // A page, under the number every report about it gives.
    void enroll(quint64 id, Holder *holder);
    // The page is gone with everything it held.
    void forget(quint64 id);
    // The level of one of a page's accounts; ignored for a page not (or no
    // longer) enrolled.
    void set(quint64 id, Account account, qint64 bytes);

    qint64 limit() const { return maxBytes; }
    qint64 total() const { return held; }
    qint64 holding(quint64 id) const;
    bool over() const { return isOver; }

  Q_SIGNALS:
    // The service came back under its limit.
    void relieved();

  private:
    struct Page {
        Holder *holder = nullptr;
        std::array<qint64, 4> accounts{};
        qint64 total = 0;
        Restraint restraint = Restraint::None;
        bool evicted = false;
    };
    // Over the limit until back under this: a margin, so that a page that
    // sends steadily does not switch every page's reading at every message.
    qint64 resumeLevel() const { return maxBytes - maxBytes / 8; }
    void update();
    void restrain(Page &page, Restraint restraint);
    Restraint restraintFor(const Page &page) const;
    void evictLargest();

    const qint64 maxBytes;
    qint64 held = 0;
    bool isOver = false;
    QHash<quint64, Page> pages;
    QTimer evictTimer;
};

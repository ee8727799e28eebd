// The reader queue on its own, with its reader thread over the simulated
// reader: each page's replies in the order of its requests, pages taking
// turns, and the cancellation of a queued and of a running request.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

#include "readerqueue.h"
#include "simreader.h"

namespace {

// A magnetic-stripe head that waits far longer than any test for a swipe:
// a `scardRead` holds the reader until it is cancelled.
const char *const kSwipeWaitDeck =
    R"({"reader":{},"cards":[{"kind":"magstripe","swipeDelayMs":600000,"tracks":{"2":";1?"}}]})";

struct Sent {
    quint64 page;
    // The reply's `_tflag` and `success`, or the echoed bytes.
    QString tflag;
    int success = 0;
    QByteArray binary;
};

class ReaderQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::device().reset();
        std::string error;
        ASSERT_TRUE(sim::device().loadDeck(kSwipeWaitDeck, &error)) << error;
        QObject::connect(&queue, &ReaderQueue::reply, [this](quint64 page, const QString &text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            sent.push_back({page, o.value("_tflag").toString(), o.value("success").toInt(-99), {}});
        });
        QObject::connect(&queue, &ReaderQueue::binaryReply,
                         [this](quint64 page, const QByteArray &bytes) {
                             sent.push_back({page, QString(), 0, bytes});
                         });
        // Every page shares the one open reader.
        submit(kOpener, "open", "open");
        ASSERT_TRUE(waitFor(1));
        ASSERT_EQ(sent[0].success, 0);
        sent.clear();
    }

    void submit(quint64 page, const char *act, const QString &tflag,
                const QString &extra = QString()) {
        const QString text = QStringLiteral(R"({"_act":"%1","_tflag":"%2"%3})")
                                 .arg(QLatin1String(act), tflag, extra);
        QJsonObject object;
        const requests::Keys keys = requests::peek(text, &object);
        ASSERT_TRUE(queue.submit(page, keys, object));
    }
    // Holds the reader with page `page`'s swipe wait until it is cancelled.
    void holdReader(quint64 page) {
        submit(page, "scardRead", QStringLiteral("swipe"), QStringLiteral(R"(,"outTime":60)"));
        QElapsedTimer t;
        t.start();
        while (!queue.busy().running && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(queue.busy().running);
        ASSERT_EQ(queue.busy().page, page);
    }
    bool waitFor(size_t count) {
        QElapsedTimer t;
        t.start();
        while (sent.size() < count && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return sent.size() >= count;
    }
    std::vector<QString> tflagsOf(quint64 page) const {
        std::vector<QString> tags;
        for (const Sent &s : sent)
            if (s.page == page)
                tags.push_back(s.binary.isNull() ? s.tflag : QString::fromLatin1(s.binary));
        return tags;
    }

    static constexpr quint64 kOpener = 9;
    ReaderQueue queue;
    std::vector<Sent> sent;
};

TEST_F(ReaderQueueTest, RepliesAndEchoesComeInTheOrderOfThePagesMessages) {
    submit(1, "beep", "a");
    queue.echo(1, "echo");
    submit(1, "version", "b");
    submit(1, "noSuchAction", "c");
    submit(1, "beep", "d");
    ASSERT_TRUE(waitFor(5));
    EXPECT_EQ(tflagsOf(1), (std::vector<QString>{"a", "echo", "b", "c", "d"}));
    EXPECT_EQ(sent[0].success, 0);
}

TEST_F(ReaderQueueTest, PagesTakeTurnsWhateverOneOfThemSent) {
    holdReader(3);
    // Page 1 floods while the reader is held; page 2 sends one request after.
    for (int i = 0; i < 20; ++i)
        submit(1, "beep", QString::number(i));
    submit(2, "beep", "late");
    bool cancelled = false;
    queue.cancel(3, QString(), [&](int count) { cancelled = count == 1; });
    ASSERT_TRUE(waitFor(22));
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(sent[0].page, 3u);
    EXPECT_EQ(sent[0].success, -30);
    // One of page 1's, then page 2's turn: not behind the other 19.
    EXPECT_EQ(sent[1].page, 1u);
    EXPECT_EQ(sent[2].page, 2u);
    EXPECT_EQ(sent[2].tflag, "late");
    EXPECT_EQ(tflagsOf(1).back(), "19");
}

TEST_F(ReaderQueueTest, CancelEndsTheRunningAndTheQueuedRequestsOfOneTagOrAll) {
    holdReader(1);
    submit(1, "beep", "keep");
    submit(1, "beep", "drop");
    submit(2, "beep", "other");
    queue.echo(1, "echo");
    submit(1, "version", "drop");

    // A tag cancels only its own queued requests; the running one stays.
    int count = -1;
    queue.cancel(1, QStringLiteral("drop"), [&](int n) { count = n; });
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(queue.busy().running);

    // Without a tag the running request ends at its next poll, and is counted
    // once it has.
    count = -1;
    queue.cancel(1, QString(), [&](int n) { count = n; });
    ASSERT_TRUE(waitFor(6));
    EXPECT_EQ(count, 2) << "the running swipe wait and the queued beep";

    const std::vector<QString> order{"swipe", "keep", "drop", "echo", "drop"};
    EXPECT_EQ(tflagsOf(1), order);
    for (const Sent &s : sent) {
        if (s.page == 1 && s.binary.isNull()) {
            EXPECT_EQ(s.success, -30) << s.tflag.toStdString();
        }
    }
    EXPECT_EQ(tflagsOf(2), std::vector<QString>{"other"});
    EXPECT_EQ(queue.queued(), 0);

    // Nothing is left to cancel, and the page goes on.
    submit(1, "beep", "after");
    ASSERT_TRUE(waitFor(7));
    EXPECT_EQ(sent.back().tflag, "after");
    EXPECT_EQ(sent.back().success, 0);
}

} // namespace

// All pages together within one budget: past the limit the pages holding the
// most are no longer read from while small ones still are, a little at a
// time; the largest are sent away once the service has stayed over the
// limit too long.  Pages waiting for the person's answer are counted too.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

#include "accessgate.h"
#include "memorybudget.h"

namespace {

using Account = MemoryBudget::Account;
using Restraint = MemoryBudget::Restraint;

constexpr qint64 kKiB = 1024;

void spinFor(
    int ms, const std::function<bool()> &done = [] { return false; }) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct FakePage : MemoryBudget::Holder {
    void restrain(Restraint r) override { restraint = r; }
    void evict() override { ++evictions; }
    Restraint restraint = Restraint::None;
    int evictions = 0;
};

TEST(MemoryBudget, RestrainsThePagesHoldingMostOnlyWhileOverTheLimit) {
    MemoryBudget budget(1024 * kKiB, 60000);
    int relieved = 0;
    QObject::connect(&budget, &MemoryBudget::relieved, [&relieved] { ++relieved; });
    FakePage big, small, late;
    budget.enroll(1, &big);
    budget.enroll(2, &small);
    budget.set(2, Account::Output, 1 * kKiB);
    budget.set(1, Account::Queue, 600 * kKiB);
    budget.set(1, Account::Queue, 700 * kKiB); // a level, not an addition
    EXPECT_EQ(budget.total(), 701 * kKiB);
    EXPECT_EQ(big.restraint, Restraint::None);

    budget.set(1, Account::Input, 400 * kKiB);
    ASSERT_TRUE(budget.over());
    EXPECT_EQ(big.restraint, Restraint::Stop);
    EXPECT_EQ(small.restraint, Restraint::Lean) << "a small page is still read from";
    budget.enroll(3, &late);
    EXPECT_EQ(late.restraint, Restraint::Lean) << "so is a page that comes while over";

    // A little below the limit is not yet back under it.
    budget.set(1, Account::Input, 250 * kKiB);
    EXPECT_TRUE(budget.over());
    EXPECT_EQ(relieved, 0);

    budget.set(1, Account::Queue, 0);
    EXPECT_FALSE(budget.over());
    for (const FakePage *p : {&big, &small, &late})
        EXPECT_EQ(p->restraint, Restraint::None);
    EXPECT_EQ(relieved, 1);

    // A page that goes takes what it held along; reports about it after
    // that change nothing.
    budget.set(1, Account::Consent, 2000 * kKiB);
    EXPECT_TRUE(budget.over());
    budget.forget(1);
    budget.set(1, Account::Input, 2000 * kKiB);
    EXPECT_FALSE(budget.over());
    EXPECT_EQ(budget.total(), 1 * kKiB);
    EXPECT_EQ(small.restraint, Restraint::None);
}

TEST(MemoryBudget, ClosesTheLargestPagesOnlyAfterStayingOverTheLimit) {
    MemoryBudget budget(1024 * kKiB, 200);
    FakePage a, b, c, tiny;
    const std::pair<FakePage *, qint64> pages[] = {
        {&a, 500 * kKiB}, {&b, 450 * kKiB}, {&c, 300 * kKiB}, {&tiny, 10 * kKiB}};
    quint64 id = 0;
    for (const auto &p : pages) {
        budget.enroll(++id, p.first);
        budget.set(id, Account::Input, p.second);
    }
    ASSERT_TRUE(budget.over());
    spinFor(100);
    EXPECT_EQ(a.evictions, 0) << "not before the time is up";

    spinFor(2000, [&a] { return a.evictions > 0; });
    // The largest, as many as bring the total back under the limit.
    EXPECT_EQ(a.evictions, 1);
    EXPECT_EQ(b.evictions, 0);
    EXPECT_EQ(c.evictions, 0);
    EXPECT_EQ(tiny.evictions, 0);

    // Still over (the page is not gone yet): none is sent away twice, and
    // small ones never are.
    budget.set(2, Account::Queue, 2000 * kKiB);
    spinFor(500);
    EXPECT_EQ(a.evictions, 1);
    EXPECT_EQ(b.evictions, 1);
    EXPECT_EQ(c.evictions, 0) << "those on their way out are not counted again";
    EXPECT_EQ(tiny.evictions, 0);
}

// What pages send while the person is asked counts, and stops counting once
// it is handed on or the page leaves.
TEST(MemoryBudget, WaitingPagesReportWhatTheyHold) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    AccessPolicy policy;
    policy.originRule = AccessPolicy::OriginRule::Ask;
    AccessGate gate(policy, server.serverPort());
    AccessGate::AnswerFn answer;
    gate.setAsker([&answer](const QString &, AccessGate::AnswerFn a) -> QObject * {
        answer = a;
        return new QObject;
    });
    QHash<QWebSocket *, qint64> held;
    gate.setHeldBytesReport([&held](QWebSocket *s, qint64 bytes) { held[s] = bytes; });
    auto total = [&held] {
        qint64 n = 0;
        for (qint64 v : held)
            n += v;
        return n;
    };
    std::vector<QPointer<QWebSocket>> accepted;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        QWebSocket *s = server.nextPendingConnection();
        accepted.emplace_back(s);
        QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
        gate.admit(s, [](QWebSocket *) {});
    });

    std::vector<std::unique_ptr<QWebSocket>> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(std::make_unique<QWebSocket>(QStringLiteral("https://shop.example")));
        QWebSocket *raw = pages.back().get();
        QObject::connect(raw, &QWebSocket::connected, [raw] {
            raw->sendTextMessage(QStringLiteral("0123456789"));
            raw->sendBinaryMessage(QByteArray(1000, 'b'));
        });
        raw->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    }
    spinFor(5000, [&] { return total() == 3 * (20 + 1000); });
    EXPECT_EQ(total(), 3 * (20 + 1000));

    pages.front()->abort();
    spinFor(5000, [&] { return total() == 2 * (20 + 1000); });
    EXPECT_EQ(total(), 2 * (20 + 1000)) << "a page that leaves holds nothing";

    ASSERT_TRUE(answer);
    answer(AccessGate::Answer::AllowOnce);
    spinFor(100);
    EXPECT_EQ(total(), 0) << "handed on, it is counted where live messages are";
    for (const QPointer<QWebSocket> &s : accepted)
        delete s.data();
}

} // namespace

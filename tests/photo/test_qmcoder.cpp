#include <gtest/gtest.h>

#include <random>

#include "qmcoder.h"

using namespace photo;

namespace {

Segment segmentOf(std::initializer_list<int> bytes) {
    Segment s;
    for (int b : bytes)
        s.bytes[s.length++] = static_cast<uint8_t>(b);
    return s;
}

TEST(QmTable, RowsAndLinksStayInTable) {
    EXPECT_EQ(kQmTable[0].qe, 0x5A1D);
    EXPECT_EQ(kQmTable[35].qe, 0x002C);
    EXPECT_EQ(kQmTable[35].nextLps, 33);
    EXPECT_EQ(kQmTable[35].nextMps, 9);
    EXPECT_EQ(kQmTable[112].qe, 0x59EB);
    for (const QmRow &row : kQmTable) {
        EXPECT_GT(row.qe, 0);
        EXPECT_LT(row.qe, 0x8000);
        EXPECT_LT(row.nextLps, kQmRows);
        EXPECT_LT(row.nextMps, kQmRows);
    }
}

TEST(QmDecoder, ByteDelivery) {
    struct Case {
        const char *name;
        Segment seg;
        int firstPos;
        std::vector<uint32_t> delivered;
        std::vector<int> posAfter;
    };
    const Case cases[] = {
        {"plain bytes; last never delivered, zeros after",
         segmentOf({'o', 0x12, 0x34, 0x56}),
         1,
         {0x12, 0x34, 0, 0},
         {2, 3, 4, 5}},
        {"FF 00 stands for FF and skips both",
         segmentOf({'o', 0xFF, 0x00, 0x41, 0x99}),
         1,
         {0xFF, 0x41, 0},
         {3, 4, 5}},
        {"FF before another byte delivers that byte",
         segmentOf({'o', 0xFF, 0x37, 0x41, 0x99}),
         1,
         {0x37, 0x41, 0},
         {3, 4, 5}},
        {"FF as the second last byte pairs with the last",
         segmentOf({'o', 'o', 0x10, 0xFF, 0x22}),
         2,
         {0x10, 0x22, 0},
         {3, 5, 6}},
        {"channel segment starts at byte 2",
         segmentOf({3, 'o', 0xAB, 0xCD, 0xEF}),
         2,
         {0xAB, 0xCD, 0},
         {3, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QmDecoder d;
        d.start(&c.seg, c.firstPos);
        // Registers hold the first two delivered bytes.
        EXPECT_EQ(d.code(), (c.delivered[0] << 24) | (c.delivered[1] << 16));
        EXPECT_EQ(d.position(), c.posAfter[1]);
        for (size_t i = 2; i < c.delivered.size(); ++i) {
            EXPECT_EQ(d.nextByte(), c.delivered[i]);
            EXPECT_EQ(d.position(), c.posAfter[i]);
        }
    }
}

TEST(QmDecoder, EndTestHoldsOncePastTheSegment) {
    const Segment seg = segmentOf({'o', 1, 2, 3});
    QmDecoder d;
    d.start(&seg, 1); // pos 3
    EXPECT_FALSE(d.atEnd());
    d.nextByte(); // pos 4 = length: not yet past
    EXPECT_FALSE(d.atEnd());
    d.nextByte();
    EXPECT_TRUE(d.atEnd());
}

// Worked by hand from the decision rules.
TEST(QmDecoder, HandWorkedDecisions) {
    {
        SCOPED_TRACE("all-zero stream: MPS, then LPS by conditional exchange, then MPS");
        const Segment seg = segmentOf({'o', 0, 0, 0, 0, 0});
        ContextSet cs;
        cs.reset(2);
        QmDecoder d;
        d.start(&seg, 1);
        EXPECT_EQ(d.decide(cs, 0), 0); // A = A5E3, no renormalisation
        EXPECT_EQ(d.interval(), 0xA5E3u);
        EXPECT_EQ(d.decide(cs, 0), 1); // A = 4BC6 < Qe: exchange gives the LPS
        EXPECT_EQ(cs.mps[0], 1);       // row 0 switches the MPS
        EXPECT_EQ(cs.index[0], 1);
        EXPECT_EQ(d.interval(), 0x978Cu);
        EXPECT_EQ(d.decide(cs, 0), 1); // A = 7206 >= Qe 2586: the MPS
        EXPECT_EQ(cs.index[0], 2);
        EXPECT_EQ(d.interval(), 0xE40Cu);
    }
    {
        SCOPED_TRACE("code above the interval: LPS exchanges take the old Qe");
        const Segment seg = segmentOf({'o', 0xFF, 0x00, 0xFF, 0x00, 0, 0, 0});
        ContextSet cs;
        cs.reset(2);
        QmDecoder d;
        d.start(&seg, 1);
        EXPECT_EQ(d.code(), 0xFFFF0000u);
        EXPECT_EQ(d.decide(cs, 0), 1); // C - A = 5A1C; LPS; A = 5A1D
        EXPECT_EQ(d.interval(), 0xB43Au);
        EXPECT_EQ(d.code() >> 16, 0xB438u);
        EXPECT_EQ(d.decide(cs, 0), 0); // MPS is 1 now; A = 8EB4 >= Qe: LPS
        EXPECT_EQ(cs.index[0], 14);
        EXPECT_EQ(d.interval(), 0x9618u); // 2586 doubled twice
        EXPECT_EQ(d.decide(cs, 0), 1);    // A = 3B99 < Qe 5A7F: exchanged MPS
        EXPECT_EQ(cs.index[0], 15);
        EXPECT_EQ(d.interval(), 0xB4FEu); // old Qe 5A7F, not 3F25, doubled
        EXPECT_EQ(d.code() >> 16, 0xB4EEu);
    }
}

TEST(QmDecoder, SymbolsWalkTheTreeWithNodeContexts) {
    // All-zero stream: the first decision is the MPS, the next on a fresh
    // context comes out as the LPS by conditional exchange.
    const Segment seg = segmentOf({'o', 0, 0, 0, 0, 0, 0});
    struct Case {
        int type;
        int symbol;
    };
    for (const Case c : {Case{2, 0}, Case{3, 1}, Case{4, 1}, Case{8, 3}}) {
        ContextSet cs;
        ASSERT_TRUE(cs.reset(c.type));
        QmDecoder d;
        d.start(&seg, 1);
        EXPECT_EQ(d.symbol(cs), c.symbol) << "type " << c.type;
    }
    ContextSet cs;
    cs.reset(2);
    QmDecoder d;
    d.start(&seg, 1);
    EXPECT_EQ(d.integer(cs, 0), -1);
}

// Every decision and symbol the encoder writes reads back, across carries
// and 0xFF stuffing.
TEST(QmCoder, EncoderOutputDecodes) {
    std::mt19937 rng(7);
    for (int run = 0; run < 40; ++run) {
        ContextSet enc[3];
        ContextSet dec[3];
        const int types[3] = {2, 4, 8};
        for (int i = 0; i < 3; ++i) {
            enc[i].reset(types[i]);
            dec[i].reset(types[i]);
        }
        const double skew = (run % 5) * 0.2;
        std::vector<std::pair<int, int>> symbols;
        QmEncoder qm;
        for (int i = 0; i < 3000; ++i) {
            const int set = rng() % 3;
            int value = static_cast<int>(rng() % types[set]);
            if (std::uniform_real_distribution<>(0, 1)(rng) < skew)
                value = 0;
            qm.encodeSymbol(enc[set], value);
            symbols.emplace_back(set, value);
        }
        const std::vector<uint8_t> coded = qm.finish();
        ASSERT_LE(coded.size() + 2, static_cast<size_t>(kSegmentRoom));
        Segment seg;
        seg.bytes[0] = 'o';
        std::copy(coded.begin(), coded.end(), seg.bytes + 1);
        seg.length = static_cast<int>(coded.size()) + 2;
        QmDecoder d;
        d.start(&seg, 1);
        for (size_t i = 0; i < symbols.size(); ++i)
            ASSERT_EQ(d.symbol(dec[symbols[i].first]), symbols[i].second)
                << "run " << run << " symbol " << i;
    }
}

TEST(QmCoder, StuffsEveryFF) {
    // A long run of LPS decisions in a fresh context drives C up and
    // produces 0xFF bytes; each must be followed by 0x00.
    ContextSet cs;
    cs.reset(2);
    QmEncoder qm;
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i)
        qm.encode(cs, 0, (rng() % 7) == 0);
    const std::vector<uint8_t> coded = qm.finish();
    int ff = 0;
    for (size_t i = 0; i + 1 < coded.size(); ++i) {
        if (coded[i] == 0xFF) {
            ++ff;
            EXPECT_EQ(coded[i + 1], 0) << "at " << i;
        }
    }
    EXPECT_GT(ff, 0);
}

} // namespace

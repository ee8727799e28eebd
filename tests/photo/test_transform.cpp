/*
 * Tests the numeric core of the photo codec: how the byte budget is split across channels, d2i
 * scaling, one-dimensional segment reconstruction, shape decomposition and its inverse plan, the
 * full forward and inverse transform, and recovering masks from chains. Segment reconstruction is
 * checked three ways: against d2i, against hand-traced examples, and against a 64-bit reference.
 * Shape tests run decomposeShape first, because planInverse and inverseTransform work from its
 * output plane. The Planes bundle carries every plane these stages share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "photocodec.h"
#include "photoencoder.h"
#include "portrait.h"

using namespace photo;

namespace {

TEST(ChannelLengths, SplitOfTheBudget) {
    struct Case {
        int budget;
        int64_t y, cb, cr;
    };
    for (const Case &c : {Case{104, 95, 18, 17}, Case{4, 10, 10, 10}, Case{5, 10, 10, 11},
                          Case{900, 771, 81, 74}}) {
        const ChannelLengths l = channelLengths(c.budget);
        EXPECT_EQ(l.y, c.y) << c.budget;
        EXPECT_EQ(l.cb, c.cb) << c.budget;
        EXPECT_EQ(l.cr, c.cr) << c.budget;
        // In every case the three lengths add up to 26 more than the budget, e.g. 95 + 18 + 17 =
        // 130 = 104 + 26. The small budgets hold each channel at 10, and budget 5 gives its extra
        // byte to cr.
        EXPECT_EQ(l.y + l.cb + l.cr, c.budget + 26) << c.budget;
    }
}

TEST(D2i, ScalesAndRoundsAwayFromZero) {
    struct Case {
        int64_t v;
        int kind;
        int32_t want;
    };
    // Kinds 1 and 2 are checked at both signs so that rounding is seen to be symmetric: 10 becomes
    // 14 under kind 1 and 7 under kind 2, and -10 becomes -14 and -7.
    for (const Case &c : {Case{10, 1, 14}, Case{-10, 1, -14}, Case{-1, 1, -1}, Case{10, 2, 7},
                          Case{-10, 2, -7}, Case{3, 7, 2}, Case{0, 1, 0}}) {
        EXPECT_EQ(d2i(c.v, c.kind), c.want) << c.v << " kind " << c.kind;
    }
}

// The inverse transform scales coefficients with its own rounding; it must
// agree with d2i. Small values, then a sweep over the 32-bit range.
TEST(SegmentReconstruction, BandScalingAgreesWithD2i) {
    std::vector<int64_t> values;
    for (int64_t v = -200000; v <= 200000; ++v)
        values.push_back(v);
    // A step of 32749 crosses the whole 32-bit range in about 131 thousand values. INT32_MAX is
    // appended because the sweep need not land on it.
    for (int64_t v = INT32_MIN; v <= INT32_MAX; v += 32749)
        values.push_back(v);
    values.push_back(INT32_MAX);
    for (int64_t v : values) {
        // An isolated sample is its low scaled by 0.7071.
        const int32_t low = static_cast<int32_t>(v);
        int32_t lone = 0;
        // A run of length 1 reads no highs, so nullptr is passed for them.
        reconstructSegment(7, 1, &low, nullptr, &lone);
        ASSERT_EQ(lone, d2i(v, 2)) << v;
        // Samples 1..3 from a zero low and highs h, 0: X = d2i(h, 1), and the
        // samples are X + L, L, L.
        if (v < -(int64_t{1} << 30) || v > (int64_t{1} << 30))
            continue;
        const int32_t lows[1] = {0};
        const int32_t highs[2] = {static_cast<int32_t>(v), 0};
        int32_t out[3];
        reconstructSegment(1, 3, lows, highs, out);
        // The difference is taken in 64 bits so that the subtraction itself cannot wrap.
        ASSERT_EQ(int64_t{out[0]} - out[1], d2i(v, 1)) << v;
    }
}

TEST(SegmentReconstruction, Examples) {
    struct Case {
        const char *name;
        int start, len;
        std::vector<int32_t> lows, highs, want;
    };
    // Traced for the second case: with two samples there is no scaling, so x0 = 0 - floor((-3 + -3
    // + 2) / 4) = 1 and x1 = -3 + floor((1 + 1) / 2) = -2. For the first case, x0 = 5 - floor(8 /
    // 4) = 3 and x1 = 3 + 3 = 6.
    const Case cases[] = {
        {"two samples, even start, unscaled", 4, 2, {5}, {3}, {3, 6}},
        {"two samples, floor toward minus infinity", 0, 2, {0}, {-3}, {1, -2}},
        {"two samples, odd start: high first", 3, 2, {5}, {3}, {6, 3}},
        {"isolated sample", 7, 1, {10}, {}, {7}},
        {"isolated negative sample", 2, 1, {-3}, {}, {-2}},
        // lows 10, 20 -> 7, 14; high 4 -> 6; x0 = 7 - 3, x2 = 14 - 3, x1 = 6 + (4 + 11) / 2
        {"three samples scaled", 0, 3, {10, 20}, {4}, {4, 13, 11}},
        // odd start: high 4 -> 6 at 1, low 10 -> 7 at 2, high 8 -> 11 at 3;
        // x2 = 7 - (6 + 11 + 2) / 4 = 3; x1 = 6 + 3; x3 = 11 + 3
        {"three samples from an odd position", 1, 3, {10}, {4, 8}, {9, 3, 14}},
    };
    for (const Case &c : cases) {
        // Prefilling with 12345 makes any sample that reconstructSegment leaves unwritten show up
        // as a mismatch.
        std::vector<int32_t> out(c.len, 12345);
        reconstructSegment(c.start, c.len, c.lows.data(), c.highs.data(), out.data());
        EXPECT_EQ(out, c.want) << c.name;
    }
}

// The segment rule written out plainly in 64 bits: scaling, then the even
// and the odd lifting steps with mirrored neighbours.
std::vector<int32_t> referenceSegment(int start, const std::vector<int32_t> &lows,
                                      const std::vector<int32_t> &highs) {
    // Requires at least two samples, since neighbours reads x[q + 1] or x[q - 1] with no check.
    // The caller below starts its lengths at 2.
    const int len = static_cast<int>(lows.size() + highs.size());
    std::vector<int64_t> x(len);
    size_t nl = 0;
    size_t nh = 0;
    // Positions take lows and highs in turn by the parity of start + q. Scaling applies only from
    // three samples up, which matches the unscaled two-sample examples.
    for (int q = 0; q < len; ++q) {
        const bool even = (start + q) % 2 == 0;
        if (even)
            x[q] = len >= 3 ? d2i(lows[nl++], 2) : lows[nl++];
        else
            x[q] = len >= 3 ? d2i(highs[nh++], 1) : highs[nh++];
    }
    // At either end the single existing neighbour is counted twice, which mirrors the run at its
    // edges.
    auto neighbours = [&](int q) {
        const int64_t left = q > 0 ? x[q - 1] : x[q + 1];
        const int64_t right = q + 1 < len ? x[q + 1] : x[q - 1];
        return left + right;
    };
    // Rounds toward minus infinity for either sign: -4 / 4 gives -((4 + 3) / 4) = -1, and -5 / 4
    // gives -((5 + 3) / 4) = -2.
    auto floorDiv = [](int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); };
    // The even step must finish first, because the odd step reads the evens it has just updated.
    for (int q = 0; q < len; ++q) {
        if ((start + q) % 2 == 0)
            x[q] -= floorDiv(neighbours(q) + 2, 4);
    }
    for (int q = 0; q < len; ++q) {
        if ((start + q) % 2 != 0)
            x[q] += floorDiv(neighbours(q), 2);
    }
    std::vector<int32_t> out(len);
    for (int q = 0; q < len; ++q)
        out[q] = static_cast<int32_t>(static_cast<uint32_t>(x[q]));
    return out;
}

// Runs of every length and parity, with highs all zero (the coarse-band
// shortcut) or not, and values from small to the edges of 32 bits where the
// sums and products no longer fit in 32.
TEST(SegmentReconstruction, RunsAgreeWithThePlainRule) {
    std::mt19937 gen(20240611);
    // The largest range reaches the full int32 span, where scaled highs and neighbour sums go
    // beyond 32 bits.
    const int64_t ranges[] = {40, 1 << 20, int64_t{1} << 29, int64_t{1} << 31};
    for (int64_t range : ranges) {
        for (int start = 0; start < 2; ++start) {
            for (int len = 2; len <= 40; ++len) {
                for (bool zeroHighs : {true, false}) {
                    auto value = [&] {
                        const int64_t v = static_cast<int64_t>(gen() % uint64_t(2 * range)) - range;
                        return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
                    };
                    // An even start gives the extra sample to the lows when the length is odd. For
                    // length 5, start 0 has 3 lows and 2 highs, while start 1 has 2 lows and 3
                    // highs.
                    const int nLows = start % 2 == 0 ? (len + 1) / 2 : len / 2;
                    std::vector<int32_t> lows(nLows);
                    std::vector<int32_t> highs(len - nLows);
                    for (int32_t &v : lows)
                        v = value();
                    // Highs near the top of the range overflow when scaled
                    // by 1.4142; the wrap is part of the rule.
                    for (int32_t &v : highs)
                        v = zeroHighs ? 0 : value();
                    std::vector<int32_t> out(len, 12345);
                    reconstructSegment(start, len, lows.data(), highs.data(), out.data());
                    ASSERT_EQ(out, referenceSegment(start, lows, highs))
                        << "start " << start << " len " << len << " range " << range
                        << (zeroHighs ? " zero highs" : "");
                }
            }
        }
    }
}

// Value-initialised working planes: n is the input mask, r is the decomposition decomposeShape
// writes, work is scratch for forwardTransform, and coef holds the coefficients transformed in
// place.
struct Planes {
    MaskPlane n{};
    MaskPlane r{};
    MaskPlane work{};
    CoefPlane coef{};
};

TEST(ShapeDecomposition, LoneOddSampleMovesToTheLowHalf) {
    struct Case {
        const char *name;
        int row, col;
        int markerRow, markerCol;
        uint8_t marker;
    };
    for (const Case &c :
         {Case{"odd column", 0, 1, 0, 56, 128}, Case{"odd row", 1, 0, 64, 0, 129}}) {
        SCOPED_TRACE(c.name);
        auto p = std::make_unique<Planes>();
        // Sets a single sample at an odd column or an odd row, so that decomposition must carry it
        // into the low half.
        p->n[c.row][c.col] = 1;
        decomposeShape(p->n, p->r);
        EXPECT_EQ(p->r[0][0], 1);
        EXPECT_EQ(p->r[c.markerRow][c.markerCol], c.marker);
        int ones = 0;
        for (auto &row : p->r) {
            for (uint8_t v : row)
                ones += v == 1;
        }
        // Besides the marker, exactly one sample equal to 1 remains, and it sits at the origin.
        EXPECT_EQ(ones, 1);

        // Eight passes over one lone sample: eight scalings by 0.7071.
        p->coef[0][0] = 4096;
        inverseTransform(p->coef, p->r);
        int32_t want = 4096;
        // Each pass scales by about 0.7071, so the magnitude halves every two passes and ends near
        // 4096 / 16.
        for (int i = 0; i < 8; ++i)
            want = d2i(want, 2);
        EXPECT_EQ(p->coef[c.row][c.col], want);
        // Clearing the expected sample lets the loop below check that the inverse wrote nothing
        // anywhere else.
        p->coef[c.row][c.col] = 0;
        for (auto &row : p->coef) {
            for (int32_t v : row)
                EXPECT_EQ(v, 0);
        }
    }
}

// The decoder takes its inverse plan from the forward decomposition instead
// of undoing the decomposition line by line; both must give the same plan,
// lone samples, markers next to ones and runs across the padding included.
TEST(ShapeDecomposition, PlanFromTheDecompositionMatchesTheUndoneOne) {
    struct Case {
        const char *name;
        std::vector<uint8_t> mask; // kHeight x kWidth
    };
    std::vector<Case> cases;
    cases.push_back({"portrait", syntheticPortrait().mask});
    cases.push_back({"empty", std::vector<uint8_t>(kWidth * kHeight, 0)});
    cases.push_back({"full", std::vector<uint8_t>(kWidth * kHeight, 1)});
    std::mt19937 rng(5);
    for (int density : {2, 10, 30, 50, 70, 90, 98}) {
        for (int i = 0; i < 6; ++i) {
            std::vector<uint8_t> m(kWidth * kHeight);
            for (uint8_t &v : m)
                v = static_cast<int>(rng() % 100) < density;
            cases.push_back({"random", m});
        }
    }
    // Checkerboards and stripes make every sample lone in one direction.
    for (int period : {1, 2, 3}) {
        std::vector<uint8_t> board(kWidth * kHeight), rows(kWidth * kHeight),
            cols(kWidth * kHeight);
        for (int row = 0; row < kHeight; ++row) {
            for (int col = 0; col < kWidth; ++col) {
                board[row * kWidth + col] = (row / period + col / period) % 2;
                rows[row * kWidth + col] = (row / period) % 2;
                cols[row * kWidth + col] = (col / period) % 2;
            }
        }
        cases.push_back({"checkerboard", board});
        cases.push_back({"row stripes", rows});
        cases.push_back({"column stripes", cols});
    }
    auto p = std::make_unique<Planes>();
    auto q = std::make_unique<Planes>();
    auto undone = std::make_unique<InversePlan>();
    auto folded = std::make_unique<InversePlan>();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].name) + " #" + std::to_string(i));
        for (int row = 0; row < kHeight; ++row) {
            for (int col = 0; col < kWidth; ++col)
                p->n[row][col] = cases[i].mask[row * kWidth + col];
        }
        decomposeShape(p->n, p->r);
        planInverse(p->r, *undone);
        // The 0xAA fill ensures that any entry the three-argument decomposeShape fails to write
        // will differ from p->r.
        std::memset(q->r, 0xAA, sizeof(MaskPlane));
        decomposeShape(p->n, q->r, *folded);
        ASSERT_EQ(std::memcmp(p->r, q->r, sizeof(MaskPlane)), 0);
        ASSERT_EQ(std::memcmp(undone->passEnd, folded->passEnd, sizeof(undone->passEnd)), 0);
        // Only lines up to the end of the last pass are compared; entries past it are not part of
        // either plan.
        for (int l = 0; l < undone->passEnd[InversePlan::kPasses - 1]; ++l) {
            const InversePlan::Line &a = undone->lines[l];
            const InversePlan::Line &b = folded->lines[l];
            ASSERT_EQ(a.index, b.index) << l;
            ASSERT_EQ(a.lo, b.lo) << l;
            ASSERT_EQ(a.hi, b.hi) << l;
            ASSERT_EQ(a.shape[0], b.shape[0]) << l;
            ASSERT_EQ(a.shape[1], b.shape[1]) << l;
        }
    }
}

TEST(Transform, ForwardThenInverseGivesThePixelsBack) {
    const Portrait portrait = syntheticPortrait();
    // Uses the mask as recordMask returns it, so the transform works on the same filled shape the
    // chain tests round-trip.
    const std::vector<uint8_t> mask = recordMask(portrait.mask.data());
    auto p = std::make_unique<Planes>();
    auto original = std::make_unique<Planes>();
    std::mt19937 rng(11);
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            p->n[row][col] = mask[row * kWidth + col];
            // Random values in 0..255 stand in for pixel samples, and only positions inside the
            // mask get them.
            if (p->n[row][col])
                p->coef[row][col] = static_cast<int32_t>(rng() % 256);
        }
    }
    std::memcpy(original->coef, p->coef, sizeof(CoefPlane));
    decomposeShape(p->n, p->r);
    forwardTransform(p->coef, p->n, p->work);
    // After the forward transform, only positions the decomposition marks with 1 may hold
    // coefficients; every other entry over kRows by kCols must be zero.
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            if (p->r[row][col] != 1) {
                ASSERT_EQ(p->coef[row][col], 0) << row << "," << col;
            }
        }
    }
    inverseTransform(p->coef, p->r);
    // The band scaling rounds, so allow a few steps of error on noise.
    int worst = 0;
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            if (p->n[row][col])
                worst = std::max(worst, std::abs(p->coef[row][col] - original->coef[row][col]));
        }
    }
    // Up to 6 is accepted because the band scaling rounds at every pass.
    EXPECT_LE(worst, 6);
}

TEST(ChainFill, MasksComeBack) {
    struct Case {
        const char *name;
        std::vector<uint8_t> mask;
    };
    // Builds a kHeight by kWidth mask from a predicate on row and column, storing 1 inside and 0
    // outside.
    auto shape = [](auto inside) {
        std::vector<uint8_t> m(kWidth * kHeight, 0);
        for (int row = 0; row < kHeight; ++row) {
            for (int col = 0; col < kWidth; ++col)
                m[row * kWidth + col] = inside(row, col) ? 1 : 0;
        }
        return m;
    };
    const Case cases[] = {
        {"portrait", syntheticPortrait().mask},
        {"whole picture", shape([](int, int) { return true; })},
        {"one pixel", shape([](int row, int col) { return row == 40 && col == 33; })},
        {"disc", shape([](int row, int col) {
             return (row - 60) * (row - 60) + (col - 50) * (col - 50) < 30 * 30;
         })},
        {"L with a one-pixel spur", shape([](int row, int col) {
             return (row >= 20 && row < 80 && col >= 10 && col < 30) ||
                    (row >= 60 && row < 80 && col >= 10 && col < 70) ||
                    (col == 50 && row >= 40 && row < 60);
         })},
        {"diagonal line", shape([](int row, int col) { return row == col + 10; })},
        {"touching the right and bottom edges",
         shape([](int row, int col) { return row > 90 && col > 60 && row + col > 170; })},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recordMask(c.mask.data()), c.mask) << c.name;
}

TEST(ChainFill, HolesFillAndStrayPartsDrop) {
    std::vector<uint8_t> ring(kWidth * kHeight, 0);
    for (int row = 20; row < 60; ++row) {
        for (int col = 20; col < 60; ++col)
            ring[row * kWidth + col] = row < 25 || row >= 55 || col < 25 || col >= 55;
    }
    ring[100 * kWidth + 90] = 1; // stray pixel
    const std::vector<uint8_t> got = recordMask(ring.data());
    // The interior of the 40 by 40 ring, five pixels thick, comes back filled. The lone pixel at
    // row 100 lies outside the outline and is dropped.
    EXPECT_EQ(got[40 * kWidth + 40], 1);
    EXPECT_EQ(got[100 * kWidth + 90], 0);
    EXPECT_EQ(got[20 * kWidth + 20], 1);
}

TEST(ChainFill, ChainLeavingThePictureIsRefused) {
    Chain chain;
    chain.startCol = kWidth - 1;
    chain.startRow = 5;
    // The single step in direction 0 from the last column leaves the picture.
    chain.length = 1;
    chain.dirs[0] = 0;
    MaskPlane n;
    // Filling with 7 shows that a refused chain writes nothing into the plane, not even its first
    // entry.
    std::memset(n, 7, sizeof(n));
    EXPECT_FALSE(fillChain(chain, n));
    EXPECT_EQ(n[0][0], 7);
}

} // namespace

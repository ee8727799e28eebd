#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bitplane.h"

using namespace photo;

namespace {

// Plays a list of symbols and records which positions asked for one.
struct ScriptSource {
    std::vector<int> script;
    size_t endAfter = 1u << 30;
    size_t next = 0;
    std::vector<std::string> calls;

    int take(const char *kind, int row, int col) {
        calls.push_back(std::string(kind) + " " + std::to_string(row) + "," + std::to_string(col));
        return next < script.size() ? script[next++] : 2;
    }
    void beginPlane(int fix, const ChannelState &) {
        calls.push_back("plane " + std::to_string(fix));
    }
    int llSymbol(int row, int col) { return take("ll", row, col); }
    int detailSymbol(int row, int col, int k) { return take(k == 1 ? "fine" : "detail", row, col); }
    int branchSymbol(int row, int col) { return take("branch", row, col); }
    int refineSymbol(int row, int col) { return take("refine", row, col); }
    bool atEnd() const { return next > endAfter; }
};

struct Fixture {
    MaskPlane r{};
    MaskPlane below{};
    ChannelState st{};
    void run(ScriptSource &src, int fix) {
        markObjectBelow(r, below);
        codeChannel(src, r, below, st, fix);
    }
};

using Calls = std::vector<std::string>;

TEST(BitPlanes, FixZeroIsOnePassWithoutRefinement) {
    auto f = std::make_unique<Fixture>();
    f->r[0][0] = f->r[0][1] = f->r[7][6] = 1;
    ScriptSource src;
    src.script = {0, 1, 2};
    f->run(src, 0);
    EXPECT_EQ(src.calls, (Calls{"plane 0", "ll 0,0", "ll 0,1", "ll 7,6"}));
    EXPECT_EQ(f->st.coef[0][0], 1);
    EXPECT_EQ(f->st.coef[0][1], -1);
    EXPECT_EQ(f->st.coef[7][6], 0);
    EXPECT_EQ(f->st.count, 2);
}

TEST(BitPlanes, RefinementFollowsTheReorderedList) {
    auto f = std::make_unique<Fixture>();
    f->r[0][0] = f->r[0][1] = f->r[0][2] = 1;
    ScriptSource src;
    // plane 2: +4, +4, zero; refine 0, 1 -> 4, 6; the 6 moves first.
    // plane 1: third becomes -2; refine 6->7, 4 stays, -2->-3.
    src.script = {0, 0, 2, 0, 1, 1, 1, 0, 1};
    f->run(src, 2);
    EXPECT_EQ(src.calls,
              (Calls{"plane 2", "ll 0,0", "ll 0,1", "ll 0,2", "refine 0,0", "refine 0,1", "plane 1",
                     "ll 0,2", "refine 0,1", "refine 0,0", "refine 0,2", "plane 0"}));
    EXPECT_EQ(f->st.coef[0][0], 4);
    EXPECT_EQ(f->st.coef[0][1], 7);
    EXPECT_EQ(f->st.coef[0][2], -3);
}

TEST(BitPlanes, ZerotreeSkipsDescendants) {
    auto f = std::make_unique<Fixture>();
    // A level-4 HL position and its four children at level 3; a level-3 HL
    // position outside the object whose child at level 2 is inside.
    f->r[0][7] = 1;
    f->r[0][14] = f->r[0][15] = f->r[1][14] = f->r[1][15] = 1;
    f->r[2][28 + 4] = 1; // level 2 HL, below level-3 position (1, 16)
    ScriptSource src;
    // plane 1: the root is a zerotree (2), so its children are skipped. The
    // level-4 position (0,8) outside the object stays live (1); below it,
    // (1,16) is a zerotree (0) and hides (2,32).
    // plane 0: root isolated zero (3), children coded, everything live.
    src.script = {2, 1, 0, 3, 1, 1, 2, 2, 2, 1, 1};
    f->run(src, 1);
    EXPECT_EQ(src.calls, (Calls{"plane 1", "detail 0,7", "branch 0,8", "branch 1,16", "plane 0",
                                "detail 0,7", "branch 0,8", "detail 0,14", "detail 1,14",
                                "detail 0,15", "detail 1,15", "branch 1,16", "detail 2,32"}));
    EXPECT_EQ(f->st.coef[0][14], -1);
    // The live branch (1,16) left its column of level 3 open at row 1.
    const OpenPositions &level3 = f->st.open[1][3 & 1];
    ASSERT_EQ(level3.end[16] - level3.begin[16], 1);
    EXPECT_EQ(level3.at[level3.begin[16]], 1);
    EXPECT_EQ(f->st.coef[2][32], -1);
}

TEST(BitPlanes, SymbolAtTheEndIsDropped) {
    auto f = std::make_unique<Fixture>();
    f->r[0][0] = f->r[0][1] = f->r[0][2] = 1;
    ScriptSource src;
    src.script = {0, 1, 0};
    src.endAfter = 1;
    f->run(src, 3);
    EXPECT_EQ(src.calls, (Calls{"plane 3", "ll 0,0", "ll 0,1"}));
    EXPECT_EQ(f->st.coef[0][0], 8);
    EXPECT_EQ(f->st.coef[0][1], 0);
    EXPECT_FALSE(significant(f->st, 0, 1));
    EXPECT_EQ(f->st.count, 1);
}

} // namespace

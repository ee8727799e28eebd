// Bit-plane passes of one colour channel, written once for both directions.
// The Source decides every symbol: the decoder's reads it from the
// arithmetic-coded stream, the encoder's derives it from the true
// coefficients and writes it. Everything else (scan order, zerotrees, the
// significance list and its reordering) is this one code, so the two sides
// cannot drift apart.
//
// Source interface:
//   void beginPlane(int fix, const ChannelState &);
//   int llSymbol(int row, int col);              // 0 +, 1 -, 2 zero
//   int detailSymbol(int row, int col, int k);   // 0 +, 1 -, 2 zerotree, 3 zero
//   int branchSymbol(int row, int col);          // outside the object: 1 live, 0 zerotree
//   int refineSymbol(int row, int col);          // next magnitude bit
//   bool atEnd() const;
#pragma once

#include <cstring>

#include "photocodec.h"

namespace photo {

// Positions of one band and level that leave their subtree open: neither a
// zerotree nor below one, with something of the object below them. Kept per
// line of the band (a row, or a column for band 1) as the other coordinate,
// in scan order, so the next level visits only the children of these.
struct OpenPositions {
    static constexpr int kMaxPositions = (kRows >> 2) * (kCols >> 2);
    static constexpr int kMaxLines = kRows >> 1;
    int count;
    uint8_t at[kMaxPositions];
    uint16_t begin[kMaxLines];
    uint16_t end[kMaxLines];
};

struct ChannelState {
    // Zero until the position becomes significant, never zero after.
    CoefPlane coef;
    // The significance list in coding order (row * kCols + col), and room to
    // reorder it.
    int count;
    uint16_t list[kPlaneSize];
    // One spare entry: reorder writes an entry before it knows to keep it.
    uint16_t scratch[kPlaneSize + 1];
    int32_t fixM;
    int32_t fixS;
    // Per band, the open positions of the level just coded and of the one
    // above it.
    OpenPositions open[4][2];
};

inline bool significant(const ChannelState &st, int row, int col) {
    return st.coef[row][col] != 0;
}

// Flags of every position, worked out once per record as they depend only on
// the shape: kInObject where r = 1; kObjectBelow on a detail position of
// level 2..4 when some position below it has r = 1.
constexpr uint8_t kObjectBelow = 1;
constexpr uint8_t kInObject = 2;

inline void markObjectBelow(const MaskPlane &r, MaskPlane &below) {
    const uint8_t *in = &r[0][0];
    uint8_t *flags = &below[0][0];
    for (int i = 0; i < kPlaneSize; ++i)
        flags[i] = static_cast<uint8_t>((in[i] == 1) * kInObject);
    for (int k = 2; k <= kLevels; ++k) {
        for (int b = 1; b <= 3; ++b) {
            const Band bd = band(k, b);
            for (int row = bd.row0; row < bd.row0 + bd.rows; ++row) {
                const uint8_t *f0 = below[2 * row];
                const uint8_t *f1 = below[2 * row + 1];
                uint8_t *out = below[row];
                // A child with either flag has object at or below it;
                // branch-free, so the row runs on vectors.
                for (int col = bd.col0; col < bd.col0 + bd.cols; ++col) {
                    const int c0 = 2 * col;
                    const int c1 = 2 * col + 1;
                    out[col] |= static_cast<uint8_t>((f0[c0] | f0[c1] | f1[c0] | f1[c1]) != 0);
                }
            }
        }
    }
}

namespace detail {

inline int32_t magnitude(int32_t v) {
    return v < 0 ? -v : v;
}

inline void makeSignificant(ChannelState &st, int row, int col, int32_t v) {
    st.coef[row][col] = v;
    st.list[st.count] = static_cast<uint16_t>(row * kCols + col);
    ++st.count;
}

// Codes band b of level k. A position is visited only while no coarser
// position of its tree is a zerotree (decision 2 inside the object, 0 on a
// branch outside it): the children of the open positions of level k + 1, or
// every position of level 4. Band 1 is scanned column by column, bands 2 and
// 3 row by row. Returns true when the stream ended inside the band. Level
// and band are fixed at compile time, so each band's loop is built with its
// scan direction, alphabet and neighbouring lists known, and a visit tests
// only what varies from position to position.
template <int k, int b, class Source>
bool codeBand(Source &src, const MaskPlane &below, ChannelState &st) {
    const Band bd = band(k, b);
    const bool byColumn = b == 1;
    OpenPositions *out = k > 1 ? &st.open[b][k & 1] : nullptr;
    const OpenPositions *in = k < kLevels ? &st.open[b][(k + 1) & 1] : nullptr;
    if (out)
        out->count = 0;
    const int line0 = byColumn ? bd.col0 : bd.row0;
    const int lines = byColumn ? bd.cols : bd.rows;
    for (int line = line0; line < line0 + lines; ++line) {
        if (out)
            out->begin[line] = static_cast<uint16_t>(out->count);
        // Returns true when the stream ended.
        auto visit = [&](int along) __attribute__((always_inline)) {
            const int row = byColumn ? along : line;
            const int col = byColumn ? line : along;
            const uint8_t flags = below[row][col];
            const bool hasBelow = k > 1 && (flags & kObjectBelow);
            if (flags & kInObject) {
                if (st.coef[row][col] == 0) {
                    const int s = src.detailSymbol(row, col, k);
                    if (src.atEnd())
                        return true;
                    if (s == 2)
                        return false;
                    if (s == 0)
                        makeSignificant(st, row, col, st.fixM);
                    else if (s == 1)
                        makeSignificant(st, row, col, -st.fixM);
                }
            } else if (!hasBelow || !src.branchSymbol(row, col)) {
                return false;
            }
            if (hasBelow)
                out->at[out->count++] = static_cast<uint8_t>(along);
            return false;
        };
        if (!in) {
            const int first = byColumn ? bd.row0 : bd.col0;
            const int size = byColumn ? bd.rows : bd.cols;
            for (int along = first; along < first + size; ++along) {
                if (visit(along))
                    return true;
            }
        } else {
            const int parent = line >> 1;
            for (int e = in->begin[parent]; e < in->end[parent]; ++e) {
                const int along = 2 * in->at[e];
                if (visit(along) || visit(along + 1))
                    return true;
            }
        }
        if (out)
            out->end[line] = static_cast<uint16_t>(out->count);
    }
    return false;
}

// Refinement of every significant position in list order, and the list
// reordered in the same pass: within each run of entries whose magnitudes
// agree above the current plane, the entries that just gained the next bit
// move to the front. Once the stream ends no further bit is taken (the one
// that ran past the end is dropped), and the reordering goes on over what
// stands.
template <class Source> void refine(Source &src, ChannelState &st, int32_t fixL) {
    const int32_t keyMask = fixL - st.fixM;
    int32_t *coef = &st.coef[0][0];
    int out = 0;     // entries placed so far
    int pending = 0; // entries of the current run without the bit, in scratch
    int32_t runKey = magnitude(coef[st.list[0]]) & keyMask;
    bool ended = false;
    for (int i = 0; i < st.count; ++i) {
        const int p = st.list[i];
        int32_t v = magnitude(coef[p]);
        const int32_t key = v & keyMask;
        if (key != runKey) {
            std::memcpy(st.list + out, st.scratch,
                        sizeof(st.list[0]) * static_cast<size_t>(pending));
            out += pending;
            pending = 0;
            runKey = key;
        }
        if (!ended) {
            const int32_t bit = src.refineSymbol(p / kCols, p % kCols) ? st.fixS : 0;
            ended = src.atEnd();
            if (!ended) {
                v |= bit;
                coef[p] = coef[p] < 0 ? -v : v;
            }
        }
        // Branch-free: the entry is written to both places and kept where
        // its bit says (the bit is as good as random). Writing at out never
        // reaches an entry not yet read: out <= i.
        const int has = (v & st.fixS) != 0;
        st.list[out] = static_cast<uint16_t>(p);
        st.scratch[pending] = static_cast<uint16_t>(p);
        out += has;
        pending += 1 - has;
    }
    std::memcpy(st.list + out, st.scratch, sizeof(st.list[0]) * static_cast<size_t>(pending));
}

} // namespace detail

template <class Source>
void codeChannel(Source &src, const MaskPlane &r, const MaskPlane &below, ChannelState &st,
                 int firstFix) {
    std::memset(st.coef, 0, sizeof(st.coef));
    st.count = 0;
    const int32_t fixL = int32_t{1} << (firstFix + 1);
    for (int fix = firstFix; fix >= 0; --fix) {
        if (src.atEnd())
            return;
        st.fixM = int32_t{1} << fix;
        src.beginPlane(fix, st);

        const Band ll = band(kLevels, 0);
        for (int row = 0; row < ll.rows; ++row) {
            for (int col = 0; col < ll.cols; ++col) {
                if (r[row][col] != 1 || significant(st, row, col))
                    continue;
                const int s = src.llSymbol(row, col);
                if (src.atEnd())
                    return;
                if (s == 0)
                    detail::makeSignificant(st, row, col, st.fixM);
                else if (s == 1)
                    detail::makeSignificant(st, row, col, -st.fixM);
            }
        }

        if (detail::codeBand<4, 1>(src, below, st) || detail::codeBand<4, 2>(src, below, st) ||
            detail::codeBand<4, 3>(src, below, st) || detail::codeBand<3, 1>(src, below, st) ||
            detail::codeBand<3, 2>(src, below, st) || detail::codeBand<3, 3>(src, below, st) ||
            detail::codeBand<2, 1>(src, below, st) || detail::codeBand<2, 2>(src, below, st) ||
            detail::codeBand<2, 3>(src, below, st) || detail::codeBand<1, 1>(src, below, st) ||
            detail::codeBand<1, 2>(src, below, st) || detail::codeBand<1, 3>(src, below, st))
            return;
        if (src.atEnd())
            return;

        if (fix > 0) {
            st.fixS = int32_t{1} << (fix - 1);
            if (st.count > 0)
                detail::refine(src, st, fixL);
        }
    }
}

} // namespace photo

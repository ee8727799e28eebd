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

constexpr uint8_t kNoDecision = 255;

struct ChannelState {
    CoefPlane coef;
    uint8_t decision[kRows][kCols];
    uint8_t significant[kRows][kCols];
    // The significance list in coding order, and room to reorder it.
    int count;
    uint8_t list[kPlaneSize][2];
    uint8_t scratch[kPlaneSize][2];
    int32_t fixM;
    int32_t fixS;
};

// For each detail position of level 2..4: whether some position below it has
// r = 1. Depends only on the shape, so it is worked out once per record.
inline void markObjectBelow(const MaskPlane &r, MaskPlane &below) {
    std::memset(below, 0, sizeof(MaskPlane));
    for (int k = 2; k <= kLevels; ++k) {
        for (int b = 1; b <= 3; ++b) {
            const Band bd = band(k, b);
            for (int row = bd.row0; row < bd.row0 + bd.rows; ++row) {
                for (int col = bd.col0; col < bd.col0 + bd.cols; ++col) {
                    uint8_t any = 0;
                    for (int dr = 0; dr < 2; ++dr) {
                        for (int dc = 0; dc < 2; ++dc) {
                            const int cr = 2 * row + dr;
                            const int cc = 2 * col + dc;
                            any |= r[cr][cc] == 1 || below[cr][cc];
                        }
                    }
                    below[row][col] = any;
                }
            }
        }
    }
}

// Detail positions where a pass can code anything (inside the object, or
// outside with object below), per level and band in scan order. Positions
// elsewhere never code a symbol, so the passes need not visit them.
struct ActiveBands {
    int begin[kLevels + 1][4];
    int end[kLevels + 1][4];
    uint16_t pos[kPlaneSize];
};

inline void listActive(const MaskPlane &r, const MaskPlane &below, ActiveBands &a) {
    int n = 0;
    for (int k = 1; k <= kLevels; ++k) {
        for (int b = 1; b <= 3; ++b) {
            const Band bd = band(k, b);
            a.begin[k][b] = n;
            auto add = [&](int row, int col) {
                if (r[row][col] == 1 || (k > 1 && below[row][col]))
                    a.pos[n++] = static_cast<uint16_t>(row * kCols + col);
            };
            if (b == 1) {
                for (int col = bd.col0; col < bd.col0 + bd.cols; ++col) {
                    for (int row = bd.row0; row < bd.row0 + bd.rows; ++row)
                        add(row, col);
                }
            } else {
                for (int row = bd.row0; row < bd.row0 + bd.rows; ++row) {
                    for (int col = bd.col0; col < bd.col0 + bd.cols; ++col)
                        add(row, col);
                }
            }
            a.end[k][b] = n;
        }
    }
}

namespace detail {

inline int32_t magnitude(int32_t v) {
    return v < 0 ? -v : v;
}

inline bool zerotreeAncestor(const ChannelState &st, int row, int col, int k) {
    for (int level = k + 1; level <= kLevels; ++level) {
        row >>= 1;
        col >>= 1;
        const uint8_t d = st.decision[row][col];
        if (d != kNoDecision)
            return d == 2 || d == 4;
    }
    return false;
}

inline void makeSignificant(ChannelState &st, int row, int col, int32_t v) {
    st.coef[row][col] = v;
    st.significant[row][col] = 1;
    st.list[st.count][0] = static_cast<uint8_t>(row);
    st.list[st.count][1] = static_cast<uint8_t>(col);
    ++st.count;
}

// Returns true when the stream ended inside the pass.
template <class Source>
bool visitDetail(Source &src, const MaskPlane &r, const MaskPlane &below, ChannelState &st, int row,
                 int col, int k) {
    if (r[row][col] == 1) {
        if (st.significant[row][col] || zerotreeAncestor(st, row, col, k))
            return false;
        const int s = src.detailSymbol(row, col, k);
        if (src.atEnd())
            return true;
        st.decision[row][col] = static_cast<uint8_t>(s);
        if (s == 0)
            makeSignificant(st, row, col, st.fixM);
        else if (s == 1)
            makeSignificant(st, row, col, -st.fixM);
    } else if (k > 1 && below[row][col] && !zerotreeAncestor(st, row, col, k)) {
        st.decision[row][col] = src.branchSymbol(row, col) ? 5 : 4;
    }
    return false;
}

// Band 1 is scanned column by column, bands 2 and 3 row by row (the order
// listActive keeps).
template <class Source>
bool significancePass(Source &src, const MaskPlane &r, const MaskPlane &below,
                      const ActiveBands &active, ChannelState &st, int k, int b) {
    for (int i = active.begin[k][b]; i < active.end[k][b]; ++i) {
        const int p = active.pos[i];
        if (visitDetail(src, r, below, st, p / kCols, p % kCols, k))
            return true;
    }
    return false;
}

// Within each run of entries whose magnitudes agree above the current plane,
// the entries that just gained the next bit move to the front.
inline void reorder(ChannelState &st, int32_t fixL) {
    const int32_t keyMask = fixL - st.fixM;
    auto key = [&](int e) { return magnitude(st.coef[st.list[e][0]][st.list[e][1]]) & keyMask; };
    auto hasBit = [&](int e) {
        return (magnitude(st.coef[st.list[e][0]][st.list[e][1]]) & st.fixS) != 0;
    };
    int out = 0;
    for (int i = 0; i < st.count;) {
        const int32_t k = key(i);
        int j = i;
        while (j < st.count && key(j) == k)
            ++j;
        for (int pass = 0; pass < 2; ++pass) {
            for (int e = i; e < j; ++e) {
                if (hasBit(e) == (pass == 0)) {
                    st.scratch[out][0] = st.list[e][0];
                    st.scratch[out][1] = st.list[e][1];
                    ++out;
                }
            }
        }
        i = j;
    }
    std::memcpy(st.list, st.scratch, sizeof(st.list[0]) * static_cast<size_t>(st.count));
}

} // namespace detail

template <class Source>
void codeChannel(Source &src, const MaskPlane &r, const MaskPlane &below, const ActiveBands &active,
                 ChannelState &st, int firstFix) {
    std::memset(st.coef, 0, sizeof(st.coef));
    std::memset(st.significant, 0, sizeof(st.significant));
    st.count = 0;
    const int32_t fixL = int32_t{1} << (firstFix + 1);
    for (int fix = firstFix; fix >= 0; --fix) {
        if (src.atEnd())
            return;
        st.fixM = int32_t{1} << fix;
        std::memset(st.decision, kNoDecision, sizeof(st.decision));
        src.beginPlane(fix, st);

        const Band ll = band(kLevels, 0);
        for (int row = 0; row < ll.rows; ++row) {
            for (int col = 0; col < ll.cols; ++col) {
                if (r[row][col] != 1 || st.significant[row][col])
                    continue;
                const int s = src.llSymbol(row, col);
                if (src.atEnd())
                    return;
                st.decision[row][col] = static_cast<uint8_t>(s);
                if (s == 0)
                    detail::makeSignificant(st, row, col, st.fixM);
                else if (s == 1)
                    detail::makeSignificant(st, row, col, -st.fixM);
                else
                    st.coef[row][col] = 0;
            }
        }

        for (int k = kLevels; k >= 1; --k) {
            for (int b = 1; b <= 3; ++b) {
                if (detail::significancePass(src, r, below, active, st, k, b))
                    return;
            }
        }
        if (src.atEnd())
            return;

        if (fix > 0) {
            st.fixS = int32_t{1} << (fix - 1);
            if (st.count > 0) {
                for (int i = 0; i < st.count; ++i) {
                    const int row = st.list[i][0];
                    const int col = st.list[i][1];
                    if (!st.significant[row][col] || r[row][col] != 1)
                        continue;
                    int32_t v = detail::magnitude(st.coef[row][col]);
                    if (src.refineSymbol(row, col))
                        v |= st.fixS;
                    if (src.atEnd())
                        break;
                    st.coef[row][col] = st.coef[row][col] < 0 ? -v : v;
                }
                detail::reorder(st, fixL);
            }
        }
    }
}

} // namespace photo

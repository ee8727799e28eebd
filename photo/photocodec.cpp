#include "photocodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace photo {

namespace {

constexpr uint8_t kRowMarker = 128;
constexpr uint8_t kColumnMarker = 129;

// Division by 2^shift rounding toward minus infinity (arithmetic shift).
int64_t floorShift(int64_t a, int shift) {
    return a >> shift;
}

// A line of a plane: a row (mode 1) or a column (mode 2).
template <class T> struct Line {
    T *first;
    int stride;
    T &operator[](int i) const { return first[i * stride]; }
};

template <class T> Line<T> rowLine(T (&plane)[kRows][kCols], int row) {
    return {&plane[row][0], 1};
}
template <class T> Line<T> columnLine(T (&plane)[kRows][kCols], int col) {
    return {&plane[0][col], kCols};
}

// Even samples to the low half, odd ones to the high half; a lone object
// sample at an odd position moves into a free low slot, leaving a marker in
// its high slot.
void decomposeLine(Line<uint8_t> line, int m, uint8_t marker) {
    uint8_t in[kRows];
    uint8_t out[kRows];
    const int half = m / 2;
    for (int i = 0; i < m; ++i)
        in[i] = line[i];
    for (int i = 0; i < half; ++i) {
        out[i] = in[2 * i];
        out[half + i] = in[2 * i + 1];
    }
    for (int c = 0; c < m;) {
        if (in[c] != 1) {
            ++c;
            continue;
        }
        const int start = c;
        while (c < m && in[c] == 1)
            ++c;
        if (c - start == 1) {
            const int s = start >> 1;
            if (out[s] == 0) {
                out[s] = 1;
                out[half + s] = marker;
            }
        }
    }
    for (int i = 0; i < m; ++i)
        line[i] = out[i];
}

// Low and high coefficient indices of the object run starting at i.
int lowStart(int i, int len) {
    return len == 1 ? i >> 1 : (i + 1) >> 1;
}
int highStart(int half, int i) {
    return half + (i >> 1);
}

// 5/3 inverse lifting of one run; x holds the interleaved coefficients of
// absolute positions s..s+len-1 on entry and the samples on return. Lows sit
// at even absolute positions.
void liftInverse(int64_t *x, int s, int len) {
    auto at = [&](int p, int q) { return (q >= s && q < s + len) ? x[q - s] : x[p - s]; };
    for (int p = s; p < s + len; ++p) {
        if (p % 2 != 0)
            continue;
        const int64_t hl = at(p + 1, p - 1);
        const int64_t hr = at(p - 1, p + 1);
        x[p - s] -= floorShift(hl + hr + 2, 2);
    }
    for (int p = s; p < s + len; ++p) {
        if (p % 2 == 0)
            continue;
        const int64_t xl = at(p + 1, p - 1);
        const int64_t xr = at(p - 1, p + 1);
        x[p - s] += floorShift(xl + xr, 1);
    }
}

void liftForward(int64_t *x, int s, int len) {
    auto at = [&](int p, int q) { return (q >= s && q < s + len) ? x[q - s] : x[p - s]; };
    for (int p = s; p < s + len; ++p) {
        if (p % 2 == 0)
            continue;
        x[p - s] -= floorShift(at(p + 1, p - 1) + at(p - 1, p + 1), 1);
    }
    for (int p = s; p < s + len; ++p) {
        if (p % 2 != 0)
            continue;
        x[p - s] += floorShift(at(p + 1, p - 1) + at(p - 1, p + 1) + 2, 2);
    }
}

// The integer whose d2i is nearest to v.
int64_t undoD2i(int64_t v, int kind) {
    const double scale = kind == 1 ? 1.4142 : 0.7071;
    const int64_t guess = std::llround(static_cast<double>(v) / scale);
    int64_t best = guess;
    for (int64_t c = guess - 1; c <= guess + 1; ++c) {
        if (std::llabs(d2i(c, kind) - v) < std::llabs(d2i(best, kind) - v))
            best = c;
    }
    return best;
}

void inverseLine(Line<int32_t> coef, Line<uint8_t> mask, int m, uint8_t marker) {
    const int half = m / 2;
    uint8_t shape[kRows];
    for (int i = 0; i < half; ++i) {
        const uint8_t h = mask[half + i];
        if (h == marker) {
            shape[2 * i] = 0;
            shape[2 * i + 1] = 1;
        } else {
            shape[2 * i] = mask[i];
            shape[2 * i + 1] = h;
        }
    }
    int32_t in[kRows];
    int32_t out[kRows] = {};
    for (int i = 0; i < m; ++i)
        in[i] = coef[i];

    for (int i = 0; i < m;) {
        if (shape[i] != 1) {
            ++i;
            continue;
        }
        int len = 0;
        while (i + len < m && shape[i + len] == 1)
            ++len;
        reconstructSegment(i, len, &in[lowStart(i, len)], &in[highStart(half, i)], &out[i]);
        i += len;
    }
    for (int i = 0; i < m; ++i) {
        coef[i] = out[i];
        mask[i] = shape[i];
    }
}

// Forward transform of one line whose (undecomposed) mask is shape; the
// caller decomposes the mask afterwards.
void forwardLine(Line<int32_t> coef, const uint8_t *shape, int m) {
    const int half = m / 2;
    int32_t in[kRows];
    int32_t out[kRows] = {};
    for (int i = 0; i < m; ++i)
        in[i] = coef[i];
    for (int i = 0; i < m;) {
        if (shape[i] != 1) {
            ++i;
            continue;
        }
        int len = 0;
        while (i + len < m && shape[i + len] == 1)
            ++len;
        int32_t *lows = &out[lowStart(i, len)];
        int32_t *highs = &out[highStart(half, i)];
        if (len == 1) {
            lows[0] = wrap32(undoD2i(in[i], 2));
        } else {
            int64_t x[kRows];
            for (int p = 0; p < len; ++p)
                x[p] = in[i + p];
            liftForward(x, i, len);
            int nl = 0;
            int nh = 0;
            for (int p = i; p < i + len; ++p) {
                const int64_t v = x[p - i];
                if (p % 2 == 0)
                    lows[nl++] = wrap32(len >= 3 ? undoD2i(v, 2) : v);
                else
                    highs[nh++] = wrap32(len >= 3 ? undoD2i(v, 1) : v);
            }
        }
        i += len;
    }
    for (int i = 0; i < m; ++i)
        coef[i] = out[i];
}

void toggle(uint8_t (&box)[kHeight][kWidth], int row, int endCol) {
    for (int j = 0; j <= endCol; ++j)
        box[row][j] ^= 255;
}

} // namespace

void reconstructSegment(int start, int len, const int32_t *lows, const int32_t *highs,
                        int32_t *out) {
    if (len == 1) {
        out[0] = d2i(lows[0], 2);
        return;
    }
    // Two samples are kept unscaled; longer runs carry scaled bands.
    int64_t x[kRows];
    int nl = 0;
    int nh = 0;
    for (int p = start; p < start + len; ++p) {
        if (p % 2 == 0)
            x[p - start] = len >= 3 ? d2i(lows[nl++], 2) : lows[nl++];
        else
            x[p - start] = len >= 3 ? d2i(highs[nh++], 1) : highs[nh++];
    }
    liftInverse(x, start, len);
    for (int p = 0; p < len; ++p)
        out[p] = wrap32(x[p]);
}

ChannelLengths channelLengths(int64_t budget) {
    const int64_t t = budget - 4;
    ChannelLengths l;
    l.y = 85 * t / 100 + 10;
    l.cb = 8 * t / 100 + 10;
    l.cr = t - l.y - l.cb + 30;
    return l;
}

bool fillChain(const Chain &chain, MaskPlane &n) {
    auto inside = [](int row, int col) {
        return row >= 0 && row < kHeight && col >= 0 && col < kWidth;
    };
    int row = chain.startRow;
    int col = chain.startCol;
    if (!inside(row, col))
        return false;
    int minRow = row, maxRow = row, minCol = col, maxCol = col;
    for (int i = 0; i < chain.length; ++i) {
        row += kStepRow[chain.dirs[i]];
        col += kStepCol[chain.dirs[i]];
        if (!inside(row, col))
            return false;
        minRow = std::min(minRow, row);
        maxRow = std::max(maxRow, row);
        minCol = std::min(minCol, col);
        maxCol = std::max(maxCol, col);
    }

    // Every crossing of a row toggles the row up to the crossing; a turn
    // back (up then down or down then up) crosses the row it leaves as well.
    uint8_t box[kHeight][kWidth] = {};
    row = chain.startRow - minRow;
    col = chain.startCol - minCol;
    int prevDy = -1;
    for (int i = 0; i < chain.length; ++i) {
        const int dy = kStepRow[chain.dirs[i]];
        const int nextRow = row + dy;
        const int nextCol = col + kStepCol[chain.dirs[i]];
        if (dy != 0) {
            if (dy != prevDy)
                toggle(box, row, col);
            toggle(box, nextRow, nextCol);
            prevDy = dy;
        }
        row = nextRow;
        col = nextCol;
    }
    row = chain.startRow - minRow;
    col = chain.startCol - minCol;
    box[row][col] = 255;
    for (int i = 0; i < chain.length; ++i) {
        row += kStepRow[chain.dirs[i]];
        col += kStepCol[chain.dirs[i]];
        box[row][col] = 255;
    }

    std::memset(n, 0, sizeof(MaskPlane));
    for (int i = 0; i <= maxRow - minRow; ++i) {
        for (int j = 0; j <= maxCol - minCol; ++j)
            n[minRow + i][minCol + j] = box[i][j] == 255 ? 1 : 0;
    }
    return true;
}

void decomposeShape(const MaskPlane &n, MaskPlane &r) {
    std::memcpy(r, n, sizeof(MaskPlane));
    for (int k = 1; k <= kLevels; ++k) {
        const int rows = kRows >> (k - 1);
        const int cols = kCols >> (k - 1);
        for (int row = 0; row < rows; ++row)
            decomposeLine(rowLine(r, row), cols, kRowMarker);
        for (int col = 0; col < cols; ++col)
            decomposeLine(columnLine(r, col), rows, kColumnMarker);
    }
}

void inverseTransform(CoefPlane &coef, const MaskPlane &r, MaskPlane &work) {
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            if (r[row][col] != 1)
                coef[row][col] = 0;
        }
    }
    std::memcpy(work, r, sizeof(MaskPlane));
    for (int k = kLevels; k >= 1; --k) {
        const int rows = kRows >> (k - 1);
        const int cols = kCols >> (k - 1);
        for (int col = 0; col < cols; ++col)
            inverseLine(columnLine(coef, col), columnLine(work, col), rows, kColumnMarker);
        for (int row = 0; row < rows; ++row)
            inverseLine(rowLine(coef, row), rowLine(work, row), cols, kRowMarker);
    }
}

void forwardTransform(CoefPlane &coef, const MaskPlane &n, MaskPlane &work) {
    std::memcpy(work, n, sizeof(MaskPlane));
    for (int k = 1; k <= kLevels; ++k) {
        const int rows = kRows >> (k - 1);
        const int cols = kCols >> (k - 1);
        uint8_t shape[kRows];
        for (int row = 0; row < rows; ++row) {
            for (int i = 0; i < cols; ++i)
                shape[i] = work[row][i];
            forwardLine(rowLine(coef, row), shape, cols);
            decomposeLine(rowLine(work, row), cols, kRowMarker);
        }
        for (int col = 0; col < cols; ++col) {
            for (int i = 0; i < rows; ++i)
                shape[i] = work[i][col];
            forwardLine(columnLine(coef, col), shape, rows);
            decomposeLine(columnLine(work, col), rows, kColumnMarker);
        }
    }
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            if (work[row][col] != 1)
                coef[row][col] = 0;
        }
    }
}

} // namespace photo

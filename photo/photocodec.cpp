#include "photocodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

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

// d2i of a 32-bit coefficient. The product stays below 2^32 in magnitude,
// so adding one half towards its sign and truncating rounds half away from
// zero; checked against d2i for every 32-bit value at both scales (the
// library is built without fused multiply-add, which would change it).
inline int32_t scaleCoef(int32_t v, double scale) {
    const double p = static_cast<double>(v) * scale;
    return wrap32(static_cast<int64_t>(p + std::copysign(0.5, p)));
}

// floor((a + b) / 2) without a wider type.
inline int32_t floorMean(int32_t a, int32_t b) {
    return (a >> 1) + (b >> 1) + (a & b & 1);
}

#if defined(__SSE2__)
inline __m128i floorMean(__m128i a, __m128i b) {
    const __m128i both = _mm_and_si128(_mm_and_si128(a, b), _mm_set1_epi32(1));
    return _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(a, 1), _mm_srai_epi32(b, 1)), both);
}
#endif

// scaleCoef(v, factor) of n values whose products stay inside 32 bits, so
// truncating each plus a half towards its sign straight to 32 bits gives the
// same as going through 64; two doubles at a time where SSE2 is there.
inline void scaleAll(const int32_t *in, int n, int32_t *out, double factor) {
    int j = 0;
#if defined(__SSE2__)
    const __m128d scale = _mm_set1_pd(factor);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d sign = _mm_set1_pd(-0.0);
    auto round = [&](__m128d p) {
        return _mm_cvttpd_epi32(_mm_add_pd(p, _mm_or_pd(_mm_and_pd(p, sign), half)));
    };
    for (; j + 4 <= n; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + j));
        const __m128d lo = _mm_mul_pd(_mm_cvtepi32_pd(v), scale);
        const __m128d hi = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0xEE)), scale);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j),
                         _mm_unpacklo_epi64(round(lo), round(hi)));
    }
#endif
    for (; j < n; ++j)
        out[j] = scaleCoef(in[j], factor);
}

// The lows of a run: 0.7071 times any 32-bit value fits.
inline void scaleLows(const int32_t *in, int n, int32_t *out) {
    scaleAll(in, n, out, 0.7071);
}

// The mask side of the inverse of one line: rebuilds the undecomposed shape
// of the line into mask and notes it in line.
void planLine(Line<uint8_t> mask, int m, uint8_t marker, InversePlan::Line &line) {
    const int half = m / 2;
    uint8_t shape[kRows];
    // The window covers the slots that hold coefficients now...
    int lo = m;
    int hi = 0;
    uint64_t bits[2] = {0, 0};
    for (int i = 0; i < half; ++i) {
        const uint8_t l = mask[i];
        const uint8_t h = mask[half + i];
        if (l == 1) {
            lo = std::min(lo, i);
            hi = std::max(hi, i + 1);
        }
        if (h == 1) {
            lo = std::min(lo, half + i);
            hi = half + i + 1;
        }
        const uint8_t even = h == marker ? 0 : l;
        const uint8_t odd = h == marker ? 1 : h;
        shape[2 * i] = even;
        shape[2 * i + 1] = odd;
        const int e = 2 * i;
        bits[e >> 6] |= uint64_t{even == 1} << (e & 63) | uint64_t{odd == 1} << ((e & 63) + 1);
    }
    for (int i = 0; i < m; ++i)
        mask[i] = shape[i];
    line.shape[0] = bits[0];
    line.shape[1] = bits[1];
    // ...the samples the runs write, and the slots they read: lows from
    // (first even) / 2, highs up to half + (last odd) / 2. A run may read a
    // slot the mask does not mark (the marker of a lone sample that has
    // neighbours again); it holds zero, and must be read.
    for (int i = 0; i < m;) {
        if (shape[i] != 1) {
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < m && shape[end] == 1)
            ++end;
        lo = std::min(lo, std::min(i, end - 1 == i ? i >> 1 : (i + 1) >> 1));
        const int lastOdd = (end - 1) & 1 ? end - 1 : end - 2;
        hi = std::max(hi, end);
        if (end - i >= 2)
            hi = std::max(hi, half + (lastOdd >> 1) + 1);
        i = end;
    }
    line.lo = static_cast<uint8_t>(lo);
    line.hi = static_cast<uint8_t>(hi);
}

// First position at or after from (below m) whose shape bit is set (one) or
// clear (!one); m when there is none.
inline int nextBit(const uint64_t (&bits)[2], int from, int m, bool one) {
    for (int w = from >> 6; w < 2 && (w << 6) < m; ++w) {
        uint64_t x = one ? bits[w] : ~bits[w];
        if (w == (from >> 6))
            x &= ~uint64_t{0} << (from & 63);
        if (x) {
            const int i = (w << 6) + __builtin_ctzll(x);
            return i < m ? i : m;
        }
    }
    return m;
}

// The highs of a run, whose magnitudes stay below 2^30 so that 1.4142
// times them fits in 32 bits.
inline void scaleHighs(const int32_t *in, int n, int32_t *out) {
    scaleAll(in, n, out, 1.4142);
}

// floor((a + b + 2) / 4) without a wider type: the quarters and the
// remainders summed apart.
inline int32_t floorQuarter(int32_t a, int32_t b) {
    return (a >> 2) + (b >> 2) + (((a & 3) + (b & 3) + 2) >> 2);
}

#if defined(__SSE2__)
inline __m128i floorQuarter(__m128i a, __m128i b) {
    const __m128i three = _mm_set1_epi32(3);
    const __m128i rest = _mm_add_epi32(
        _mm_add_epi32(_mm_and_si128(a, three), _mm_and_si128(b, three)), _mm_set1_epi32(2));
    return _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(a, 2), _mm_srai_epi32(b, 2)),
                         _mm_srai_epi32(rest, 2));
}
#endif

// Below this magnitude no coefficient, scaled or lifted, leaves 32 bits, so
// a run can be lifted in 32-bit lanes with the result of the 64-bit rule.
constexpr uint32_t kNarrowBound = uint32_t{1} << 28;

// The 64-bit lifting of a run whose coefficients may be anywhere in 32 bits.
template <int Stride>
void rebuildWideRun(const int32_t *lows, const int32_t *highs, int firstLow, int len,
                    int32_t *out) {
    const int firstHigh = 1 - firstLow;
    // x[-1] and x[len] mirror x[1] and x[len - 2]: a neighbour outside the
    // run is replaced by the one on the other side.
    int64_t buffer[kRows + 2];
    int64_t *x = buffer + 1;
    if (len >= 3) {
        for (int q = firstLow, j = 0; q < len; q += 2, ++j)
            x[q] = scaleCoef(lows[j], 0.7071);
        for (int q = firstHigh, j = 0; q < len; q += 2, ++j)
            x[q] = scaleCoef(highs[j], 1.4142);
    } else {
        x[firstLow] = lows[0];
        x[firstHigh] = highs[0];
    }
    // Lows (even positions) first, then highs.
    x[-1] = x[1];
    x[len] = x[len - 2];
    for (int q = firstLow; q < len; q += 2)
        x[q] -= (x[q - 1] + x[q + 1] + 2) >> 2;
    x[-1] = x[1];
    x[len] = x[len - 2];
    for (int q = firstHigh; q < len; q += 2)
        x[q] += (x[q - 1] + x[q + 1]) >> 1;
    for (int q = 0; q < len; ++q)
        out[q * Stride] = wrap32(x[q]);
}

// reconstructSegment for run [s, s + len) of a line whose coefficients are
// in (low half first), writing sample p to dst[p * stride].
//
// Written as two lists, the lows L and the highs H of the run, the lifting
// is: each low less the floor quarter of the highs beside it plus two, then
// each high plus the floor mean of the new lows beside it, a missing
// neighbour at either end being the one on the other side. Padding each
// list with a copy of its end values makes every step one loop without
// tests.
template <int Stride>
inline void rebuildRun(const int32_t *in, int half, int s, int len, int32_t *dst) {
    if (len == 1) {
        dst[s * Stride] = scaleCoef(in[s >> 1], 0.7071);
        return;
    }
    const int firstLow = s & 1; // index in the run of the first even position
    const int32_t *lows = in + ((s + 1) >> 1);
    const int32_t *highs = in + half + (s >> 1);
    int32_t *out = dst + s * Stride;
    const int lowCount = (len - firstLow + 1) >> 1;
    const int highCount = len - lowCount;
    // Where a band was coded coarsely every high of a run is zero: the lows
    // then stay as they are and each high is the floor mean of its lows.
    int32_t anyHigh = 0;
    uint32_t magnitudes = 0;
    for (int j = 0; j < highCount; ++j) {
        anyHigh |= highs[j];
        magnitudes |= static_cast<uint32_t>(highs[j] ^ (highs[j] >> 31));
    }
    if (anyHigh) {
        for (int j = 0; j < lowCount; ++j)
            magnitudes |= static_cast<uint32_t>(lows[j] ^ (lows[j] >> 31));
        if (magnitudes >= kNarrowBound) {
            rebuildWideRun<Stride>(lows, highs, firstLow, len, out);
            return;
        }
    }
    int32_t lowBuffer[kRows / 2 + 3];
    int32_t highBuffer[kRows / 2 + 3];
    int32_t *low = lowBuffer + 1;
    int32_t *high = highBuffer + 1;
    // Both lists have at least one entry, always written below; set first so
    // that no compiler has to prove it.
    low[0] = 0;
    high[0] = 0;
    if (len >= 3) {
        scaleLows(lows, lowCount, low);
    } else {
        low[0] = lows[0];
    }
    // Neighbours of a low: highs j - 1 and j from an even start, j and j + 1
    // from an odd one; of a high: lows j and j + 1, or j - 1 and j.
    const int32_t *highLeft = high - (1 - firstLow);
    const int32_t *lowLeft = low - firstLow;
    if (anyHigh) {
        if (len >= 3) {
            scaleHighs(highs, highCount, high);
        } else {
            high[0] = highs[0];
        }
        high[-1] = high[0];
        high[highCount] = high[highCount - 1];
        int j = 0;
#if defined(__SSE2__)
        for (; j + 4 <= lowCount; j += 4) {
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(low + j));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(highLeft + j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(highLeft + j + 1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(low + j),
                             _mm_sub_epi32(l, floorQuarter(a, b)));
        }
#endif
        for (; j < lowCount; ++j)
            low[j] -= floorQuarter(highLeft[j], highLeft[j + 1]);
    }
    low[-1] = low[0];
    low[lowCount] = low[lowCount - 1];
    int j = 0;
#if defined(__SSE2__)
    for (; j + 4 <= highCount; j += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lowLeft + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lowLeft + j + 1));
        __m128i h = floorMean(a, b);
        if (anyHigh)
            h = _mm_add_epi32(h, _mm_loadu_si128(reinterpret_cast<const __m128i *>(high + j)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(high + j), h);
    }
#endif
    for (; j < highCount; ++j)
        high[j] = (anyHigh ? high[j] : 0) + floorMean(lowLeft[j], lowLeft[j + 1]);

    // Sample 2j of the run is the even list's j, sample 2j + 1 the odd
    // list's.
    const int32_t *even = firstLow ? high : low;
    const int32_t *odd = firstLow ? low : high;
    const int pairs = len >> 1;
    j = 0;
#if defined(__SSE2__)
    if (Stride == 1) {
        for (; j + 4 <= pairs; j += 4) {
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(even + j));
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i *>(odd + j));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * j), _mm_unpacklo_epi32(e, o));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * j + 4),
                             _mm_unpackhi_epi32(e, o));
        }
    }
#endif
    for (; j < pairs; ++j) {
        out[2 * j * Stride] = even[j];
        out[(2 * j + 1) * Stride] = odd[j];
    }
    if (len & 1)
        out[(len - 1) * Stride] = even[pairs];
}

// The runs of one line from its coefficients in (low half first) into
// base, with stride Stride.
template <int Stride>
inline void rebuildLine(const int32_t *in, int m, const InversePlan::Line &line, int32_t *base) {
    const int half = m / 2;
    for (int i = nextBit(line.shape, line.lo, m, true); i < m;) {
        const int end = nextBit(line.shape, i, m, false);
        rebuildRun<Stride>(in, half, i, end - i, base);
        i = nextBit(line.shape, end, m, true);
    }
}

// One line of a pass: a row (Stride 1) or a column (Stride kCols) of m
// samples starting at base.
template <int Stride> void inverseLinePlanned(int32_t *base, int m, const InversePlan::Line &line) {
    int32_t in[kRows];
    const int lo = line.lo;
    const int count = line.hi - lo;
    if (Stride == 1) {
        std::memcpy(in + lo, base + lo, sizeof(int32_t) * static_cast<size_t>(count));
        std::memset(base + lo, 0, sizeof(int32_t) * static_cast<size_t>(count));
    } else {
        // The window widened to whole groups of four (m is a multiple of
        // eight): the slots it adds hold no coefficient and so are zero
        // already, and a gather with no remainder has one loop exit to
        // predict instead of two.
        static_assert((kRows >> (kLevels - 1)) % 8 == 0, "columns in whole groups");
        const int from = lo & ~3;
        const int to = (line.hi + 3) & ~3;
        int32_t *p = base + from * Stride;
        int32_t *q = in + from;
        for (int i = from; i < to; i += 4, p += 4 * Stride, q += 4) {
            q[0] = p[0];
            q[1] = p[Stride];
            q[2] = p[2 * Stride];
            q[3] = p[3 * Stride];
            p[0] = 0;
            p[Stride] = 0;
            p[2 * Stride] = 0;
            p[3 * Stride] = 0;
        }
    }
    rebuildLine<Stride>(in, m, line, base);
}

#if defined(__SSE2__)
// Rows r .. r + 3 of columns base[0 .. 3] (row stride kCols) into to[0 .. 3]
// (stride kRows), and the samples read cleared.
inline void takeColumns4(int32_t *base, int32_t *to) {
    const __m128i zero = _mm_setzero_si128();
    __m128i row[4];
    for (int i = 0; i < 4; ++i) {
        row[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + i * kCols));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(base + i * kCols), zero);
    }
    const __m128i a = _mm_unpacklo_epi32(row[0], row[1]);
    const __m128i b = _mm_unpacklo_epi32(row[2], row[3]);
    const __m128i c = _mm_unpackhi_epi32(row[0], row[1]);
    const __m128i d = _mm_unpackhi_epi32(row[2], row[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + kRows), _mm_unpackhi_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 2 * kRows), _mm_unpacklo_epi64(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 3 * kRows), _mm_unpackhi_epi64(c, d));
}

// Four neighbouring columns of a pass (lines[0 .. 3], indices c .. c + 3) of
// m samples: read four rows at a time across the four columns, over the
// union of their windows, instead of one sample per row and column. The
// rows the union adds hold no coefficient in these columns and are zero.
void inverseColumns4(CoefPlane &coef, int m, const InversePlan::Line *lines) {
    int lo = m;
    int hi = 0;
    for (int q = 0; q < 4; ++q) {
        lo = std::min<int>(lo, lines[q].lo);
        hi = std::max<int>(hi, lines[q].hi);
    }
    const int from = lo & ~3;
    const int to = (hi + 3) & ~3;
    const int col = lines[0].index;
    int32_t in[4][kRows];
    for (int r = from; r < to; r += 4)
        takeColumns4(&coef[r][col], &in[0][r]);
    for (int q = 0; q < 4; ++q)
        rebuildLine<kCols>(in[q], m, lines[q], &coef[0][col + q]);
}
#endif

void toggle(uint8_t (&box)[kHeight][kWidth], int row, int endCol) {
    for (int j = 0; j <= endCol; ++j)
        box[row][j] ^= 255;
}

} // namespace

void reconstructSegment(int start, int len, const int32_t *lows, const int32_t *highs,
                        int32_t *out) {
    // Lay the coefficients out as a line holds them and rebuild that run.
    constexpr int half = kRows;
    int32_t in[2 * kRows] = {};
    int32_t line[kRows];
    int nl = 0;
    int nh = 0;
    for (int p = start; p < start + len; ++p) {
        if (len == 1 || p % 2 == 0)
            in[p >> 1] = lows[nl++];
        else
            in[half + (p >> 1)] = highs[nh++];
    }
    rebuildRun<1>(in, half, start, len, line);
    for (int p = 0; p < len; ++p)
        out[p] = line[start + p];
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

namespace {

// Every column of the top-left rows x cols block of plane (rows a multiple
// of 8): eight rows of eight columns at a time, row i of the block shifted
// to bit i of each byte, so byte j holds eight samples of column j.
void columnBits(const uint8_t (*plane)[kCols], int rows, int cols, LineBits *out) {
    for (int col = 0; col < cols; ++col)
        out[col] = LineBits{{0, 0}};
#if defined(__SSE2__)
    // Sixteen columns at a time (the reads stay inside a row of kCols):
    // byte j of the sum holds the eight samples of column c0 + j.
    const __m128i one = _mm_set1_epi8(1);
    for (int r0 = 0; r0 < rows; r0 += 8) {
        for (int c0 = 0; c0 < cols; c0 += 16) {
            __m128i y = _mm_setzero_si128();
            for (int i = 0; i < 8; ++i) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(&plane[r0 + i][c0]));
                y = _mm_or_si128(y, _mm_and_si128(_mm_cmpeq_epi8(v, one),
                                                  _mm_set1_epi8(static_cast<char>(1 << i))));
            }
            uint8_t bytes[16];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), y);
            for (int j = 0; j < 16 && c0 + j < cols; ++j)
                out[c0 + j].w[r0 >> 6] |= uint64_t{bytes[j]} << (r0 & 63);
        }
    }
#else
    for (int r0 = 0; r0 < rows; r0 += 8) {
        for (int c0 = 0; c0 < cols; c0 += 8) {
            uint64_t y = 0;
            for (int i = 0; i < 8; ++i)
                y |= onesAt(&plane[r0 + i][c0]) << i;
            for (int j = 0; j < 8 && c0 + j < cols; ++j)
                out[c0 + j].w[r0 >> 6] |= ((y >> (8 * j)) & 0xFF) << (r0 & 63);
        }
    }
#endif
}

// The plan of one line from its shape before its decomposition (the
// samples the inverse rebuilds) and after it (the slots holding
// coefficients): the same window planLine works out going backwards.
void planFromBits(const LineBits &before, const LineBits &after, int m, int index,
                  InversePlan::Line &line) {
    const int half = m / 2;
    int lo = m;
    int hi = 0;
    for (int w = 0; w < 2; ++w) {
        if (after.w[w]) {
            lo = std::min(lo, (w << 6) + __builtin_ctzll(after.w[w]));
            hi = std::max(hi, (w << 6) + 64 - __builtin_clzll(after.w[w]));
        }
    }
    for (int i = nextBit(before.w, 0, m, true); i < m;) {
        const int end = nextBit(before.w, i, m, false);
        lo = std::min(lo, std::min(i, end - 1 == i ? i >> 1 : (i + 1) >> 1));
        hi = std::max(hi, end);
        if (end - i >= 2) {
            const int lastOdd = (end - 1) & 1 ? end - 1 : end - 2;
            hi = std::max(hi, half + (lastOdd >> 1) + 1);
        }
        i = nextBit(before.w, end, m, true);
    }
    line.index = static_cast<uint8_t>(index);
    line.lo = static_cast<uint8_t>(lo);
    line.hi = static_cast<uint8_t>(hi);
    line.shape[0] = before.w[0];
    line.shape[1] = before.w[1];
}

// A lone object sample at odd position 2s + 1 moves to low slot s when that
// slot is free (its even neighbour is 0, not a marker).
constexpr uint8_t kZeroRow[kCols] = {};

inline uint8_t movesDown(uint8_t even, uint8_t odd, uint8_t nextEven) {
    return static_cast<uint8_t>((odd == 1) & (even == 0) & (nextEven != 1));
}
} // namespace

void decomposeShape(const MaskPlane &n, MaskPlane &r, InversePlan &plan) {
    std::memcpy(r, n, sizeof(MaskPlane));
    // Lines of every pass in the order the forward transform takes them.
    InversePlan::Line rowPlan[kLevels][kRows];
    InversePlan::Line colPlan[kLevels][kCols];
    for (int k = 1; k <= kLevels; ++k) {
        const int rows = kRows >> (k - 1);
        const int cols = kCols >> (k - 1);
        const int halfCols = cols / 2;
        const int halfRows = rows / 2;
        for (int row = 0; row < rows; ++row) {
            // Zero past the line: the even neighbour past the end, and what
            // the last vector step reads beyond it.
            uint8_t in[kCols + 16] = {};
            uint8_t *out = r[row];
            std::memcpy(in, out, static_cast<size_t>(cols));
            const LineBits before = rowBits(out, cols);
            int s = 0;
#if defined(__SSE2__)
            // Eight pairs at a time: the evens and the odds of sixteen
            // samples apart, and the evens of the same shifted by a pair.
            const __m128i lowByte = _mm_set1_epi16(0xFF);
            const __m128i zero = _mm_setzero_si128();
            const __m128i one = _mm_set1_epi8(1);
            const __m128i marker = _mm_set1_epi8(static_cast<char>(kRowMarker ^ 1));
            for (; s + 8 <= halfCols; s += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * s));
                const __m128i w =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * s + 2));
                const __m128i even = _mm_packus_epi16(_mm_and_si128(v, lowByte), zero);
                const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(v, 8), zero);
                const __m128i nextEven = _mm_packus_epi16(_mm_and_si128(w, lowByte), zero);
                const __m128i move = _mm_andnot_si128(
                    _mm_cmpeq_epi8(nextEven, one),
                    _mm_and_si128(_mm_cmpeq_epi8(odd, one), _mm_cmpeq_epi8(even, zero)));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out + s),
                                 _mm_or_si128(even, _mm_and_si128(move, one)));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out + halfCols + s),
                                 _mm_xor_si128(odd, _mm_and_si128(move, marker)));
            }
#endif
            for (; s < halfCols; ++s) {
                const uint8_t even = in[2 * s];
                const uint8_t odd = in[2 * s + 1];
                const uint8_t move = movesDown(even, odd, in[2 * s + 2]);
                // A moving sample leaves 0 below it and 1 above it.
                out[s] = even | move;
                out[halfCols + s] = odd ^ static_cast<uint8_t>(move * (kRowMarker ^ 1));
            }
            const LineBits after = rowBits(out, cols);
            planFromBits(before, after, cols, row, rowPlan[k - 1][row]);
        }
        // Columns: row 2s goes to row s, row 2s + 1 to row half + s, for all
        // columns at once.
        uint8_t in[kRows][kCols];
        // Whole sixteen-byte groups, for columnBits.
        const size_t width = static_cast<size_t>((cols + 15) & ~15);
        for (int row = 0; row < rows; ++row)
            std::memcpy(in[row], r[row], width);
        LineBits before[kCols];
        LineBits after[kCols];
        columnBits(in, rows, cols, before);
        for (int s = 0; s < halfRows; ++s) {
            const uint8_t *even = in[2 * s];
            const uint8_t *odd = in[2 * s + 1];
            const uint8_t *nextEven = 2 * s + 2 < rows ? in[2 * s + 2] : kZeroRow;
            uint8_t *low = r[s];
            uint8_t *high = r[halfRows + s];
            for (int col = 0; col < cols; ++col) {
                const uint8_t move = movesDown(even[col], odd[col], nextEven[col]);
                low[col] = even[col] | move;
                high[col] = odd[col] ^ static_cast<uint8_t>(move * (kColumnMarker ^ 1));
            }
        }
        columnBits(r, rows, cols, after);
        for (int col = 0; col < cols; ++col)
            planFromBits(before[col], after[col], rows, col, colPlan[k - 1][col]);
    }
    int count = 0;
    int pass = 0;
    for (int k = kLevels; k >= 1; --k) {
        const int rows = kRows >> (k - 1);
        const int cols = kCols >> (k - 1);
        for (int col = 0; col < cols; ++col) {
            if (colPlan[k - 1][col].lo < colPlan[k - 1][col].hi)
                plan.lines[count++] = colPlan[k - 1][col];
        }
        plan.passEnd[pass++] = count;
        for (int row = 0; row < rows; ++row) {
            if (rowPlan[k - 1][row].lo < rowPlan[k - 1][row].hi)
                plan.lines[count++] = rowPlan[k - 1][row];
        }
        plan.passEnd[pass++] = count;
    }
}

void inverseTransform(CoefPlane &coef, const MaskPlane &r) {
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            if (r[row][col] != 1)
                coef[row][col] = 0;
        }
    }
    auto plan = std::make_unique<InversePlan>();
    planInverse(r, *plan);
    inverseTransform(coef, *plan);
}

void planInverse(const MaskPlane &r, InversePlan &plan) {
    MaskPlane work;
    std::memcpy(work, r, sizeof(MaskPlane));
    int n = 0;
    int pass = 0;
    for (int k = kLevels; k >= 1; --k) {
        const int rows = kRows >> (k - 1);
        const int cols = kCols >> (k - 1);
        for (int col = 0; col < cols; ++col) {
            InversePlan::Line &line = plan.lines[n];
            line.index = static_cast<uint8_t>(col);
            planLine(columnLine(work, col), rows, kColumnMarker, line);
            n += line.lo < line.hi;
        }
        plan.passEnd[pass++] = n;
        for (int row = 0; row < rows; ++row) {
            InversePlan::Line &line = plan.lines[n];
            line.index = static_cast<uint8_t>(row);
            planLine(rowLine(work, row), cols, kRowMarker, line);
            n += line.lo < line.hi;
        }
        plan.passEnd[pass++] = n;
    }
}

void inverseTransform(CoefPlane &coef, const InversePlan &plan) {
    int begin = 0;
    for (int pass = 0; pass < InversePlan::kPasses; ++pass) {
        const int k = kLevels - pass / 2;
        const bool columns = pass % 2 == 0;
        const int m = columns ? kRows >> (k - 1) : kCols >> (k - 1);
        const int end = plan.passEnd[pass];
        for (int i = begin; i < end;) {
            const InversePlan::Line &line = plan.lines[i];
            if (!columns) {
                inverseLinePlanned<1>(&coef[line.index][0], m, line);
                ++i;
                continue;
            }
#if defined(__SSE2__)
            // Lines are in column order, one per column at most.
            if (i + 3 < end && plan.lines[i + 3].index == line.index + 3) {
                inverseColumns4(coef, m, &plan.lines[i]);
                i += 4;
                continue;
            }
#endif
            inverseLinePlanned<kCols>(&coef[0][line.index], m, line);
            ++i;
        }
        begin = plan.passEnd[pass];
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

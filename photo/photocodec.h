// Pieces of the photo record shared by the decoder and the encoder: the
// record layout, the chain code and its fill, the shape decomposition and
// the shape-adaptive 5/3 wavelet transform in both directions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "photo.h"

namespace photo {

// Working planes: the picture padded to 128 rows x 112 columns.
constexpr int kRows = 128;
constexpr int kCols = 112;
constexpr int kLevels = 4;
constexpr int kPlaneSize = kRows * kCols;

// Record frame (offsets in bytes):
//   0  magic (7)            "WLf" 00 7E 00 32
//   7  not interpreted (3)
//  10  -- every byte from here on is XORed with kScrambleKey --
//  10  not interpreted (1)
//  11  L, int32 little-endian: shape segment length
//  15  shape segment: 'o', arithmetic-coded shape
//  15+L T, int32 little-endian: channel budget
//  19+L Y, Cb, Cr segments: fix, 'o', arithmetic-coded bit-planes
constexpr uint8_t kMagic[7] = {0x57, 0x4C, 0x66, 0x00, 0x7E, 0x00, 0x32};
constexpr int kScrambleFrom = 10;
constexpr uint8_t kScrambleKey = 0x3C;
constexpr int kShapeLengthOffset = 11;
constexpr int kShapeOffset = 15;
constexpr uint8_t kSegmentMarker = 'o';
constexpr int kMaxChain = 508;
constexpr int kMaxFix = 29;

// Chain directions: 0 right, 2 down, 4 left, 6 up.
constexpr int kStepCol[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kStepRow[8] = {0, 1, 1, 1, 0, -1, -1, -1};
// Chain symbol s turns the direction by kTurn[s] - 4 steps.
constexpr int kTurn[8] = {4, 3, 5, 2, 6, 1, 7, 0};

// Colour channel segment lengths of channel budget t >= 4.
struct ChannelLengths {
    int64_t y, cb, cr;
};
ChannelLengths channelLengths(int64_t budget);

using MaskPlane = uint8_t[kRows][kCols];
using CoefPlane = int32_t[kRows][kCols];

struct Chain {
    int startCol = 0;
    int startRow = 0;
    int length = 0;
    uint8_t dirs[kMaxChain] = {};
};

// Object mask of a chain by parity fill; false (mask untouched) when the
// chain leaves the picture.
bool fillChain(const Chain &chain, MaskPlane &n);

// A line's samples as bits: bit i set when sample i is 1.
struct LineBits {
    uint64_t w[2];
};

constexpr uint64_t kByteLowBits = 0x0101010101010101;

// Bit 8j set where byte j of the eight at p is 1. Mask and shape planes hold
// only 0, 1 and the markers 128 and 129, so a 1 is bit 0 without bit 7.
inline uint64_t onesAt(const uint8_t *p) {
    uint64_t x;
    std::memcpy(&x, p, sizeof(x));
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    x = __builtin_bswap64(x);
#endif
    return x & ~(x >> 7) & kByteLowBits;
}

// The m samples at p (m <= kCols; the reads, eight or sixteen bytes at a
// time, stay inside a row of a plane).
inline LineBits rowBits(const uint8_t *p, int m) {
    LineBits b{{0, 0}};
#if defined(__SSE2__)
    static_assert(kCols % 16 == 0, "rows in whole vectors");
    const __m128i one = _mm_set1_epi8(1);
    for (int c = 0; 16 * c < m; ++c) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * c));
        const uint64_t bits = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, one)));
        b.w[c >> 2] |= bits << (16 * (c & 3));
    }
#else
    for (int c = 0; 8 * c < m; ++c) {
        // Gathers bit 8j of each byte into bit 56 + j.
        const uint64_t packed = (onesAt(p + 8 * c) * 0x0102040810204080) >> 56;
        b.w[c >> 3] |= packed << (8 * (c & 7));
    }
#endif
    if (m < 64) {
        b.w[0] &= (uint64_t{1} << m) - 1;
    } else if (m < 128) {
        b.w[1] &= (uint64_t{1} << (m - 64)) - 1;
    }
    return b;
}

// The 4-level shape decomposition of mask n into r (values 0, 1 and the
// markers 128/129 of lone samples moved into the low half).
void decomposeShape(const MaskPlane &n, MaskPlane &r);

// Values are worked out in 64 bits and kept to 32 like the planes.
inline int32_t wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// d2i: band scaling, kind 1 by 1.4142, others by 0.7071, rounded half away
// from zero, kept to 32 bits.
inline int32_t d2i(int64_t v, int kind) {
    const double p = static_cast<double>(v) * (kind == 1 ? 1.4142 : 0.7071);
    // Half away from zero, as llround, without the library call: p - trunc(p)
    // is exact.
    const double t = std::trunc(p);
    int64_t r = static_cast<int64_t>(t);
    if (p - t >= 0.5)
        ++r;
    else if (t - p >= 0.5)
        --r;
    return wrap32(r);
}

// Reconstructs the object run of len samples starting at absolute line
// position start from its low and high coefficients (in order) into out.
void reconstructSegment(int start, int len, const int32_t *lows, const int32_t *highs,
                        int32_t *out);

// Inverse shape-adaptive transform in place.
void inverseTransform(CoefPlane &coef, const MaskPlane &r);

// Which samples every line of the inverse transform rebuilds depends only on
// the shape, so a record works it out once and runs it for its three
// channels. One pass is the columns or the rows of one level.
struct InversePlan {
    struct Line {
        uint8_t index;     // the column or row
        uint8_t lo, hi;    // the samples the line reads or writes lie in [lo, hi)
        uint64_t shape[2]; // bit i: sample i of the rebuilt line is in the object
    };
    static constexpr int kPasses = 2 * kLevels;
    static constexpr int kMaxLines = 2 * (kRows + kCols);
    int passEnd[kPasses];
    Line lines[kMaxLines];
};

// r: the decomposed shape (decomposeShape).
void planInverse(const MaskPlane &r, InversePlan &plan);

// decomposeShape and planInverse of its result in one go: the samples an
// inverse line rebuilds are the line as it was before its decomposition.
void decomposeShape(const MaskPlane &n, MaskPlane &r, InversePlan &plan);

// Inverse transform of coefficients that are zero wherever r is not 1.
void inverseTransform(CoefPlane &coef, const InversePlan &plan);

// Forward transform of the object pixels of a plane in place (the encoder's
// counterpart of inverseTransform); work is scratch.
void forwardTransform(CoefPlane &coef, const MaskPlane &n, MaskPlane &work);

// Band b (1 HL, 2 LH, 3 HH) of level k: origin and size.
struct Band {
    int row0, col0, rows, cols;
};
inline Band band(int k, int b) {
    const int rows = kRows >> k;
    const int cols = kCols >> k;
    return {b >= 2 ? rows : 0, (b & 1) ? cols : 0, rows, cols};
}

} // namespace photo

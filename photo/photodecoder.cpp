#include "photodecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bitplane.h"
#include "photocodec.h"
#include "qmcoder.h"

using namespace photo;

namespace {

constexpr int kChannels = 3;

// Everything one decode works on; allocated per call so that decodes share
// nothing.
struct DecodeContext {
    Segment segment;
    Chain chain;
    Rgb background;
    MaskPlane n;
    MaskPlane r;
    MaskPlane below;
    InversePlan plan;
    ChannelState channel;
    uint8_t bytes[kChannels][kHeight][kCols];
};

// The symbol trees of the channel alphabets spelt out (see qmcoder.cpp), so
// that each symbol is one or two inlined decisions.
struct StreamSource {
    QmDecoder qm;
    ContextSet ll, detail, finest, branch, refine;

    int binary(ContextSet &cs) { return qm.decide(cs, 0); }
    int ternary(ContextSet &cs) { return qm.decide(cs, 0) ? 2 : qm.decide(cs, 1); }
    int quaternary(ContextSet &cs) {
        return qm.decide(cs, 0) ? 2 + qm.decide(cs, 2) : qm.decide(cs, 1);
    }

    void beginPlane(int, const ChannelState &) {}
    int llSymbol(int, int) { return ternary(ll); }
    int detailSymbol(int, int, int k) { return k == 1 ? ternary(finest) : quaternary(detail); }
    int branchSymbol(int, int) { return binary(branch); }
    int refineSymbol(int, int) { return binary(refine); }
    bool atEnd() const { return qm.atEnd(); }
};

uint8_t recordByte(const unsigned char *src, int64_t i) {
    return i >= kScrambleFrom ? static_cast<uint8_t>(src[i] ^ kScrambleKey) : src[i];
}

int32_t recordInt32(const unsigned char *src, int64_t i) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b)
        v = (v << 8) | recordByte(src, i + b);
    return static_cast<int32_t>(v);
}

void loadSegment(Segment &seg, const unsigned char *src, int64_t offset, int length) {
    seg.length = length;
    for (int i = 0; i < length; ++i)
        seg.bytes[i] = recordByte(src, offset + i);
}

int decodeShape(DecodeContext &ctx) {
    ContextSet s1;
    ContextSet s2;
    s1.reset(2);
    s2.reset(8);
    QmDecoder qm;
    qm.start(&ctx.segment, 1);
    if (qm.symbol(s1) != 0)
        return PhotoBadShapeStart;
    ctx.background.r = static_cast<uint8_t>(qm.integer(s1, 8));
    ctx.background.g = static_cast<uint8_t>(qm.integer(s1, 8));
    ctx.background.b = static_cast<uint8_t>(qm.integer(s1, 8));
    if (qm.integer(s1, 8) != 1)
        return PhotoBadShapeVersion;
    const int length = qm.integer(s1, 16);
    ctx.chain.startCol = qm.integer(s1, 12);
    ctx.chain.startRow = qm.integer(s1, 12);
    if (length > kMaxChain)
        return PhotoChainTooLong;
    ctx.chain.length = length;
    int d = qm.symbol(s2);
    if (length > 0)
        ctx.chain.dirs[0] = static_cast<uint8_t>(d);
    for (int i = 1; i < length; ++i) {
        d += kTurn[qm.symbol(s2)] - 4;
        if (d < 0)
            d += 8;
        if (d > 7)
            d -= 8;
        ctx.chain.dirs[i] = static_cast<uint8_t>(d);
    }
    if (qm.symbol(s1) != 0)
        return PhotoBadShapeEnd;
    return PhotoOk;
}

void decodeChannel(DecodeContext &ctx, int firstFix) {
    StreamSource src;
    src.ll.reset(3);
    src.detail.reset(4);
    src.finest.reset(3);
    src.branch.reset(2);
    src.refine.reset(2);
    src.qm.start(&ctx.segment, 2);
    codeChannel(src, ctx.r, ctx.below, ctx.channel, firstFix);
}

uint8_t clampByte(int64_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void channelBytes(DecodeContext &ctx, int c) {
    inverseTransform(ctx.channel.coef, ctx.plan);
    // Only object pixels are read later, so every byte of the picture's rows
    // is clamped, padding included.
    const int32_t *coef = &ctx.channel.coef[0][0];
    uint8_t *out = &ctx.bytes[c][0][0];
    constexpr int kCount = kHeight * kCols;
    int i = 0;
#if defined(__SSE2__)
    // Saturating to 16 bits and then to unsigned 8 bits is the clamp to
    // 0..255, sixteen values at a time.
    static_assert(kCount % 16 == 0, "whole vectors");
    for (; i < kCount; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + i + 4));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + i + 8));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + i + 12));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(d, e));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), bytes);
    }
#endif
    for (; i < kCount; ++i) {
        int32_t v = coef[i];
        v = v < 0 ? 0 : v;
        v = v > 255 ? 255 : v;
        out[i] = static_cast<uint8_t>(v);
    }
}

// floor(scale * (v - 128)) for every byte v. scale * d is never within 0.002
// of a nonzero integer for these scales (1.402 = 701/500, 1.772 = 443/250)
// and |d| <= 128, so adding an integer y to it in doubles and truncating
// gives y plus this floor whenever the sum is not negative (and both clamp
// to 0 when it is).
struct ChromaTable {
    int16_t v[256];
};
constexpr ChromaTable chromaTable(double scale) {
    ChromaTable t{};
    for (int i = 0; i < 256; ++i) {
        const double a = scale * (i - 128.0);
        int64_t f = static_cast<int64_t>(a);
        if (a < static_cast<double>(f))
            --f;
        t.v[i] = static_cast<int16_t>(f);
    }
    return t;
}
constexpr ChromaTable kRedFromCr = chromaTable(1.402);
constexpr ChromaTable kBlueFromCb = chromaTable(1.772);

// Row row of the picture in the BMP file image (rows bottom-up, B G R).
unsigned char *bmpRow(unsigned char *dst, int row) {
    return dst + kBmpHeaderSize + (kHeight - 1 - row) * kBmpRowSize;
}

// First column at or after col whose mask bit is one (or zero, !one);
// kWidth when there is none.
int nextColumn(const LineBits &b, int col, bool one) {
    while (col < kWidth) {
        const int w = col >> 6;
        uint64_t x = (one ? b.w[w] : ~b.w[w]) & (~uint64_t{0} << (col & 63));
        if (x)
            return std::min(kWidth, (w << 6) + __builtin_ctzll(x));
        col = (w + 1) << 6;
    }
    return kWidth;
}

#if defined(__SSE2__)
// Four pixels by the same double-precision formulas, two at a time: each
// channel truncated toward zero, then clamped to 0..255 by saturating packs,
// and each pixel stored as a four-byte word B, G, R and one spare byte.
void colourFour(const uint8_t *ys, const uint8_t *cbs, const uint8_t *crs, unsigned char *px) {
    const __m128i zero = _mm_setzero_si128();
    auto lanes = [&](const uint8_t *p) {
        int32_t v;
        std::memcpy(&v, p, sizeof(v));
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
    };
    const __m128i centre = _mm_set1_epi32(128);
    const __m128i y = lanes(ys);
    const __m128i cb = _mm_sub_epi32(lanes(cbs), centre);
    const __m128i cr = _mm_sub_epi32(lanes(crs), centre);
    auto high = [](__m128i v) { return _mm_shuffle_epi32(v, 0xEE); };
    const __m128d y0 = _mm_cvtepi32_pd(y), y1 = _mm_cvtepi32_pd(high(y));
    const __m128d cb0 = _mm_cvtepi32_pd(cb), cb1 = _mm_cvtepi32_pd(high(cb));
    const __m128d cr0 = _mm_cvtepi32_pd(cr), cr1 = _mm_cvtepi32_pd(high(cr));
    auto join = [](__m128d a, __m128d b) {
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
    };
    const __m128d kr = _mm_set1_pd(1.402);
    const __m128d kgb = _mm_set1_pd(0.34414);
    const __m128d kgr = _mm_set1_pd(0.71414);
    const __m128d kb = _mm_set1_pd(1.772);
    const __m128i r =
        join(_mm_add_pd(_mm_mul_pd(kr, cr0), y0), _mm_add_pd(_mm_mul_pd(kr, cr1), y1));
    const __m128i g = join(_mm_sub_pd(_mm_sub_pd(y0, _mm_mul_pd(kgb, cb0)), _mm_mul_pd(kgr, cr0)),
                           _mm_sub_pd(_mm_sub_pd(y1, _mm_mul_pd(kgb, cb1)), _mm_mul_pd(kgr, cr1)));
    const __m128i b =
        join(_mm_add_pd(_mm_mul_pd(kb, cb0), y0), _mm_add_pd(_mm_mul_pd(kb, cb1), y1));
    // B0..B3 G0..G3 R0..R3, each clamped.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(b, g), _mm_packs_epi32(r, zero));
    const __m128i bg = _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 4));
    const __m128i r0 = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 8), zero);
    const __m128i words = _mm_unpacklo_epi16(bg, r0);
    uint32_t w[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), words);
    for (int i = 0; i < 4; ++i)
        std::memcpy(px + 3 * i, &w[i], sizeof(w[i]));
}
#endif

void colour(const DecodeContext &ctx, unsigned char *dst) {
    for (int row = 0; row < kHeight; ++row) {
        unsigned char *rowStart = bmpRow(dst, row);
        const LineBits object = rowBits(ctx.n[row], kWidth);
        // Alternating runs of background and object pixels.
        for (int col = 0; col < kWidth;) {
            const int begin = nextColumn(object, col, true);
            for (unsigned char *px = rowStart + 3 * col; col < begin; ++col, px += 3) {
                px[0] = ctx.background.b;
                px[1] = ctx.background.g;
                px[2] = ctx.background.r;
            }
            const int end = nextColumn(object, begin, false);
            const uint8_t *ys = ctx.bytes[0][row];
            const uint8_t *cbs = ctx.bytes[1][row];
            const uint8_t *crs = ctx.bytes[2][row];
#if defined(__SSE2__)
            // Each group's last word spills one byte into the next pixel,
            // or into the row's padding, both written afterwards.
            for (; col + 4 <= end; col += 4)
                colourFour(ys + col, cbs + col, crs + col, rowStart + 3 * col);
#endif
            for (unsigned char *px = rowStart + 3 * col; col < end; ++col, px += 3) {
                const int yi = ys[col];
                const int cbi = cbs[col];
                const int cri = crs[col];
                const double y = yi;
                const double cb = cbi - 128.0;
                const double cr = cri - 128.0;
                px[0] = clampByte(yi + kBlueFromCb.v[cbi]);
                px[1] = clampByte(static_cast<int64_t>((y - 0.34414 * cb) - 0.71414 * cr));
                px[2] = clampByte(yi + kRedFromCr.v[cri]);
            }
        }
        rowStart[3 * kWidth] = 0;
        rowStart[3 * kWidth + 1] = 0;
    }
}

// Background pixels touching the object take the mean of their 3 x 3
// neighbourhood, in scan order, so earlier results feed later ones.
void smoothEdges(const DecodeContext &ctx, unsigned char *dst) {
    LineBits above = rowBits(ctx.n[0], kWidth);
    LineBits here = rowBits(ctx.n[1], kWidth);
    // Columns 1 .. kWidth - 2.
    const LineBits inner{{~uint64_t{1}, (uint64_t{1} << (kWidth - 1 - 64)) - 1}};
    for (int row = 1; row < kHeight - 1; ++row) {
        const LineBits below = rowBits(ctx.n[row + 1], kWidth);
        // Columns whose column of three around this row meets the object,
        // then those with such a column beside them.
        uint64_t near[2];
        for (int w = 0; w < 2; ++w)
            near[w] = above.w[w] | here.w[w] | below.w[w];
        uint64_t edge[2];
        edge[0] = near[0] | near[0] << 1 | near[0] >> 1 | near[1] << 63;
        edge[1] = near[1] | near[1] << 1 | near[1] >> 1 | near[0] >> 63;
        for (int w = 0; w < 2; ++w) {
            uint64_t todo = edge[w] & ~here.w[w] & inner.w[w];
            while (todo) {
                const int col = (w << 6) + __builtin_ctzll(todo);
                todo &= todo - 1;
                unsigned char *px = bmpRow(dst, row) + 3 * col;
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int dr = -1; dr <= 1; ++dr) {
                        // Rows go bottom-up in the image: a row further down
                        // the picture lies one image row earlier.
                        const unsigned char *q = px - dr * kBmpRowSize;
                        sum += q[c - 3] + q[c] + q[c + 3];
                    }
                    px[c] = static_cast<uint8_t>(sum / 9);
                }
            }
        }
        above = here;
        here = below;
    }
}

void putLe(unsigned char *p, uint32_t v, int size) {
    for (int i = 0; i < size; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void writeBmpHeader(unsigned char *dst) {
    std::memset(dst, 0, kBmpHeaderSize);
    dst[0] = 'B';
    dst[1] = 'M';
    putLe(dst + 2, kBmpSize, 4);
    putLe(dst + 10, kBmpHeaderSize, 4);
    putLe(dst + 14, 40, 4);
    putLe(dst + 18, kWidth, 4);
    putLe(dst + 22, kHeight, 4);
    putLe(dst + 26, 1, 2);
    putLe(dst + 28, 24, 2);
}

} // namespace

int PhotoDecoder::Unpack_Data(unsigned char *src, int srcLen, unsigned char *dst, int *dstLen) {
    if (!src || !dst || !dstLen || srcLen < 0)
        return PhotoBadArguments;
    if (srcLen < static_cast<int>(sizeof(kMagic)) || std::memcmp(src, kMagic, sizeof(kMagic)) != 0)
        return PhotoBadMagic;
    if (srcLen < kShapeOffset)
        return PhotoTruncated;
    const int32_t shapeLength = recordInt32(src, kShapeLengthOffset);
    if (shapeLength <= 0)
        return PhotoBadShapeSegment;
    if (kShapeOffset + int64_t{shapeLength} > srcLen)
        return PhotoTruncated;
    if (shapeLength > kSegmentRoom)
        return PhotoSegmentTooLong;
    if (recordByte(src, kShapeOffset) != kSegmentMarker)
        return PhotoBadShapeSegment;

    std::unique_ptr<DecodeContext> ctx(new (std::nothrow) DecodeContext);
    if (!ctx)
        return PhotoNoMemory;
    loadSegment(ctx->segment, src, kShapeOffset, shapeLength);
    const int shape = decodeShape(*ctx);
    if (shape != PhotoOk)
        return shape;
    if (!fillChain(ctx->chain, ctx->n))
        return PhotoChainOutside;
    decomposeShape(ctx->n, ctx->r, ctx->plan);
    markObjectBelow(ctx->r, ctx->below);

    const int64_t budgetOffset = kShapeOffset + int64_t{shapeLength};
    if (budgetOffset + 4 > srcLen)
        return PhotoChannelsTruncated;
    const int32_t budget = recordInt32(src, budgetOffset);
    if (budget < 4)
        return PhotoBadBudget;
    const ChannelLengths lengths = channelLengths(budget);
    const int64_t length[kChannels] = {lengths.y, lengths.cb, lengths.cr};
    int64_t offset[kChannels];
    offset[0] = budgetOffset + 4;
    for (int c = 0; c < kChannels; ++c) {
        if (c > 0)
            offset[c] = offset[c - 1] + length[c - 1];
        if (offset[c] + length[c] > srcLen)
            return PhotoChannelsTruncated;
    }
    for (int c = 0; c < kChannels; ++c) {
        if (length[c] > kSegmentRoom)
            return PhotoSegmentTooLong;
    }
    for (int c = 0; c < kChannels; ++c) {
        if (recordByte(src, offset[c] + 1) != kSegmentMarker)
            return PhotoBadChannelSegment;
    }
    for (int c = 0; c < kChannels; ++c) {
        if (recordByte(src, offset[c]) > kMaxFix)
            return PhotoBadFix;
    }

    for (int c = 0; c < kChannels; ++c) {
        loadSegment(ctx->segment, src, offset[c], static_cast<int>(length[c]));
        decodeChannel(*ctx, ctx->segment.bytes[0]);
        channelBytes(*ctx, c);
    }
    writeBmpHeader(dst);
    colour(*ctx, dst);
    smoothEdges(*ctx, dst);
    *dstLen = kBmpSize;
    return PhotoOk;
}

/*
 * Turns an RGB picture and a person mask into a fixed-size photo record, and derives the mask such
 * a record carries. The mask is reduced to its largest 8-connected part, traced into a chain code
 * and refilled, so holes disappear. That filled shape drives the wavelet layout used by the
 * channel coders. The record is assembled as magic, a shape segment and three channel segments,
 * each coded with a QM coder and cut to its byte share by BudgetSource. Everything from
 * kScrambleFrom onward is then XORed with kScrambleKey.
 */
#include "photoencoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "bitplane.h"
#include "photocodec.h"
#include "qmcoder.h"

namespace photo {

namespace {

constexpr int kChannels = 3;
// Upper bound of what one symbol (at most three decisions) adds to the
// terminated stream, stuffing and carries included.
constexpr size_t kSymbolGrowth = 24;

bool isObject(const uint8_t *mask, int row, int col) {
    return row >= 0 && row < kHeight && col >= 0 && col < kWidth && mask[row * kWidth + col];
}

// Labels 8-connected parts with an iterative flood fill using an explicit stack, so large parts
// cannot overflow the call stack. Labels start at 1 and 0 means unvisited. A tie in size keeps the
// part found first in raster order. An empty mask returns all zeros.
std::vector<uint8_t> largestComponent(const uint8_t *mask) {
    std::vector<int> label(kWidth * kHeight, 0);
    std::vector<int> stack;
    int best = 0;
    int bestSize = 0;
    int next = 0;
    for (int start = 0; start < kWidth * kHeight; ++start) {
        if (!mask[start] || label[start])
            continue;
        label[start] = ++next;
        int size = 0;
        stack.assign(1, start);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            ++size;
            for (int d = 0; d < 8; ++d) {
                const int row = p / kWidth + kStepRow[d];
                const int col = p % kWidth + kStepCol[d];
                if (isObject(mask, row, col) && !label[row * kWidth + col]) {
                    label[row * kWidth + col] = next;
                    stack.push_back(row * kWidth + col);
                }
            }
        }
        if (size > bestSize) {
            bestSize = size;
            best = next;
        }
    }
    std::vector<uint8_t> out(kWidth * kHeight, 0);
    for (int i = 0; i < kWidth * kHeight; ++i)
        out[i] = best && label[i] == best;
    return out;
}

// Falls back to 0 when the offset is not a unit step.
int directionOf(int dRow, int dCol) {
    for (int d = 0; d < 8; ++d) {
        if (kStepRow[d] == dRow && kStepCol[d] == dCol)
            return d;
    }
    return 0;
}

// Clockwise Moore-neighbour trace of the outer boundary, starting at the
// top-left pixel so that the walk returns to it moving up, as the fill
// assumes. False when there is no object or the outline is too long.
bool traceOutline(const uint8_t *mask, Chain *chain) {
    // The first set pixel in raster order is the top-left one, so the pixel to its left is
    // background or outside the picture, which makes it a valid first backtrack point.
    int start = -1;
    for (int i = 0; i < kWidth * kHeight && start < 0; ++i) {
        if (mask[i])
            start = i;
    }
    if (start < 0)
        return false;
    chain->startRow = start / kWidth;
    chain->startCol = start % kWidth;
    chain->length = 0;
    int row = chain->startRow;
    int col = chain->startCol;
    int backRow = row;
    int backCol = col - 1;
    int first = -1;
    // Caps the walk so it ends even if the stop condition is never met.
    for (int steps = 0; steps < 4 * kWidth * kHeight; ++steps) {
        const int k0 = directionOf(backRow - row, backCol - col);
        int found = -1;
        for (int i = 1; i <= 8 && found < 0; ++i) {
            const int k = (k0 + i) % 8;
            if (isObject(mask, row + kStepRow[k], col + kStepCol[k]))
                found = k;
        }
        if (found < 0)
            return true; // a single pixel
        // Stops on reaching the start again about to leave in the first direction taken. Returning
        // to the start alone is not enough, because a thin shape passes through it more than once.
        if (row == chain->startRow && col == chain->startCol && found == first)
            return true;
        if (first < 0)
            first = found;
        if (chain->length == kMaxChain)
            return false;
        chain->dirs[chain->length++] = static_cast<uint8_t>(found);
        // The next backtrack point is the last neighbour checked before found, which was not
        // object, so the next scan resumes just past it.
        const int before = (found + 7) % 8;
        backRow = row + kStepRow[before];
        backCol = col + kStepCol[before];
        row += kStepRow[found];
        col += kStepCol[found];
    }
    return false;
}

// Four straight runs of directions 0, 2, 4 and 6, of width-1 and height-1 steps, walk the
// picture's edge. This is the fallback outline used when tracing fails.
Chain borderChain() {
    Chain chain;
    const int runs[4][2] = {{0, kWidth - 1}, {2, kHeight - 1}, {4, kWidth - 1}, {6, kHeight - 1}};
    for (const auto &run : runs) {
        for (int i = 0; i < run[1]; ++i)
            chain.dirs[chain.length++] = static_cast<uint8_t>(run[0]);
    }
    return chain;
}

Chain outlineOf(const uint8_t *mask) {
    const std::vector<uint8_t> part = largestComponent(mask);
    Chain chain;
    if (!traceOutline(part.data(), &chain))
        chain = borderChain();
    return chain;
}

// Chooses each symbol from the true coefficients and writes it, until the
// terminated stream would no longer fit the segment.
struct BudgetSource {
    const CoefPlane *truth = nullptr;
    const MaskPlane *r = nullptr;
    // Filled per bit-plane by beginPlane and read by the detail, finest and branch symbols.
    CoefPlane below; // largest magnitude still to become significant below
    QmEncoder qm;
    ContextSet ll, detail, finest, branch, refine;
    size_t capacity = 0;
    std::vector<uint8_t> bytes;
    bool full = false;
    int32_t fixM = 1;

    int32_t mag(int row, int col) const { return detail::magnitude((*truth)[row][col]); }

    // For each coarse position, below is the largest magnitude among its four children that are
    // inside r and not yet significant, or further down through their own below values. Levels run
    // from k = 2 upward, so a child's level is done first. The finest level keeps the memset
    // zeros.
    void beginPlane(int fix, const ChannelState &st) {
        fixM = int32_t{1} << fix;
        std::memset(below, 0, sizeof(below));
        for (int k = 2; k <= kLevels; ++k) {
            for (int b = 1; b <= 3; ++b) {
                const Band bd = band(k, b);
                for (int row = bd.row0; row < bd.row0 + bd.rows; ++row) {
                    for (int col = bd.col0; col < bd.col0 + bd.cols; ++col) {
                        int32_t m = 0;
                        for (int dr = 0; dr < 2; ++dr) {
                            for (int dc = 0; dc < 2; ++dc) {
                                const int cr = 2 * row + dr;
                                const int cc = 2 * col + dc;
                                if ((*r)[cr][cc] == 1 && !significant(st, cr, cc))
                                    m = std::max(m, mag(cr, cc));
                                m = std::max(m, below[cr][cc]);
                            }
                        }
                        below[row][col] = m;
                    }
                }
            }
        }
    }

    // After a symbol, if the terminated stream could exceed capacity, a terminated copy is taken.
    // It is kept while it fits, and the first one that does not fit sets full. Later calls write
    // nothing but still return s, so codeChannel makes the same decisions it would otherwise make.
    int emit(ContextSet &cs, int s) {
        if (full)
            return s;
        qm.encodeSymbol(cs, s);
        if (qm.finishBound() + kSymbolGrowth > capacity) {
            std::vector<uint8_t> b = qm.finish();
            if (b.size() <= capacity)
                bytes = std::move(b);
            else
                full = true;
        }
        return s;
    }
    int sign(int row, int col) const { return (*truth)[row][col] > 0 ? 0 : 1; }

    // Symbols 0 and 1 mean significant at this plane with positive or non-positive sign, and 2
    // means not yet significant.
    int llSymbol(int row, int col) { return emit(ll, mag(row, col) >= fixM ? sign(row, col) : 2); }
    int detailSymbol(int row, int col, int k) {
        int s = 2;
        if (mag(row, col) >= fixM)
            s = sign(row, col);
        else if (k > 1 && below[row][col] >= fixM)
            s = 3;
        return emit(k == 1 ? finest : detail, s);
    }
    int branchSymbol(int row, int col) { return emit(branch, below[row][col] >= fixM ? 1 : 0); }
    // Sends the magnitude bit just below the current plane. With magnitude 13 and fixM 8, 13 & 4
    // gives 1.
    int refineSymbol(int row, int col) {
        return emit(refine, (mag(row, col) & (fixM >> 1)) ? 1 : 0);
    }
    bool atEnd() const { return full; }
};

struct EncodeContext {
    MaskPlane n;
    MaskPlane r;
    MaskPlane objectBelow;
    MaskPlane work;
    CoefPlane planes[kChannels];
    ChannelState state;
    BudgetSource source;
};

// Rounds to nearest, then clamps: -3.2 gives 0 and 255.6 gives 255.
uint8_t toByte(double v) {
    const long x = std::lround(v);
    return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
}

// Writes little-endian, so 300 becomes 2C 01 00 00.
void putLe32(std::vector<uint8_t> &out, int32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// The field order is start symbol 0, background R G B, version 1, chain length, start column,
// start row, the first direction as a plain symbol, the turns, and end symbol 0. These are the
// checks the decoder's shape results name.
std::vector<uint8_t> shapeSegment(const Chain &chain, Rgb background) {
    ContextSet s1;
    ContextSet s2;
    s1.reset(2);
    s2.reset(8);
    QmEncoder qm;
    qm.encodeSymbol(s1, 0);
    qm.encodeInteger(s1, background.r, 8);
    qm.encodeInteger(s1, background.g, 8);
    qm.encodeInteger(s1, background.b, 8);
    qm.encodeInteger(s1, 1, 8);
    qm.encodeInteger(s1, chain.length, 16);
    qm.encodeInteger(s1, chain.startCol, 12);
    qm.encodeInteger(s1, chain.startRow, 12);
    qm.encodeSymbol(s2, chain.length > 0 ? chain.dirs[0] : 0);
    // Inverse of kTurn: the symbol for a turn of (delta mod 8) steps.
    constexpr int kSymbolOfTurn[8] = {0, 2, 4, 6, 7, 5, 3, 1};
    // Each later direction is coded as its turn from the previous one. Going from 2 to 1 gives (1
    // - 2 + 8) % 8 = 7, which is symbol 1.
    for (int i = 1; i < chain.length; ++i)
        qm.encodeSymbol(s2, kSymbolOfTurn[(chain.dirs[i] - chain.dirs[i - 1] + 8) % 8]);
    qm.encodeSymbol(s1, 0);
    std::vector<uint8_t> seg(1, kSegmentMarker);
    const std::vector<uint8_t> coded = qm.finish();
    seg.insert(seg.end(), coded.begin(), coded.end());
    seg.push_back(0); // the last byte of a segment is never read as data
    return seg;
}

std::vector<uint8_t> channelSegment(EncodeContext &ctx, int c, int64_t length) {
    int32_t peak = 0;
    // Only coefficients inside r count towards the peak that sets the first bit-plane.
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            if (ctx.r[row][col] == 1)
                peak = std::max(peak, detail::magnitude(ctx.planes[c][row][col]));
        }
    }
    // fix is the highest bit with 2^fix <= peak, capped at kMaxFix. Peak 300 gives fix 8, and a
    // peak of 0 or 1 gives 0.
    int fix = 0;
    while (fix < kMaxFix && (int32_t{1} << (fix + 1)) <= peak)
        ++fix;

    BudgetSource &src = ctx.source;
    src.truth = &ctx.planes[c];
    src.r = &ctx.r;
    src.qm = QmEncoder();
    src.ll.reset(3);
    src.detail.reset(4);
    src.finest.reset(3);
    src.branch.reset(2);
    src.refine.reset(2);
    // fix and 'o' first; the final byte is never delivered.
    src.capacity = static_cast<size_t>(length - 3);
    src.bytes.clear();
    src.full = false;
    codeChannel(src, ctx.r, ctx.objectBelow, ctx.state, fix);
    // If the budget was never reached, the whole terminated stream is used.
    if (!src.full)
        src.bytes = src.qm.finish();

    // Zero-padded to exactly length, so the three segments fill channelBudget.
    std::vector<uint8_t> seg(static_cast<size_t>(length), 0);
    seg[0] = static_cast<uint8_t>(fix);
    seg[1] = kSegmentMarker;
    std::copy(src.bytes.begin(), src.bytes.end(), seg.begin() + 2);
    return seg;
}

} // namespace

std::vector<uint8_t> recordMask(const uint8_t *mask) {
    std::vector<uint8_t> out(kWidth * kHeight, 0);
    if (!mask)
        return out;
    // Uses the same outline and fill as encodePhoto, so the result is what the record carries.
    MaskPlane n;
    fillChain(outlineOf(mask), n);
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col)
            out[row * kWidth + col] = n[row][col];
    }
    return out;
}

std::vector<uint8_t> maskFromBackground(const uint8_t *rgb, Rgb background, int tolerance) {
    std::vector<uint8_t> mask(kWidth * kHeight, 0);
    if (!rgb)
        return mask;
    const int bg[3] = {background.r, background.g, background.b};
    // A pixel is set if any channel differs by more than tolerance. With tolerance 10, a
    // difference of 11 in one channel sets it.
    for (int i = 0; i < kWidth * kHeight; ++i) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(rgb[3 * i + c] - bg[c]) > tolerance)
                mask[i] = 1;
        }
    }
    return mask;
}

int encodePhoto(const uint8_t *rgb, const uint8_t *mask, Rgb background, int budget,
                std::vector<uint8_t> *record) {
    if (!rgb || !mask || !record)
        return EncodeBadArguments;
    if (budget < kMinBudget || budget > kRecordSize)
        return EncodeBadBudget;

    auto ctx = std::make_unique<EncodeContext>();
    const Chain chain = outlineOf(mask);
    fillChain(chain, ctx->n);
    decomposeShape(ctx->n, ctx->r);
    markObjectBelow(ctx->r, ctx->objectBelow);

    const std::vector<uint8_t> shape = shapeSegment(chain, background);
    // The channels share what remains after the shape segment and a fixed 45 bytes. Fewer than 4
    // bytes cannot hold the segments.
    const int channelBudget = budget - 45 - static_cast<int>(shape.size());
    if (channelBudget < 4)
        return EncodeBadBudget;

    for (int c = 0; c < kChannels; ++c)
        std::memset(ctx->planes[c], 0, sizeof(CoefPlane));
    // Converts to full-range BT.601 YCbCr, and only inside the filled shape; the rest stays 0.
    // White gives Y 255, Cb 128, Cr 128.
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            if (!ctx->n[row][col])
                continue;
            const uint8_t *px = rgb + 3 * (row * kWidth + col);
            const double r = px[0], g = px[1], b = px[2];
            ctx->planes[0][row][col] = toByte(0.299 * r + 0.587 * g + 0.114 * b);
            ctx->planes[1][row][col] = toByte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
            ctx->planes[2][row][col] = toByte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
        }
    }
    for (int c = 0; c < kChannels; ++c)
        forwardTransform(ctx->planes[c], ctx->n, ctx->work);

    std::vector<uint8_t> out(kMagic, kMagic + sizeof(kMagic));
    // Zero bytes fill the gap between the magic and kScrambleFrom + 1.
    out.resize(kScrambleFrom + 1, 0);
    putLe32(out, static_cast<int32_t>(shape.size()));
    out.insert(out.end(), shape.begin(), shape.end());
    putLe32(out, channelBudget);
    const ChannelLengths lengths = channelLengths(channelBudget);
    const int64_t length[kChannels] = {lengths.y, lengths.cb, lengths.cr};
    for (int c = 0; c < kChannels; ++c) {
        const std::vector<uint8_t> seg = channelSegment(*ctx, c, length[c]);
        out.insert(out.end(), seg.begin(), seg.end());
    }
    // Scrambling comes last, after all lengths and segments are in place, and covers them too.
    for (size_t i = kScrambleFrom; i < out.size(); ++i)
        out[i] ^= kScrambleKey;
    *record = std::move(out);
    return EncodeOk;
}

} // namespace photo

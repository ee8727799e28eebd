/*
 * Builds, takes apart and decodes photo records for the tests. shapeSegment QM-codes a ShapeFields
 * into an 'o'-marked segment. split removes the scrambling from a record and cuts it into the
 * 11-byte head, the shape segment located by the little-endian length at offset 11, the 32-bit
 * budget and the channel bytes. join reverses split: it rewrites the length from the shape's real
 * size and scrambles again. channelOffset finds each channel inside those bytes from the budget.
 * decode and psnrInMask run the decoder and score its bitmap.
 */
#include "records.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "photocodec.h"
#include "photodecoder.h"
#include "qmcoder.h"

namespace phototest {

// Header fields are coded in a fixed order and at fixed widths, all with context set s1: the start
// symbol, background R, G and B (8 bits each), version (8), chain length (16, so at most 65535),
// start column (12) and start row (12). The chain directions get their own context set, s2.
std::vector<uint8_t> shapeSegment(const ShapeFields &f) {
    photo::ContextSet s1;
    photo::ContextSet s2;
    s1.reset(2);
    s2.reset(8);
    photo::QmEncoder qm;
    qm.encodeSymbol(s1, f.startSymbol);
    qm.encodeInteger(s1, f.background.r, 8);
    qm.encodeInteger(s1, f.background.g, 8);
    qm.encodeInteger(s1, f.background.b, 8);
    qm.encodeInteger(s1, f.version, 8);
    qm.encodeInteger(s1, f.length, 16);
    qm.encodeInteger(s1, f.startCol, 12);
    qm.encodeInteger(s1, f.startRow, 12);
    qm.encodeSymbol(s2, f.dirs.empty() ? 0 : f.dirs[0]);
    // Every later step is coded as a turn relative to the previous direction, so dirs must hold
    // length entries. For dirs {0, 2}, delta = (2 - 0 + 8) % 8 = 2, and the loop finds the symbol
    // whose kTurn entry minus 4 gives 2 mod 8.
    for (int i = 1; i < f.length; ++i) {
        const int delta = (f.dirs[i] - f.dirs[i - 1] + 8) % 8;
        int symbol = 0;
        while ((photo::kTurn[symbol] - 4 + 8) % 8 != delta)
            ++symbol;
        qm.encodeSymbol(s2, symbol);
    }
    qm.encodeSymbol(s1, f.endSymbol);
    // The segment is the 'o' marker, then the coded bytes, then one zero byte.
    std::vector<uint8_t> seg(1, 'o');
    const std::vector<uint8_t> coded = qm.finish();
    seg.insert(seg.end(), coded.begin(), coded.end());
    seg.push_back(0);
    return seg;
}

namespace {
// Little-endian read; the top byte is widened to unsigned before the 24-bit shift, so values with
// bit 31 set come out negative rather than overflowing a signed shift.
int32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
}
// Appends the lowest byte first; -4 becomes FC FF FF FF.
void putLe32(std::vector<uint8_t> &b, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}
// XOR is its own inverse, so this one function both removes the scrambling and applies it. Bytes
// before kScrambleFrom are left alone.
void scramble(std::vector<uint8_t> &b) {
    for (size_t i = photo::kScrambleFrom; i < b.size(); ++i)
        b[i] ^= photo::kScrambleKey;
}
} // namespace

// No bounds checks: the length at offset 11 must be non-negative, and shape, budget and channels
// must all fit inside the record.
Parts split(const std::vector<uint8_t> &record) {
    std::vector<uint8_t> plain = record;
    scramble(plain);
    Parts p;
    p.head.assign(plain.begin(), plain.begin() + 11);
    const int32_t l = le32(plain, 11);
    p.shape.assign(plain.begin() + 15, plain.begin() + 15 + l);
    p.budget = le32(plain, 15 + l);
    p.channels.assign(plain.begin() + 19 + l, plain.end());
    return p;
}

std::vector<uint8_t> join(const Parts &parts) {
    std::vector<uint8_t> out = parts.head;
    // Written from the actual shape size, so an edit that resizes shape still gives a consistent
    // record.
    putLe32(out, static_cast<int32_t>(parts.shape.size()));
    out.insert(out.end(), parts.shape.begin(), parts.shape.end());
    putLe32(out, parts.budget);
    out.insert(out.end(), parts.channels.begin(), parts.channels.end());
    scramble(out);
    return out;
}

// Y starts at 0, Cb after the Y bytes, Cr after Y and Cb. The lengths come only from the budget.
int channelOffset(const Parts &parts, int c) {
    const photo::ChannelLengths l = photo::channelLengths(parts.budget);
    return static_cast<int>(c == 0 ? 0 : c == 1 ? l.y : l.y + l.cb);
}

// BMP rows are stored bottom-up and padded to kBmpRowSize. Picture row 0 is therefore the last
// stored row, at a 3-byte step per column.
const uint8_t *Decoded::pixel(int row, int col) const {
    return &bmp[photo::kBmpHeaderSize + (photo::kHeight - 1 - row) * photo::kBmpRowSize + 3 * col];
}

photo::Rgb Decoded::rgb(int row, int col) const {
    const uint8_t *p = pixel(row, col);
    // BMP pixels are stored B, G, R.
    return {p[2], p[1], p[0]};
}

// The heap copy is exactly record.size() bytes, so ASan can catch any read past the end. The 0xA5
// fill and length -1 let callers check that a failing decode wrote nothing.
Decoded decode(const std::vector<uint8_t> &record) {
    auto src = std::make_unique<unsigned char[]>(record.size());
    // An empty record may have a null data pointer, so the copy is skipped.
    if (!record.empty())
        std::memcpy(src.get(), record.data(), record.size());
    Decoded d;
    d.bmp.assign(photo::kBmpSize, 0xA5);
    PhotoDecoder decoder;
    d.ret =
        decoder.Unpack_Data(src.get(), static_cast<int>(record.size()), d.bmp.data(), &d.length);
    return d;
}

double psnrInMask(const std::vector<uint8_t> &rgb, const Decoded &d,
                  const std::vector<uint8_t> &mask) {
    double sum = 0;
    int count = 0;
    for (int row = 0; row < photo::kHeight; ++row) {
        for (int col = 0; col < photo::kWidth; ++col) {
            if (!mask[row * photo::kWidth + col])
                continue;
            const photo::Rgb got = d.rgb(row, col);
            const uint8_t *want = &rgb[3 * (row * photo::kWidth + col)];
            const int diff[3] = {got.r - want[0], got.g - want[1], got.b - want[2]};
            for (int e : diff)
                sum += e * e;
            count += 3;
        }
    }
    // With no masked pixels, or a perfect match, the MSE would be 0, so 99 dB is returned instead.
    // For example, an MSE of 65.025 gives 10·log10(65025 / 65.025) = 30 dB.
    if (count == 0 || sum == 0)
        return 99.0;
    return 10 * std::log10(255.0 * 255.0 / (sum / count));
}

} // namespace phototest

/*
 * Checks the decoder against a synthetic portrait record and records damaged from it, and
 * round-trips the encoder. The BMP layout, every failure code, argument checks, a one-pixel
 * object, PSNR floors at four budgets, encoder refusals and the whole-picture fallback, and
 * concurrent decoding are all covered. Damage is made in one of two ways. editPlain changes
 * descrambled bytes in place and leaves the length fields as written. editParts and withShape go
 * through split and join, which rewrite the shape length to match.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "photocodec.h"
#include "photodecoder.h"
#include "photoencoder.h"
#include "portrait.h"
#include "records.h"

using namespace photo;
using namespace phototest;

namespace {

// A function-local static is built once, and C++11 makes that first initialisation thread-safe,
// which the concurrent test relies on.
const std::vector<uint8_t> &portraitRecord() {
    static const std::vector<uint8_t> record = syntheticPortraitRecord();
    return record;
}

// Applies fn to the descrambled bytes of record.
std::vector<uint8_t> editPlain(std::vector<uint8_t> record,
                               const std::function<void(std::vector<uint8_t> &)> &fn) {
    // Remove the scrambling, edit, then scramble again; the same XOR serves both ways, over
    // whatever size fn leaves.
    for (size_t i = kScrambleFrom; i < record.size(); ++i)
        record[i] ^= kScrambleKey;
    fn(record);
    for (size_t i = kScrambleFrom; i < record.size(); ++i)
        record[i] ^= kScrambleKey;
    return record;
}

// Overwrites four bytes in place, without resizing. This lets a length field say something the
// data does not, which join would never produce.
void setLe32(std::vector<uint8_t> &b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

std::vector<uint8_t> withShape(const ShapeFields &f) {
    // Only the shape segment changes; budget and channels stay the portrait's.
    Parts p = split(portraitRecord());
    p.shape = shapeSegment(f);
    return join(p);
}

std::vector<uint8_t> editParts(const std::function<void(Parts &)> &fn) {
    Parts p = split(portraitRecord());
    fn(p);
    return join(p);
}

TEST(PhotoDecoder, FixtureIsThePortraitRecordAndDecodes) {
    // The checked-in file must equal the synthesized record byte for byte, so a change to either
    // generator shows here.
    std::ifstream in(PHOTO_TESTDATA_DIR "/portrait.bin", std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    EXPECT_EQ(file, portraitRecord());
    const Decoded d = decode(file);
    EXPECT_EQ(d.ret, PhotoOk);
    EXPECT_EQ(d.length, kBmpSize);
}

TEST(PhotoDecoder, BmpLayout) {
    const Decoded d = decode(portraitRecord());
    ASSERT_EQ(d.ret, PhotoOk);
    // 38862 = 54-byte header + 126 rows × 308 bytes, where 102 pixels × 3 = 306 is padded up to a
    // multiple of 4.
    ASSERT_EQ(d.length, 38862);
    // Reads size bytes little-endian, building the value from the highest byte down.
    auto le = [&](int at, int size) {
        uint32_t v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = (v << 8) | d.bmp[at + i];
        return v;
    };
    EXPECT_EQ(d.bmp[0], 'B');
    EXPECT_EQ(d.bmp[1], 'M');
    // File size, reserved field, pixel data offset 54, info header size 40, width 102, height 126
    // (positive, so bottom-up), 1 plane, 24 bits per pixel; compression through the colour counts
    // must be zero.
    EXPECT_EQ(le(2, 4), 38862u);
    EXPECT_EQ(le(6, 4), 0u);
    EXPECT_EQ(le(10, 4), 54u);
    EXPECT_EQ(le(14, 4), 40u);
    EXPECT_EQ(le(18, 4), 102u);
    EXPECT_EQ(le(22, 4), 126u);
    EXPECT_EQ(le(26, 2), 1u);
    EXPECT_EQ(le(28, 2), 24u);
    for (int i = 30; i < 54; ++i)
        EXPECT_EQ(d.bmp[i], 0) << i;
    // Each stored row's last two bytes are padding from 306 up to 308 and must be zero.
    for (int row = 0; row < kHeight; ++row) {
        const int end = kBmpHeaderSize + (row + 1) * kBmpRowSize;
        EXPECT_EQ(d.bmp[end - 2], 0);
        EXPECT_EQ(d.bmp[end - 1], 0);
    }
    // Rows are stored bottom-up: the first stored row is picture row 125,
    // which is jacket; the last is row 0, which is background.
    const Rgb top = d.rgb(0, 0);
    EXPECT_EQ(top.r, 232);
    EXPECT_EQ(top.g, 236);
    EXPECT_EQ(top.b, 240);
    EXPECT_LT(d.rgb(125, 51).r, 100);
}

TEST(PhotoDecoder, FailureCodes) {
    struct Case {
        const char *name;
        std::vector<uint8_t> record;
        int want;
    };
    const std::vector<uint8_t> &base = portraitRecord();
    std::vector<Case> cases;
    // Each of the first seven bytes is checked as magic: one flipped bit in any of them must give
    // PhotoBadMagic.
    for (int i = 0; i < 7; ++i) {
        std::vector<uint8_t> r = base;
        r[i] ^= 0x01;
        cases.push_back({"magic byte", r, PhotoBadMagic});
    }
    // A record too short to hold the magic counts as bad magic. Fourteen bytes hold the magic but
    // not the whole four-byte shape length at 11..14, so that case is truncation instead.
    cases.push_back({"shorter than the magic", {base.begin(), base.begin() + 6}, PhotoBadMagic});
    cases.push_back({"empty", {}, PhotoBadMagic});
    cases.push_back({"shorter than 15", {base.begin(), base.begin() + 14}, PhotoTruncated});
    cases.push_back({"shape past the end", editPlain(base, [](auto &b) { setLe32(b, 11, 1010); }),
                     PhotoTruncated});
    cases.push_back(
        {"L zero", editPlain(base, [](auto &b) { setLe32(b, 11, 0); }), PhotoBadShapeSegment});
    cases.push_back(
        {"L negative", editPlain(base, [](auto &b) { setLe32(b, 11, -4); }), PhotoBadShapeSegment});
    // Byte 15 is the shape segment's first byte, its 'o' marker.
    cases.push_back(
        {"shape without o", editPlain(base, [](auto &b) { b[15] = 'O'; }), PhotoBadShapeSegment});
    ShapeFields f;
    f.startSymbol = 1;
    cases.push_back({"shape start symbol", withShape(f), PhotoBadShapeStart});
    f = {};
    f.version = 2;
    cases.push_back({"shape version", withShape(f), PhotoBadShapeVersion});
    f = {};
    f.endSymbol = 1;
    cases.push_back({"symbol after the chain", withShape(f), PhotoBadShapeEnd});
    f = {};
    // Only PhotoChainTooLong is accepted here, though 509 steps in direction 0 from column 50
    // would also leave the picture. The length is therefore judged before the path.
    f.length = 509;
    f.dirs.assign(509, 0);
    cases.push_back({"chain of 509", withShape(f), PhotoChainTooLong});
    f = {};
    // Column 102 is one past the last column. Row 4095 is the largest value the 12-bit field can
    // hold.
    f.startCol = 102;
    cases.push_back({"start column outside", withShape(f), PhotoChainOutside});
    f = {};
    f.startRow = 4095;
    cases.push_back({"start row outside", withShape(f), PhotoChainOutside});
    f = {};
    // The chain starts on the bottom row; as the case name says, its second step goes below it.
    f.startCol = 0;
    f.startRow = 125;
    f.length = 2;
    f.dirs = {0, 2};
    cases.push_back({"chain leaving at the bottom", withShape(f), PhotoChainOutside});
    // Offset of the budget field. Cutting three bytes after it leaves that field one byte short.
    const int shapeEnd = 15 + static_cast<int>(split(base).shape.size());
    cases.push_back(
        {"T past the end", {base.begin(), base.begin() + shapeEnd + 3}, PhotoChannelsTruncated});
    cases.push_back({"Cr past the end", {base.begin(), base.end() - 1}, PhotoChannelsTruncated});
    // A budget below 4 or below zero is refused as a budget. 0x7FFFFFFF passes that check and then
    // fails as channel data past the end.
    cases.push_back({"T below 4", editParts([](Parts &p) { p.budget = 3; }), PhotoBadBudget});
    cases.push_back(
        {"T negative", editParts([](Parts &p) { p.budget = -100000; }), PhotoBadBudget});
    cases.push_back({"T far past the end", editParts([](Parts &p) { p.budget = 0x7FFFFFFF; }),
                     PhotoChannelsTruncated});
    // In each channel, the first byte is the fix (at most 29 allowed) and the second must be 'o'.
    for (int c = 0; c < 3; ++c) {
        cases.push_back({"channel without o",
                         editParts([c](Parts &p) { p.channels[channelOffset(p, c) + 1] = 'x'; }),
                         PhotoBadChannelSegment});
        cases.push_back({"fix above 29",
                         editParts([c](Parts &p) { p.channels[channelOffset(p, c)] = 30; }),
                         PhotoBadFix});
    }
    // 1033 is one byte over the segment limit. In the next case, budget 1300 makes the Y segment
    // alone exceed it, and 2000 channel bytes keep the data from being short.
    cases.push_back({"shape segment longer than 1032",
                     editParts([](Parts &p) { p.shape.resize(1033, 0); }), PhotoSegmentTooLong});
    cases.push_back({"Y segment longer than 1032", editParts([](Parts &p) {
                         p.budget = 1300;
                         p.channels.resize(2000, 0);
                     }),
                     PhotoSegmentTooLong});

    // On every failure the decoder must leave the length at -1 and all kBmpSize bytes of output
    // still at the 0xA5 fill.
    for (const Case &c : cases) {
        const Decoded d = decode(c.record);
        EXPECT_EQ(d.ret, c.want) << c.name;
        EXPECT_EQ(d.length, -1) << c.name;
        EXPECT_EQ(std::count(d.bmp.begin(), d.bmp.end(), 0xA5), kBmpSize) << c.name;
    }
}

// Null input, null output, null length or a negative size each give PhotoBadArguments, and the
// length is not written.
TEST(PhotoDecoder, NullArgumentsAndNegativeLength) {
    std::vector<uint8_t> record = portraitRecord();
    std::vector<uint8_t> bmp(kBmpSize);
    int len = -1;
    PhotoDecoder d;
    EXPECT_EQ(d.Unpack_Data(nullptr, 1024, bmp.data(), &len), PhotoBadArguments);
    EXPECT_EQ(d.Unpack_Data(record.data(), 1024, nullptr, &len), PhotoBadArguments);
    EXPECT_EQ(d.Unpack_Data(record.data(), 1024, bmp.data(), nullptr), PhotoBadArguments);
    EXPECT_EQ(d.Unpack_Data(record.data(), -1, bmp.data(), &len), PhotoBadArguments);
    EXPECT_EQ(len, -1);
}

// A chain of length 0 gives a one-pixel person; everything else is the
// background, apart from the smoothing around it, which never touches the
// picture's outer rows and columns.
TEST(PhotoDecoder, OnePixelObject) {
    struct Case {
        int row, col;
    };
    // Centre, top row and bottom-right corner.
    for (const Case c : {Case{60, 50}, Case{0, 5}, Case{125, 101}}) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
        const Rgb bg{30, 60, 90};
        std::vector<uint8_t> rgb(kWidth * kHeight * 3, 0);
        std::vector<uint8_t> mask(kWidth * kHeight, 0);
        uint8_t *px = &rgb[3 * (c.row * kWidth + c.col)];
        px[0] = 250;
        px[1] = 200;
        px[2] = 20;
        mask[c.row * kWidth + c.col] = 1;
        std::vector<uint8_t> record;
        // With a budget of kRecordSize, the record is exactly that many bytes long.
        ASSERT_EQ(encodePhoto(rgb.data(), mask.data(), bg, kRecordSize, &record), EncodeOk);
        EXPECT_EQ(record.size(), static_cast<size_t>(kRecordSize));
        const Decoded d = decode(record);
        ASSERT_EQ(d.ret, PhotoOk);
        const Rgb p = d.rgb(c.row, c.col);
        EXPECT_NEAR(p.r, 250, 6);
        EXPECT_NEAR(p.g, 200, 6);
        EXPECT_NEAR(p.b, 20, 6);
        for (int row = 0; row < kHeight; ++row) {
            for (int col = 0; col < kWidth; ++col) {
                // Only the object pixel and its interior 3×3 neighbours may differ. Border pixels
                // must be exact background even beside the object.
                const bool near = std::abs(row - c.row) <= 1 && std::abs(col - c.col) <= 1;
                const bool edge = row == 0 || row == kHeight - 1 || col == 0 || col == kWidth - 1;
                if ((row == c.row && col == c.col) || (near && !edge))
                    continue;
                const Rgb q = d.rgb(row, col);
                ASSERT_TRUE(q.r == bg.r && q.g == bg.g && q.b == bg.b) << row << "," << col;
            }
        }
        // The first neighbour in scan order averages eight background pixels
        // and the object pixel.
        if (c.row > 1 && c.col > 1) {
            // Integer average: with bg.r 30 and p.r 250, (240 + 250) / 9 = 54.
            const Rgb n = d.rgb(c.row - 1, c.col - 1);
            EXPECT_EQ(n.r, (8 * bg.r + p.r) / 9);
            EXPECT_EQ(n.g, (8 * bg.g + p.g) / 9);
            EXPECT_EQ(n.b, (8 * bg.b + p.b) / 9);
        }
    }
}

struct TestPicture {
    const char *name;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> mask;
    Rgb background;
};

// A disc of radius 45 centred on row 63, column 51, with sine/cosine red and green and a wrapping
// diagonal blue ramp, on white.
TestPicture colourDisc() {
    TestPicture t{"colour disc",
                  std::vector<uint8_t>(kWidth * kHeight * 3),
                  std::vector<uint8_t>(kWidth * kHeight),
                  {255, 255, 255}};
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            const double dx = col - 51, dy = row - 63;
            const int i = row * kWidth + col;
            t.mask[i] = dx * dx + dy * dy < 45 * 45;
            t.rgb[3 * i] = static_cast<uint8_t>(128 + 100 * std::sin(col / 9.0));
            t.rgb[3 * i + 1] = static_cast<uint8_t>(128 + 100 * std::cos(row / 11.0));
            t.rgb[3 * i + 2] = static_cast<uint8_t>((row + col) % 256);
        }
    }
    return t;
}

// Floors measured on these pictures with 1 dB of margin.
TEST(PhotoRoundTrip, PsnrInsideTheMask) {
    const Portrait portrait = syntheticPortrait();
    const TestPicture pictures[] = {
        {"portrait", portrait.rgb, portrait.mask, portrait.background},
        colourDisc(),
    };
    struct Floor {
        int budget;
        double portrait, disc;
    };
    // Measured: portrait 19.2, 26.1, 31.0, 35.1 dB; disc 19.9, 27.5, 32.5, 35.8 dB.
    const Floor floors[] = {{200, 18, 18.5}, {400, 25, 26.5}, {700, 30, 31.5}, {1024, 34, 34.5}};
    for (const TestPicture &t : pictures) {
        // PSNR is measured over the mask the record actually carries, which is the whole picture
        // when the outline can't be used.
        const std::vector<uint8_t> inside = recordMask(t.mask.data());
        for (const Floor &f : floors) {
            std::vector<uint8_t> record;
            ASSERT_EQ(encodePhoto(t.rgb.data(), t.mask.data(), t.background, f.budget, &record),
                      EncodeOk);
            EXPECT_EQ(record.size(), static_cast<size_t>(f.budget));
            const Decoded d = decode(record);
            ASSERT_EQ(d.ret, PhotoOk) << t.name << " " << f.budget;
            const double psnr = psnrInMask(t.rgb, d, inside);
            // t.name is a const char*, so it is compared as a std::string and not by pointer.
            const double floor = t.name == std::string("portrait") ? f.portrait : f.disc;
            EXPECT_GE(psnr, floor) << t.name << " at " << f.budget;
            std::printf("  %s at %d bytes: %.2f dB\n", t.name, f.budget, psnr);
        }
    }
}

TEST(PhotoEncoder, RefusesWhatItCannotWrite) {
    const Portrait p = syntheticPortrait();
    std::vector<uint8_t> record;
    EXPECT_EQ(encodePhoto(nullptr, p.mask.data(), p.background, 1024, &record), EncodeBadArguments);
    EXPECT_EQ(encodePhoto(p.rgb.data(), p.mask.data(), p.background, kMinBudget - 1, &record),
              EncodeBadBudget);
    EXPECT_EQ(encodePhoto(p.rgb.data(), p.mask.data(), p.background, kRecordSize + 1, &record),
              EncodeBadBudget);
    // Refused calls leave the output vector untouched.
    EXPECT_TRUE(record.empty());
}

TEST(PhotoEncoder, UnusableOutlineFallsBackToTheWholePicture) {
    // A checkerboard outline is far longer than a record can carry.
    const Portrait p = syntheticPortrait();
    std::vector<uint8_t> mask(kWidth * kHeight);
    // 4×4 checkerboard cells.
    for (int i = 0; i < kWidth * kHeight; ++i)
        mask[i] = ((i / kWidth) / 4 + (i % kWidth) / 4) % 2;
    // Both the checkerboard and the empty mask must fall back to an all-ones record mask and still
    // encode into a record that decodes.
    for (const std::vector<uint8_t> &m : {mask, std::vector<uint8_t>(kWidth * kHeight, 0)}) {
        EXPECT_EQ(recordMask(m.data()), std::vector<uint8_t>(kWidth * kHeight, 1));
        std::vector<uint8_t> record;
        ASSERT_EQ(encodePhoto(p.rgb.data(), m.data(), p.background, 1024, &record), EncodeOk);
        EXPECT_EQ(decode(record).ret, PhotoOk);
    }
}

// Four threads decode five times each. same[t] is written only by thread t, and is read after
// join.
TEST(PhotoDecoder, ConcurrentDecodesAgree) {
    const Decoded want = decode(portraitRecord());
    std::vector<std::thread> threads;
    std::vector<int> same(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                same[t] += decode(portraitRecord()).bmp == want.bmp;
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(same, std::vector<int>(4, 5));
}

} // namespace

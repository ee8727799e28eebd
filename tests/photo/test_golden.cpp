// Pins the decoder's exact behaviour: every record below is decoded and a
// hash of (return code, length, output bytes) is compared with the value the
// decoder gave when the hashes were recorded. Any change of a single output
// byte or return code, for valid, damaged or random records, shows here, so
// the decoder can be reworked for speed without changing what it produces.
//
// The generators use only std::mt19937's raw output (its sequence is fixed
// by the language), never the library's distributions, so the records are
// the same everywhere.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "photocodec.h"
#include "photodecoder.h"
#include "photoencoder.h"
#include "portrait.h"
#include "records.h"

using namespace photo;
using namespace phototest;

namespace {

using Record = std::vector<uint8_t>;

// 64-bit FNV-1a: XOR each byte in, then multiply by the FNV prime.
struct Fnv {
    uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 0x100000001b3ull;
        }
    }
    // Fed as eight little-endian bytes, so the hash does not depend on host byte order.
    void word(int64_t v) {
        uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
        bytes(b, 8);
    }
};

// Hash of what decoding the records gives, in order, and how many decoded.
struct Outcome {
    uint64_t hash = 0;
    int ok = 0;
    int count = 0;
};

// The return code, length and the whole bitmap are hashed for each record in order. Failed decodes
// still add their 0xA5 fill, so the hash also pins that nothing was written.
Outcome decodeAll(const std::vector<Record> &records) {
    Fnv fnv;
    Outcome o;
    for (const Record &r : records) {
        const Decoded d = decode(r);
        fnv.word(d.ret);
        fnv.word(d.length);
        fnv.bytes(d.bmp.data(), d.bmp.size());
        o.ok += d.ret == PhotoOk;
        ++o.count;
    }
    o.hash = fnv.h;
    return o;
}

uint64_t hashRecords(const std::vector<Record> &records) {
    Fnv fnv;
    for (const Record &r : records) {
        // The size goes in before the bytes, so {AB, C} and {A, BC} hash differently.
        fnv.word(static_cast<int64_t>(r.size()));
        fnv.bytes(r.data(), r.size());
    }
    return fnv.h;
}

Record scrambled(Record plain) {
    for (size_t i = kScrambleFrom; i < plain.size(); ++i)
        plain[i] ^= kScrambleKey;
    return plain;
}

void setLe32(Record &b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Pictures and masks for the encoder: smooth and noisy content, a thin
// diagonal band (lone samples at odd positions), tiny objects and an empty
// mask (the whole picture).
struct Scene {
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> mask;
    Rgb background;
};

// Seven scenes, each encoded at seven budgets.
std::vector<Scene> scenes() {
    std::vector<Scene> out;
    const Portrait p = syntheticPortrait();
    out.push_back({p.rgb, p.mask, p.background});

    // Only raw 32-bit outputs are used, truncated to bytes.
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(kWidth * kHeight * 3);
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>(rng());
    out.push_back({noise, p.mask, {10, 20, 30}});

    std::vector<uint8_t> gradient(kWidth * kHeight * 3);
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            uint8_t *px = &gradient[3 * (row * kWidth + col)];
            // 2·col reaches at most 202 and 2·row at most 250, so neither wraps; row·col is masked
            // to 8 bits.
            px[0] = static_cast<uint8_t>(2 * col);
            px[1] = static_cast<uint8_t>(2 * row);
            px[2] = static_cast<uint8_t>((row * col) & 0xFF);
        }
    }
    auto maskOf = [](auto inside) {
        std::vector<uint8_t> m(kWidth * kHeight);
        for (int row = 0; row < kHeight; ++row) {
            for (int col = 0; col < kWidth; ++col)
                m[row * kWidth + col] = inside(row, col) ? 1 : 0;
        }
        return m;
    };
    out.push_back({gradient,
                   maskOf([](int row, int col) { return std::abs(row - col - 10) < 2; }),
                   {255, 255, 255}});
    out.push_back({noise,
                   maskOf([](int row, int col) {
                       // A disc of radius √30 around row 40, column 70.
                       return (row - 40) * (row - 40) + (col - 70) * (col - 70) < 30;
                   }),
                   {0, 0, 0}});
    out.push_back(
        {gradient, maskOf([](int row, int col) { return row == 77 && col == 33; }), {1, 2, 3}});
    out.push_back({gradient, maskOf([](int, int) { return false; }), {90, 90, 90}});
    out.push_back({noise,
                   maskOf([](int row, int col) { return row > 3 && col < 98 && row < 121; }),
                   {128, 0, 255}});
    return out;
}

std::vector<Record> encoderRecords() {
    std::vector<Record> out;
    for (const Scene &s : scenes()) {
        // Budgets from the minimum up to kRecordSize. Only EncodeOk results are kept; the test
        // expects 45 of the 49.
        for (int budget : {kMinBudget, 120, 200, 333, 512, 777, kRecordSize}) {
            Record r;
            if (encodePhoto(s.rgb.data(), s.mask.data(), s.background, budget, &r) == EncodeOk)
                out.push_back(r);
        }
    }
    return out;
}

// Failure records, one or more per return code, and edge cases that decode.
std::vector<Record> craftedRecords(const Record &base) {
    std::vector<Record> out;
    const Parts parts = split(base);
    // edit goes through split and join, so the shape length stays consistent. plain edits raw
    // descrambled bytes and may leave fields contradicting the data.
    auto edit = [&](auto fn) {
        Parts p = parts;
        fn(p);
        out.push_back(join(p));
    };
    auto plain = [&](auto fn) {
        Record b = scrambled(base);
        fn(b);
        out.push_back(scrambled(b));
    };
    out.push_back({});
    out.push_back({base.begin(), base.begin() + 6});
    out.push_back({base.begin(), base.begin() + 14});
    // Fifteen bytes hold the whole shape length but no shape byte.
    out.push_back({base.begin(), base.begin() + 15});
    for (int i = 0; i < 7; ++i) {
        Record r = base;
        // Flips the high bit of each magic byte, where FailureCodes flips the low bit.
        r[i] ^= 0x80;
        out.push_back(r);
    }
    // Shape lengths that are zero, negative, tiny, 1032 and 1033 on either side of the segment
    // limit, and the largest int32.
    for (int32_t l : {0, -1, 1, 2, 1010, 1032, 1033, 0x7FFFFFFF})
        plain([l](Record &b) { setLe32(b, 11, l); });
    plain([](Record &b) { b[15] = 'p'; });

    ShapeFields f;
    auto shape = [&](const ShapeFields &fields) {
        edit([&](Parts &p) { p.shape = shapeSegment(fields); });
    };
    f.startSymbol = 1;
    shape(f);
    // Versions on both sides of the default 1, and the 8-bit maximum.
    for (int v : {0, 2, 255}) {
        f = {};
        f.version = v;
        shape(f);
    }
    f = {};
    f.endSymbol = 1;
    shape(f);
    // Chain lengths around the 509 that FailureCodes rejects, plus the 16-bit maximum. Odd lengths
    // repeat direction 0 and even ones direction 4, from the top-left corner.
    for (int len : {0, 1, 507, 508, 509, 65535}) {
        f = {};
        f.length = len;
        f.dirs.assign(std::max(len, 1), len % 2 ? 0 : 4);
        f.startCol = 0;
        f.startRow = 0;
        shape(f);
    }
    // The last pixel, one column past the width, one row past the height, the 12-bit maximum on
    // both axes, and the origin.
    for (auto at : {std::pair<int, int>{101, 125}, {102, 0}, {0, 126}, {4095, 4095}, {0, 0}}) {
        f = {};
        f.startCol = at.first;
        f.startRow = at.second;
        shape(f);
    }
    // The whole picture's border as the chain.
    f = {};
    f.startCol = 0;
    f.startRow = 0;
    f.dirs.clear();
    // 101 + 125 + 101 + 125 = 452 steps back to the start. The extra direction 6 added afterwards
    // makes a 453-step chain.
    for (int i = 0; i < kWidth - 1; ++i)
        f.dirs.push_back(0);
    for (int i = 0; i < kHeight - 1; ++i)
        f.dirs.push_back(2);
    for (int i = 0; i < kWidth - 1; ++i)
        f.dirs.push_back(4);
    for (int i = 0; i < kHeight - 1; ++i)
        f.dirs.push_back(6);
    f.length = static_cast<int>(f.dirs.size());
    shape(f);
    f.dirs.push_back(6);
    f.length += 1;
    shape(f);

    // Budgets that are negative, zero, just under and at 4, around 30, and far past the data.
    for (int32_t t : {-1, 0, 3, 4, 5, 30, 31, 100, 1300, 0x7FFFFFFF})
        edit([t](Parts &p) { p.budget = t; });
    for (int c = 0; c < 3; ++c) {
        // Fix values around the limit of 29 and the 8-bit maximum, then the 'o' marker replaced by
        // 'O'.
        for (int fix : {0, 1, 28, 29, 30, 255})
            edit([&](Parts &p) { p.channels[channelOffset(p, c)] = static_cast<uint8_t>(fix); });
        edit([&](Parts &p) { p.channels[channelOffset(p, c) + 1] = 'O'; });
    }
    // Every channel's data after its two header bytes is set to one constant byte.
    for (uint8_t fill : {0x00, 0xFF, 0x55}) {
        edit([&](Parts &p) {
            for (int c = 0; c < 3; ++c) {
                const int from = channelOffset(p, c);
                const int to =
                    c == 2 ? static_cast<int>(p.channels.size()) : channelOffset(p, c + 1);
                for (int i = from + 2; i < to; ++i)
                    p.channels[i] = fill;
            }
        });
    }
    edit([](Parts &p) { p.shape.resize(1033, 0); });
    // Budget 1300 with 2000 channel bytes: the Y segment is over the size limit. The next edit
    // sets budget 1200 with 1200 channel bytes.
    edit([](Parts &p) {
        p.budget = 1300;
        p.channels.resize(2000, 0);
    });
    edit([](Parts &p) {
        p.budget = 1200;
        p.channels.resize(1200, 0x3C);
    });
    out.push_back({base.begin(), base.end() - 1});
    Record longer = base;
    // Padded with extra bytes past the end of the data.
    longer.resize(1500, 0x3C);
    out.push_back(longer);
    return out;
}

// Random bytes behind the magic, some with a plausible shape length.
std::vector<Record> randomRecords(int n) {
    std::mt19937 rng(31337);
    std::vector<Record> out;
    for (int i = 0; i < n; ++i) {
        // Random lengths from 0 to 1299 bytes.
        Record r(rng() % 1300);
        for (uint8_t &b : r)
            b = static_cast<uint8_t>(rng());
        // Seven records in eight get the magic, cut short if the record is shorter.
        if (i % 8 != 0)
            std::copy(kMagic, kMagic + std::min<size_t>(sizeof(kMagic), r.size()), r.begin());
        // Even-numbered records of at least 20 bytes get a shape length and 'o' marker, XORed with
        // the key as join would write them. Keeping l ≤ size − 19 keeps the shape and budget field
        // inside the record.
        if (r.size() >= 20 && i % 2 == 0) {
            const int l = 1 + static_cast<int>(rng() % std::min<size_t>(r.size() - 19, 120));
            for (int k = 0; k < 4; ++k)
                r[11 + k] = static_cast<uint8_t>((l >> (8 * k)) ^ kScrambleKey);
            r[15] = 'o' ^ kScrambleKey;
        }
        out.push_back(r);
    }
    return out;
}

// A random walk inside the picture as the outline (open or closed, thin or
// wide), random channel bytes behind it: every part of the channel decoding,
// including huge coefficients, on many shapes.
std::vector<Record> randomShapeRecords(int n) {
    // Walk lengths are below 40 for every fourth record and up to 508 otherwise. Each step turns
    // left or right with chance ¼ each, and otherwise goes straight.
    std::mt19937 rng(4242);
    std::vector<Record> out;
    for (int i = 0; i < n; ++i) {
        ShapeFields f;
        f.background = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                        static_cast<uint8_t>(rng())};
        f.startCol = static_cast<int>(rng() % kWidth);
        f.startRow = static_cast<int>(rng() % kHeight);
        const int len = static_cast<int>(rng() % (i % 4 == 0 ? 40 : 509));
        f.dirs.clear();
        int row = f.startRow;
        int col = f.startCol;
        int d = static_cast<int>(rng() % 8);
        for (int s = 0; s < len; ++s) {
            const int turn = static_cast<int>(rng() % 4);
            d = (d + (turn == 0 ? 1 : turn == 1 ? 7 : 0)) % 8;
            if (i % 3 == 0)
                d &= 6; // four-connected steps only
            int nr = row + kStepRow[d];
            int nc = col + kStepCol[d];
            // A step that would leave the picture is replaced by the opposite direction.
            if (nr < 0 || nr >= kHeight || nc < 0 || nc >= kWidth) {
                d = (d + 4) % 8;
                nr = row + kStepRow[d];
                nc = col + kStepCol[d];
            }
            row = nr;
            col = nc;
            f.dirs.push_back(d);
        }
        f.length = len;
        if (f.dirs.empty())
            f.dirs.push_back(0);

        // Magic plus four random head bytes.
        Parts p;
        p.head.assign(kMagic, kMagic + sizeof(kMagic));
        for (int k = 0; k < 4; ++k)
            p.head.push_back(static_cast<uint8_t>(rng()));
        p.shape = shapeSegment(f);
        // Budgets from 4 to 1103.
        p.budget = 4 + static_cast<int>(rng() % 1100);
        const ChannelLengths l = channelLengths(p.budget);
        // Channels are sized exactly to what the budget assigns to Y, Cb and Cr.
        p.channels.resize(static_cast<size_t>(l.y + l.cb + l.cr));
        // Style 1 gives small nibbles with some 0xFF, style 2 gives many zeros, and styles 0 and 3
        // give uniform bytes.
        const int style = static_cast<int>(rng() % 4);
        for (uint8_t &b : p.channels) {
            const uint32_t v = rng();
            b = static_cast<uint8_t>(style == 1   ? (v % 5 == 0 ? 0xFF : v & 0x0F)
                                     : style == 2 ? (v % 3 == 0 ? 0 : v)
                                                  : v);
        }
        for (int c = 0; c < 3; ++c) {
            const int at = channelOffset(p, c);
            // Each channel gets a fix between 0 and 29 and the 'o' marker, so its two-byte header
            // passes and the random data behind it is decoded.
            p.channels[at] = static_cast<uint8_t>(rng() % 30);
            p.channels[at + 1] = 'o';
        }
        out.push_back(join(p));
    }
    return out;
}

// Encoder records with a few random edits each.
std::vector<Record> mutatedRecords(const std::vector<Record> &seeds, int n) {
    std::mt19937 rng(555);
    std::vector<Record> out;
    for (int i = 0; i < n; ++i) {
        // Each record gets one to six edits.
        Record r = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // Mostly inside the channel data, where records still decode.
            const size_t from = std::min<size_t>(r.size() - 1, i % 4 == 0 ? 0 : 60);
            const size_t at = from + rng() % (r.size() - from);
            switch (rng() % 6) {
            case 0:
                r[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
            case 2:
                r[at] = static_cast<uint8_t>(rng());
                break;
            case 3:
                // One time in four, the record is cut just after at; otherwise the byte is
                // inverted.
                if (rng() % 4 == 0)
                    r.resize(at + 1);
                else
                    r[at] ^= 0xFF;
                break;
            case 4:
                r.insert(r.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
                break;
            default:
                // Written pre-scrambled, so the byte reads as 0xFF or 0x00 once the scrambling is
                // removed.
                r[at] = (rng() % 2) ? 0xFF ^ kScrambleKey : 0x00 ^ kScrambleKey;
                break;
            }
        }
        out.push_back(r);
    }
    return out;
}

struct Group {
    const char *name;
    std::vector<Record> records;
    uint64_t want;
    int wantOk;
};

void expectGroup(const Group &g) {
    const Outcome o = decodeAll(g.records);
    char got[32];
    // The actual hash is printed in hex, so a deliberate change in output can be recorded by
    // copying it.
    std::snprintf(got, sizeof(got), "0x%016" PRIx64, o.hash);
    EXPECT_EQ(o.hash, g.want) << g.name << ": got " << got << ", " << o.ok << " of " << o.count
                              << " decoded";
    EXPECT_EQ(o.ok, g.wantOk) << g.name;
}

const Record &fixture() {
    // Read from the data file once and kept for all tests.
    static const Record r = [] {
        std::ifstream in(PHOTO_TESTDATA_DIR "/portrait.bin", std::ios::binary);
        return Record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return r;
}

const std::vector<Record> &encoded() {
    static const std::vector<Record> r = encoderRecords();
    return r;
}

TEST(PhotoGolden, EncoderRecordsAreUnchanged) {
    // Decoding them is only a fair check while the encoder writes the same
    // bytes; this tells an encoder change apart from a decoder change.
    ASSERT_EQ(fixture().size(), static_cast<size_t>(kRecordSize));
    // Pins the encoder's output bytes, so that a decode mismatch in the groups below can be blamed
    // on the decoder.
    EXPECT_EQ(hashRecords(encoded()), 0xb44193a76e44837full) << std::hex << hashRecords(encoded());
    EXPECT_EQ(encoded().size(), 45u);
}

TEST(PhotoGolden, FixtureAndEncoderRecords) {
    // The last number is how many records of each group must decode with PhotoOk.
    expectGroup({"fixture", {fixture()}, 0x2e3377b77652798full, 1});
    expectGroup({"encoder", encoded(), 0xa673921391c71eebull, 45});
}

TEST(PhotoGolden, CraftedRecords) {
    expectGroup({"crafted", craftedRecords(fixture()), 0xe58f079143fbf08bull, 21});
}

TEST(PhotoGolden, RandomRecords) {
    // None of the random records may decode.
    expectGroup({"random", randomRecords(1500), 0x259290e3113218eaull, 0});
}

TEST(PhotoGolden, RandomShapesAndChannels) {
    expectGroup({"random shapes", randomShapeRecords(1500), 0x53768e1c2f0ee1c2ull, 1499});
}

TEST(PhotoGolden, MutatedRecords) {
    expectGroup({"mutated", mutatedRecords(encoded(), 2000), 0x966fe2d9fec3ae31ull, 872});
}

} // namespace

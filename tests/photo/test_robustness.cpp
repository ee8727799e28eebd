#include <gtest/gtest.h>

#include <random>

#include "photodecoder.h"
#include "photoencoder.h"
#include "portrait.h"
#include "records.h"

using namespace photo;
using namespace phototest;

namespace {

bool knownResult(const Decoded &d) {
    if (d.ret == PhotoOk)
        return d.length == kBmpSize;
    return d.ret >= PhotoBadArguments && d.ret <= PhotoNoMemory && d.length == -1;
}

// Random bytes behind a correct magic, and corrupted copies of real records,
// each decoded from an exactly sized buffer: every one must decode or fail
// with a known code, and never touch memory outside its buffers.
TEST(PhotoRobustness, RandomRecords) {
    std::mt19937 rng(2024);
    const std::vector<uint8_t> magic = {0x57, 0x4C, 0x66, 0x00, 0x7E, 0x00, 0x32};
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> r(rng() % 1400);
        for (uint8_t &b : r)
            b = static_cast<uint8_t>(rng());
        if (i % 10 != 0)
            std::copy(magic.begin(), magic.begin() + std::min(magic.size(), r.size()), r.begin());
        if (r.size() >= 16 && i % 3 == 0) {
            // A plausible shape length, so that decoding goes further.
            const int l = 1 + static_cast<int>(rng() % std::min<size_t>(r.size() - 15, 200));
            for (int k = 0; k < 4; ++k)
                r[11 + k] = static_cast<uint8_t>((l >> (8 * k)) ^ 0x3C);
            r[15] = 'o' ^ 0x3C;
        }
        const Decoded d = decode(r);
        ASSERT_TRUE(knownResult(d)) << "record " << i << " ret " << d.ret;
    }
}

TEST(PhotoRobustness, MutatedRecords) {
    std::mt19937 rng(99);
    const Portrait p = syntheticPortrait();
    std::vector<std::vector<uint8_t>> seeds;
    for (int budget : {160, 500, 1024}) {
        std::vector<uint8_t> r;
        ASSERT_EQ(encodePhoto(p.rgb.data(), p.mask.data(), p.background, budget, &r), EncodeOk);
        seeds.push_back(r);
    }
    int decoded = 0;
    for (int i = 0; i < 2500; ++i) {
        std::vector<uint8_t> r = seeds[i % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % r.size();
            switch (rng() % 5) {
            case 0:
                r[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                r[at] = static_cast<uint8_t>(rng());
                break;
            case 2:
                r.resize(at + 1);
                break;
            case 3:
                r.insert(r.begin() + at, static_cast<uint8_t>(rng()));
                break;
            default:
                r[at] = (rng() % 2) ? 0xFF ^ 0x3C : 0x00 ^ 0x3C;
                break;
            }
        }
        const Decoded d = decode(r);
        ASSERT_TRUE(knownResult(d)) << "mutation " << i << " ret " << d.ret;
        decoded += d.ret == PhotoOk;
    }
    // Edits inside the channel data still decode; make sure many did.
    EXPECT_GT(decoded, 250);
}

} // namespace

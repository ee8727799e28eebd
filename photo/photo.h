// Sizes of the identity-card photo and its BMP image.
#pragma once

#include <cstdint>

namespace photo {

constexpr int kWidth = 102;
constexpr int kHeight = 126;
constexpr int kRecordSize = 1024;

// The BMP file image: 54-byte header, then kHeight rows bottom-up of
// kWidth B, G, R pixels and two zero bytes.
constexpr int kBmpHeaderSize = 54;
constexpr int kBmpRowSize = kWidth * 3 + 2;
constexpr int kBmpSize = kBmpHeaderSize + kHeight * kBmpRowSize;
static_assert(kBmpSize == 38862, "photo BMP size");

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

} // namespace photo

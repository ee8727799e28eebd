// Building, taking apart and decoding photo records in tests.
#pragma once

#include <cstdint>
#include <vector>

#include "photo.h"

namespace phototest {

// Fields of a shape segment, including the ones a valid record must not vary.
struct ShapeFields {
    int startSymbol = 0;
    photo::Rgb background{200, 210, 220};
    int version = 1;
    int length = 0; // written as given; dirs must hold max(length, 1) entries
    int startCol = 50;
    int startRow = 60;
    std::vector<int> dirs{0};
    int endSymbol = 0;
};

std::vector<uint8_t> shapeSegment(const ShapeFields &f);

// A record split at its segment boundaries, bytes descrambled.
struct Parts {
    std::vector<uint8_t> head; // magic, 3 free bytes, 1 free scrambled byte
    std::vector<uint8_t> shape;
    int32_t budget = 0;
    std::vector<uint8_t> channels; // Y, Cb, Cr segments and whatever follows
};

Parts split(const std::vector<uint8_t> &record);
std::vector<uint8_t> join(const Parts &parts);
// Offset of the first byte of channel c (0 Y, 1 Cb, 2 Cr) in Parts::channels.
int channelOffset(const Parts &parts, int c);

// Decodes from an exactly sized copy so that any over-read shows under ASan.
struct Decoded {
    int ret = 0;
    int length = -1;
    std::vector<uint8_t> bmp;
    // Pixel (row, col) of the picture, R G B.
    const uint8_t *pixel(int row, int col) const;
    photo::Rgb rgb(int row, int col) const;
};
Decoded decode(const std::vector<uint8_t> &record);

// PSNR over the RGB samples of the pixels where mask is set.
double psnrInMask(const std::vector<uint8_t> &rgb, const Decoded &d,
                  const std::vector<uint8_t> &mask);

} // namespace phototest

// A made-up head-and-shoulders portrait drawn by code, for tests, demos and
// the simulated identity card. No photograph is involved.
#pragma once

#include <cstdint>
#include <vector>

#include "photo.h"

namespace photo {

struct Portrait {
    std::vector<uint8_t> rgb;  // kWidth x kHeight, R G B, rows top-down
    std::vector<uint8_t> mask; // kWidth x kHeight, 1 where the person is
    Rgb background;
};

Portrait syntheticPortrait();

// The portrait encoded into a kRecordSize-byte record (the committed
// photo/testdata/portrait.bin holds the same bytes).
std::vector<uint8_t> syntheticPortraitRecord();

} // namespace photo

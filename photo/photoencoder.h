// Writes identity-card photo records: the person's outline as a chain code,
// a flat background colour and three wavelet-coded colour channels, within
// a byte budget. Records made here decode with PhotoDecoder.
#pragma once

#include <cstdint>
#include <vector>

#include "photo.h"

namespace photo {

enum EncodeResult {
    EncodeOk = 0,
    EncodeBadArguments = -1, // null picture or mask
    EncodeBadBudget = -2,    // budget too small for the outline, or above kRecordSize
};

// Smallest budget worth asking for: the frame, a short outline and the
// smallest channel segments.
constexpr int kMinBudget = 96;

// rgb: kWidth x kHeight pixels, R G B, rows top-down, no padding.
// mask: kWidth x kHeight bytes, non-zero where the person is. Only the
// largest 8-connected part is kept and its holes are filled; an outline the
// record cannot carry (empty, or longer than 508 steps) is replaced by the
// picture's border. record receives exactly budget bytes.
int encodePhoto(const uint8_t *rgb, const uint8_t *mask, Rgb background, int budget,
                std::vector<uint8_t> *record);

// The object mask (kWidth x kHeight, 0 or 1) that a record made from mask
// carries, i.e. what the decoder will treat as the person.
std::vector<uint8_t> recordMask(const uint8_t *mask);

// Pixels farther than tolerance from background in any of R, G, B.
std::vector<uint8_t> maskFromBackground(const uint8_t *rgb, Rgb background, int tolerance);

} // namespace photo

// Expands the compressed identity-card photo record into a 102 x 126 24-bit
// BMP file image.
#pragma once

namespace photo {
// Return codes of PhotoDecoder::Unpack_Data.
enum PhotoResult {
    PhotoOk = 1,
    PhotoBadArguments = 2,       // null pointer or negative length
    PhotoBadMagic = 3,           // the record does not start with the magic
    PhotoTruncated = 4,          // shorter than 15 bytes, or the shape segment runs past the end
    PhotoBadShapeSegment = 5,    // L <= 0, or the shape segment lacks its 'o'
    PhotoBadShapeStart = 6,      // the first shape symbol is not 0
    PhotoBadShapeVersion = 7,    // the integer after the background colour is not 1
    PhotoBadShapeEnd = 8,        // the symbol after the chain is not 0
    PhotoChannelsTruncated = 9,  // T or a channel segment runs past the end
    PhotoBadChannelSegment = 10, // byte 1 of a channel segment is not 'o'
    PhotoChainTooLong = 11,      // more than 508 chain directions
    PhotoChainOutside = 12,      // the chain reaches outside the 126 x 102 picture
    PhotoBadBudget = 13,         // channel budget T below 4
    PhotoSegmentTooLong = 14,    // a segment longer than 1032 bytes
    PhotoBadFix = 15,            // a channel's first bit-plane above 29
    PhotoNoMemory = 16,          // the working planes could not be allocated
};
} // namespace photo

class PhotoDecoder {
  public:
    PhotoDecoder() = default;

    // Decodes the record src of srcLen bytes into dst, which must have room
    // for 38862 bytes. Returns 1 and stores 38862 through dstLen on success;
    // on any other result dst and *dstLen are left as they were. src is only
    // read. Decodes on different objects or threads may run at once.
    int Unpack_Data(unsigned char *src, int srcLen, unsigned char *dst, int *dstLen);
};

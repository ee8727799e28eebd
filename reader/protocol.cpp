/*
 * Lays out request frames for the reader: a general builder that checks capacity and zero-fills
 * the buffer, and an APDU builder that fills a buffer the caller zeroed from hex text; both end
 * with the XOR check over bytes 1 up to the byte before it.
 */
#include "protocol.h"

#include <cstring>

#include "hex.h"

namespace morvek {

size_t buildFrame(uint8_t *frame, size_t capacity, uint8_t code, const uint8_t *params,
                  size_t count) {
    const size_t length = count + 7; // header, code, params, check
    if (frame == nullptr || length > capacity || count + 1 > 0xFFFF)
        return 0;
    std::memset(frame, 0, capacity);
    frame[kOffFlag] = kFlagLast;
    frame[kOffMarker] = kRequestMarker;
    writeLe16(frame + kOffLength, uint16_t(count + 1));
    frame[kOffCode] = code;
    if (count > 0)
        std::memcpy(frame + kOffParams, params, count);
    // With count 2 the frame is 9 bytes long, N is 3, and the check at byte 8 covers bytes 1 .. 7.
    frame[kOffParams + count] = xorCheck(frame, kOffMarker, kOffParams + count - 1);
    return length;
}

size_t buildApduFrame(uint8_t *frame, uint8_t code, uint8_t byte6, const char *apduHex, size_t n) {
    constexpr size_t kOffByte6 = 6;
    constexpr size_t kOffApdu = 8;
    frame[kOffFlag] = kFlagLast;
    frame[kOffMarker] = kRequestMarker;
    writeLe16(frame + kOffLength, uint16_t(n + 3));
    frame[kOffCode] = code;
    frame[kOffByte6] = byte6;
    util_putHex2Char(apduHex, frame, int(kOffApdu), kOffApdu + n);
    frame[kOffApdu + n] = xorCheck(frame, kOffMarker, kOffApdu + n - 1);
    return kOffApdu + n + 1;
}

} // namespace morvek

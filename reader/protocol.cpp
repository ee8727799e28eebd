#include "protocol.h"

#include <cstring>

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
    frame[kOffParams + count] = xorCheck(frame, kOffMarker, kOffParams + count - 1);
    return length;
}

} // namespace morvek

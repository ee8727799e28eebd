/*
 * Reads the status word from the last four hex digits of an APDU response and looks it up in the
 * shared kStatusWords table. endsWithStatus relies on statusWordOf, so a null or short response
 * never matches.
 */
#include "statuswords.h"

#include <cstring>

#include "hex.h"

namespace morvek {

bool statusWordOf(const char *responseHex, uint16_t *sw) {
    const size_t length = responseHex != nullptr ? std::strlen(responseHex) : 0;
    if (length < 4)
        return false;
    uint16_t value = 0;
    // The last four characters fold in highest first, so "...6A82" yields 0x6A82.
    for (size_t i = length - 4; i < length; ++i)
        value = uint16_t(value << 4 | util_C2I(responseHex[i]));
    *sw = value;
    return true;
}

bool endsWithStatus(const char *responseHex, uint16_t sw) {
    uint16_t found = 0;
    return statusWordOf(responseHex, &found) && found == sw;
}

const char *statusWordMeaning(uint16_t sw) {
    for (const StatusWord &w : kStatusWords)
        if (w.value == sw)
            return w.meaning;
    return nullptr;
}

} // namespace morvek

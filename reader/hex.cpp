/*
 * Converts between raw reader bytes and upper-case hex text. util_char2Hex and util_putHex2Char
 * are the basic encoder and decoder, and hexReply and shortReplyHex turn an encoding that does not
 * fit into MORVEK_TOO_LONG.
 */
#include "hex.h"

#include <cstring>

#include "protocol.h"

namespace morvek {

int util_char2Hex(const unsigned char *src, int len, char *dest, size_t capacity) {
    static const char digits[] = "0123456789ABCDEF";
    if (len <= 0) {
        if (dest != nullptr && capacity > 0)
            dest[0] = '\0';
        return 0;
    }
    // Room is needed for two characters a byte plus the NUL: three bytes need a capacity of 7.
    if (dest == nullptr || capacity < size_t(len) * 2 + 1) {
        if (dest != nullptr && capacity > 0)
            dest[0] = '\0';
        return -1;
    }
    for (int i = 0; i < len; ++i) {
        // High nibble first, so the byte 0x3F becomes "3F".
        dest[2 * i] = digits[src[i] >> 4];
        dest[2 * i + 1] = digits[src[i] & 0x0F];
    }
    dest[2 * len] = '\0';
    return 2 * len;
}

int util_putHex2Char(const char *hex, unsigned char *dest, int offset, size_t capacity) {
    if (hex == nullptr || dest == nullptr || offset < 0)
        return offset;
    // An odd trailing character is ignored: "ABC" decodes one byte.
    const size_t pairs = std::strlen(hex) / 2;
    size_t pos = size_t(offset);
    for (size_t i = 0; i < pairs && pos < capacity; ++i, ++pos)
        dest[pos] = uint8_t(util_C2I(hex[2 * i]) << 4 | util_C2I(hex[2 * i + 1]));
    return int(pos);
}

int util_C2I(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

long hexReply(const uint8_t *src, size_t n, char *dest, size_t capacity) {
    return util_char2Hex(src, int(n), dest, capacity) < 0 ? MORVEK_TOO_LONG : MORVEK_OK;
}

long shortReplyHex(const uint8_t *reply, char *hex, size_t capacity) {
    const size_t n = reply[kOffShortCount];
    // The count byte is checked before the data is read, so data beyond one report is never read.
    if (n > kMaxShortData)
        return MORVEK_TOO_LONG;
    return hexReply(reply + kOffShortData, n, hex, capacity);
}

} // namespace morvek

// Byte strings cross the WebSocket as upper-case hex text, two characters a
// byte, no separators; these helpers are shared by every card family.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvek {

// Writes 2*len upper-case hex characters and a NUL; returns 2*len, 0 (and
// an empty text) for a length of 0 or less, or -1 when `capacity` cannot
// hold them (then `dest` gets an empty text).
int util_char2Hex(const unsigned char *src, int len, char *dest, size_t capacity);
// Decodes pairs of hex characters into dest[offset...], never past
// `capacity` bytes; returns offset + bytes written.
int util_putHex2Char(const char *hex, unsigned char *dest, int offset, size_t capacity);
// The value of one hex digit; 0 for anything else.
int util_C2I(char c);

// `n` bytes as hex text into `dest` of `capacity` characters: 0, or
// MORVEK_TOO_LONG when the text does not fit.
long hexReply(const uint8_t *src, size_t n, char *dest, size_t capacity);
// Copies a short-command reply's data (count at byte 3, data from 4) as
// hex text.  A count beyond one report, or text that does not fit
// `capacity`, is MORVEK_TOO_LONG.
long shortReplyHex(const uint8_t *reply, char *hex, size_t capacity);

} // namespace morvek

// Reader-level commands: beeper and version text.
#pragma once

#include <cstddef>

namespace morvek {

class ReaderLink;

namespace port {

// 0, or the link's failure when the beep never reached the reader.
long beep(ReaderLink &link);
// The version text into `dest` of `capacity` bytes (not terminated; the
// caller's buffer starts zeroed).  0, MORVEK_NOT_OPEN, MORVEK_TRANSFER,
// MORVEK_BAD_REPLY or MORVEK_TOO_LONG.
long version(ReaderLink &link, char *dest, size_t capacity);

} // namespace port
} // namespace morvek

// The identity card's reader commands: UID, find, select, and the reads of
// the text, photo and fingerprint blocks.  Decoding what they bring, and
// the messages of a failed read, are not the link's business
// (idcard.cpp, idcard_decode/).
#pragma once

#include <cstddef>

#include "resultcodes.h"

namespace morvek {

class ReaderLink;

namespace identity {

// Find rejected (status not 0) or select rejected (status 1).
constexpr long kNotReady = MORVEK_ID_NOT_READY;
// The UID is cut to this many bytes.
constexpr size_t kMaxUidBytes = 64;
// Receive buffer of the two read commands.
constexpr size_t kReadBufferSize = 4104;

// Writes the UID as upper-case hex (at most 64 bytes), NUL-terminated,
// into `uidHex` of `capacity` bytes; an empty text for a reply of 2 bytes
// or less.  0 or the link's code.
long readUid(ReaderLink &link, char *uidHex, size_t capacity);
long find(ReaderLink &link);
long select(ReaderLink &link);
// The number of data bytes received into `buf` (capacity bytes), or the
// link's negative code; with or without the fingerprint block.
long read(ReaderLink &link, bool withFingerprint, unsigned char *buf, size_t capacity);

} // namespace identity
} // namespace morvek

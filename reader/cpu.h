// Contact CPU cards in the reader's contact and SAM slots: cold and warm
// reset, power-off, and the exchange of one command APDU.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol.h"

namespace morvek {

class ReaderLink;

namespace cpu {

// Command APDUs hold up to 290 bytes; a response up to 1024 bytes, status
// word included.
constexpr size_t kMaxApdu = 290;
constexpr size_t kMaxResponse = 1024;

// Slot byte of the reader frame for a slot selector (0x01, 0x11-0x14,
// 0x21-0x24; anything else addresses 0x8F).
uint8_t slotOf(int selector);
// Cold and warm reset; the card's answer goes as hex text into
// `answerHex`, which holds `capacity` characters.  0, -12, -15, -4 (reader
// status), -16.
long coldReset(ReaderLink &link, int selector, char *answerHex,
               size_t capacity = kShortHexCapacity);
long warmReset(ReaderLink &link, int selector, char *answerHex,
               size_t capacity = kShortHexCapacity);
// 0, -12, -15, -1 (reply flag or marker wrong), the reply's byte 3 when
// the reader reports a failure, or -21 when that byte is 0.
long powerOff(ReaderLink &link, int selector);
// One command APDU (hex text) to the card in the slot; the response,
// status word included, as hex text into `responseHex` of `capacity`
// characters.  0, -12, -15, -16, -18, -20, or MORVEK_CANCELLED.
long apdu(ReaderLink &link, int selector, const char *apduHex, char *responseHex, size_t capacity);

} // namespace cpu
} // namespace morvek

// Contactless ISO 14443 Type A cards: RF field, the activation steps, and
// the APDU exchange with the activated card.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol.h"

namespace morvek {

class ReaderLink;

namespace typea {

// Command APDUs hold up to 503 bytes; the reply buffer is 512 bytes, whose
// last two are the reader's own.
constexpr size_t kMaxApdu = 503;
constexpr size_t kMaxReply = 512;
constexpr size_t kMaxResponse = kMaxReply - 2;

long setTypeA(ReaderLink &link);
long request(ReaderLink &link);
// Writes the UID as hex text with a NUL.
long anticollision(ReaderLink &link, char *uidHex, size_t capacity = kShortHexCapacity);
// Only type 'A' is known; any other gives MORVEK_PARAM without traffic.
long select(ReaderLink &link, unsigned char type);
// Writes the card's answer to activation as hex text.
long activate(ReaderLink &link, char *answerHex, size_t capacity = kShortHexCapacity);
// The low byte of `on` is sent: 0 switches the field off, 1 on.
long switchRf(ReaderLink &link, int on);
// One command APDU (hex text) to the activated card; the card's response
// as hex text into `responseHex` of `capacity` characters.  0, -12, -15,
// -16, -18, -20, or MORVEK_CANCELLED before the card had the command.
long apdu(ReaderLink &link, const char *apduHex, char *responseHex, size_t capacity);
// The step of the activation chain that failed.
enum class Step { None, SetTypeA, Request, Anticollision, Select, PowerOn };
// The activation chain, giving the failing step's own result and naming the
// step in `failed`; the answer to activation goes to `answerHex`.
long activateChain(ReaderLink &link, char *answerHex, size_t capacity, Step *failed);
// The whole activation chain; MORVEK_ACTIVATION_FAILED when any step fails
// (MORVEK_CANCELLED when it gave up a wait), MORVEK_TOO_LONG when the
// answer does not fit `capacity`.  Sets *outLen to 0 on success.
long powerOn(ReaderLink &link, char *answerHex, int *outLen, size_t capacity = kShortHexCapacity);

} // namespace typea
} // namespace morvek

// Contact CPU cards in the reader's contact and SAM slots: cold and warm
// reset, power-off, and the exchange of one command APDU.
#include "cpu.h"

#include <cstring>

#include "hex.h"
#include "link.h"

namespace morvek::cpu {

namespace {

constexpr uint8_t kCmdApdu = 0x72;
constexpr uint8_t kCmdPowerOff = 0x73;
constexpr uint8_t kCmdColdReset = 0x74;
constexpr uint8_t kCmdWarmReset = 0x75;
// Second parameter of both resets; the reader expects it so.
constexpr uint8_t kResetOption = 0x13;

/*
 * APDU frame, built in a buffer of kApduFrameSize bytes:
 *
 *   02 08 00 | N lo N hi | 72 | slot | 00 | APDU (n bytes) | chk | 00   N = n + 3
 *    0  1  2    3     4     5     6     7    8 .. 7+n         8+n   9+n
 *
 * It goes out as N + 7 bytes, one spare zero byte after the check byte, so a
 * frame that ends on a report boundary takes one more report; the reader
 * expects it so.  An APDU may hold at most 290 bytes.  The response arrives
 * in kResponseSize bytes.
 */
constexpr size_t kApduFrameSize = 300;
constexpr size_t kOffApdu = 8;
constexpr size_t kSpareBytes = 1;
static_assert(kMaxApdu == kApduFrameSize - kOffApdu - 1 - kSpareBytes,
              "the frame buffer bounds the APDU");
constexpr size_t kResponseSize = kMaxResponse;

/*
 * Power-off frame, sent exactly so: the length field says 1 although the
 * slot byte follows the code, and the check byte leaves byte 1 out.
 *
 *   02 08 00 01 00 73 slot chk        chk = XOR of bytes 2 .. 6
 */
constexpr size_t kPowerOffCheck = 7;

struct SlotEntry {
    int selector;
    uint8_t slot;
};
constexpr SlotEntry kSlots[] = {
    {0x01, 0x0C}, {0x11, 0x0D}, {0x12, 0x0E}, {0x13, 0x0F}, {0x14, 0x10},
    {0x21, 0x8D}, {0x22, 0x8E}, {0x23, 0x8F}, {0x24, 0x90},
};
constexpr uint8_t kDefaultSlot = 0x8F;

// Both resets: 02 08 00 03 00 code slot 13 chk; the answer is a count at
// byte 3 and the data from byte 4.  Of the reply only the status byte is
// checked; a failed transfer is a failure, not a zero reply of status 0.
long resetCard(ReaderLink &link, uint8_t code, int selector, char *answerHex, size_t capacity) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    const uint8_t params[] = {slotOf(selector), kResetOption};
    uint8_t request[kReportSize];
    uint8_t reply[kReportSize];
    buildFrame(request, sizeof request, code, params, sizeof params);
    const long rc = link.exchangeReport(request, reply);
    if (rc != MORVEK_OK)
        return rc;
    if (reply[kOffStatus] != kStatusOk)
        return MORVEK_RESET_FAILED;
    // An answer longer than one report cannot be in it: -16, not made-up zeros.
    return shortReplyHex(reply, answerHex, capacity);
}

} // namespace

uint8_t slotOf(int selector) {
    for (const SlotEntry &e : kSlots)
        if (e.selector == selector)
            return e.slot;
    return kDefaultSlot;
}

long coldReset(ReaderLink &link, int selector, char *answerHex, size_t capacity) {
    return resetCard(link, kCmdColdReset, selector, answerHex, capacity);
}

long warmReset(ReaderLink &link, int selector, char *answerHex, size_t capacity) {
    return resetCard(link, kCmdWarmReset, selector, answerHex, capacity);
}

long powerOff(ReaderLink &link, int selector) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize] = {kFlagLast,    kRequestMarker,  0x00, 0x01, 0x00,
                                    kCmdPowerOff, slotOf(selector)};
    request[kPowerOffCheck] = xorCheck(request, 2, kPowerOffCheck - 1);
    uint8_t reply[kReportSize];
    const long rc = link.exchangeReport(request, reply);
    if (rc != MORVEK_OK)
        return rc;
    if (reply[kOffFlag] != kFlagLast || reply[kOffMarker] != kReplyMarker)
        return MORVEK_POWER_OFF_BAD_REPLY;
    // The reader names the failure in byte 3; a failure that names nothing
    // is still a failure.
    if (reply[kOffStatus] != kStatusOk)
        return reply[kOffShortCount] != 0 ? long(reply[kOffShortCount])
                                          : long(MORVEK_STATUS_SINGLE);
    return MORVEK_OK;
}

long apdu(ReaderLink &link, int selector, const char *apduHex, char *responseHex, size_t capacity) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    const size_t n = apduHex != nullptr ? std::strlen(apduHex) / 2 : 0;
    if (n > kMaxApdu)
        return MORVEK_TOO_LONG;

    uint8_t frame[kApduFrameSize] = {};
    const size_t frameLength = buildApduFrame(frame, kCmdApdu, slotOf(selector), apduHex, n);
    int rc = link.SetUsbMsg(frame, int(frameLength + kSpareBytes));
    if (rc < 0)
        return rc;
    uint8_t response[kResponseSize];
    int length = 0;
    rc = link.GetUsbMsg(response, sizeof response, &length);
    if (rc < 0)
        return rc;
    return util_char2Hex(response, length, responseHex, capacity) < 0 ? MORVEK_TOO_LONG : MORVEK_OK;
}

} // namespace morvek::cpu

// Contact CPU cards in the reader's contact and SAM slots: cold and warm
// reset, power-off, and the exchange of one command APDU.
#include "morvekcard.h"

#include <cstring>

using namespace morvek;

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
constexpr size_t kMaxApdu = kApduFrameSize - kOffApdu - 1 - kSpareBytes;
static_assert(kMaxApdu == 290, "contact APDUs hold up to 290 bytes");
constexpr size_t kResponseSize = 1024;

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
long resetCard(morvekCard &card, uint8_t code, int selector, char *answerHex, size_t capacity) {
    if (!card.isOpen())
        return MORVEK_NOT_OPEN;
    const uint8_t params[] = {morvekCard::getSlot(selector), kResetOption};
    uint8_t request[kReportSize];
    uint8_t reply[kReportSize];
    buildFrame(request, sizeof request, code, params, sizeof params);
    const long rc = card.link().exchangeReport(request, reply);
    if (rc != MORVEK_OK)
        return rc;
    if (reply[kOffStatus] != kStatusOk)
        return MORVEK_RESET_FAILED;
    // An answer longer than one report cannot be in it: -16, not made-up zeros.
    return morvekCard::shortReplyHex(reply, answerHex, capacity);
}

} // namespace

uint8_t morvekCard::getSlot(int selector) {
    for (const SlotEntry &e : kSlots)
        if (e.selector == selector)
            return e.slot;
    return kDefaultSlot;
}

long morvekCard::morvek_USB_PowerOn(int selector, char *answerHex, size_t capacity) {
    return resetCard(*this, kCmdColdReset, selector, answerHex, capacity);
}

long morvekCard::morvek_USB_ColdPowerOn(int selector, char *answerHex, size_t capacity) {
    return morvek_USB_PowerOn(selector, answerHex, capacity);
}

long morvekCard::morvek_USB_HotPowerOn(int selector, char *answerHex, size_t capacity) {
    return resetCard(*this, kCmdWarmReset, selector, answerHex, capacity);
}

long morvekCard::morvek_USB_PowerOff(int selector) {
    if (!readerLink.isOpen())
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize] = {kFlagLast,    kRequestMarker,   0x00, 0x01, 0x00,
                                    kCmdPowerOff, getSlot(selector)};
    request[kPowerOffCheck] = xorCheck(request, 2, kPowerOffCheck - 1);
    uint8_t reply[kReportSize];
    const long rc = readerLink.exchangeReport(request, reply);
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

long morvekCard::morvek_USB_APDU(int selector, const char *apduHex, char *responseHex,
                                 size_t capacity) {
    if (!readerLink.isOpen())
        return MORVEK_NOT_OPEN;
    const size_t n = apduHex != nullptr ? std::strlen(apduHex) / 2 : 0;
    if (n > kMaxApdu)
        return MORVEK_TOO_LONG;

    uint8_t frame[kApduFrameSize] = {};
    const size_t frameLength = buildApduFrame(frame, kCmdApdu, getSlot(selector), apduHex, n);
    int rc = readerLink.SetUsbMsg(frame, int(frameLength + kSpareBytes));
    if (rc < 0)
        return rc;
    uint8_t response[kResponseSize];
    int length = 0;
    rc = readerLink.GetUsbMsg(response, sizeof response, &length);
    if (rc < 0)
        return rc;
    return util_char2Hex(response, length, responseHex, capacity) < 0 ? MORVEK_TOO_LONG : MORVEK_OK;
}

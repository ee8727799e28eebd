// The façade over the link and the family modules: opening and closing the
// reader, and the helpers that several families share.
#include "morvekcard.h"

using namespace morvek;

morvekCard::morvekCard() = default;

morvekCard::~morvekCard() = default;

long morvekCard::morvek_USB_Open(const char * /*port*/) {
    return readerLink.open();
}

long morvekCard::morvek_USB_Close() {
    return readerLink.close();
}

size_t morvekCard::buildApduFrame(uint8_t *frame, uint8_t code, uint8_t byte6, const char *apduHex,
                                  size_t n) {
    constexpr size_t kOffByte6 = 6;
    constexpr size_t kOffApdu = 8;
    frame[kOffFlag] = kFlagLast;
    frame[kOffMarker] = kRequestMarker;
    writeLe16(frame + kOffLength, uint16_t(n + 3));
    frame[kOffCode] = code;
    frame[kOffByte6] = byte6;
    util_putHex2Char(apduHex, frame, int(kOffApdu), kOffApdu + n);
    frame[kOffApdu + n] = xorCheck(frame, kOffMarker, kOffApdu + n - 1);
    return kOffApdu + n + 1;
}

long morvekCard::shortReplyHex(const uint8_t *reply, char *hex, size_t capacity) {
    const int n = reply[kOffShortCount];
    if (size_t(n) > kMaxShortData)
        return MORVEK_TOO_LONG;
    return util_char2Hex(reply + kOffShortData, n, hex, capacity) < 0 ? MORVEK_TOO_LONG : MORVEK_OK;
}

// The contactless interface for ISO 14443 Type A cards: RF field, the
// activation steps, and the APDU exchange with the activated card.
#include "morvekcard.h"

#include <cstring>

using namespace morvek;

namespace {

constexpr uint8_t kCmdRequest = 0x41;
constexpr uint8_t kCmdAnticoll = 0x42;
constexpr uint8_t kCmdSelect = 0x43;
constexpr uint8_t kCmdActivate = 0x85;
constexpr uint8_t kCmdRfMode = 0x87;
constexpr uint8_t kCmdSwitchRf = 0x4E;
constexpr uint8_t kTypeA = 'A';

/*
 * APDU frame, built in a buffer of kFrameSize bytes:
 *
 *   02 08 00 | L lo L hi | 86 | 00 | 00 | APDU (n bytes) | chk      L = n + 3
 *    0  1  2    3     4     5    6    7    8 .. 7+n         8+n
 */
constexpr size_t kFrameSize = 512;
constexpr size_t kOffApdu = 8;
constexpr size_t kMaxApdu = kFrameSize - kOffApdu - 1;
static_assert(kMaxApdu == 503, "contactless APDUs hold up to 503 bytes");
constexpr size_t kReplySize = 512;
// The reader's reply ends in two bytes of its own after the card's status word.
constexpr int kReplyTrailer = 2;

constexpr size_t kAnswerScratch = 128;

} // namespace

long morvekCard::morvek_USB_SetTypeA() {
    const uint8_t mode = kTypeA;
    uint8_t reply[kReportSize];
    return shortCommand(kCmdRfMode, &mode, 1, reply);
}

long morvekCard::morvek_USB_ICRequest() {
    uint8_t reply[kReportSize];
    return shortCommand(kCmdRequest, nullptr, 0, reply);
}

long morvekCard::morvek_USB_ICAnticoll(char *uidHex, size_t capacity) {
    uint8_t reply[kReportSize];
    const long rc = shortCommand(kCmdAnticoll, nullptr, 0, reply);
    return rc != MORVEK_OK ? rc : shortReplyHex(reply, uidHex, capacity);
}

long morvekCard::morvek_USB_ICSelect(unsigned char type) {
    if (handle == nullptr)
        return MORVEK_NOT_OPEN;
    if (type != kTypeA)
        return MORVEK_PARAM;
    uint8_t reply[kReportSize];
    return shortCommand(kCmdSelect, nullptr, 0, reply);
}

long morvekCard::morvek_USB_PowerOnTypeA(char *answerHex, size_t capacity) {
    uint8_t reply[kReportSize];
    const long rc = shortCommand(kCmdActivate, nullptr, 0, reply);
    return rc != MORVEK_OK ? rc : shortReplyHex(reply, answerHex, capacity);
}

long morvekCard::morvek_USB_SwitchRF(int on) {
    const uint8_t param = uint8_t(on & 0xFF);
    uint8_t reply[kReportSize];
    return shortCommand(kCmdSwitchRf, &param, 1, reply);
}

long morvekCard::morvek_USB_APDUType(const char *apduHex, char *responseHex, size_t capacity) {
    if (handle == nullptr)
        return MORVEK_NOT_OPEN;
    const size_t n = apduHex != nullptr ? std::strlen(apduHex) / 2 : 0;
    if (n > kMaxApdu)
        return MORVEK_TOO_LONG;

    uint8_t frame[kFrameSize] = {};
    const size_t frameLength = buildApduFrame(frame, kCmdPiccApdu, 0x00, apduHex, n);
    int rc = HDRead_Write_new(handle, frame, int(frameLength));
    if (rc < 0)
        return rc;
    uint8_t reply[kReplySize];
    int length = 0;
    rc = HDRead_PICCReader(handle, reply, sizeof reply, &length);
    if (rc < 0)
        return rc;
    const int response = length > kReplyTrailer ? length - kReplyTrailer : 0;
    return util_char2Hex(reply, response, responseHex, capacity) < 0 ? MORVEK_TOO_LONG : MORVEK_OK;
}

long morvekCard::typeAActivate(char *answerHex, size_t capacity, TypeAStep *failed) {
    char uid[kShortHexCapacity] = {};
    long rc = MORVEK_OK;
    if ((*failed = TypeAStep::SetTypeA, rc = morvek_USB_SetTypeA()) != MORVEK_OK ||
        (*failed = TypeAStep::Request, rc = morvek_USB_ICRequest()) != MORVEK_OK ||
        (*failed = TypeAStep::Anticollision, rc = morvek_USB_ICAnticoll(uid, sizeof uid)) !=
            MORVEK_OK ||
        (*failed = TypeAStep::Select, rc = morvek_USB_ICSelect(kTypeA)) != MORVEK_OK ||
        (*failed = TypeAStep::PowerOn, rc = morvek_USB_PowerOnTypeA(answerHex, capacity)) !=
            MORVEK_OK)
        return rc;
    *failed = TypeAStep::None;
    return MORVEK_OK;
}

long morvekCard::typeAPowerON(char *answerHex, int *outLen, size_t capacity) {
    char answer[kAnswerScratch] = {};
    TypeAStep failed = TypeAStep::None;
    const long rc = typeAActivate(answer, sizeof answer, &failed);
    if (rc != MORVEK_OK)
        // A page that gave up is told so, not that its card failed.
        return rc == MORVEK_CANCELLED ? rc : long(MORVEK_ACTIVATION_FAILED);
    const size_t n = std::strlen(answer);
    if (answerHex == nullptr || n + 1 > capacity)
        return MORVEK_TOO_LONG;
    std::memcpy(answerHex, answer, n + 1);
    if (outLen != nullptr)
        *outLen = 0;
    return MORVEK_OK;
}

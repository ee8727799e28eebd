// The contactless interface for ISO 14443 Type A cards: RF field, the
// activation steps, and the APDU exchange with the activated card.
#include "typea.h"

#include <cstring>

#include "hex.h"
#include "link.h"

namespace morvek::typea {

namespace {

constexpr uint8_t kCmdRequest = 0x41;
constexpr uint8_t kCmdAnticoll = 0x42;
constexpr uint8_t kCmdSelect = 0x43;
constexpr uint8_t kCmdActivate = 0x85;
constexpr uint8_t kCmdRfMode = 0x87;
constexpr uint8_t kCmdSwitchRf = 0x4E;
// Sent as the RF mode parameter, and the only type that select accepts.
constexpr uint8_t kTypeA = 'A';

/*
 * APDU frame, built in a buffer of kFrameSize bytes:
 *
 *   02 08 00 | L lo L hi | 86 | 00 | 00 | APDU (n bytes) | chk      L = n + 3
 *    0  1  2    3     4     5    6    7    8 .. 7+n         8+n
 */
constexpr size_t kFrameSize = 512;
constexpr size_t kOffApdu = 8;
// The largest APDU plus the eight header bytes and the check byte fills the frame exactly, so the
// length check in apdu keeps buildApduFrame inside the buffer.
static_assert(kMaxApdu == kFrameSize - kOffApdu - 1, "the frame buffer bounds the APDU");
constexpr size_t kReplySize = kMaxReply;
// The reader's reply ends in two bytes of its own after the card's status word.
constexpr int kReplyTrailer = 2;

// powerOn gathers the answer here first, so the caller's buffer is written only once the whole
// answer and its NUL are known to fit.
constexpr size_t kAnswerScratch = 128;

} // namespace

long setTypeA(ReaderLink &link) {
    const uint8_t mode = kTypeA;
    uint8_t reply[kReportSize];
    return link.shortCommand(kCmdRfMode, &mode, 1, reply);
}

long request(ReaderLink &link) {
    uint8_t reply[kReportSize];
    return link.shortCommand(kCmdRequest, nullptr, 0, reply);
}

long anticollision(ReaderLink &link, char *uidHex, size_t capacity) {
    uint8_t reply[kReportSize];
    const long rc = link.shortCommand(kCmdAnticoll, nullptr, 0, reply);
    return rc != MORVEK_OK ? rc : shortReplyHex(reply, uidHex, capacity);
}

long select(ReaderLink &link, unsigned char type) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    if (type != kTypeA)
        return MORVEK_PARAM;
    uint8_t reply[kReportSize];
    return link.shortCommand(kCmdSelect, nullptr, 0, reply);
}

long activate(ReaderLink &link, char *answerHex, size_t capacity) {
    uint8_t reply[kReportSize];
    const long rc = link.shortCommand(kCmdActivate, nullptr, 0, reply);
    return rc != MORVEK_OK ? rc : shortReplyHex(reply, answerHex, capacity);
}

long switchRf(ReaderLink &link, int on) {
    // Only the low byte of `on` reaches the reader: 0x101 sends 0x01.
    const uint8_t param = uint8_t(on & 0xFF);
    uint8_t reply[kReportSize];
    return link.shortCommand(kCmdSwitchRf, &param, 1, reply);
}

long apdu(ReaderLink &link, const char *apduHex, char *responseHex, size_t capacity) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    // The byte count is half the hex length, so an odd final digit is not counted: 11 digits give
    // 5 bytes.
    const size_t n = apduHex != nullptr ? std::strlen(apduHex) / 2 : 0;
    if (n > kMaxApdu)
        return MORVEK_TOO_LONG;

    uint8_t frame[kFrameSize] = {};
    const size_t frameLength = buildApduFrame(frame, ReaderLink::kCmdPiccApdu, 0x00, apduHex, n);
    int rc = link.HDRead_Write_new(frame, int(frameLength));
    if (rc < 0)
        return rc;
    uint8_t reply[kReplySize];
    int length = 0;
    rc = link.HDRead_PICCReader(reply, sizeof reply, &length);
    if (rc < 0)
        return rc;
    // The reader's two trailing bytes are dropped: a 6-byte reply yields 4 bytes of card data and
    // status word, and a reply of 2 bytes or fewer yields an empty string.
    const int response = length > kReplyTrailer ? length - kReplyTrailer : 0;
    return util_char2Hex(reply, response, responseHex, capacity) < 0 ? MORVEK_TOO_LONG : MORVEK_OK;
}

long activateChain(ReaderLink &link, char *answerHex, size_t capacity, Step *failed) {
    char uid[kShortHexCapacity] = {};
    long rc = MORVEK_OK;
    // Each step stores itself in *failed before it runs, so when the chain stops at the first
    // non-OK code, *failed names the step that returned it.
    if ((*failed = Step::SetTypeA, rc = setTypeA(link)) != MORVEK_OK ||
        (*failed = Step::Request, rc = request(link)) != MORVEK_OK ||
        (*failed = Step::Anticollision, rc = anticollision(link, uid, sizeof uid)) != MORVEK_OK ||
        (*failed = Step::Select, rc = select(link, kTypeA)) != MORVEK_OK ||
        (*failed = Step::PowerOn, rc = activate(link, answerHex, capacity)) != MORVEK_OK)
        return rc;
    *failed = Step::None;
    return MORVEK_OK;
}

long powerOn(ReaderLink &link, char *answerHex, int *outLen, size_t capacity) {
    char answer[kAnswerScratch] = {};
    Step failed = Step::None;
    const long rc = activateChain(link, answer, sizeof answer, &failed);
    if (rc != MORVEK_OK)
        return rc == MORVEK_CANCELLED ? rc : long(MORVEK_ACTIVATION_FAILED);
    const size_t n = std::strlen(answer);
    // The answer needs room for its NUL: 20 hex digits need a capacity of 21.
    if (answerHex == nullptr || n + 1 > capacity)
        return MORVEK_TOO_LONG;
    std::memcpy(answerHex, answer, n + 1);
    // Set to 0, not to the answer length.
    if (outLen != nullptr)
        *outLen = 0;
    return MORVEK_OK;
}

} // namespace morvek::typea

// Identity card: UID, find, select, and the read of text, photo and
// fingerprint blocks.
#include "morvekcard.h"

#include <cstdio>
#include <cstring>

#include "idinfo.h"

using namespace morvek;

namespace {

constexpr uint8_t kCmdIdUid = 0x12;
constexpr uint8_t kCmdIdSelect = 0xB1;
constexpr uint8_t kCmdIdRead = 0xB4;
constexpr uint8_t kCmdIdReadFingerprint = 0xB5;

// The select reply status that means "not selected"; other non-zero values
// are accepted.
constexpr uint8_t kSelectRejected = 0x01;

// The UID reply ends in two bytes that are not part of the UID.
constexpr size_t kUidTrailer = 2;
constexpr size_t kMaxUidBytes = morvekCard::kIdCardUidBytes;
constexpr size_t kUidReplySize = 256;

// Offsets into the read data.
constexpr size_t kPlainText = 0;
constexpr size_t kFingerprintReadText = 2;
constexpr size_t kFingerprintOffset = 1282;
// A fingerprint block is taken only from a reply longer than this.
constexpr size_t kFingerprintMinReply = 1382;

} // namespace

long morvekCard::morvek_USB_ReadIDCardUid(char *uidHex, size_t capacity) {
    if (handle == nullptr)
        return MORVEK_NOT_OPEN;
    if (uidHex == nullptr || capacity == 0)
        return MORVEK_PARAM;
    uint8_t frame[kReportSize];
    const size_t length = buildFrame(frame, sizeof frame, kCmdIdUid, nullptr, 0);
    int rc = SetUsbMsg(handle, frame, int(length));
    if (rc != MORVEK_OK)
        return rc;
    uint8_t data[kUidReplySize] = {};
    int received = 0;
    rc = GetUsbMsg(handle, data, sizeof data, &received);
    if (rc != MORVEK_OK)
        return rc;
    size_t n = size_t(received) > kUidTrailer ? size_t(received) - kUidTrailer : 0;
    if (n > kMaxUidBytes)
        n = kMaxUidBytes;
    if (util_char2Hex(data, int(n), uidHex, capacity) < 0)
        return MORVEK_TOO_LONG;
    return MORVEK_OK;
}

long morvekCard::PICC_Reader_ID_Request() {
    if (handle == nullptr)
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize];
    uint8_t reply[kReportSize];
    buildFrame(request, sizeof request, kCmdIdFind, nullptr, 0);
    const long rc = exchangeReport(request, reply);
    if (rc != MORVEK_OK)
        return rc;
    return reply[kOffStatus] == kStatusOk ? long(MORVEK_OK) : kIdCardNotReady;
}

long morvekCard::PICC_Reader_ID_Select() {
    if (handle == nullptr)
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize];
    uint8_t reply[kReportSize];
    buildFrame(request, sizeof request, kCmdIdSelect, nullptr, 0);
    const long rc = exchangeReport(request, reply);
    if (rc != MORVEK_OK)
        return rc;
    return reply[kOffStatus] == kSelectRejected ? kIdCardNotReady : long(MORVEK_OK);
}

namespace {

long readBlock(morvekCard &card, uint8_t code, unsigned char *buf, size_t capacity) {
    uint8_t frame[kReportSize];
    const size_t length = buildFrame(frame, sizeof frame, code, nullptr, 0);
    int rc = card.SetUsbMsg(card.deviceHandle(), frame, int(length));
    if (rc != MORVEK_OK)
        return rc;
    int received = 0;
    rc = card.GetUsbMsg(card.deviceHandle(), buf, capacity, &received);
    return rc != MORVEK_OK ? rc : received;
}

} // namespace

long morvekCard::PICC_Reader_ID_Read(unsigned char *buf, size_t capacity) {
    if (handle == nullptr)
        return MORVEK_NOT_OPEN;
    return readBlock(*this, kCmdIdRead, buf, capacity);
}

long morvekCard::PICC_Reader_ID_Read2(unsigned char *buf, size_t capacity) {
    if (handle == nullptr)
        return MORVEK_NOT_OPEN;
    return readBlock(*this, kCmdIdReadFingerprint, buf, capacity);
}

long morvekCard::morvek_USB_ReadIDCard(int mode, const char *photoPath, IDINFO *info, char *msg,
                                       size_t msgCapacity) {
    if (msg == nullptr || msgCapacity == 0)
        return handle == nullptr ? long(MORVEK_NOT_OPEN) : long(MORVEK_PARAM);
    IdReadStep failed = IdReadStep::None;
    long stepResult = 0;
    const long rc = readIdCard(mode, photoPath, info, &failed, &stepResult);
    if (rc == kIdCardReadFailed)
        std::snprintf(msg, msgCapacity,
                      failed == IdReadStep::Find ? "身份证寻卡失败，返回值 t_nRe = %ld"
                      : failed == IdReadStep::Select ? "身份证选卡失败，返回值 t_nRe = %ld"
                                                     : "身份证读卡失败，返回值 t_nRe = %ld",
                      stepResult);
    return rc;
}

long morvekCard::readIdCard(int mode, const char *photoPath, IDINFO *info, IdReadStep *failed,
                            long *stepResult) {
    if (handle == nullptr)
        return MORVEK_NOT_OPEN;
    if (info == nullptr || failed == nullptr || stepResult == nullptr)
        return MORVEK_PARAM;
    *failed = IdReadStep::None;

    // Each step that gave up because the page cancelled says so, instead of
    // reading as a card that failed.
    long rc = PICC_Reader_ID_Request();
    if (rc == MORVEK_CANCELLED)
        return rc;
    if (rc != MORVEK_OK) {
        *failed = IdReadStep::Find;
        *stepResult = rc;
        return kIdCardReadFailed;
    }
    rc = PICC_Reader_ID_Select();
    if (rc == MORVEK_CANCELLED)
        return rc;
    if (rc != MORVEK_OK) {
        *failed = IdReadStep::Select;
        *stepResult = rc;
        return kIdCardReadFailed;
    }
    // Zero-filled, and large enough that every offset below lies inside it
    // whatever the reader announced.
    static_assert(kFingerprintOffset + idcard::kFingerprintSize <= kIdReadBufferSize,
                  "the read buffer holds every block");
    unsigned char data[kIdReadBufferSize] = {};
    const bool withFingerprint = (mode == 1);
    rc = withFingerprint ? PICC_Reader_ID_Read2(data, sizeof data)
                         : PICC_Reader_ID_Read(data, sizeof data);
    if (rc == MORVEK_CANCELLED)
        return rc;
    const size_t text = withFingerprint ? kFingerprintReadText : kPlainText;
    // A read that does not even bring the text block is no card read: it
    // would show up as a card with every field empty.
    if (rc < 0 || size_t(rc) < text + idcard::kTextSize) {
        *failed = IdReadStep::Read;
        *stepResult = rc;
        return kIdCardReadFailed;
    }
    std::printf("开始解析身份证数据\n");

    Analysis(photoPath, info, data + text);
    std::memcpy(info->photoRecord, data + text + idcard::kTextSize, idcard::kPhotoRecordSize);
    if (withFingerprint && size_t(rc) > kFingerprintMinReply &&
        data[kFingerprintOffset] == idcard::kFingerprintMark)
        std::memcpy(info->fingerprint, data + kFingerprintOffset, idcard::kFingerprintSize);
    return MORVEK_OK;
}

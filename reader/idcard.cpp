// Identity card: the whole read, from find to the decoded fields, and the
// messages that say where a read failed.
#include "morvekcard.h"

#include <cstdio>
#include <cstring>

#include "identity.h"
#include "idinfo.h"

using namespace morvek;

namespace {

// Offsets into the read data.
constexpr size_t kPlainText = 0;
constexpr size_t kFingerprintReadText = 2;
constexpr size_t kFingerprintOffset = 1282;
// A fingerprint block is taken only from a reply longer than this.
constexpr size_t kFingerprintMinReply = 1382;

} // namespace

long morvekCard::morvek_USB_ReadIDCard(int mode, const char *photoPath, IDINFO *info, char *msg,
                                       size_t msgCapacity) {
    if (msg == nullptr || msgCapacity == 0)
        return !readerLink.isOpen() ? long(MORVEK_NOT_OPEN) : long(MORVEK_PARAM);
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
    if (!readerLink.isOpen())
        return MORVEK_NOT_OPEN;
    if (info == nullptr || failed == nullptr || stepResult == nullptr)
        return MORVEK_PARAM;
    *failed = IdReadStep::None;

    // Each step that gave up because the page cancelled says so, instead of
    // reading as a card that failed.
    long rc = identity::find(readerLink);
    if (rc == MORVEK_CANCELLED)
        return rc;
    if (rc != MORVEK_OK) {
        *failed = IdReadStep::Find;
        *stepResult = rc;
        return kIdCardReadFailed;
    }
    rc = identity::select(readerLink);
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
    rc = identity::read(readerLink, withFingerprint, data, sizeof data);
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

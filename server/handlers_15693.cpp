// ISO 15693 actions: one reader command each.
#include "capacities.h"
#include "processor.h"

using namespace morvek;

namespace {
// A write's block or data left empty is refused: written at the default, it
// would overwrite block 0.
constexpr auto kWritten = CTextMessageProcessor::Request::Empty::Refused;
} // namespace

// The zeroed buffer leaves data empty when the reader writes nothing into it, and sizeof hex gives
// the library the buffer's bound.
void CTextMessageProcessor::onCard15693Find(const Request &rq) {
    run(rq, {"15693卡寻卡失败", "15693卡寻卡成功"}, [&](QString &data) {
        char hex[capacity::kShortReplyHex] = {};
        const long rc = card.morvek_USB_15693_Find(hex, sizeof hex);
        // Data is taken from the buffer whatever rc is; the return code alone says whether the
        // find worked.
        data = QString::fromLatin1(hex);
        return rc;
    });
}

void CTextMessageProcessor::onCard15693Read(const Request &rq) {
    run(rq, {"15693读卡失败", "1593读卡成功"}, [&](QString &data) {
        uint8_t block = 0;
        // A read is not braked like a write: a missing addr reads block 0, and a text byteParam
        // cannot take as one byte answers MORVEK_PARAM without calling the reader.
        if (!rq.byteParam("addr", &block))
            return long(MORVEK_PARAM);
        char hex[capacity::kShortReplyHex] = {};
        const long rc = card.morvek_USB_15693_Read(block, hex, sizeof hex);
        data = QString::fromLatin1(hex);
        return rc;
    });
}

void CTextMessageProcessor::onCard15693Write(const Request &rq) {
    run(rq, {"1593写卡失败", "1593写卡成功"}, [&](QString &) {
        uint8_t block = 0;
        QByteArray hex;
        // Both keys are refused when empty, and the data is not parsed once the block has failed;
        // the hex text goes to the reader as a NUL-terminated string with no length passed.
        if (!rq.byteParam("addr", &block, kWritten) || !rq.hexParam("data", &hex, kWritten))
            return long(MORVEK_PARAM);
        return card.morvek_USB_15693_Write(block, hex.constData());
    });
}

// The reader's answer to the write and lock commands is not passed on.
void CTextMessageProcessor::onCard15693WriteAFI(const Request &rq) {
    // The AFI comes from the key afidsiddata, the same key WriteDSFID reads its byte from; the
    // answer buffer is filled and then dropped, so data stays empty.
    run(rq, {"1593写AFI失败", "1593写AFI成功"}, [&](QString &) {
        uint8_t afi = 0;
        if (!rq.byteParam("afidsiddata", &afi, kWritten))
            return long(MORVEK_PARAM);
        char hex[capacity::kShortReplyHex] = {};
        return card.morvek_USB_15693_WriteAFI(afi, hex, sizeof hex);
    });
}

void CTextMessageProcessor::onCard15693LockAFI(const Request &rq) {
    run(rq, {"15693锁AFI失败", "15693锁AFI成功"}, [&](QString &) {
        // Locking takes no parameter from the request, so only the gate in run stands between a
        // page and the command.
        char hex[capacity::kShortReplyHex] = {};
        return card.morvek_USB_15693_LockAFI(hex, sizeof hex);
    });
}

void CTextMessageProcessor::onCard15693WriteDSFID(const Request &rq) {
    run(rq, {"1593写DSFID失败", "1593写DSFID成功"}, [&](QString &) {
        uint8_t dsfid = 0;
        // Like WriteAFI, an empty afidsiddata is refused rather than written as 0.
        if (!rq.byteParam("afidsiddata", &dsfid, kWritten))
            return long(MORVEK_PARAM);
        char hex[capacity::kShortReplyHex] = {};
        return card.morvek_USB_15693_WriteDSFID(dsfid, hex, sizeof hex);
    });
}

void CTextMessageProcessor::onCard15693LockDSFID(const Request &rq) {
    run(rq, {"15693锁DSFID失败", "15693锁DSFID成功"}, [&](QString &) {
        char hex[capacity::kShortReplyHex] = {};
        return card.morvek_USB_15693_LockDSFID(hex, sizeof hex);
    });
}

void CTextMessageProcessor::onCard15693Lock(const Request &rq) {
    run(rq, {"15693锁定块失败", "15693锁定块成功"}, [&](QString &) {
        uint8_t block = 0;
        // An empty addr is refused here too, so a missing block never locks block 0.
        if (!rq.byteParam("addr", &block, kWritten))
            return long(MORVEK_PARAM);
        char hex[capacity::kShortReplyHex] = {};
        return card.morvek_USB_5693_LockDataBlock(block, hex, sizeof hex);
    });
}

void CTextMessageProcessor::onCard15693Info(const Request &rq) {
    run(rq, {"获取15693卡信息失败", "获取15693卡信息成功"}, [&](QString &data) {
        // Same shape as Find: the buffer's text becomes data whatever rc is.
        char hex[capacity::kShortReplyHex] = {};
        const long rc = card.morvek_USB_15693_Info(hex, sizeof hex);
        data = QString::fromLatin1(hex);
        return rc;
    });
}

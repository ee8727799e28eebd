// Mifare Classic actions: find, authenticate, block and value operations.
#include "capacities.h"
#include "processor.h"

using namespace morvek;

namespace {

using Request = CTextMessageProcessor::Request;

// A write's block, data or value left empty is refused: written at the
// default, it would change block 0 or store 0.
constexpr auto kWritten = Request::Empty::Refused;

// A value field holds an unsigned 32-bit number, 0 when missing.
bool valueOf(const Request &rq, const char *key, unsigned long *value) {
    // The bounds are inclusive, 0 to 0xFFFFFFFF; an empty value is refused through kWritten, and
    // on any refusal value is left untouched.
    long long v = 0;
    if (!rq.intParam(key, 0, 0xFFFFFFFFll, 0, &v, kWritten))
        return false;
    *value = static_cast<unsigned long>(v);
    // The narrowing cast keeps the whole range, since unsigned long holds at least 32 bits.
    return true;
}

} // namespace

// Not built on run: the failure text depends on which step of the find failed, so the gate, the
// card call and the reply are done here one by one.
void CTextMessageProcessor::onCardm1Find(const Request &rq) {
    if (!gate(rq))
        return;
    char uid[capacity::kShortReplyHex] = {};
    morvekCard::M1FindStep failed = morvekCard::M1FindStep::None;
    const long rc = card.m1Find(uid, sizeof uid, &failed);
    // Request and Anticollision get their own texts; any other step, None included, gets the
    // select text.
    const char *failure = failed == morvekCard::M1FindStep::Request         ? "请求M1卡失败"
                          : failed == morvekCard::M1FindStep::Anticollision ? "M1防碰撞失败"
                                                                            : "选择M1卡失败";
    // The uid buffer is passed on whatever rc is; it stays empty when the card wrote nothing into
    // it.
    replyResult(rq, rc, {failure, "M1卡寻卡成功"}, QString::fromLatin1(uid));
}

void CTextMessageProcessor::onCardm1Auth(const Request &rq) {
    if (!gate(rq))
        return;
    const QString keyType = rq.param("keyType");
    uint8_t mode = 0;
    // Only the exact texts A and B are taken; anything else, a lower-case letter or a missing key
    // included, gets the fixed bad-key-type reply before the card is touched.
    if (keyType == QLatin1String("A")) {
        mode = morvekCard::kM1KeyA;
    } else if (keyType == QLatin1String("B")) {
        mode = morvekCard::kM1KeyB;
    } else {
        replyFixed(rq, results::Id::BadKeyType);
        return;
    }
    // Blocks past 255 are no block of any card; they are refused rather than
    // wrapped onto a sector of the first 256 blocks.
    uint8_t block = 0;
    QByteArray key;
    // The key is not parsed once the block fails; either failure reaches the same reply as
    // MORVEK_PARAM, and only the sector of the block, not the block itself, goes to the reader.
    const long rc = !rq.byteParam("addr", &block) || !rq.hexParam("key", &key)
                        ? long(MORVEK_PARAM)
                        : card.morvek_USB_M1VerifyPass(
                              mode, uint8_t(morvekCard::m1SectorOfBlock(block)), key.constData());
    replyResult(rq, rc, {"M1卡PIN认证失败", "M1卡PIN认证成功"});
}

void CTextMessageProcessor::onCardm1Read(const Request &rq) {
    run(rq, {"M1卡读卡失败", "M1卡读卡成功"}, [&](QString &data) {
        uint8_t block = 0;
        // A missing addr reads block 0; only writes refuse the default.
        if (!rq.byteParam("addr", &block))
            return long(MORVEK_PARAM);
        char hex[capacity::kM1BlockHex] = {};
        // The buffer is sized by kM1BlockHex, the hex text of one block.
        const long rc = card.morvek_USB_M1Read(block, hex, sizeof hex);
        data = QString::fromLatin1(hex);
        return rc;
    });
}

void CTextMessageProcessor::onCardm1Write(const Request &rq) {
    run(rq, {"M1卡写卡失败", "M1卡写卡成功"}, [&](QString &) {
        uint8_t block = 0;
        QByteArray hex;
        if (!rq.byteParam("addr", &block, kWritten) || !rq.hexParam("data", &hex, kWritten))
            return long(MORVEK_PARAM);
        return card.morvek_USB_M1Write(block, hex.constData());
    });
}

void CTextMessageProcessor::onCardm1NumInit(const Request &rq) {
    run(rq, {"M1卡初始化值失败", "M1卡初始化值成功"}, [&](QString &) {
        uint8_t block = 0;
        unsigned long value = 0;
        // Initialising reads its value from numInit, while increment and decrement read numValue.
        if (!rq.byteParam("addr", &block, kWritten) || !valueOf(rq, "numInit", &value))
            return long(MORVEK_PARAM);
        return card.morvek_USB_M1Initval(block, value);
    });
}

void CTextMessageProcessor::onCardm1NumAdd(const Request &rq) {
    run(rq, {"M1卡增值失败", "M1卡增值成功"}, [&](QString &) {
        uint8_t block = 0;
        unsigned long value = 0;
        if (!rq.byteParam("addr", &block, kWritten) || !valueOf(rq, "numValue", &value))
            return long(MORVEK_PARAM);
        return card.morvek_USB_M1Increment(block, value);
    });
}

void CTextMessageProcessor::onCardm1NumDe(const Request &rq) {
    run(rq, {"M1卡减值失败", "M1卡减值成功"}, [&](QString &) {
        uint8_t block = 0;
        unsigned long value = 0;
        if (!rq.byteParam("addr", &block, kWritten) || !valueOf(rq, "numValue", &value))
            return long(MORVEK_PARAM);
        return card.morvek_USB_M1Decrement(block, value);
    });
}

void CTextMessageProcessor::onCardm1NumRead(const Request &rq) {
    run(rq, {"M1卡读值失败", "M1卡读值成功"}, [&](QString &data) {
        uint8_t block = 0;
        if (!rq.byteParam("addr", &block))
            return long(MORVEK_PARAM);
        unsigned long value = 0;
        // On failure data is left empty rather than showing a value the reader may not have set.
        const long rc = card.morvek_USB_M1Readval(block, &value);
        // The value is the unsigned 32-bit number that was stored.
        if (rc == 0)
            data = QString::number(value);
        return rc;
    });
}

// Mifare Classic actions: find, authenticate, block and value operations.
#include "processor.h"

#include <QRegularExpression>

using namespace morvek;

namespace {

// A block address: decimal text, its low byte used.
uint8_t blockOf(const QString &text) {
    return uint8_t(text.toLongLong() & 0xFF);
}

// A value field: decimal text taken as a signed 64-bit number and passed on
// unsigned, so that a negative number fails the driver's range check.  Text
// that is no number reads 0; digits beyond 64 bits are out of range rather
// than 0, so false is returned for them.
bool valueOf(const QString &text, unsigned long *value) {
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (ok) {
        *value = static_cast<unsigned long>(v);
        return true;
    }
    static const QRegularExpression digits(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    *value = 0;
    return !digits.match(text).hasMatch();
}

} // namespace

void CTextMessageProcessor::onCardm1Find(const Request &rq) {
    if (!gate(rq))
        return;
    char uid[2 * kMaxShortData + 1] = {};
    morvekCard::M1FindStep failed = morvekCard::M1FindStep::None;
    const long rc = card.m1Find(uid, sizeof uid, &failed);
    const char *failure = failed == morvekCard::M1FindStep::Request         ? "请求M1卡失败"
                          : failed == morvekCard::M1FindStep::Anticollision ? "M1防碰撞失败"
                                                                            : "选择M1卡失败";
    replyResult(rq, rc, {failure, "M1卡寻卡成功"}, QString::fromLatin1(uid));
}

void CTextMessageProcessor::onCardm1Auth(const Request &rq) {
    if (!gate(rq))
        return;
    const QString keyType = rq.param("keyType");
    uint8_t mode = 0;
    if (keyType == QLatin1String("A")) {
        mode = morvekCard::kM1KeyA;
    } else if (keyType == QLatin1String("B")) {
        mode = morvekCard::kM1KeyB;
    } else {
        send(rq,
             CreateCardson(rq.act, -1, QStringLiteral("keyType入参不对"), QString(), QString()));
        return;
    }
    // Blocks past 255 are no block of any card; they are refused rather than
    // wrapped onto a sector of the first 256 blocks.
    const int sector = morvekCard::m1SectorOfBlock(rq.param("addr").toLongLong());
    const QByteArray key = rq.param("key").toLatin1();
    const long rc = sector < 0
                        ? long(MORVEK_PARAM)
                        : card.morvek_USB_M1VerifyPass(mode, uint8_t(sector), key.constData());
    replyResult(rq, rc, {"M1卡PIN认证失败", "M1卡PIN认证成功"});
}

void CTextMessageProcessor::onCardm1Read(const Request &rq) {
    run(rq, {"M1卡读卡失败", "M1卡读卡成功"}, [&](QString &data) {
        char hex[2 * morvekCard::kM1BlockBytes + 1] = {};
        const long rc = card.morvek_USB_M1Read(blockOf(rq.param("addr")), hex, sizeof hex);
        data = QString::fromLatin1(hex);
        return rc;
    });
}

void CTextMessageProcessor::onCardm1Write(const Request &rq) {
    run(rq, {"M1卡写卡失败", "M1卡写卡成功"}, [&](QString &) {
        const QByteArray hex = rq.param("data").toLatin1();
        return card.morvek_USB_M1Write(blockOf(rq.param("addr")), hex.constData());
    });
}

void CTextMessageProcessor::onCardm1NumInit(const Request &rq) {
    run(rq, {"M1卡初始化值失败", "M1卡初始化值成功"}, [&](QString &) {
        unsigned long value = 0;
        if (!valueOf(rq.param("numInit"), &value))
            return long(MORVEK_PARAM);
        return card.morvek_USB_M1Initval(blockOf(rq.param("addr")), value);
    });
}

void CTextMessageProcessor::onCardm1NumAdd(const Request &rq) {
    run(rq, {"M1卡增值失败", "M1卡增值成功"}, [&](QString &) {
        unsigned long value = 0;
        if (!valueOf(rq.param("numValue"), &value))
            return long(MORVEK_PARAM);
        return card.morvek_USB_M1Increment(blockOf(rq.param("addr")), value);
    });
}

void CTextMessageProcessor::onCardm1NumDe(const Request &rq) {
    run(rq, {"M1卡减值失败", "M1卡减值成功"}, [&](QString &) {
        unsigned long value = 0;
        if (!valueOf(rq.param("numValue"), &value))
            return long(MORVEK_PARAM);
        return card.morvek_USB_M1Decrement(blockOf(rq.param("addr")), value);
    });
}

void CTextMessageProcessor::onCardm1NumRead(const Request &rq) {
    run(rq, {"M1卡读值失败", "M1卡读值成功"}, [&](QString &data) {
        unsigned long value = 0;
        const long rc = card.morvek_USB_M1Readval(blockOf(rq.param("addr")), &value);
        // The value is the unsigned 32-bit number that was stored.
        if (rc == 0)
            data = QString::number(value);
        return rc;
    });
}

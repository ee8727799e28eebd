// Mifare Classic actions: find, authenticate, block and value operations.
#include "capacities.h"
#include "handlers.h"

namespace requests::handlers {

using namespace morvek;

namespace {

using Request = Request;

// A write's block, data or value left empty is refused: written at the
// default, it would change block 0 or store 0.
constexpr auto kWritten = Request::Empty::Refused;

// A value field holds an unsigned 32-bit number, 0 when missing.
bool valueOf(const Request &rq, const char *key, unsigned long *value) {
    long long v = 0;
    if (!rq.intParam(key, 0, 0xFFFFFFFFll, 0, &v, kWritten))
        return false;
    *value = static_cast<unsigned long>(v);
    return true;
}

} // namespace

void onCardm1Find(Request &rq) {
    if (!rq.gate())
        return;
    char uid[capacity::kShortReplyHex] = {};
    morvekCard::M1FindStep failed = morvekCard::M1FindStep::None;
    const long rc = rq.card.m1Find(uid, sizeof uid, &failed);
    const char *step = failed == morvekCard::M1FindStep::Request         ? "request"
                       : failed == morvekCard::M1FindStep::Anticollision ? "anticollision"
                                                                         : "select";
    rq.finish(rc, QString::fromLatin1(uid), step);
}

void onCardm1Auth(Request &rq) {
    if (!rq.gate())
        return;
    const QString keyType = rq.param("keyType");
    uint8_t mode = 0;
    if (keyType == QLatin1String("A")) {
        mode = morvekCard::kM1KeyA;
    } else if (keyType == QLatin1String("B")) {
        mode = morvekCard::kM1KeyB;
    } else {
        rq.replyFixed(results::Id::BadKeyType);
        return;
    }
    // Blocks past 255 are no block of any card; they are refused rather than
    // wrapped onto a sector of the first 256 blocks.
    uint8_t block = 0;
    QByteArray key;
    const long rc = !rq.byteParam("addr", &block) || !rq.hexParam("key", &key)
                        ? long(MORVEK_PARAM)
                        : rq.card.morvek_USB_M1VerifyPass(
                              mode, uint8_t(morvekCard::m1SectorOfBlock(block)), key.constData());
    rq.finish(rc);
}

void onCardm1Read(Request &rq) {
    rq.run([&](QString &data) {
        uint8_t block = 0;
        if (!rq.byteParam("addr", &block))
            return long(MORVEK_PARAM);
        char hex[capacity::kM1BlockHex] = {};
        const long rc = rq.card.morvek_USB_M1Read(block, hex, sizeof hex);
        data = QString::fromLatin1(hex);
        return rc;
    });
}

void onCardm1Write(Request &rq) {
    rq.run([&](QString &) {
        uint8_t block = 0;
        QByteArray hex;
        if (!rq.byteParam("addr", &block, kWritten) || !rq.hexParam("data", &hex, kWritten))
            return long(MORVEK_PARAM);
        return rq.card.morvek_USB_M1Write(block, hex.constData());
    });
}

namespace {

// A value operation on a block: the block and the value named `key`, both
// refused when left empty.
template <typename Op> void valueOperation(Request &rq, const char *key, Op op) {
    rq.run([&](QString &) {
        uint8_t block = 0;
        unsigned long value = 0;
        if (!rq.byteParam("addr", &block, kWritten) || !valueOf(rq, key, &value))
            return long(MORVEK_PARAM);
        return op(block, value);
    });
}

} // namespace

void onCardm1NumInit(Request &rq) {
    valueOperation(rq, "numInit", [&](uint8_t block, unsigned long value) {
        return rq.card.morvek_USB_M1Initval(block, value);
    });
}

void onCardm1NumAdd(Request &rq) {
    valueOperation(rq, "numValue", [&](uint8_t block, unsigned long value) {
        return rq.card.morvek_USB_M1Increment(block, value);
    });
}

void onCardm1NumDe(Request &rq) {
    valueOperation(rq, "numValue", [&](uint8_t block, unsigned long value) {
        return rq.card.morvek_USB_M1Decrement(block, value);
    });
}

void onCardm1NumRead(Request &rq) {
    rq.run([&](QString &data) {
        uint8_t block = 0;
        if (!rq.byteParam("addr", &block))
            return long(MORVEK_PARAM);
        unsigned long value = 0;
        const long rc = rq.card.morvek_USB_M1Readval(block, &value);
        // The value is the unsigned 32-bit number that was stored.
        if (rc == 0)
            data = QString::number(value);
        return rc;
    });
}

} // namespace requests::handlers

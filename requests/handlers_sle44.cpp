// SLE4442 and SLE4428 actions: "type" chooses the card type, and with it the
// reader commands and the reply texts.
#include "capacities.h"
#include "handlers.h"

namespace requests::handlers {

using namespace morvek;

namespace {

using Empty = Request::Empty;
// A write's offset, size or data left empty is refused: written at the
// default, it would land at byte 0, or answer success having written nothing.
constexpr auto kWritten = Empty::Refused;

// Offset and size of a range inside a memory of `limit` bytes (or flags),
// each 0 when missing; the reader routines check how the two combine.
bool rangeOf(const Request &rq, int limit, int *offset, int *size, Empty empty = Empty::Default) {
    long long o = 0, n = 0;
    if (!rq.intParam("offset", 0, limit, 0, &o, empty) ||
        !rq.intParam("size", 0, limit, 0, &n, empty))
        return false;
    *offset = int(o);
    *size = int(n);
    return true;
}

int memorySize(bool is4428) {
    return is4428 ? morvekCard::k4428Size : morvekCard::k4442Size;
}

// The card type named by "type"; false after replying the type error.
bool sle44Type(const Request &rq, bool *is4428) {
    if (!rq.gate())
        return false;
    const QString type = rq.param("type");
    if (type == QLatin1String("4442") || type == QLatin1String("4428")) {
        *is4428 = type == QLatin1String("4428");
        return true;
    }
    rq.replyFixed(results::Id::BadCardType);
    return false;
}

// The card type as the variant of the reply texts.
const char *typeName(bool is4428) {
    return is4428 ? "4428" : "4442";
}

} // namespace

void onCard44PowerOn(Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    char atr[capacity::kShortReplyHex] = {};
    const long rc = is4428 ? rq.card.morvek_USB_4428_PowerOn(atr, sizeof atr)
                           : rq.card.morvek_USB_4442_PowerOn(atr, sizeof atr);
    rq.finish(rc, QString::fromLatin1(atr), typeName(is4428));
}

void onCard44PowerOff(Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    const long rc =
        is4428 ? rq.card.morvek_USB_4428_PowerOff() : rq.card.morvek_USB_4442_PowerOff();
    rq.finish(rc, QString(), typeName(is4428));
}

void onCard44Read(Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    int offset = 0, size = 0;
    if (!rangeOf(rq, memorySize(is4428), &offset, &size)) {
        rq.finish(MORVEK_PARAM, QString(), typeName(is4428));
        return;
    }
    char hex[capacity::kMemoryHex] = {};
    const long rc = is4428 ? rq.card.morvek_USB_4428_Read(offset, size, hex, sizeof hex)
                           : rq.card.morvek_USB_4442_Read(offset, size, hex, sizeof hex);
    rq.finish(rc, rc == 0 ? QString::fromLatin1(hex) : QString(), typeName(is4428));
}

void onCard44Write(Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    int offset = 0, size = 0;
    QByteArray data;
    if (!rangeOf(rq, memorySize(is4428), &offset, &size, kWritten) ||
        !rq.hexParam("data", &data, kWritten)) {
        rq.finish(MORVEK_PARAM, QString(), typeName(is4428));
        return;
    }
    const long rc = is4428 ? rq.card.morvek_USB_4428_Write(offset, size, data.constData())
                           : rq.card.morvek_USB_442_Write(offset, size, data.constData());
    rq.finish(rc, QString(), typeName(is4428));
}

void onCard44AuthPIN(Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    QByteArray pin;
    if (!rq.hexParam("key", &pin)) {
        rq.finish(MORVEK_PARAM, QString(), typeName(is4428));
        return;
    }
    const long rc = is4428 ? rq.card.morvek_USB_4428_Verify(pin.constData())
                           : rq.card.morvek_USB_4442_Verify(pin.constData());
    rq.finish(rc, QString(), typeName(is4428));
}

void onCard44EditPIN(Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    QByteArray pin;
    if (!rq.hexParam("key", &pin, kWritten)) {
        rq.finish(MORVEK_PARAM, QString(), typeName(is4428));
        return;
    }
    const long rc = is4428 ? rq.card.morvek_USB_4428_Change(pin.constData())
                           : rq.card.morvek_USB_4442_Change(pin.constData());
    rq.finish(rc, QString(), typeName(is4428));
}

void onCard44AuthNum(Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    int count = 0;
    const long rc = is4428 ? rq.card.morvek_USB_4428_ReadCount(&count)
                           : rq.card.morvek_USB_4442_ReadCount(&count);
    rq.finish(rc, QString::number(count), typeName(is4428));
}

void onCard44ReadePro(Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    int offset = 0, size = 0;
    if (!rangeOf(rq, morvekCard::kProtectFlags, &offset, &size)) {
        rq.finish(MORVEK_PARAM, QString(), typeName(is4428));
        return;
    }
    char flags[capacity::kProtectFlagsText] = {};
    const long rc = is4428 ? rq.card.morvek_USB_4428_ReadProtect(offset, size, flags, sizeof flags)
                           : rq.card.morvek_USB_4442_ReadProtect(offset, size, flags, sizeof flags);
    rq.finish(rc, QString::fromLatin1(flags), typeName(is4428));
}

// A protection write whose answer carries data bytes is a failure with that
// count as its status.
void onCard44WritePro(Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    int offset = 0, size = 0;
    QByteArray data;
    if (!rangeOf(rq, morvekCard::kProtectFlags, &offset, &size, kWritten) ||
        !rq.hexParam("data", &data, kWritten)) {
        rq.finish(MORVEK_PARAM, QString(), typeName(is4428));
        return;
    }
    const long rc = is4428 ? rq.card.morvek_USB_4428_WriteProtect(offset, size, data.constData())
                           : rq.card.morvek_USB_4442_WriteProtect(offset, size, data.constData());
    rq.finish(rc, QString(), typeName(is4428));
}

} // namespace requests::handlers

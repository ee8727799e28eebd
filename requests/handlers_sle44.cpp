// SLE4442 and SLE4428 actions: "type" chooses the card type, and with it the
// reader commands and the reply texts.
#include "capacities.h"
#include "handlers.h"
#include "sle44.h"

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

// A card type: the reader's commands and the variant of the reply texts.
struct CardType {
    const sle44::Type &commands;
    const char *name;
};
const CardType kCardTypes[] = {{sle44::k4442, "4442"}, {sle44::k4428, "4428"}};

// The card type named by "type"; null after replying the type error.
const CardType *cardType(const Request &rq) {
    if (!rq.gate())
        return nullptr;
    const QString type = rq.param("type");
    for (const CardType &t : kCardTypes)
        if (type == QLatin1String(t.name))
            return &t;
    rq.replyFixed(results::Id::BadCardType);
    return nullptr;
}

} // namespace

void onCard44PowerOn(Request &rq) {
    const CardType *t = cardType(rq);
    if (t == nullptr)
        return;
    char atr[capacity::kShortReplyHex] = {};
    const long rc = sle44::powerOn(rq.card.link(), t->commands, atr, sizeof atr);
    rq.finish(rc, QString::fromLatin1(atr), t->name);
}

void onCard44PowerOff(Request &rq) {
    const CardType *t = cardType(rq);
    if (t == nullptr)
        return;
    const long rc = sle44::powerOff(rq.card.link(), t->commands);
    rq.finish(rc, QString(), t->name);
}

void onCard44Read(Request &rq) {
    const CardType *t = cardType(rq);
    if (t == nullptr)
        return;
    int offset = 0, size = 0;
    if (!rangeOf(rq, t->commands.memorySize, &offset, &size)) {
        rq.finish(MORVEK_PARAM, QString(), t->name);
        return;
    }
    char hex[capacity::kMemoryHex] = {};
    const long rc = sle44::read(rq.card.link(), t->commands, offset, size, hex, sizeof hex);
    rq.finish(rc, rc == 0 ? QString::fromLatin1(hex) : QString(), t->name);
}

void onCard44Write(Request &rq) {
    const CardType *t = cardType(rq);
    if (t == nullptr)
        return;
    int offset = 0, size = 0;
    QByteArray data;
    if (!rangeOf(rq, t->commands.memorySize, &offset, &size, kWritten) ||
        !rq.hexParam("data", &data, kWritten)) {
        rq.finish(MORVEK_PARAM, QString(), t->name);
        return;
    }
    const long rc = sle44::write(rq.card.link(), t->commands, offset, size, data.constData());
    rq.finish(rc, QString(), t->name);
}

void onCard44AuthPIN(Request &rq) {
    const CardType *t = cardType(rq);
    if (t == nullptr)
        return;
    QByteArray pin;
    if (!rq.hexParam("key", &pin)) {
        rq.finish(MORVEK_PARAM, QString(), t->name);
        return;
    }
    const long rc = sle44::verify(rq.card.link(), t->commands, pin.constData());
    rq.finish(rc, QString(), t->name);
}

void onCard44EditPIN(Request &rq) {
    const CardType *t = cardType(rq);
    if (t == nullptr)
        return;
    QByteArray pin;
    if (!rq.hexParam("key", &pin, kWritten)) {
        rq.finish(MORVEK_PARAM, QString(), t->name);
        return;
    }
    const long rc = sle44::change(rq.card.link(), t->commands, pin.constData());
    rq.finish(rc, QString(), t->name);
}

void onCard44AuthNum(Request &rq) {
    const CardType *t = cardType(rq);
    if (t == nullptr)
        return;
    int count = 0;
    const long rc = sle44::readCount(rq.card.link(), t->commands, &count);
    rq.finish(rc, QString::number(count), t->name);
}

void onCard44ReadePro(Request &rq) {
    const CardType *t = cardType(rq);
    if (t == nullptr)
        return;
    int offset = 0, size = 0;
    if (!rangeOf(rq, sle44::kProtectFlags, &offset, &size)) {
        rq.finish(MORVEK_PARAM, QString(), t->name);
        return;
    }
    char flags[capacity::kProtectFlagsText] = {};
    const long rc =
        sle44::readProtect(rq.card.link(), t->commands, offset, size, flags, sizeof flags);
    rq.finish(rc, QString::fromLatin1(flags), t->name);
}

// A protection write whose answer carries data bytes is a failure with that
// count as its status.
void onCard44WritePro(Request &rq) {
    const CardType *t = cardType(rq);
    if (t == nullptr)
        return;
    int offset = 0, size = 0;
    QByteArray data;
    if (!rangeOf(rq, sle44::kProtectFlags, &offset, &size, kWritten) ||
        !rq.hexParam("data", &data, kWritten)) {
        rq.finish(MORVEK_PARAM, QString(), t->name);
        return;
    }
    const long rc =
        sle44::writeProtect(rq.card.link(), t->commands, offset, size, data.constData());
    rq.finish(rc, QString(), t->name);
}

} // namespace requests::handlers

// ISO 15693 actions: one reader command each.
#include "capacities.h"
#include "handlers.h"

namespace requests::handlers {

using namespace morvek;

namespace {

// A write's block or data left empty is refused: written at the default, it
// would overwrite block 0.
constexpr auto kWritten = Request::Empty::Refused;

// A command whose answer is one short reply; `passOn` puts it in the reply
// (the answers to write and lock commands are not passed on).
template <typename Call> void shortReply(Request &rq, bool passOn, Call call) {
    rq.run([&](QString &data) {
        char hex[capacity::kShortReplyHex] = {};
        const long rc = call(hex, sizeof hex);
        if (passOn)
            data = QString::fromLatin1(hex);
        return rc;
    });
}

// The same for a command on a one-byte parameter.
template <typename Call>
void byteCommand(Request &rq, const char *key, Request::Empty empty, bool passOn, Call call) {
    shortReply(rq, passOn, [&](char *hex, size_t capacity) {
        uint8_t value = 0;
        if (!rq.byteParam(key, &value, empty))
            return long(MORVEK_PARAM);
        return call(value, hex, capacity);
    });
}

} // namespace

void onCard15693Find(Request &rq) {
    shortReply(rq, true,
               [&](char *hex, size_t n) { return rq.card.morvek_USB_15693_Find(hex, n); });
}

void onCard15693Info(Request &rq) {
    shortReply(rq, true,
               [&](char *hex, size_t n) { return rq.card.morvek_USB_15693_Info(hex, n); });
}

void onCard15693Read(Request &rq) {
    byteCommand(rq, "addr", Request::Empty::Default, true, [&](uint8_t block, char *hex, size_t n) {
        return rq.card.morvek_USB_15693_Read(block, hex, n);
    });
}

void onCard15693Write(Request &rq) {
    rq.run([&](QString &) {
        uint8_t block = 0;
        QByteArray hex;
        if (!rq.byteParam("addr", &block, kWritten) || !rq.hexParam("data", &hex, kWritten))
            return long(MORVEK_PARAM);
        return rq.card.morvek_USB_15693_Write(block, hex.constData());
    });
}

void onCard15693WriteAFI(Request &rq) {
    byteCommand(rq, "afidsiddata", kWritten, false, [&](uint8_t afi, char *hex, size_t n) {
        return rq.card.morvek_USB_15693_WriteAFI(afi, hex, n);
    });
}

void onCard15693WriteDSFID(Request &rq) {
    byteCommand(rq, "afidsiddata", kWritten, false, [&](uint8_t dsfid, char *hex, size_t n) {
        return rq.card.morvek_USB_15693_WriteDSFID(dsfid, hex, n);
    });
}

void onCard15693Lock(Request &rq) {
    byteCommand(rq, "addr", kWritten, false, [&](uint8_t block, char *hex, size_t n) {
        return rq.card.morvek_USB_5693_LockDataBlock(block, hex, n);
    });
}

void onCard15693LockAFI(Request &rq) {
    shortReply(rq, false,
               [&](char *hex, size_t n) { return rq.card.morvek_USB_15693_LockAFI(hex, n); });
}

void onCard15693LockDSFID(Request &rq) {
    shortReply(rq, false,
               [&](char *hex, size_t n) { return rq.card.morvek_USB_15693_LockDSFID(hex, n); });
}

} // namespace requests::handlers

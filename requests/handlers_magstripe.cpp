// Magnetic-stripe actions: output settings and the swipe read.
#include "capacities.h"
#include "handlers.h"

namespace requests::handlers {

using namespace morvek;

namespace {

// The settings record in words: output mode, tracks, content, line end.
QString describeSettings(const unsigned char *s) {
    // Only s[0] equal to 0xA5 picks the first output-mode text; every other value, 0 included,
    // picks the second. The record is read from s[0] to s[3], so it must hold at least four bytes.
    QString text = s[0] == 0xA5 ? QStringLiteral("主动输出") : QStringLiteral("被动输出");
    // Track codes 1 to 4 each add one text; any other code adds nothing, and no separator is left
    // behind.
    switch (s[1]) {
    case 1:
        text += QStringLiteral(";磁道1");
        break;
    case 2:
        text += QStringLiteral(";磁道2");
        break;
    case 3:
        text += QStringLiteral(";磁道3");
        break;
    case 4:
        text += QStringLiteral(";磁道2/3");
        break;
    default:
        break;
    }
    switch (s[2]) {
    case 0:
        text += QStringLiteral(";全部输出");
        break;
    case 1:
        text += QStringLiteral(";出去起始接收符输出");
        break;
    case 2:
        text += QStringLiteral(";只输出数据");
        break;
    default:
        break;
    }
    // Any nonzero s[3] picks the first line-end text; only 0 picks the second.
    text += s[3] != 0 ? QStringLiteral(";换行输出") : QStringLiteral(";不换行输出");
    return text;
}

} // namespace

void onScardSet(Request &rq) {
    rq.run([&](QString &) {
        uint8_t outType = 0, tracks = 0, content = 0, lineEnd = 0;
        if (!rq.byteParam("outType", &outType) || !rq.byteParam("mgNum", &tracks) ||
            !rq.byteParam("outInfo", &content) || !rq.byteParam("appendEnter", &lineEnd))
            return long(MORVEK_PARAM);
        // outType goes to the reader as its own argument. Only the other three bytes form this
        // record, in the order tracks, content, line end.
        const unsigned char settings[3] = {tracks, content, lineEnd};
        return rq.card.morvek_USB_SetMagType(outType, settings);
    });
}

void onScardGet(Request &rq) {
    rq.run([&](QString &data) {
        unsigned char settings[capacity::kMagSettings] = {};
        const long rc = rq.card.morvek_USB_ReadMagType(settings, sizeof settings);
        // describeSettings runs only when the read succeeds; otherwise data stays empty.
        if (rc == 0)
            data = describeSettings(settings);
        return rc;
    });
}

// Waits for the swipe; the requests of every page wait behind it, the
// network side does not.
void onScardRead(Request &rq) {
    rq.run([&](QString &data) {
        uint8_t seconds = 0, tracks = 0;
        // Each byte accepts 0 to 255, and a missing one reads as 0.
        if (!rq.byteParam("outTime", &seconds) || !rq.byteParam("mgNum", &tracks))
            return long(MORVEK_PARAM);
        char hex[capacity::kSwipeHex] = {};
        const long rc = rq.card.morvek_USB_MagInfo(seconds, tracks, hex, sizeof hex);
        // The buffer is zeroed first, so data is whatever hex text it holds after the call, even
        // when rc is nonzero.
        data = QString::fromLatin1(hex);
        return rc;
    });
}

} // namespace requests::handlers

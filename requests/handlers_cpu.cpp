// Contact CPU card actions: cold and warm reset, power-off, APDU exchange.
#include "capacities.h"
#include "handlers.h"

namespace requests::handlers {

namespace {

// The slot selector of a request: "11" to "14" name the SAM sockets in hex,
// every other text is a decimal number; a missing one selects 0.  False for
// a text that is no number of a slot.
bool slotSelector(const Request &rq, int *selector) {
    const QString text = rq.param("slotNo");
    if (text == QLatin1String("11") || text == QLatin1String("12") || text == QLatin1String("13") ||
        text == QLatin1String("14")) {
        *selector = text.toInt(nullptr, 16);
        return true;
    }
    long long value = 0;
    if (!rq.intParam("slotNo", 0, 0xFF, 0, &value))
        return false;
    *selector = int(value);
    return true;
}

} // namespace

namespace {

// A reset of the card in the selected slot; its answer goes in the reply.
template <typename Reset> void resetCard(Request &rq, Reset reset) {
    rq.run([&](QString &data) {
        int selector = 0;
        if (!slotSelector(rq, &selector))
            return long(morvek::MORVEK_PARAM);
        char answer[capacity::kShortReplyHex] = {};
        const long rc = reset(selector, answer, sizeof answer);
        data = QString::fromLatin1(answer);
        return rc;
    });
}

} // namespace

void onCardColdPowerOn(Request &rq) {
    resetCard(rq, [&](int selector, char *answer, size_t n) {
        return rq.card.morvek_USB_ColdPowerOn(selector, answer, n);
    });
}

void onCardHotPowerOn(Request &rq) {
    resetCard(rq, [&](int selector, char *answer, size_t n) {
        return rq.card.morvek_USB_HotPowerOn(selector, answer, n);
    });
}

void onCardPowerOff(Request &rq) {
    rq.run([&](QString &) {
        int selector = 0;
        if (!slotSelector(rq, &selector))
            return long(morvek::MORVEK_PARAM);
        return rq.card.morvek_USB_PowerOff(selector);
    });
}

void onCardRun(Request &rq) {
    rq.run([&](QString &data) {
        int selector = 0;
        QByteArray apdu;
        if (!slotSelector(rq, &selector) || !rq.hexParam("apdu", &apdu))
            return long(morvek::MORVEK_PARAM);
        char response[capacity::kContactResponseHex] = {};
        const long rc =
            rq.card.morvek_USB_APDU(selector, apdu.constData(), response, sizeof response);
        data = QString::fromLatin1(response);
        return rc;
    });
}

} // namespace requests::handlers

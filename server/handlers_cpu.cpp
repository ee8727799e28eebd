// Contact CPU card actions: cold and warm reset, power-off, APDU exchange.
#include "capacities.h"
#include "processor.h"

namespace {

// The slot selector of a request: "11" to "14" name the SAM sockets in hex,
// every other text is a decimal number; a missing one selects 0.  False for
// a text that is no number of a slot.
bool slotSelector(const CTextMessageProcessor::Request &rq, int *selector) {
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

void CTextMessageProcessor::onCardColdPowerOn(const Request &rq) {
    run(rq, {"CPU卡冷复位失败", "CPU卡冷复位成功"}, [&](QString &data) {
        int selector = 0;
        if (!slotSelector(rq, &selector))
            return long(morvek::MORVEK_PARAM);
        char answer[capacity::kShortReplyHex] = {};
        const long rc = card.morvek_USB_ColdPowerOn(selector, answer, sizeof answer);
        data = QString::fromLatin1(answer);
        return rc;
    });
}

void CTextMessageProcessor::onCardHotPowerOn(const Request &rq) {
    run(rq, {"CPU卡热复位失败", "CPU卡热复位成功"}, [&](QString &data) {
        int selector = 0;
        if (!slotSelector(rq, &selector))
            return long(morvek::MORVEK_PARAM);
        char answer[capacity::kShortReplyHex] = {};
        const long rc = card.morvek_USB_HotPowerOn(selector, answer, sizeof answer);
        data = QString::fromLatin1(answer);
        return rc;
    });
}

void CTextMessageProcessor::onCardPowerOff(const Request &rq) {
    run(rq, {"CPU卡下电失败", "CPU卡下电成功"}, [&](QString &) {
        int selector = 0;
        if (!slotSelector(rq, &selector))
            return long(morvek::MORVEK_PARAM);
        return card.morvek_USB_PowerOff(selector);
    });
}

void CTextMessageProcessor::onCardRun(const Request &rq) {
    run(rq, {"CPU卡执行APDU命令失败", "CPU卡执行APDU命令成功"}, [&](QString &data) {
        int selector = 0;
        QByteArray apdu;
        if (!slotSelector(rq, &selector) || !rq.hexParam("apdu", &apdu))
            return long(morvek::MORVEK_PARAM);
        char response[capacity::kContactResponseHex] = {};
        const long rc = card.morvek_USB_APDU(selector, apdu.constData(), response, sizeof response);
        data = QString::fromLatin1(response);
        return rc;
    });
}

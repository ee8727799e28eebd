// Contact CPU card actions: cold and warm reset, power-off, APDU exchange.
#include "processor.h"

namespace {

// The response of one APDU: at most 516 bytes as hex text, and a NUL.
constexpr size_t kResponseHexSize = 1032 + 1;

// The slot selector of a request: "11" to "14" name the SAM sockets in hex,
// every other text is a decimal number, and anything else selects 0.
int slotSelector(const QString &text) {
    if (text == QLatin1String("11") || text == QLatin1String("12") || text == QLatin1String("13") ||
        text == QLatin1String("14"))
        return text.toInt(nullptr, 16);
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

void CTextMessageProcessor::onCardColdPowerOn(const Request &rq) {
    run(rq, {"CPU卡冷复位失败", "CPU卡冷复位成功"}, [&](QString &data) {
        char answer[morvekCard::kShortHexCapacity] = {};
        const long rc =
            card.morvek_USB_ColdPowerOn(slotSelector(rq.param("slotNo")), answer, sizeof answer);
        data = QString::fromLatin1(answer);
        return rc;
    });
}

void CTextMessageProcessor::onCardHotPowerOn(const Request &rq) {
    run(rq, {"CPU卡热复位失败", "CPU卡热复位成功"}, [&](QString &data) {
        char answer[morvekCard::kShortHexCapacity] = {};
        const long rc =
            card.morvek_USB_HotPowerOn(slotSelector(rq.param("slotNo")), answer, sizeof answer);
        data = QString::fromLatin1(answer);
        return rc;
    });
}

void CTextMessageProcessor::onCardPowerOff(const Request &rq) {
    run(rq, {"CPU卡下电失败", "CPU卡下电成功"},
        [&](QString &) { return card.morvek_USB_PowerOff(slotSelector(rq.param("slotNo"))); });
}

void CTextMessageProcessor::onCardRun(const Request &rq) {
    run(rq, {"CPU卡执行APDU命令失败", "CPU卡执行APDU命令成功"}, [&](QString &data) {
        const QByteArray apdu = rq.param("apdu").toLatin1();
        char response[kResponseHexSize] = {};
        const long rc = card.morvek_USB_APDU(slotSelector(rq.param("slotNo")), apdu.constData(),
                                             response, sizeof response);
        data = QString::fromLatin1(response);
        return rc;
    });
}

// Contactless Type A actions.
#include "capacities.h"
#include "handlers.h"

namespace requests::handlers {

// Recognised, but powers nothing down and sends no reply, open or not.
void onMcardPowerOff(Request &) {}

// The activation chain; the reply names the step that failed.
void onMcardPowerOn(Request &rq) {
    if (!rq.gate())
        return;
    using Step = morvekCard::TypeAStep;
    char answer[capacity::kShortReplyHex] = {};
    Step failed = Step::None;
    const long rc = rq.card.typeAActivate(answer, sizeof answer, &failed);
    const char *step = failed == Step::SetTypeA        ? "set"
                       : failed == Step::Request       ? "request"
                       : failed == Step::Anticollision ? "anticollision"
                       : failed == Step::Select        ? "select"
                                                       : "";
    rq.finish(rc, QString::fromLatin1(answer), step);
}

void onMcardRun(Request &rq) {
    rq.run([&](QString &data) {
        QByteArray apdu;
        if (!rq.hexParam("apdu", &apdu))
            return long(morvek::MORVEK_PARAM);
        char response[capacity::kContactlessResponseHex] = {};
        const long rc = rq.card.morvek_USB_APDUType(apdu.constData(), response, sizeof response);
        data = QString::fromLatin1(response);
        return rc;
    });
}

void onOpenAnt(Request &rq) {
    rq.run([&](QString &) { return rq.card.morvek_USB_SwitchRF(1); });
}

void onCloseAnt(Request &rq) {
    rq.run([&](QString &) { return rq.card.morvek_USB_SwitchRF(0); });
}

} // namespace requests::handlers

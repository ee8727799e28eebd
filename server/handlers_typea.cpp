// Contactless Type A actions.
#include "capacities.h"
#include "processor.h"

// Recognised, but powers nothing down and sends no reply, open or not.
void CTextMessageProcessor::onMcardPowerOff(const Request &) {}

// The activation chain; the reply names the step that failed.
void CTextMessageProcessor::onMcardPowerOn(const Request &rq) {
    // A closed reader stops here with the not-open reply.
    if (!gate(rq))
        return;
    char uid[capacity::kShortReplyHex] = {};
    char answer[capacity::kShortReplyHex] = {};
    // Each step runs only after the one before returned 0, in the order set type, request,
    // anticollision, select, power on; the first non-zero code ends the chain with that step's own
    // failure text and no data.
    long rc = card.morvek_USB_SetTypeA();
    if (rc != 0) {
        replyResult(rq, rc, {"设置TypeA卡失败", ""});
        return;
    }
    rc = card.morvek_USB_ICRequest();
    if (rc != 0) {
        replyResult(rq, rc, {"请求TypeA卡失败", ""});
        return;
    }
    rc = card.morvek_USB_ICAnticoll(uid, sizeof uid);
    if (rc != 0) {
        replyResult(rq, rc, {"TypeA 防碰撞失败", ""});
        return;
    }
    rc = card.morvek_USB_ICSelect('A');
    if (rc != 0) {
        replyResult(rq, rc, {"TypeA 选卡失败", ""});
        return;
    }
    rc = card.morvek_USB_PowerOnTypeA(answer, sizeof answer);
    // The answer text goes out only when the final power-on returns 0.
    replyResult(rq, rc, {"TypeA 上电失败", "TypeA 上电成功"}, QString::fromLatin1(answer));
}

void CTextMessageProcessor::onMcardRun(const Request &rq) {
    run(rq, {"非接触CPU卡执行APDU命令失败", "非接触CPU卡执行APDU命令成功"}, [&](QString &data) {
        QByteArray apdu;
        // This runs inside run, so the open check answers first; a malformed apdu then returns
        // MORVEK_PARAM without reaching the card.
        if (!rq.hexParam("apdu", &apdu))
            return long(morvek::MORVEK_PARAM);
        char response[capacity::kContactlessResponseHex] = {};
        const long rc = card.morvek_USB_APDUType(apdu.constData(), response, sizeof response);
        data = QString::fromLatin1(response);
        return rc;
    });
}

void CTextMessageProcessor::onOpenAnt(const Request &rq) {
    // The argument 1 here and 0 in onCloseAnt are the only values passed to SwitchRF; the two
    // handlers differ only in it and their texts.
    run(rq, {"打开射频天线失败", "打开射频天线成功"},
        [&](QString &) { return card.morvek_USB_SwitchRF(1); });
}

void CTextMessageProcessor::onCloseAnt(const Request &rq) {
    run(rq, {"关闭射频天线失败", "关闭射频天线成功"},
        [&](QString &) { return card.morvek_USB_SwitchRF(0); });
}

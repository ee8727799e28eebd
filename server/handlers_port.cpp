// Reader port actions: open, close, beep, version.
#include "capacities.h"
#include "processor.h"

void CTextMessageProcessor::onOpen(const Request &rq) {
    // The gate is inverted here: opening an open reader is refused.
    if (portOpen) {
        replyFixed(rq, results::Id::ReaderAlreadyOpen);
        return;
    }
    const long rc = card.morvek_USB_Open("USB");
    replyResult(rq, rc, {"打开端口失败", "打开端口成功"});
    portOpen = (rc == 0);
}

void CTextMessageProcessor::onClose(const Request &rq) {
    run(rq, {"端口关闭失败", "端口关闭成功"}, [&](QString &) {
        const long rc = card.morvek_USB_Close();
        if (rc == 0)
            portOpen = false;
        return rc;
    });
}

void CTextMessageProcessor::onBeep(const Request &rq) {
    run(rq, {"蜂鸣器调用失败", "蜂鸣器调用成功"},
        [&](QString &) { return card.morvek_USB_Beep(); });
}

void CTextMessageProcessor::onVersion(const Request &rq) {
    run(rq, {"获取版本信息失败", "获取版本信息成功"}, [&](QString &data) {
        char text[capacity::kVersionText] = {};
        const long rc = card.morvek_USB_Version(text, sizeof text - 1);
        // The reader's text ends at its first NUL or after the copied bytes.
        if (rc == 0)
            data = QString::fromUtf8(text);
        return rc;
    });
}

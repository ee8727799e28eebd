// Reader port actions: open, close, beep, version.
#include "capacities.h"
#include "processor.h"

void CTextMessageProcessor::onOpen(const Request &rq) {
    // A reader that was pulled out while open is opened afresh, for every
    // page that holds it.
    if (portOpen && linkLost) {
        card.morvek_USB_Close();
        portOpen = false;
    }
    // Another page's open reader is this page's too; only a second open of
    // the same page is refused.
    if (portOpen) {
        if (!holders.insert(page).second) {
            replyFixed(rq, results::Id::ReaderAlreadyOpen);
            return;
        }
        replyResult(rq, 0, {"打开端口失败", "打开端口成功"});
        return;
    }
    const long rc = card.morvek_USB_Open("USB");
    replyResult(rq, rc, {"打开端口失败", "打开端口成功"});
    portOpen = (rc == 0);
    if (portOpen) {
        linkLost = false;
        holders.insert(page);
    }
}

void CTextMessageProcessor::onClose(const Request &rq) {
    // While other pages hold the reader, a page's close gives up only its
    // own hold.
    if (portOpen) {
        holders.erase(page);
        if (!holders.empty()) {
            replyResult(rq, 0, {"端口关闭失败", "端口关闭成功"});
            return;
        }
    }
    run(rq, {"端口关闭失败", "端口关闭成功"}, [&](QString &) {
        const long rc = card.morvek_USB_Close();
        if (rc == 0)
            portOpen = false;
        return rc;
    });
}

void CTextMessageProcessor::releasePage(quint64 id) {
    if (holders.erase(id) == 0 || !holders.empty() || !portOpen)
        return;
    if (card.morvek_USB_Close() == 0)
        portOpen = false;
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

// Reader port actions: open, close, beep, version.
#include "capacities.h"
#include "handlers.h"

namespace requests::handlers {

void onOpen(Request &rq) {
    // A reader that was pulled out while open is opened afresh, for every
    // page that holds it.
    Reader &reader = rq.reader;
    if (reader.portOpen && reader.linkLost) {
        rq.card.morvek_USB_Close();
        reader.portOpen = false;
    }
    // Another page's open reader is this page's too; only a second open of
    // the same page is refused.
    if (reader.portOpen) {
        if (!reader.holders.insert(rq.page).second) {
            rq.replyFixed(results::Id::ReaderAlreadyOpen);
            return;
        }
        rq.finish(0);
        return;
    }
    const long rc = rq.card.morvek_USB_Open("USB");
    rq.finish(rc);
    reader.portOpen = (rc == 0);
    if (reader.portOpen) {
        reader.linkLost = false;
        reader.holders.insert(rq.page);
    }
}

void onClose(Request &rq) {
    // While other pages hold the reader, a page's close gives up only its
    // own hold.
    Reader &reader = rq.reader;
    if (reader.portOpen) {
        reader.holders.erase(rq.page);
        if (!reader.holders.empty()) {
            rq.finish(0);
            return;
        }
    }
    rq.run([&](QString &) {
        const long rc = rq.card.morvek_USB_Close();
        if (rc == 0)
            reader.portOpen = false;
        return rc;
    });
}

void onBeep(Request &rq) {
    rq.run([&](QString &) { return rq.card.morvek_USB_Beep(); });
}

void onVersion(Request &rq) {
    rq.run([&](QString &data) {
        char text[capacity::kVersionText] = {};
        const long rc = rq.card.morvek_USB_Version(text, sizeof text - 1);
        // The reader's text ends at its first NUL or after the copied bytes.
        if (rc == 0)
            data = QString::fromUtf8(text);
        return rc;
    });
}

} // namespace requests::handlers

void requests::releasePage(Reader &reader, quint64 page) {
    if (reader.holders.erase(page) == 0 || !reader.holders.empty() || !reader.portOpen)
        return;
    if (reader.card.morvek_USB_Close() == 0)
        reader.portOpen = false;
}

void requests::startReader(Reader &reader, const std::atomic<bool> *cancel) {
    reader.card.setCancelFlag(cancel);
    if (morvek::ReportTrace::mode() != morvek::ReportTrace::Mode::Off) {
        reader.trace = std::make_unique<morvek::ReportTrace>(morvek::ReportTrace::mode());
        reader.card.setReportTrace(reader.trace.get());
    }
}

void requests::closeReader(Reader &reader) {
    reader.card.morvek_USB_Close();
    reader.portOpen = false;
}

const char *const requests::kCardKinds[kCardKindCount] = {"idcard", "typeA", "iso15693"};

bool requests::probeCards(Reader &reader, unsigned *found) {
    static constexpr unsigned kFlags[kCardKindCount] = {
        morvekCard::kProbeIdCard, morvekCard::kProbeTypeA, morvekCard::kProbeIso15693};
    unsigned flags = 0;
    if (reader.card.probeField(&flags) != 0)
        return false;
    *found = 0;
    for (size_t i = 0; i < kCardKindCount; ++i)
        if ((flags & kFlags[i]) != 0)
            *found |= 1u << i;
    return true;
}

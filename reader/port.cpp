// Reader-level commands: beeper and version text.
#include "port.h"

#include <cstring>

#include "link.h"

namespace morvek::port {

namespace {

// Fixed frames, sent byte for byte.  The version frame's last byte is 0x11,
// not the 0x19 that the XOR rule would give; the reader expects it so.
constexpr uint8_t kBeepFrame[] = {0x02, 0x08, 0x00, 0x02, 0x00, kCmdBeep, 0x32, 0x8A};
constexpr uint8_t kVersionFrame[] = {0x02, 0x08, 0x00, 0x01, 0x00, kCmdVersion, 0x11};

void fixedReport(uint8_t *report, const uint8_t *frame, size_t length) {
    std::memset(report, 0, kReportSize);
    std::memcpy(report, frame, length);
}

} // namespace

long beep(ReaderLink &link) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize];
    uint8_t reply[kReportSize];
    fixedReport(request, kBeepFrame, sizeof kBeepFrame);
    // The reply says nothing, but a beep that never reached the reader is
    // not a beep.
    return link.exchangeReport(request, reply);
}

long version(ReaderLink &link, char *dest, size_t capacity) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize];
    uint8_t reply[kReportSize];
    fixedReport(request, kVersionFrame, sizeof kVersionFrame);
    const long rc = link.exchangeReport(request, reply);
    if (rc != MORVEK_OK)
        return rc;
    if (reply[kOffMarker] != kReplyMarker || reply[kOffStatus] != kStatusOk)
        return MORVEK_BAD_REPLY;

    auto *out = reinterpret_cast<unsigned char *>(dest);
    if (reply[kOffFlag] == kFlagLast) {
        const size_t n = reply[kOffLength];
        if (n > capacity)
            return MORVEK_TOO_LONG;
        const size_t inReport = n < kFirstDataBytes ? n : kFirstDataBytes;
        std::memcpy(out, reply + kOffData, inReport);
        std::memset(out + inReport, 0, n - inReport);
    } else if (reply[kOffFlag] == kFlagMore) {
        const size_t total = readLe16(reply + kOffLength);
        if (total > capacity)
            return MORVEK_TOO_LONG;
        const size_t first = total < kFirstDataBytes ? total : kFirstDataBytes;
        std::memcpy(out, reply + kOffData, first);
        if (total > kFirstDataBytes && link.receiveContinuation(out, first, total) != MORVEK_OK)
            return MORVEK_BAD_REPLY;
    }
    return MORVEK_OK;
}

} // namespace morvek::port

// The identity card's reader commands over the link.
#include "identity.h"

#include "hex.h"
#include "link.h"

namespace morvek::identity {

namespace {

constexpr uint8_t kCmdIdUid = 0x12;
constexpr uint8_t kCmdIdSelect = 0xB1;
constexpr uint8_t kCmdIdRead = 0xB4;
constexpr uint8_t kCmdIdReadFingerprint = 0xB5;

// The select reply status that means "not selected"; other non-zero values
// are accepted.
constexpr uint8_t kSelectRejected = 0x01;

// The UID reply ends in two bytes that are not part of the UID.
constexpr size_t kUidTrailer = 2;
constexpr size_t kUidReplySize = 256;

} // namespace

// Sends the UID command, gathers the reply through GetUsbMsg, drops its two trailing bytes, caps
// the rest at kMaxUidBytes and writes it as hex.
long readUid(ReaderLink &link, char *uidHex, size_t capacity) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    if (uidHex == nullptr || capacity == 0)
        return MORVEK_PARAM;
    uint8_t frame[kReportSize];
    const size_t length = buildFrame(frame, sizeof frame, kCmdIdUid, nullptr, 0);
    int rc = link.SetUsbMsg(frame, int(length));
    if (rc != MORVEK_OK)
        return rc;
    uint8_t data[kUidReplySize] = {};
    int received = 0;
    rc = link.GetUsbMsg(data, sizeof data, &received);
    if (rc != MORVEK_OK)
        return rc;
    // A reply of two bytes or fewer leaves n at 0, giving an empty text; a 10-byte reply leaves 8
    // UID bytes, 16 hex digits.
    size_t n = size_t(received) > kUidTrailer ? size_t(received) - kUidTrailer : 0;
    if (n > kMaxUidBytes)
        n = kMaxUidBytes;
    if (util_char2Hex(data, int(n), uidHex, capacity) < 0)
        return MORVEK_TOO_LONG;
    return MORVEK_OK;
}

namespace {

// A command without data, answered by a status byte.
long statusOf(ReaderLink &link, uint8_t command, uint8_t *status) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize];
    uint8_t reply[kReportSize] = {};
    buildFrame(request, sizeof request, command, nullptr, 0);
    // The status is stored even when the exchange failed; find and select read it only after rc is
    // MORVEK_OK.
    const long rc = link.exchangeReport(request, reply);
    *status = reply[kOffStatus];
    return rc;
}

} // namespace

long find(ReaderLink &link) {
    uint8_t status = 0;
    const long rc = statusOf(link, kCmdIdFind, &status);
    if (rc != MORVEK_OK)
        return rc;
    // find accepts only kStatusOk, while select below rejects only status 1.
    return status == kStatusOk ? long(MORVEK_OK) : kNotReady;
}

long select(ReaderLink &link) {
    uint8_t status = 0;
    const long rc = statusOf(link, kCmdIdSelect, &status);
    if (rc != MORVEK_OK)
        return rc;
    // Any status other than 1, including other non-zero ones, counts as selected.
    return status == kSelectRejected ? kNotReady : long(MORVEK_OK);
}

namespace {

// readBlock does not check isOpen; read does that before calling it.
long readBlock(ReaderLink &link, uint8_t code, unsigned char *buf, size_t capacity) {
    uint8_t frame[kReportSize];
    const size_t length = buildFrame(frame, sizeof frame, code, nullptr, 0);
    int rc = link.SetUsbMsg(frame, int(length));
    if (rc != MORVEK_OK)
        return rc;
    int received = 0;
    rc = link.GetUsbMsg(buf, capacity, &received);
    // On success the byte count is returned in the same long as the codes; GetUsbMsg rejects a
    // reply announcing more than capacity, so it never exceeds capacity.
    return rc != MORVEK_OK ? rc : received;
}

} // namespace

long read(ReaderLink &link, bool withFingerprint, unsigned char *buf, size_t capacity) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    // The two reads differ only in command code; the fingerprint variant brings the fingerprint
    // block too.
    return readBlock(link, withFingerprint ? kCmdIdReadFingerprint : kCmdIdRead, buf, capacity);
}

} // namespace morvek::identity

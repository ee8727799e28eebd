// ISO 15693 tags: the reader runs the air commands; the service sends one
// short command per operation.
#include "iso15693.h"

#include <cstring>

#include "hex.h"
#include "link.h"

namespace morvek::iso15693 {

namespace {

constexpr uint8_t kCmdFind = 0x90;
constexpr uint8_t kCmdRead = 0x91;
constexpr uint8_t kCmdWrite = 0x92;
constexpr uint8_t kCmdAfi = 0x93;
constexpr uint8_t kCmdDsfid = 0x94;
constexpr uint8_t kCmdLockBlock = 0x95;
constexpr uint8_t kCmdInfo = 0x96;

// Second byte of the AFI and DSFID commands.
constexpr uint8_t kWriteValue = 0x00;
constexpr uint8_t kLockValue = 0x01;

constexpr int kBlockBytes = 4;
// The information reply skips byte 4: its data start at byte 5.
constexpr size_t kOffInfoData = 5;
constexpr size_t kMaxInfoData = kReportSize - kOffInfoData;

/*
 * Every request of this family carries 0x01 in its length field whatever
 * the number of parameters:
 *
 *   02 08 00 01 00 | code | params ... | XOR of bytes 1 .. last param
 */
constexpr uint8_t kFixedLength = 0x01;

enum class Accept { BothMarkers, MarkerOnly };

// Builds, exchanges and checks one request.  The read's reply is accepted
// on byte 1 alone.
long command(ReaderLink &link, uint8_t code, const uint8_t *params, size_t count,
             uint8_t reply[kReportSize], Accept accept = Accept::BothMarkers) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize] = {kFlagLast, kRequestMarker, 0x00, kFixedLength, 0x00, code};
    if (count > 0)
        std::memcpy(request + kOffParams, params, count);
    request[kOffParams + count] = xorCheck(request, kOffMarker, kOffParams + count - 1);
    if (link.exchangeReport(request, reply) != MORVEK_OK)
        return MORVEK_TRANSFER;
    const bool markers = accept == Accept::MarkerOnly
                             ? reply[kOffMarker] == kReplyMarker
                             : reply[kOffFlag] == kFlagLast && reply[kOffMarker] == kReplyMarker;
    if (!markers)
        return MORVEK_TRANSFER;
    return reply[kOffStatus] == kStatusOk ? MORVEK_OK : MORVEK_STATUS_SINGLE;
}

// A command whose reply data (count at 3, data from 4) become hex text.
long withData(ReaderLink &link, uint8_t code, const uint8_t *params, size_t count, char *hex,
              size_t capacity, Accept accept = Accept::BothMarkers) {
    uint8_t reply[kReportSize];
    const long rc = command(link, code, params, count, reply, accept);
    return rc == MORVEK_OK ? shortReplyHex(reply, hex, capacity) : rc;
}

} // namespace

long find(ReaderLink &link, char *uidHex, size_t capacity) {
    return withData(link, kCmdFind, nullptr, 0, uidHex, capacity);
}

long read(ReaderLink &link, unsigned char block, char *dataHex, size_t capacity) {
    return withData(link, kCmdRead, &block, 1, dataHex, capacity, Accept::MarkerOnly);
}

long write(ReaderLink &link, unsigned char block, const char *dataHex) {
    // Short text is padded with zero bytes, long text cut.
    uint8_t data[256] = {};
    util_putHex2Char(dataHex, data, 0, sizeof data);
    uint8_t params[1 + kBlockBytes] = {block};
    std::memcpy(params + 1, data, kBlockBytes);
    uint8_t reply[kReportSize];
    return command(link, kCmdWrite, params, sizeof params, reply);
}

long writeAfi(ReaderLink &link, unsigned char afi, char *outHex, size_t capacity) {
    const uint8_t params[] = {kWriteValue, afi};
    return withData(link, kCmdAfi, params, sizeof params, outHex, capacity);
}

long lockAfi(ReaderLink &link, char *outHex, size_t capacity) {
    return withData(link, kCmdAfi, &kLockValue, 1, outHex, capacity);
}

long writeDsfid(ReaderLink &link, unsigned char dsfid, char *outHex, size_t capacity) {
    const uint8_t params[] = {kWriteValue, dsfid};
    return withData(link, kCmdDsfid, params, sizeof params, outHex, capacity);
}

long lockDsfid(ReaderLink &link, char *outHex, size_t capacity) {
    return withData(link, kCmdDsfid, &kLockValue, 1, outHex, capacity);
}

long lockBlock(ReaderLink &link, unsigned char block, char *outHex, size_t capacity) {
    return withData(link, kCmdLockBlock, &block, 1, outHex, capacity);
}

long info(ReaderLink &link, char *infoHex, size_t capacity) {
    uint8_t reply[kReportSize];
    const long rc = command(link, kCmdInfo, nullptr, 0, reply);
    if (rc != MORVEK_OK)
        return rc;
    const size_t n = reply[kOffShortCount];
    if (n > kMaxInfoData)
        return MORVEK_TOO_LONG;
    return util_char2Hex(reply + kOffInfoData, int(n), infoHex, capacity) < 0 ? MORVEK_TOO_LONG
                                                                              : MORVEK_OK;
}

} // namespace morvek::iso15693

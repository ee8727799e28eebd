// SLE4442 and SLE4428 memory cards in the contact slot.  Both types have the
// same nine commands, SLE4428 sixteen codes above SLE4442; the types differ
// in memory size, PIN length and the width of the read and write offset.
#include "sle44.h"

#include <cstring>

#include "hex.h"
#include "link.h"

namespace morvek::sle44 {

namespace {

// Command codes, relative to the type's first code.
enum Sle44Command : uint8_t {
    kPowerOn = 0,
    kPowerOff = 1,
    kRead = 2,
    kWrite = 3,
    kVerify = 4,
    kChange = 5,
    kReadProtect = 6,
    kWriteProtect = 7,
    kReadCount = 8,
};

// Room for the longest write: offset, size and every byte of the memory.
constexpr size_t kMaxWriteParams = 4 + k4428Size;
constexpr size_t kMaxFrame = kMaxWriteParams + 7;
// The protection read answers its bytes from byte 6; four of them hold the
// 32 flags.
constexpr size_t kOffProtectData = 6;
constexpr size_t kProtectBytes = 4;
constexpr size_t kMaxProtectData = kReportSize - kOffProtectData;

bool memoryBoundsHold(const Type &t, int offset, int size) {
    return offset >= 0 && size >= 0 && offset <= t.maxOffset && size <= t.memorySize &&
           offset + size <= t.memorySize;
}

// Each alone at most 32; a read of flags past address 31 has no flags to
// show, so reads also keep the range inside the 32 addresses.
bool protectBoundsHold(int offset, int size, bool read) {
    if (offset < 0 || size < 0 || offset > kProtectFlags || size > kProtectFlags)
        return false;
    return !read || offset + size <= kProtectFlags;
}

// Offset (one or two bytes) and 16-bit size, low bytes first; returns the
// number of bytes written.
size_t addressParams(const Type &t, int offset, int size, uint8_t *out) {
    size_t n = 0;
    out[n++] = uint8_t(offset);
    if (t.wideOffset)
        out[n++] = uint8_t(offset >> 8);
    out[n++] = uint8_t(size);
    out[n++] = uint8_t(size >> 8);
    return n;
}

long pinCommand(ReaderLink &link, const Type &t, uint8_t command, const char *pinHex) {
    uint8_t pin[16] = {};
    util_putHex2Char(pinHex, pin, 0, sizeof pin);
    uint8_t reply[kReportSize];
    return link.shortCommand(t.firstCode + command, pin, size_t(t.pinBytes), reply);
}

// Sends a long command and reads its answer; returns the answer's data count
// or a negative code.
long longCommand(ReaderLink &link, uint8_t code, const uint8_t *params, size_t count) {
    uint8_t frame[kMaxFrame];
    const size_t length = buildFrame(frame, sizeof frame, code, params, count);
    if (length == 0)
        return MORVEK_TOO_LONG;
    int rc = link.SetUsbMsg(frame, int(length));
    if (rc != MORVEK_OK)
        return rc;
    uint8_t answer[kReportSize * 4];
    int received = 0;
    rc = link.GetUsbMsg(answer, sizeof answer, &received);
    return rc != MORVEK_OK ? rc : received;
}

} // namespace

long powerOn(ReaderLink &link, const Type &t, char *atrHex, size_t capacity) {
    uint8_t reply[kReportSize];
    const long rc = link.shortCommand(t.firstCode + kPowerOn, nullptr, 0, reply);
    return rc == MORVEK_OK ? shortReplyHex(reply, atrHex, capacity) : rc;
}

long powerOff(ReaderLink &link, const Type &t) {
    uint8_t reply[kReportSize];
    return link.shortCommand(t.firstCode + kPowerOff, nullptr, 0, reply);
}

long verify(ReaderLink &link, const Type &t, const char *pinHex) {
    return pinCommand(link, t, kVerify, pinHex);
}

long change(ReaderLink &link, const Type &t, const char *pinHex) {
    return pinCommand(link, t, kChange, pinHex);
}

long readCount(ReaderLink &link, const Type &t, int *count) {
    uint8_t reply[kReportSize];
    const long rc = link.shortCommand(t.firstCode + kReadCount, nullptr, 0, reply);
    if (rc == MORVEK_OK)
        *count = reply[kOffShortData];
    return rc;
}

long readProtect(ReaderLink &link, const Type &t, int offset, int size, char *flagsHex,
                 size_t capacity) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    if (!protectBoundsHold(offset, size, true))
        return MORVEK_PARAM;
    if (capacity < size_t(size) * 2 + 1)
        return MORVEK_TOO_LONG;
    const uint8_t params[] = {uint8_t(offset), uint8_t(size)};
    uint8_t reply[kReportSize];
    const long rc = link.shortCommand(t.firstCode + kReadProtect, params, sizeof params, reply);
    if (rc != MORVEK_OK)
        return rc;
    const size_t n = reply[kOffShortCount];
    if (n > kMaxProtectData)
        return MORVEK_TOO_LONG;
    if (n < kProtectBytes)
        return MORVEK_BAD_REPLY;
    const uint8_t *bits = reply + kOffProtectData;
    // Flag i is bit i mod 8 of byte i / 8, least significant bit first.
    for (int i = 0; i < size; ++i) {
        const int address = offset + i;
        const int flag = (bits[address / 8] >> (address % 8)) & 1;
        flagsHex[2 * i] = '0';
        flagsHex[2 * i + 1] = char('0' + flag);
    }
    flagsHex[2 * size] = '\0';
    return MORVEK_OK;
}

long read(ReaderLink &link, const Type &t, int offset, int size, char *dataHex, size_t capacity) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    if (!memoryBoundsHold(t, offset, size))
        return MORVEK_PARAM;
    uint8_t params[4];
    const size_t count = addressParams(t, offset, size, params);
    uint8_t frame[kReportSize];
    const size_t length = buildFrame(frame, sizeof frame, t.firstCode + kRead, params, count);
    // The read's check byte takes in the leading 0x02 as well.
    frame[length - 1] = xorCheck(frame, kOffFlag, length - 2);
    int rc = link.SetUsbMsg(frame, int(length));
    if (rc != MORVEK_OK)
        return rc;
    uint8_t data[k4428Size];
    int received = 0;
    rc = link.GetUsbMsg(data, sizeof data, &received);
    if (rc != MORVEK_OK)
        return rc;
    if (received == 0) {
        if (capacity > 0)
            dataHex[0] = '\0';
        return MORVEK_OK;
    }
    return util_char2Hex(data, received, dataHex, capacity) < 0 ? MORVEK_TOO_LONG : MORVEK_OK;
}

long write(ReaderLink &link, const Type &t, int offset, int size, const char *dataHex) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    if (!memoryBoundsHold(t, offset, size))
        return MORVEK_PARAM;
    uint8_t data[k4428Size] = {};
    util_putHex2Char(dataHex, data, 0, sizeof data);
    uint8_t params[kMaxWriteParams];
    const size_t head = addressParams(t, offset, size, params);
    std::memcpy(params + head, data, size_t(size));
    const long rc = longCommand(link, t.firstCode + kWrite, params, head + size_t(size));
    return rc < 0 ? rc : long(MORVEK_OK);
}

long writeProtect(ReaderLink &link, const Type &t, int offset, int size, const char *dataHex) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    if (!protectBoundsHold(offset, size, false))
        return MORVEK_PARAM;
    uint8_t data[k4428Size] = {};
    util_putHex2Char(dataHex, data, 0, sizeof data);
    uint8_t params[2 + kProtectFlags] = {uint8_t(offset), uint8_t(size)};
    std::memcpy(params + 2, data, size_t(size));
    return longCommand(link, t.firstCode + kWriteProtect, params, 2 + size_t(size));
}

} // namespace morvek::sle44

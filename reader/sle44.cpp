// SLE4442 and SLE4428 memory cards in the contact slot.  Both types have the
// same nine commands, SLE4428 sixteen codes above SLE4442; the types differ
// in memory size, PIN length and the width of the read and write offset.
#include "morvekcard.h"

#include <cstring>

using namespace morvek;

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

struct Sle44Type {
    uint8_t firstCode;
    int memorySize; // bytes of main memory
    int maxOffset;  // highest start address a read or write may name
    int pinBytes;
    bool wideOffset; // 16-bit offset in reads and writes
};

constexpr Sle44Type k4442{0x50, morvekCard::k4442Size, 255, 3, false};
constexpr Sle44Type k4428{0x60, morvekCard::k4428Size, 1024, 2, true};

// Room for the longest write: offset, size and every byte of the memory.
constexpr size_t kMaxWriteParams = 4 + morvekCard::k4428Size;
constexpr size_t kMaxFrame = kMaxWriteParams + 7;
// The protection read answers its bytes from byte 6; four of them hold the
// 32 flags.
constexpr size_t kOffProtectData = 6;
constexpr size_t kProtectBytes = 4;
constexpr size_t kMaxProtectData = kReportSize - kOffProtectData;

bool memoryBoundsHold(const Sle44Type &t, int offset, int size) {
    return offset >= 0 && size >= 0 && offset <= t.maxOffset && size <= t.memorySize &&
           offset + size <= t.memorySize;
}

// Each alone at most 32; a read of flags past address 31 has no flags to
// show, so reads also keep the range inside the 32 addresses.
bool protectBoundsHold(int offset, int size, bool read) {
    if (offset < 0 || size < 0 || offset > morvekCard::kProtectFlags ||
        size > morvekCard::kProtectFlags)
        return false;
    return !read || offset + size <= morvekCard::kProtectFlags;
}

// Offset (one or two bytes) and 16-bit size, low bytes first; returns the
// number of bytes written.
size_t addressParams(const Sle44Type &t, int offset, int size, uint8_t *out) {
    size_t n = 0;
    out[n++] = uint8_t(offset);
    if (t.wideOffset)
        out[n++] = uint8_t(offset >> 8);
    out[n++] = uint8_t(size);
    out[n++] = uint8_t(size >> 8);
    return n;
}

} // namespace

/* ---- one implementation for both types ---- */

namespace {

long powerOn(morvekCard &card, const Sle44Type &t, char *atrHex, size_t capacity) {
    uint8_t reply[kReportSize];
    const long rc = card.link().shortCommand(t.firstCode + kPowerOn, nullptr, 0, reply);
    return rc == MORVEK_OK ? morvekCard::shortReplyHex(reply, atrHex, capacity) : rc;
}

long powerOff(morvekCard &card, const Sle44Type &t) {
    uint8_t reply[kReportSize];
    return card.link().shortCommand(t.firstCode + kPowerOff, nullptr, 0, reply);
}

long pinCommand(morvekCard &card, const Sle44Type &t, uint8_t command, const char *pinHex) {
    uint8_t pin[16] = {};
    morvekCard::util_putHex2Char(pinHex, pin, 0, sizeof pin);
    uint8_t reply[kReportSize];
    return card.link().shortCommand(t.firstCode + command, pin, size_t(t.pinBytes), reply);
}

long readCount(morvekCard &card, const Sle44Type &t, int *count) {
    uint8_t reply[kReportSize];
    const long rc = card.link().shortCommand(t.firstCode + kReadCount, nullptr, 0, reply);
    if (rc == MORVEK_OK)
        *count = reply[kOffShortData];
    return rc;
}

long readProtect(morvekCard &card, const Sle44Type &t, int offset, int size, char *flagsHex,
                 size_t capacity) {
    if (!card.isOpen())
        return MORVEK_NOT_OPEN;
    if (!protectBoundsHold(offset, size, true))
        return MORVEK_PARAM;
    if (capacity < size_t(size) * 2 + 1)
        return MORVEK_TOO_LONG;
    const uint8_t params[] = {uint8_t(offset), uint8_t(size)};
    uint8_t reply[kReportSize];
    const long rc =
        card.link().shortCommand(t.firstCode + kReadProtect, params, sizeof params, reply);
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

long readMemory(morvekCard &card, const Sle44Type &t, int offset, int size, char *dataHex,
                size_t capacity) {
    if (!card.isOpen())
        return MORVEK_NOT_OPEN;
    if (!memoryBoundsHold(t, offset, size))
        return MORVEK_PARAM;
    uint8_t params[4];
    const size_t count = addressParams(t, offset, size, params);
    uint8_t frame[kReportSize];
    const size_t length = buildFrame(frame, sizeof frame, t.firstCode + kRead, params, count);
    // The read's check byte takes in the leading 0x02 as well.
    frame[length - 1] = xorCheck(frame, kOffFlag, length - 2);
    int rc = card.link().SetUsbMsg(frame, int(length));
    if (rc != MORVEK_OK)
        return rc;
    uint8_t data[morvekCard::k4428Size];
    int received = 0;
    rc = card.link().GetUsbMsg(data, sizeof data, &received);
    if (rc != MORVEK_OK)
        return rc;
    if (received == 0) {
        if (capacity > 0)
            dataHex[0] = '\0';
        return MORVEK_OK;
    }
    return morvekCard::util_char2Hex(data, received, dataHex, capacity) < 0 ? MORVEK_TOO_LONG
                                                                            : MORVEK_OK;
}

// Sends a long command and reads its answer; returns the answer's data count
// or a negative code.
long longCommand(morvekCard &card, uint8_t code, const uint8_t *params, size_t count) {
    uint8_t frame[kMaxFrame];
    const size_t length = buildFrame(frame, sizeof frame, code, params, count);
    if (length == 0)
        return MORVEK_TOO_LONG;
    int rc = card.link().SetUsbMsg(frame, int(length));
    if (rc != MORVEK_OK)
        return rc;
    uint8_t answer[kReportSize * 4];
    int received = 0;
    rc = card.link().GetUsbMsg(answer, sizeof answer, &received);
    return rc != MORVEK_OK ? rc : received;
}

long writeMemory(morvekCard &card, const Sle44Type &t, int offset, int size, const char *dataHex) {
    if (!card.isOpen())
        return MORVEK_NOT_OPEN;
    if (!memoryBoundsHold(t, offset, size))
        return MORVEK_PARAM;
    uint8_t data[morvekCard::k4428Size] = {};
    morvekCard::util_putHex2Char(dataHex, data, 0, sizeof data);
    uint8_t params[kMaxWriteParams];
    const size_t head = addressParams(t, offset, size, params);
    std::memcpy(params + head, data, size_t(size));
    const long rc = longCommand(card, t.firstCode + kWrite, params, head + size_t(size));
    return rc < 0 ? rc : long(MORVEK_OK);
}

long writeProtect(morvekCard &card, const Sle44Type &t, int offset, int size, const char *dataHex) {
    if (!card.isOpen())
        return MORVEK_NOT_OPEN;
    if (!protectBoundsHold(offset, size, false))
        return MORVEK_PARAM;
    uint8_t data[morvekCard::k4428Size] = {};
    morvekCard::util_putHex2Char(dataHex, data, 0, sizeof data);
    uint8_t params[2 + morvekCard::kProtectFlags] = {uint8_t(offset), uint8_t(size)};
    std::memcpy(params + 2, data, size_t(size));
    return longCommand(card, t.firstCode + kWriteProtect, params, 2 + size_t(size));
}

} // namespace

/* ---- SLE4442 ---- */

long morvekCard::morvek_USB_4442_PowerOn(char *atrHex, size_t capacity) {
    return powerOn(*this, k4442, atrHex, capacity);
}
long morvekCard::morvek_USB_4442_PowerOff() {
    return powerOff(*this, k4442);
}
long morvekCard::morvek_USB_4442_Read(int offset, int size, char *dataHex, size_t capacity) {
    return readMemory(*this, k4442, offset, size, dataHex, capacity);
}
long morvekCard::morvek_USB_442_Write(int offset, int size, const char *dataHex) {
    return writeMemory(*this, k4442, offset, size, dataHex);
}
long morvekCard::morvek_USB_4442_Verify(const char *pinHex) {
    return pinCommand(*this, k4442, kVerify, pinHex);
}
long morvekCard::morvek_USB_4442_Change(const char *pinHex) {
    return pinCommand(*this, k4442, kChange, pinHex);
}
long morvekCard::morvek_USB_4442_ReadProtect(int offset, int size, char *flagsHex,
                                             size_t capacity) {
    return readProtect(*this, k4442, offset, size, flagsHex, capacity);
}
long morvekCard::morvek_USB_4442_WriteProtect(int offset, int size, const char *dataHex) {
    return writeProtect(*this, k4442, offset, size, dataHex);
}
long morvekCard::morvek_USB_4442_ReadCount(int *count) {
    return readCount(*this, k4442, count);
}

/* ---- SLE4428 ---- */

long morvekCard::morvek_USB_4428_PowerOn(char *atrHex, size_t capacity) {
    return powerOn(*this, k4428, atrHex, capacity);
}
long morvekCard::morvek_USB_4428_PowerOff() {
    return powerOff(*this, k4428);
}
long morvekCard::morvek_USB_4428_Read(int offset, int size, char *dataHex, size_t capacity) {
    return readMemory(*this, k4428, offset, size, dataHex, capacity);
}
long morvekCard::morvek_USB_4428_Write(int offset, int size, const char *dataHex) {
    return writeMemory(*this, k4428, offset, size, dataHex);
}
long morvekCard::morvek_USB_4428_Verify(const char *pinHex) {
    return pinCommand(*this, k4428, kVerify, pinHex);
}
long morvekCard::morvek_USB_4428_Change(const char *pinHex) {
    return pinCommand(*this, k4428, kChange, pinHex);
}
long morvekCard::morvek_USB_4428_ReadProtect(int offset, int size, char *flagsHex,
                                             size_t capacity) {
    return readProtect(*this, k4428, offset, size, flagsHex, capacity);
}
long morvekCard::morvek_USB_4428_WriteProtect(int offset, int size, const char *dataHex) {
    return writeProtect(*this, k4428, offset, size, dataHex);
}
long morvekCard::morvek_USB_4428_ReadCount(int *count) {
    return readCount(*this, k4428, count);
}

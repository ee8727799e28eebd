// Wire constants of the card reader: USB identity, HID feature-report
// transfers, and the reader frame carried inside the 32-byte reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resultcodes.h"

namespace morvek {

// USB identity and HID feature-report transfers.
constexpr uint16_t kVendorId = 0x072F;
constexpr uint16_t kProductId = 0x90D5;
constexpr int kInterface = 0;
constexpr unsigned kTransferTimeoutMs = 1000;
constexpr int kReportSize = 32;

constexpr uint8_t kSetReportRequestType = 0x21; // host to device, class, interface
constexpr uint8_t kSetReport = 0x09;
constexpr uint16_t kSetReportValue = 0x0000;
constexpr uint8_t kGetReportRequestType = 0xA1; // device to host, class, interface
constexpr uint8_t kGetReport = 0x01;
// The reader answers on this value; the HID-conventional 0x0300 is not used.
constexpr uint16_t kGetReportValue = 0x3000;

/*
 * Request frame (host to reader), from the start of the first report:
 *
 *   +------+------+------+-------+-------+------+---------------+-------+
 *   | flag | 0x08 | 0x00 | N lo  | N hi  | code | params (N-1)  | check |
 *   +------+------+------+-------+-------+------+---------------+-------+
 *      0      1      2      3       4       5     6 .. 4+N        5+N
 *
 * flag is 0x02 on the last (or only) report, 0x82 when more follow; check is
 * the XOR of bytes 1 .. 4+N.  Continuation reports carry the flag and the next
 * 31 frame bytes.
 *
 * Reply frame (reader to host):
 *
 *   +------+------+--------+-------+-------+-----------------------+
 *   | flag | 0x02 | status | M lo  | M hi  | data (27 in report 1) |
 *   +------+------+--------+-------+-------+-----------------------+
 *
 * and every further report carries 31 data bytes at positions 1 .. 31.
 * Short commands read a one-byte count at 3 and data from byte 4 instead.
 */
constexpr uint8_t kFlagLast = 0x02;
constexpr uint8_t kFlagMore = 0x82;
constexpr uint8_t kRequestMarker = 0x08;
constexpr uint8_t kReplyMarker = 0x02;

constexpr size_t kOffFlag = 0;
constexpr size_t kOffMarker = 1;
constexpr size_t kOffStatus = 2;
constexpr size_t kOffLength = 3; // 16-bit little endian
constexpr size_t kOffCode = 5;
constexpr size_t kOffParams = 6;
constexpr size_t kOffData = 5;
constexpr size_t kOffShortCount = 3;
constexpr size_t kOffShortData = 4;
constexpr size_t kOffPiccData = 7; // contactless APDU replies

constexpr size_t kHeaderSize = 5;                              // flag, marker, 0, N lo, N hi
constexpr size_t kFirstDataBytes = kReportSize - kOffData;     // 27
constexpr size_t kNextDataBytes = kReportSize - 1;             // 31
constexpr size_t kFirstPiccBytes = kReportSize - kOffPiccData; // 25
constexpr size_t kMaxShortData = kReportSize - kOffShortData;  // 28
// A short reply's data as hex text: 56 characters and a NUL.
constexpr size_t kShortHexCapacity = 2 * kMaxShortData + 1;

constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusBusy = 0x16;

// Command codes shared by the whole reader; each card family names its own
// codes in its module (reader/<family>.cpp).
constexpr uint8_t kCmdVersion = 0x10;
constexpr uint8_t kCmdBeep = 0xB2;
// Identity-card find: also the gentlest question whether one is in the field.
constexpr uint8_t kCmdIdFind = 0xB0;

/*
 * Which bytes of each command and of its reply are personal: identity-card
 * text, photo and fingerprint, track data, card and account numbers, UIDs,
 * keys, PSC and PIN values, APDU data fields.  The report trace shows them
 * only as their length unless a full trace was asked for.
 *
 * requestFrom: the first personal parameter, counted from byte 6 of the
 *   request frame; it and everything after it in the frame are hidden,
 *   the check byte too (it is the XOR of what it follows).
 * replyFrom: the first personal byte of the reply's first report; every
 *   further report of the same reply is personal from byte 1 on.
 * statusWordFromEnd: an APDU reply's status word stays visible; it starts
 *   this many bytes before the end of the reply's data (2, or 4 where the
 *   reader passes on the card's 2-byte CRC after it); 0: nothing kept.
 *
 * A code that is not in the table is personal throughout.
 */
constexpr uint8_t kNothingPersonal = 0xFF;
struct PersonalBytes {
    uint8_t code;
    uint8_t requestFrom;
    uint8_t replyFrom;
    uint8_t statusWordFromEnd;
};
constexpr uint8_t kApduDataParam = 7; // slot, 00, CLA INS P1 P2 Lc, then the data field
constexpr PersonalBytes kPersonalBytes[] = {
    // reader
    {0x10, kNothingPersonal, kNothingPersonal, 0}, // version
    {0xB2, kNothingPersonal, kNothingPersonal, 0}, // beep
    // contact CPU card and SAM
    {0x72, kApduDataParam, 5, 2},                  // APDU
    {0x73, kNothingPersonal, kNothingPersonal, 0}, // power off
    {0x74, kNothingPersonal, kNothingPersonal, 0}, // cold reset: answer to reset
    {0x75, kNothingPersonal, kNothingPersonal, 0}, // warm reset: answer to reset
    // contactless Type A
    {0x41, kNothingPersonal, kNothingPersonal, 0}, // request: ATQA
    {0x42, kNothingPersonal, 4, 0},                // anticollision: UID
    {0x43, kNothingPersonal, kNothingPersonal, 0}, // select: SAK
    {0x85, kNothingPersonal, 4, 0},                // activation: ATS
    {0x86, kApduDataParam, 7, 4},                  // APDU (also waiting-time grants)
    {0x87, kNothingPersonal, kNothingPersonal, 0}, // RF mode
    {0x4E, kNothingPersonal, kNothingPersonal, 0}, // RF on or off
    // Mifare Classic
    {0x44, 2, kNothingPersonal, 0}, // authentication: mode, sector, key
    {0x46, kNothingPersonal, 4, 0}, // read: block data
    {0x47, 1, kNothingPersonal, 0}, // write: block, data
    {0x48, 1, kNothingPersonal, 0}, // increment: block, amount
    {0x49, 1, kNothingPersonal, 0}, // decrement: block, amount
    // ISO 15693
    {0x90, kNothingPersonal, 4, 0},                // inventory: UID
    {0x91, kNothingPersonal, 4, 0},                // read: block data
    {0x92, 1, kNothingPersonal, 0},                // write: block, data
    {0x93, kNothingPersonal, kNothingPersonal, 0}, // AFI
    {0x94, kNothingPersonal, kNothingPersonal, 0}, // DSFID
    {0x95, kNothingPersonal, kNothingPersonal, 0}, // lock block
    {0x96, kNothingPersonal, 4, 0},                // information: UID among it
    // SLE4442 (0x5_) and SLE4428 (0x6_)
    {0x50, kNothingPersonal, kNothingPersonal, 0}, // power on: answer to reset
    {0x51, kNothingPersonal, kNothingPersonal, 0}, // power off
    {0x52, kNothingPersonal, 5, 0},                // read: memory
    {0x53, 3, kNothingPersonal, 0},                // write: offset, size, data
    {0x54, 0, kNothingPersonal, 0},                // PSC check
    {0x55, 0, kNothingPersonal, 0},                // PSC change
    {0x56, kNothingPersonal, kNothingPersonal, 0}, // protection flags
    {0x57, 2, kNothingPersonal, 0},                // protection write: offset, size, data
    {0x58, kNothingPersonal, kNothingPersonal, 0}, // error counter
    {0x60, kNothingPersonal, kNothingPersonal, 0},
    {0x61, kNothingPersonal, kNothingPersonal, 0},
    {0x62, kNothingPersonal, 5, 0},
    {0x63, 4, kNothingPersonal, 0}, // 16-bit offset
    {0x64, 0, kNothingPersonal, 0},
    {0x65, 0, kNothingPersonal, 0},
    {0x66, kNothingPersonal, kNothingPersonal, 0},
    {0x67, 2, kNothingPersonal, 0},
    {0x68, kNothingPersonal, kNothingPersonal, 0},
    // magnetic stripe
    {0x30, kNothingPersonal, 5, 0},                // swipe read and its polls: track data
    {0x3E, kNothingPersonal, kNothingPersonal, 0}, // read settings
    {0x3F, kNothingPersonal, kNothingPersonal, 0}, // set settings
    {0xB3, kNothingPersonal, kNothingPersonal, 0}, // end of swipe wait
    // identity card
    {0x12, kNothingPersonal, 5, 0}, // UID
    {0xB0, kNothingPersonal, 5, 0}, // find
    {0xB1, kNothingPersonal, 5, 0}, // select
    {0xB4, kNothingPersonal, 5, 0}, // read: text and photo
    {0xB5, kNothingPersonal, 5, 0}, // read: text, photo and fingerprint
};
constexpr PersonalBytes kAllPersonal{0x00, 0, kOffStatus + 1, 0};

// Busy replies are re-read after a pause that grows with the time waited,
// from 1 ms to at most 16 ms: a long wait re-reads about 60 times a second,
// and no wait more than 200 times a second of its time (20 in its first
// 100 ms).  A reader that never stops being busy is broken: it is given up
// after a time far above anything a card needs, counted by the clock.
constexpr int kLongBusyLimitMs = 120000; // chunked receive
constexpr int kPiccBusyLimitMs = 10000;  // contactless receive
constexpr int kMaxBusyPauseMs = 16;
constexpr int kMinBusyPauseUs = 1000;
constexpr int kBusyPauseDivisor = 32;
constexpr int kMaxBusyRereadsPerS = 200;
constexpr int kBusyRateWindowMs = 100;

inline uint16_t readLe16(const uint8_t *p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline void writeLe16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t(v >> 8);
}

// XOR of buf[from] .. buf[to] inclusive.
inline uint8_t xorCheck(const uint8_t *buf, size_t from, size_t to) {
    uint8_t x = 0;
    for (size_t i = from; i <= to; ++i)
        x ^= buf[i];
    return x;
}

/*
 * Writes a request frame with the general rule (N = count + 1, check byte
 * after the parameters) into `frame`, which holds `capacity` bytes and is
 * zero-filled first.  Returns the frame length (count + 7), or 0 when the
 * frame does not fit.
 */
size_t buildFrame(uint8_t *frame, size_t capacity, uint8_t code, const uint8_t *params,
                  size_t count);

/*
 * The APDU frame of the contact (0x72) and contactless (0x86) exchanges:
 *
 *   02 08 00 | L lo | L hi | code | byte6 | 00 | APDU (n bytes) | chk    L = n + 3
 *
 * with the hex text decoded into it.  `frame` must hold n + 9 bytes and
 * start zeroed; returns the frame length n + 9.
 */
size_t buildApduFrame(uint8_t *frame, uint8_t code, uint8_t byte6, const char *apduHex, size_t n);

} // namespace morvek

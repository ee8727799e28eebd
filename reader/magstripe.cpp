// The magnetic-stripe head: output settings, and the swipe read that waits
// for a person within a time limit.
#include "magstripe.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "hex.h"
#include "link.h"

namespace morvek::magstripe {

namespace {

constexpr uint8_t kCmdSwipeRead = 0x30;
constexpr uint8_t kCmdReadSettings = 0x3E;
constexpr uint8_t kCmdSetSettings = 0x3F;
constexpr uint8_t kCmdEndWait = 0xB3;
constexpr uint8_t kEndWaitTimeOut = 2;

// Output mode byte of the settings record.
constexpr uint8_t kActiveOutput = 0xA5;
constexpr uint8_t kPassiveOutput = 0xA4;

constexpr uint8_t kStatusFailure = 0x01;
constexpr uint8_t kFlagMask = 0x7F;

/*
 * Swipe read request; its length field says 2 for three body bytes:
 *
 *   02 08 00 02 00 | 30 | tracks | timeout | XOR of bytes 1 .. 7
 */
constexpr size_t kOffSwipeTracks = 6;
constexpr size_t kOffSwipeTimeout = 7;
constexpr size_t kOffSwipeCheck = 8;

} // namespace

long setSettings(ReaderLink &link, int outType, const unsigned char *settings) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    const uint8_t record[kSettingsSize] = {uint8_t(outType == 1   ? kPassiveOutput
                                                   : outType == 0 ? kActiveOutput
                                                                  : 0x00),
                                           settings[0], settings[1], settings[2]};
    uint8_t reply[kFirstDataBytes];
    const int rc =
        link.PICC_Reader_SetMsg(kCmdSetSettings, record, sizeof record, reply, sizeof reply);
    return rc < 0 ? rc : MORVEK_OK;
}

long readSettings(ReaderLink &link, unsigned char *settings, size_t capacity) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    const int rc = link.PICC_Reader_SetMsg(kCmdReadSettings, nullptr, 0, settings, capacity);
    return rc < 0 ? rc : MORVEK_OK;
}

namespace {

// Status and flag of `first` are accepted; gathers the data that it and
// any further reports carry.
int readSwipeData(ReaderLink &link, const uint8_t *first, unsigned char *count, unsigned char *data,
                  size_t capacity) {
    // The count is one byte: data of 256 bytes or more are not supported,
    // and data that do not fit are refused rather than cut.
    const size_t total = first[kOffLength];
    if (first[kOffLength + 1] != 0 || total > capacity)
        return MORVEK_TOO_LONG;
    if (first[kOffFlag] == kFlagLast) {
        // A single report cannot hold more than 27 bytes.
        if (total > kFirstDataBytes)
            return kFailed;
        std::memcpy(data, first + kOffData, total);
    } else {
        const size_t n = total < kFirstDataBytes ? total : kFirstDataBytes;
        std::memcpy(data, first + kOffData, n);
        if (link.receiveContinuation(data, n, total) != MORVEK_OK)
            return kFailed;
    }
    *count = uint8_t(total);
    return MORVEK_OK;
}

} // namespace

int swipeRead(ReaderLink &link, unsigned char timeout, int tracks, unsigned char *count,
              unsigned char *data, size_t capacity) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize] = {kFlagLast, kRequestMarker, 0x00, 0x02, 0x00, kCmdSwipeRead};
    request[kOffSwipeTracks] = uint8_t(tracks);
    request[kOffSwipeTimeout] = timeout;
    request[kOffSwipeCheck] = xorCheck(request, kOffMarker, kOffSwipeTimeout);
    uint8_t reply[kReportSize];
    // A swipe read that could not reach the reader fails as a failed poll
    // does.
    if (link.exchangeReport(request, reply) != MORVEK_OK)
        return kFailed;
    if (reply[kOffStatus] == kStatusBusy)
        return kNoSwipe;
    // A reply without its marker or flag is no swipe, empty or not.
    const uint8_t flag = reply[kOffFlag];
    if (reply[kOffStatus] != kStatusOk || reply[kOffMarker] != kReplyMarker ||
        (flag != kFlagLast && flag != kFlagMore))
        return kFailed;
    return readSwipeData(link, reply, count, data, capacity);
}

int pollSwipe(ReaderLink &link, unsigned char *count, unsigned char *data, size_t capacity) {
    uint8_t reply[kReportSize];
    if (link.readReport(reply) != MORVEK_OK)
        return kFailed;
    if (reply[kOffStatus] == kStatusFailure)
        return kFailed;
    if (reply[kOffStatus] != kStatusOk) {
        *count = 0;
        return kTimeOut;
    }
    if ((reply[kOffFlag] & kFlagMask) != kFlagLast)
        return kTimeOut;
    return readSwipeData(link, reply, count, data, capacity);
}

int endWait(ReaderLink &link, unsigned char code) {
    uint8_t reply[kReportSize];
    return int(link.shortCommand(kCmdEndWait, &code, 1, reply));
}

long readSwipe(ReaderLink &link, unsigned char timeout, int tracks, char *dataHex, size_t capacity,
               int pollMs) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    unsigned char data[kMaxSwipeBytes];
    unsigned char count = 0;
    auto toHex = [&]() {
        return util_char2Hex(data, count, dataHex, capacity) < 0 ? long(MORVEK_TOO_LONG)
                                                                 : long(MORVEK_OK);
    };

    const int first = swipeRead(link, timeout, tracks, &count, data, sizeof data);
    if (first == MORVEK_OK)
        return toHex();
    if (first == MORVEK_TOO_LONG)
        return first;
    if (timeout == 0) {
        endWait(link, kEndWaitTimeOut);
        return first;
    }
    // At most 5 polls a second of the time limit.
    for (long remaining = long(timeout) * 1000; remaining > 0; remaining -= kPollBudgetMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        if (link.cancelRequested()) {
            // The head keeps waiting for a swipe until told otherwise; a
            // page that gave up must not leave it waiting for the next one.
            endWait(link, kEndWaitTimeOut);
            return MORVEK_CANCELLED;
        }
        const int rc = pollSwipe(link, &count, data, sizeof data);
        if (rc == MORVEK_OK)
            return toHex();
        if (rc != kTimeOut)
            return rc;
    }
    endWait(link, kEndWaitTimeOut);
    return kTimeOut;
}

} // namespace morvek::magstripe

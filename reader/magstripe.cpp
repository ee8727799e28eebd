// The magnetic-stripe head: output settings, and the swipe read that waits
// for a person within a time limit.
#include "morvekcard.h"

#include <chrono>
#include <cstring>
#include <thread>

using namespace morvek;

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

// The wait budget counts this much per poll, whatever the poll sleeps.
constexpr int kPollBudgetMs = 200;

/*
 * Swipe read request; its length field says 2 for three body bytes:
 *
 *   02 08 00 02 00 | 30 | tracks | timeout | XOR of bytes 1 .. 7
 */
constexpr size_t kOffSwipeTracks = 6;
constexpr size_t kOffSwipeTimeout = 7;
constexpr size_t kOffSwipeCheck = 8;

} // namespace

long morvekCard::morvek_USB_SetMagType(int outType, const unsigned char *settings) {
    if (!readerLink.isOpen())
        return MORVEK_NOT_OPEN;
    const uint8_t record[kMagSettingsSize] = {uint8_t(outType == 1   ? kPassiveOutput
                                                      : outType == 0 ? kActiveOutput
                                                                     : 0x00),
                                              settings[0], settings[1], settings[2]};
    uint8_t reply[kFirstDataBytes];
    const int rc =
        readerLink.PICC_Reader_SetMsg(kCmdSetSettings, record, sizeof record, reply, sizeof reply);
    return rc < 0 ? rc : MORVEK_OK;
}

long morvekCard::morvek_USB_ReadMagType(unsigned char *settings, size_t capacity) {
    if (!readerLink.isOpen())
        return MORVEK_NOT_OPEN;
    const int rc = readerLink.PICC_Reader_SetMsg(kCmdReadSettings, nullptr, 0, settings, capacity);
    return rc < 0 ? rc : MORVEK_OK;
}

// Status and flag of `first` are accepted; gathers the data that it and
// any further reports carry.
int morvekCard::readSwipeData(const uint8_t *first, unsigned char *count, unsigned char *data,
                              size_t capacity) {
    // The count is one byte: data of 256 bytes or more are not supported,
    // and data that do not fit are refused rather than cut.
    const size_t total = first[kOffLength];
    if (first[kOffLength + 1] != 0 || total > capacity)
        return MORVEK_TOO_LONG;
    if (first[kOffFlag] == kFlagLast) {
        // A single report cannot hold more than 27 bytes.
        if (total > kFirstDataBytes)
            return kMagFailed;
        std::memcpy(data, first + kOffData, total);
    } else {
        const size_t n = total < kFirstDataBytes ? total : kFirstDataBytes;
        std::memcpy(data, first + kOffData, n);
        if (readerLink.receiveContinuation(data, n, total) != MORVEK_OK)
            return kMagFailed;
    }
    *count = uint8_t(total);
    return MORVEK_OK;
}

int morvekCard::Rcard1(unsigned char timeout, int tracks, unsigned char *count, unsigned char *data,
                       size_t capacity) {
    if (!readerLink.isOpen())
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize] = {kFlagLast, kRequestMarker, 0x00, 0x02, 0x00, kCmdSwipeRead};
    request[kOffSwipeTracks] = uint8_t(tracks);
    request[kOffSwipeTimeout] = timeout;
    request[kOffSwipeCheck] = xorCheck(request, kOffMarker, kOffSwipeTimeout);
    uint8_t reply[kReportSize];
    // A swipe read that could not reach the reader fails as a failed poll
    // does.
    if (readerLink.exchangeReport(request, reply) != MORVEK_OK)
        return kMagFailed;
    if (reply[kOffStatus] == kStatusBusy)
        return kMagNoSwipe;
    // A reply without its marker or flag is no swipe, empty or not.
    const uint8_t flag = reply[kOffFlag];
    if (reply[kOffStatus] != kStatusOk || reply[kOffMarker] != kReplyMarker ||
        (flag != kFlagLast && flag != kFlagMore))
        return kMagFailed;
    return readSwipeData(reply, count, data, capacity);
}

int morvekCard::ICC_PassCheck1(unsigned char *count, unsigned char *data, size_t capacity) {
    uint8_t reply[kReportSize];
    if (readerLink.readReport(reply) != MORVEK_OK)
        return kMagFailed;
    if (reply[kOffStatus] == kStatusFailure)
        return kMagFailed;
    if (reply[kOffStatus] != kStatusOk) {
        *count = 0;
        return kMagTimeOut;
    }
    if ((reply[kOffFlag] & kFlagMask) != kFlagLast)
        return kMagTimeOut;
    return readSwipeData(reply, count, data, capacity);
}

int morvekCard::ICC_GetTimeOut(unsigned char code) {
    uint8_t reply[kReportSize];
    return int(readerLink.shortCommand(kCmdEndWait, &code, 1, reply));
}

long morvekCard::morvek_USB_MagInfo(unsigned char timeout, int tracks, char *dataHex,
                                    size_t capacity) {
    if (!readerLink.isOpen())
        return MORVEK_NOT_OPEN;
    unsigned char data[kMaxSwipeBytes];
    unsigned char count = 0;
    auto toHex = [&]() {
        return util_char2Hex(data, count, dataHex, capacity) < 0 ? long(MORVEK_TOO_LONG)
                                                                 : long(MORVEK_OK);
    };

    const int first = Rcard1(timeout, tracks, &count, data, sizeof data);
    if (first == MORVEK_OK)
        return toHex();
    if (first == MORVEK_TOO_LONG)
        return first;
    if (timeout == 0) {
        ICC_GetTimeOut(kEndWaitTimeOut);
        return first;
    }
    // At most 5 polls a second of the time limit.
    for (long remaining = long(timeout) * 1000; remaining > 0; remaining -= kPollBudgetMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(magPollMs));
        if (cancelRequested()) {
            // The head keeps waiting for a swipe until told otherwise; a
            // page that gave up must not leave it waiting for the next one.
            ICC_GetTimeOut(kEndWaitTimeOut);
            return MORVEK_CANCELLED;
        }
        const int rc = ICC_PassCheck1(&count, data, sizeof data);
        if (rc == MORVEK_OK)
            return toHex();
        if (rc != kMagTimeOut)
            return rc;
    }
    ICC_GetTimeOut(kEndWaitTimeOut);
    return kMagTimeOut;
}

// The USB link: opening the reader, HID feature reports, and the reader
// frame split over and gathered from several reports.
#include "morvekcard.h"
#include "reporttrace.h"

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace morvek;

namespace {

// A transfer that moved nothing is as good as a failed one.
bool transferFailed(int rc) {
    return rc <= 0;
}

} // namespace

// How one kind of reply is laid out in its first report.
struct morvekCard::ReplyLayout {
    size_t dataOffset;    // first data byte in the first report
    bool singleUsesByte3; // single report: length is byte 3 alone
    int busyLimitMs;      // how long the reader may stay busy
};

namespace {
constexpr morvekCard::ReplyLayout kGeneralReply{kOffData, true, kLongBusyLimitMs};
constexpr morvekCard::ReplyLayout kPiccReply{kOffPiccData, false, kPiccBusyLimitMs};
// Contactless replies whose byte 6 has 0xF in its upper nibble ask for a
// waiting-time extension.
constexpr size_t kOffWtxRequest = 6;
constexpr uint8_t kWtxRequestMin = 0xF0;
} // namespace

morvekCard::morvekCard() = default;

morvekCard::~morvekCard() {
    if (handle != nullptr)
        libusb_close(handle);
    if (context != nullptr)
        libusb_exit(context);
}

long morvekCard::morvek_USB_Open(const char * /*port*/) {
    // Each open starts from a fresh library context; the one left behind by
    // an earlier open-close cycle is ended here so cycles do not pile up.
    if (handle != nullptr) {
        libusb_close(handle);
        handle = nullptr;
    }
    if (context != nullptr) {
        libusb_exit(context);
        context = nullptr;
    }

    int rc = libusb_init(&context);
    if (rc < 0) {
        std::perror("libusb_init");
        context = nullptr;
        return rc;
    }

    libusb_device **list = nullptr;
    if (libusb_get_device_list(context, &list) < 0) {
        std::printf("libusb_get_device_list %d\n", 418);
        list = nullptr;
    }

    handle = libusb_open_device_with_vid_pid(context, kVendorId, kProductId);
    if (list != nullptr)
        libusb_free_device_list(list, 1);
    if (handle == nullptr) {
        std::perror("libusb_open_device_with_pid_vid");
        libusb_exit(context);
        context = nullptr;
        return MORVEK_NOT_FOUND;
    }

    if (libusb_kernel_driver_active(handle, kInterface) == 1)
        libusb_detach_kernel_driver(handle, kInterface);

    rc = libusb_claim_interface(handle, kInterface);
    if (rc < 0) {
        std::perror("libusb_claim_interface");
        libusb_close(handle);
        handle = nullptr;
        return rc;
    }
    return MORVEK_OK;
}

long morvekCard::morvek_USB_Close() {
    if (handle != nullptr)
        libusb_close(handle);
    handle = nullptr;
    return MORVEK_OK;
}

int morvekCard::HidD_SetFeature(libusb_device_handle *dev, const unsigned char *report,
                                int /*length*/) {
    if (dev == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;
    // libusb takes a non-const buffer for both directions; it only reads it here.
    const int rc = libusb_control_transfer(dev, kSetReportRequestType, kSetReport, kSetReportValue,
                                           kInterface, const_cast<unsigned char *>(report),
                                           kReportSize, kTransferTimeoutMs);
    if (reportTrace != nullptr)
        reportTrace->sent(report, rc);
    return rc;
}

int morvekCard::HidD_GetFeature(libusb_device_handle * /*dev*/, unsigned char *report,
                                int /*length*/) {
    unsigned char buf[kReportSize] = {};
    int rc = LIBUSB_ERROR_NO_DEVICE;
    if (handle != nullptr)
        rc = libusb_control_transfer(handle, kGetReportRequestType, kGetReport, kGetReportValue,
                                     kInterface, buf, kReportSize, kTransferTimeoutMs);
    if (reportTrace != nullptr)
        reportTrace->received(buf, rc);
    std::memcpy(report, buf, kReportSize);
    return rc;
}

int morvekCard::SetUsbMsg(libusb_device_handle *dev, unsigned char *frame, int length) {
    if (frame == nullptr || length <= 0)
        return MORVEK_PARAM;
    unsigned char report[kReportSize] = {};
    const size_t total = size_t(length);

    if (total <= kReportSize) {
        std::memcpy(report, frame, total);
        return transferFailed(HidD_SetFeature(dev, report, kReportSize)) ? MORVEK_TRANSFER
                                                                         : MORVEK_OK;
    }

    frame[kOffFlag] = kFlagMore;
    if (transferFailed(HidD_SetFeature(dev, frame, kReportSize)))
        return MORVEK_TRANSFER;
    size_t pos = kReportSize;
    while (total - pos > kNextDataBytes) {
        report[kOffFlag] = kFlagMore;
        std::memcpy(report + 1, frame + pos, kNextDataBytes);
        if (transferFailed(HidD_SetFeature(dev, report, kReportSize)))
            return MORVEK_TRANSFER;
        pos += kNextDataBytes;
    }
    std::memset(report, 0, sizeof report);
    report[kOffFlag] = kFlagLast;
    std::memcpy(report + 1, frame + pos, total - pos);
    return transferFailed(HidD_SetFeature(dev, report, kReportSize)) ? MORVEK_TRANSFER : MORVEK_OK;
}

int morvekCard::HDRead_Write_new(libusb_device_handle *dev, unsigned char *frame, int length) {
    return SetUsbMsg(dev, frame, length);
}

int morvekCard::receiveContinuation(unsigned char *dest, size_t copied, size_t total) {
    unsigned char report[kReportSize];
    size_t remaining = total - copied;
    while (remaining > kNextDataBytes) {
        if (transferFailed(HidD_GetFeature(handle, report, kReportSize)))
            return MORVEK_TRANSFER;
        std::memcpy(dest + copied, report + 1, kNextDataBytes);
        copied += kNextDataBytes;
        remaining -= kNextDataBytes;
    }
    // The last report is read even when nothing remains for it.
    if (transferFailed(HidD_GetFeature(handle, report, kReportSize)))
        return MORVEK_TRANSFER;
    std::memcpy(dest + copied, report + 1, remaining);
    return MORVEK_OK;
}

int morvekCard::busyPauseUs(long long busyUs, int rereads) const {
    // A pause of a thirty-second of the time already waited keeps the delay
    // after the reply is ready near 3 %, while a long wait settles at one
    // re-read every busyWaitMs.
    const long long maxUs = 1000LL * busyWaitMs;
    if (maxUs <= 0)
        return 0; // re-read at once: fuzzing
    long long us = busyUs / kBusyPauseDivisor;
    if (us < kMinBusyPauseUs)
        us = kMinBusyPauseUs;
    if (us > maxUs)
        us = maxUs;
    // Past the re-reads of the first 100 ms, they keep within their rate
    // over the whole wait.
    if (rereads + 1 <= kMaxBusyRereadsPerS * kBusyRateWindowMs / 1000)
        return int(us);
    const long long dueUs = 1000000LL * (rereads + 1) / kMaxBusyRereadsPerS;
    return int(dueUs - busyUs > us ? dueUs - busyUs : us);
}

int morvekCard::receiveReply(const ReplyLayout &layout, unsigned char *dest, size_t capacity,
                             int *length, uint8_t *wtx, bool cancellable) {
    using Clock = std::chrono::steady_clock;
    unsigned char report[kReportSize];
    if (transferFailed(HidD_GetFeature(handle, report, kReportSize)))
        return MORVEK_TRANSFER;
    const Clock::time_point busySince = Clock::now();
    const long long limitUs = 1000LL * (busyLimitMs > 0 ? busyLimitMs : layout.busyLimitMs);
    for (int rereads = 0; report[kOffStatus] == kStatusBusy; ++rereads) {
        const long long busyUs =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - busySince).count();
        if (busyUs >= limitUs)
            return MORVEK_BUSY_LIMIT;
        // Nothing has come back from the card yet: giving up here leaves no
        // exchange half done, as the reader drops an unread reply when the
        // next command arrives.
        if (cancellable && cancelRequested())
            return MORVEK_CANCELLED;
        std::this_thread::sleep_for(std::chrono::microseconds(busyPauseUs(busyUs, rereads)));
        // A failed re-read would leave a zero report, which reads as an empty
        // success: the reader that went away is reported instead.
        if (transferFailed(HidD_GetFeature(handle, report, kReportSize)))
            return MORVEK_TRANSFER;
    }
    if (report[kOffStatus] != kStatusOk)
        return MORVEK_STATUS;
    if (wtx != nullptr && report[kOffWtxRequest] >= kWtxRequestMin) {
        wtx[0] = report[kOffWtxRequest];
        wtx[1] = report[kOffWtxRequest + 1];
        return kWaitExtension;
    }

    const uint8_t flag = report[kOffFlag];
    const size_t total = (flag == kFlagLast && layout.singleUsesByte3)
                             ? report[kOffLength]
                             : readLe16(report + kOffLength);
    // Callers read back as many bytes as announced, so the announcement must
    // fit the destination whatever the flag says.
    if (total > capacity)
        return MORVEK_TOO_LONG;
    *length = int(total);
    if (flag != kFlagLast && flag != kFlagMore) {
        // Nothing is copied from such a reply; the announced bytes read as
        // zero rather than as whatever the caller's buffer held.
        std::memset(dest, 0, total);
        return MORVEK_OK;
    }

    const size_t inFirst = kReportSize - layout.dataOffset;
    const size_t n = total < inFirst ? total : inFirst;
    std::memcpy(dest, report + layout.dataOffset, n);
    if (flag == kFlagMore)
        return receiveContinuation(dest, n, total);
    // A single report announcing more than it holds: the rest reads as zero.
    std::memset(dest + n, 0, total - n);
    return MORVEK_OK;
}

int morvekCard::GetUsbMsg(libusb_device_handle * /*dev*/, unsigned char *dest, size_t capacity,
                          int *length) {
    return receiveReply(kGeneralReply, dest, capacity, length);
}

int morvekCard::HDRead_PICCReader(libusb_device_handle * /*dev*/, unsigned char *dest,
                                  size_t capacity, int *length) {
    // A card that needs more time says so instead of answering; the grant
    // echoes its two request bytes, and the answer (or another request)
    // follows.  A card that never stops asking is given up.  A card that
    // asked has the command: from then on a cancel is not heeded, so that
    // the exchange ends as the card expects and the caller learns what the
    // card did.
    uint8_t wtx[2];
    for (int granted = 0;; ++granted) {
        const int rc = receiveReply(kPiccReply, dest, capacity, length, wtx, granted == 0);
        if (rc != kWaitExtension)
            return rc;
        if (granted >= kMaxWaitExtensions)
            return MORVEK_BUSY_LIMIT;
        // 02 08 00 04 00 86 00 b6 b7 chk: the general rule, N = 4.
        const uint8_t params[] = {0x00, wtx[0], wtx[1]};
        uint8_t frame[kReportSize];
        const size_t n = buildFrame(frame, sizeof frame, kCmdPiccApdu, params, sizeof params);
        const int sent = HDRead_Write_new(handle, frame, int(n));
        if (sent < 0)
            return sent;
    }
}

size_t morvekCard::buildApduFrame(uint8_t *frame, uint8_t code, uint8_t byte6, const char *apduHex,
                                  size_t n) {
    constexpr size_t kOffByte6 = 6;
    constexpr size_t kOffApdu = 8;
    frame[kOffFlag] = kFlagLast;
    frame[kOffMarker] = kRequestMarker;
    writeLe16(frame + kOffLength, uint16_t(n + 3));
    frame[kOffCode] = code;
    frame[kOffByte6] = byte6;
    util_putHex2Char(apduHex, frame, int(kOffApdu), kOffApdu + n);
    frame[kOffApdu + n] = xorCheck(frame, kOffMarker, kOffApdu + n - 1);
    return kOffApdu + n + 1;
}

long morvekCard::exchangeReport(const uint8_t *request, uint8_t *reply) {
    if (transferFailed(HidD_SetFeature(handle, request, kReportSize))) {
        std::memset(reply, 0, kReportSize);
        return MORVEK_TRANSFER;
    }
    return transferFailed(HidD_GetFeature(handle, reply, kReportSize)) ? MORVEK_TRANSFER
                                                                       : MORVEK_OK;
}

int morvekCard::PICC_Reader_SetMsg(uint8_t code, const uint8_t *params, int count, uint8_t *dest,
                                   size_t capacity) {
    uint8_t request[kReportSize];
    uint8_t reply[kReportSize];
    if (count < 0 || buildFrame(request, sizeof request, code, params, size_t(count)) == 0)
        return MORVEK_TOO_LONG;
    if (exchangeReport(request, reply) != MORVEK_OK)
        return MORVEK_TRANSFER;
    if (reply[kOffFlag] != kFlagLast || reply[kOffMarker] != kReplyMarker)
        return MORVEK_TRANSFER;
    if (reply[kOffStatus] != kStatusOk)
        return MORVEK_STATUS_SINGLE;
    const size_t m = readLe16(reply + kOffLength);
    if (m > capacity)
        return MORVEK_TOO_LONG;
    const size_t n = m < kFirstDataBytes ? m : kFirstDataBytes;
    std::memcpy(dest, reply + kOffData, n);
    std::memset(dest + n, 0, m - n);
    return int(m);
}

long morvekCard::checkShortReply(const uint8_t *reply) {
    if (reply[kOffFlag] != kFlagLast || reply[kOffMarker] != kReplyMarker)
        return MORVEK_TRANSFER;
    if (reply[kOffStatus] != kStatusOk)
        return MORVEK_STATUS_SINGLE;
    return MORVEK_OK;
}

long morvekCard::shortCommand(uint8_t code, const uint8_t *params, size_t count, uint8_t *reply) {
    if (handle == nullptr)
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize];
    if (buildFrame(request, sizeof request, code, params, count) == 0)
        return MORVEK_TOO_LONG;
    const long rc = exchangeReport(request, reply);
    return rc != MORVEK_OK ? rc : checkShortReply(reply);
}

long morvekCard::shortReplyHex(const uint8_t *reply, char *hex, size_t capacity) {
    const int n = reply[kOffShortCount];
    if (size_t(n) > kMaxShortData)
        return MORVEK_TOO_LONG;
    return util_char2Hex(reply + kOffShortData, n, hex, capacity) < 0 ? MORVEK_TOO_LONG : MORVEK_OK;
}

// Opening the reader, HID feature reports, and the reader frame split over
// and gathered from several reports.
#include "link.h"
#include "reporttrace.h"

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace morvek {

namespace {

// A transfer that moved nothing is as good as a failed one.
bool transferFailed(int rc) {
    return rc <= 0;
}

// The library's codes of a failed open, as the driver names them; every
// other failure means no usable reader was found.
long openResult(int usbCode) {
    switch (usbCode) {
    case LIBUSB_ERROR_ACCESS:
        return MORVEK_ACCESS_DENIED;
    case LIBUSB_ERROR_BUSY:
        return MORVEK_IN_USE;
    default:
        return MORVEK_NOT_FOUND;
    }
}

} // namespace

// How one kind of reply is laid out in its first report.
struct ReaderLink::ReplyLayout {
    size_t dataOffset;    // first data byte in the first report
    bool singleUsesByte3; // single report: length is byte 3 alone
    int busyLimitMs;      // how long the reader may stay busy
};

namespace {
constexpr ReaderLink::ReplyLayout kGeneralReply{kOffData, true, kLongBusyLimitMs};
constexpr ReaderLink::ReplyLayout kPiccReply{kOffPiccData, false, kPiccBusyLimitMs};
// Contactless replies whose byte 6 has 0xF in its upper nibble ask for a
// waiting-time extension.
constexpr size_t kOffWtxRequest = 6;
constexpr uint8_t kWtxRequestMin = 0xF0;
} // namespace

ReaderLink::ReaderLink() = default;

ReaderLink::~ReaderLink() {
    if (handle != nullptr)
        libusb_close(handle);
    endContext();
}

void ReaderLink::endContext() {
    if (context != nullptr)
        libusb_exit(context);
    context = nullptr;
}

long ReaderLink::open() {
    // Each open starts from a fresh library context; the one left behind by
    // an earlier open-close cycle is ended here so cycles do not pile up.
    if (handle != nullptr) {
        libusb_close(handle);
        handle = nullptr;
    }
    endContext();
    usbError = 0;

    int rc = libusb_init(&context);
    if (rc < 0) {
        std::perror("libusb_init");
        context = nullptr;
        usbError = rc;
        return openResult(rc);
    }

    // The list itself is not needed: fetching it makes the library look at
    // the bus afresh before the open below.
    libusb_device **list = nullptr;
    if (libusb_get_device_list(context, &list) < 0)
        list = nullptr;

    handle = libusb_open_device_with_vid_pid(context, kVendorId, kProductId);
    if (list != nullptr)
        libusb_free_device_list(list, 1);
    if (handle == nullptr) {
        std::perror("libusb_open_device_with_pid_vid");
        endContext();
        usbError = LIBUSB_ERROR_NOT_FOUND;
        return MORVEK_NOT_FOUND;
    }

    if (libusb_kernel_driver_active(handle, kInterface) == 1)
        libusb_detach_kernel_driver(handle, kInterface);

    rc = libusb_claim_interface(handle, kInterface);
    if (rc < 0) {
        std::perror("libusb_claim_interface");
        libusb_close(handle);
        handle = nullptr;
        usbError = rc;
        return openResult(rc);
    }
    return MORVEK_OK;
}

long ReaderLink::close(bool reattachKernelDriver) {
    if (handle == nullptr)
        return MORVEK_OK;
    libusb_release_interface(handle, kInterface);
    long result = MORVEK_OK;
    if (reattachKernelDriver) {
        usbError = libusb_attach_kernel_driver(handle, kInterface);
        if (usbError != 0)
            result = MORVEK_TRANSFER;
    }
    libusb_close(handle);
    handle = nullptr;
    return result;
}

int ReaderLink::HidD_SetFeature(const unsigned char *report) {
    if (handle == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;
    // libusb takes a non-const buffer for both directions; it only reads it here.
    const int rc = libusb_control_transfer(
        handle, kSetReportRequestType, kSetReport, kSetReportValue, kInterface,
        const_cast<unsigned char *>(report), kReportSize, kTransferTimeoutMs);
    if (reportTrace != nullptr)
        reportTrace->sent(report, rc);
    return rc;
}

int ReaderLink::HidD_GetFeature(unsigned char *report) {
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

long ReaderLink::sendReport(const uint8_t *report) {
    if (handle == nullptr)
        return MORVEK_NOT_OPEN;
    return transferFailed(HidD_SetFeature(report)) ? MORVEK_TRANSFER : MORVEK_OK;
}

long ReaderLink::readReport(uint8_t *report) {
    if (handle == nullptr) {
        std::memset(report, 0, kReportSize);
        return MORVEK_NOT_OPEN;
    }
    return transferFailed(HidD_GetFeature(report)) ? MORVEK_TRANSFER : MORVEK_OK;
}

long ReaderLink::exchangeReport(const uint8_t *request, uint8_t *reply) {
    if (transferFailed(HidD_SetFeature(request))) {
        std::memset(reply, 0, kReportSize);
        return MORVEK_TRANSFER;
    }
    return transferFailed(HidD_GetFeature(reply)) ? MORVEK_TRANSFER : MORVEK_OK;
}

int ReaderLink::SetUsbMsg(unsigned char *frame, int length) {
    if (frame == nullptr || length <= 0)
        return MORVEK_PARAM;
    unsigned char report[kReportSize] = {};
    const size_t total = size_t(length);

    if (total <= kReportSize) {
        std::memcpy(report, frame, total);
        return transferFailed(HidD_SetFeature(report)) ? MORVEK_TRANSFER : MORVEK_OK;
    }

    frame[kOffFlag] = kFlagMore;
    if (transferFailed(HidD_SetFeature(frame)))
        return MORVEK_TRANSFER;
    size_t pos = kReportSize;
    while (total - pos > kNextDataBytes) {
        report[kOffFlag] = kFlagMore;
        std::memcpy(report + 1, frame + pos, kNextDataBytes);
        if (transferFailed(HidD_SetFeature(report)))
            return MORVEK_TRANSFER;
        pos += kNextDataBytes;
    }
    std::memset(report, 0, sizeof report);
    report[kOffFlag] = kFlagLast;
    std::memcpy(report + 1, frame + pos, total - pos);
    return transferFailed(HidD_SetFeature(report)) ? MORVEK_TRANSFER : MORVEK_OK;
}

int ReaderLink::HDRead_Write_new(unsigned char *frame, int length) {
    return SetUsbMsg(frame, length);
}

int ReaderLink::receiveContinuation(unsigned char *dest, size_t copied, size_t total) {
    unsigned char report[kReportSize];
    size_t remaining = total - copied;
    while (remaining > kNextDataBytes) {
        if (transferFailed(HidD_GetFeature(report)))
            return MORVEK_TRANSFER;
        std::memcpy(dest + copied, report + 1, kNextDataBytes);
        copied += kNextDataBytes;
        remaining -= kNextDataBytes;
    }
    // The last report is read even when nothing remains for it.
    if (transferFailed(HidD_GetFeature(report)))
        return MORVEK_TRANSFER;
    std::memcpy(dest + copied, report + 1, remaining);
    return MORVEK_OK;
}

int ReaderLink::busyPauseUs(long long busyUs, int rereads) const {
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

int ReaderLink::receiveReply(const ReplyLayout &layout, unsigned char *dest, size_t capacity,
                             int *length, uint8_t *wtx, bool cancellable) {
    using Clock = std::chrono::steady_clock;
    unsigned char report[kReportSize];
    if (transferFailed(HidD_GetFeature(report)))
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
        if (transferFailed(HidD_GetFeature(report)))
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

int ReaderLink::GetUsbMsg(unsigned char *dest, size_t capacity, int *length) {
    return receiveReply(kGeneralReply, dest, capacity, length);
}

int ReaderLink::HDRead_PICCReader(unsigned char *dest, size_t capacity, int *length) {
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
        const int sent = HDRead_Write_new(frame, int(n));
        if (sent < 0)
            return sent;
    }
}

int ReaderLink::PICC_Reader_SetMsg(uint8_t code, const uint8_t *params, int count, uint8_t *dest,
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

long ReaderLink::checkShortReply(const uint8_t *reply) {
    if (reply[kOffFlag] != kFlagLast || reply[kOffMarker] != kReplyMarker)
        return MORVEK_TRANSFER;
    if (reply[kOffStatus] != kStatusOk)
        return MORVEK_STATUS_SINGLE;
    return MORVEK_OK;
}

long ReaderLink::shortCommand(uint8_t code, const uint8_t *params, size_t count, uint8_t *reply) {
    if (handle == nullptr)
        return MORVEK_NOT_OPEN;
    uint8_t request[kReportSize];
    if (buildFrame(request, sizeof request, code, params, count) == 0)
        return MORVEK_TOO_LONG;
    const long rc = exchangeReport(request, reply);
    return rc != MORVEK_OK ? rc : checkShortReply(reply);
}

} // namespace morvek

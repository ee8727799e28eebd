// The link to the card reader: the one owner of its USB handle and the only
// code that moves reports to and from it.  Card families speak to the
// reader through it in frames and reports; none of them sees the handle or
// a code of the USB library, which are mapped here to the driver's results.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "protocol.h"

struct libusb_context;
struct libusb_device_handle;

namespace morvek {

class ReportTrace;

class ReaderLink {
  public:
    ReaderLink();
    ~ReaderLink();
    ReaderLink(const ReaderLink &) = delete;
    ReaderLink &operator=(const ReaderLink &) = delete;

    /* ---- the reader handle ---- */
    // Finds, opens and claims the reader.  0, MORVEK_NOT_FOUND,
    // MORVEK_ACCESS_DENIED or MORVEK_IN_USE; the library's own code stays
    // in lastUsbError() for diagnostics.
    long open();
    // Releases the interface and closes the handle; harmless when closed.
    // With `reattachKernelDriver` the kernel's driver is bound again first
    // (diagnostics leave the reader as they found it): MORVEK_OPEN_FAILED
    // when that fails, with the library's code in lastUsbError().
    long close(bool reattachKernelDriver = false);
    bool isOpen() const { return handle != nullptr; }
    int lastUsbError() const { return usbError; }

    /* ---- one report ---- */
    // One 32-byte report out or in: 0, MORVEK_NOT_OPEN, or MORVEK_TRANSFER
    // when the transfer failed or moved nothing.  A report read always
    // receives 32 bytes, zeros when nothing came.
    long sendReport(const uint8_t *report);
    long readReport(uint8_t *report);
    // One report out, one in.  0, or MORVEK_TRANSFER when either transfer
    // failed (then `reply` is zero): a zero reply would otherwise read as
    // status 0, a success.
    long exchangeReport(const uint8_t *request, uint8_t *reply);

    /* ---- frames over several reports ---- */
    // Sends a frame, split into reports; may rewrite frame[0] to 0x82.
    // 0, MORVEK_PARAM or MORVEK_TRANSFER.
    int SetUsbMsg(unsigned char *frame, int length);
    // The contactless APDU's send: as SetUsbMsg.
    int HDRead_Write_new(unsigned char *frame, int length);
    // Receives one reply; the data go to `dest`, which holds `capacity`
    // bytes, their count to *length.  0, MORVEK_TRANSFER, MORVEK_STATUS,
    // MORVEK_TOO_LONG, MORVEK_BUSY_LIMIT or MORVEK_CANCELLED.
    int GetUsbMsg(unsigned char *dest, size_t capacity, int *length);
    // The contactless APDU's receive: data from byte 7 of the first report,
    // and the card's requests for more time granted (kCmdPiccApdu) until
    // its answer comes.  Results as GetUsbMsg.
    int HDRead_PICCReader(unsigned char *dest, size_t capacity, int *length);
    // Reads the continuation reports of a chunked reply: `copied` data bytes
    // are already in `dest`, `total` were announced (and fit `dest`).
    int receiveContinuation(unsigned char *dest, size_t copied, size_t total);

    /* ---- single-report commands ---- */
    // One single-report exchange; returns the data count, MORVEK_TRANSFER,
    // MORVEK_TOO_LONG or MORVEK_STATUS_SINGLE.
    int PICC_Reader_SetMsg(uint8_t code, const uint8_t *params, int count, uint8_t *dest,
                           size_t capacity);
    // Short command: builds the general request from code and parameters,
    // exchanges it, and checks the reply's 0x02 0x02 marker and status.
    // Returns 0, MORVEK_NOT_OPEN, MORVEK_TOO_LONG (the parameters do not
    // fit one report), MORVEK_TRANSFER or MORVEK_STATUS_SINGLE; `reply`
    // holds the whole reply report.
    long shortCommand(uint8_t code, const uint8_t *params, size_t count, uint8_t *reply);
    // Checks a short-command reply: MORVEK_TRANSFER on a wrong marker,
    // MORVEK_STATUS_SINGLE on a failure status, else 0.
    static long checkShortReply(const uint8_t *reply);

    /* ---- waiting ---- */
    // Contactless APDU command, also used to grant a waiting-time extension.
    static constexpr uint8_t kCmdPiccApdu = 0x86;
    // Extensions granted to one contactless APDU before it is given up.
    static constexpr int kMaxWaitExtensions = 32;

    // The receive routines pause at most this long between busy re-reads;
    // tests and fuzzers shorten it.
    void setBusyWaitMs(int ms) { busyWaitMs = ms; }
    // How long a reader may stay busy before the receive gives up, for both
    // receive routines; 0 restores their own limits.  For tests.
    void setBusyLimitMs(int ms) { busyLimitMs = ms; }
    // The pause before the next busy re-read, `busyUs` into the wait after
    // `rereads` re-reads.
    int busyPauseUs(long long busyUs, int rereads) const;

    // Waits that poll the reader while nothing has come back from the card
    // (busy re-reads before the card asked for more time, the swipe wait)
    // give up with MORVEK_CANCELLED at their next poll once `flag` is set;
    // another thread may set it.  Null: never given up.
    void setCancelFlag(const std::atomic<bool> *flag) { cancelFlag = flag; }
    bool cancelRequested() const {
        return cancelFlag != nullptr && cancelFlag->load(std::memory_order_relaxed);
    }

    // Every report sent and received is shown to `trace` (not owned); null:
    // none.
    void setReportTrace(ReportTrace *trace) { reportTrace = trace; }

    // How one kind of reply sits in its first report.
    struct ReplyLayout;

  private:
    // The two control transfers; the library's result, shown to the trace.
    int HidD_SetFeature(const unsigned char *report);
    int HidD_GetFeature(unsigned char *report);
    // With `wtx`, a reply asking for a waiting-time extension is not read
    // as data: its bytes 6 and 7 go to wtx[0..1] and kWaitExtension is
    // returned.  `cancellable`: a cancel ends the busy wait (nothing has
    // come back from the card yet).
    int receiveReply(const ReplyLayout &layout, unsigned char *dest, size_t capacity, int *length,
                     uint8_t *wtx = nullptr, bool cancellable = true);
    static constexpr int kWaitExtension = 1;
    void endContext();

    libusb_device_handle *handle = nullptr;
    libusb_context *context = nullptr;
    int usbError = 0;
    int busyWaitMs = kMaxBusyPauseMs;
    int busyLimitMs = 0;
    const std::atomic<bool> *cancelFlag = nullptr;
    ReportTrace *reportTrace = nullptr;
};

} // namespace morvek

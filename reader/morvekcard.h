// The reader driver: one object owns the USB link to the card reader and
// offers every reader operation the service uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol.h"

struct IDINFO;
struct libusb_context;
struct libusb_device_handle;

class morvekCard {
  public:
    morvekCard();
    ~morvekCard();
    morvekCard(const morvekCard &) = delete;
    morvekCard &operator=(const morvekCard &) = delete;

    bool isOpen() const { return handle != nullptr; }
    libusb_device_handle *deviceHandle() const { return handle; }

    /* ---- USB link (transport.cpp) ---- */
    long morvek_USB_Open(const char *port);
    long morvek_USB_Close();

    int HidD_SetFeature(libusb_device_handle *dev, const unsigned char *report, int length);
    int HidD_GetFeature(libusb_device_handle *dev, unsigned char *report, int length);

    // Sends a frame, split into reports; may rewrite frame[0] to 0x82.
    int SetUsbMsg(libusb_device_handle *dev, unsigned char *frame, int length);
    // Receives one reply; the data go to `dest`, which holds `capacity` bytes.
    int GetUsbMsg(libusb_device_handle *dev, unsigned char *dest, size_t capacity, int *length);
    int HDRead_Write_new(libusb_device_handle *dev, unsigned char *frame, int length);
    int HDRead_PICCReader(libusb_device_handle *dev, unsigned char *dest, size_t capacity,
                          int *length);
    // One single-report exchange; returns the data count, -15, -16 or -21.
    int PICC_Reader_SetMsg(uint8_t code, const uint8_t *params, int count, uint8_t *dest,
                           size_t capacity);

    // Direct exchange: one report out, one report in, transfer results
    // ignored (a failed read leaves `reply` zero).
    void exchangeReport(const uint8_t *request, uint8_t *reply);
    // Short command: builds the general request from code and parameters,
    // exchanges it, and checks the reply's 0x02 0x02 marker and status.
    // Returns 0, -12, -15 or -21; `reply` holds the whole reply report.
    long shortCommand(uint8_t code, const uint8_t *params, size_t count, uint8_t *reply);
    // Checks a short-command reply: -15 on a wrong marker, -21 on a failure
    // status, else 0.
    static long checkShortReply(const uint8_t *reply);
    // Copies a short-command reply's data (count at byte 3, data from 4) as
    // hex text.  A count beyond one report is a malformed reply: -16.
    static long shortReplyHex(const uint8_t *reply, char *hex, size_t capacity);

    /* ---- hex text (hex.cpp) ---- */
    // Writes 2*len upper-case hex characters and a NUL; returns 2*len, or 0
    // when `capacity` cannot hold them (then `dest` gets an empty text).
    static int util_char2Hex(const unsigned char *src, int len, char *dest, size_t capacity);
    // Decodes pairs of hex characters into dest[offset...], never past
    // `capacity` bytes; returns offset + bytes written.
    static int util_putHex2Char(const char *hex, unsigned char *dest, int offset, size_t capacity);
    static int util_C2I(char c);

    /* ---- reader port (port.cpp) ---- */
    long morvek_USB_Beep();
    long morvek_USB_Version(char *dest, size_t capacity);

    /* ---- contact CPU card (cpu.cpp) ---- */

    /* ---- contactless Type A (typea.cpp) ---- */

    /* ---- Mifare Classic (m1.cpp) ---- */

    /* ---- ISO 15693 (iso15693.cpp) ---- */

    /* ---- SLE4442 / SLE4428 (sle44.cpp) ---- */

    /* ---- magnetic stripe (magstripe.cpp) ---- */

    /* ---- bank card number (bankcard.cpp) ---- */

    /* ---- social-security card (sscard.cpp) ---- */

    /* ---- identity card (idcard.cpp) ---- */
    // A card read that failed at find, select or read; the message says where.
    static constexpr long kIdCardReadFailed = -23;
    // Find rejected (status not 0) or select rejected (status 1).
    static constexpr long kIdCardNotReady = -2;
    // Receive buffer of the two read commands.
    static constexpr size_t kIdReadBufferSize = 4104;

    // Writes the UID as upper-case hex (at most 64 bytes), NUL-terminated,
    // into `uidHex` of `capacity` bytes; an empty text for a reply of 2 bytes
    // or less.  0 or the transport's code.
    long morvek_USB_ReadIDCardUid(char *uidHex, size_t capacity);
    long PICC_Reader_ID_Request();
    long PICC_Reader_ID_Select();
    // The number of data bytes received into `buf` (capacity bytes), or the
    // transport's negative code.
    long PICC_Reader_ID_Read(unsigned char *buf, size_t capacity);
    long PICC_Reader_ID_Read2(unsigned char *buf, size_t capacity);
    // The whole read: mode 1 with fingerprint, else without.  0, -12, or -23
    // with a message in `msg` (msgCapacity bytes).  The photo goes to
    // `photoPath` as a BMP file (none when it does not expand).
    long morvek_USB_ReadIDCard(int mode, const char *photoPath, IDINFO *info, char *msg,
                               size_t msgCapacity);

    // The receive routines wait this long between busy re-reads; tests and
    // fuzzers shorten it.
    void setBusyWaitMs(int ms) { busyWaitMs = ms; }

    // How one kind of reply sits in its first report (transport.cpp).
    struct ReplyLayout;

  private:
    int receiveReply(const ReplyLayout &layout, unsigned char *dest, size_t capacity, int *length);
    // Reads the continuation reports of a chunked reply: `copied` data bytes
    // are already in `dest`, `total` were announced.
    int receiveContinuation(unsigned char *dest, size_t copied, size_t total);

    libusb_device_handle *handle = nullptr;
    libusb_context *context = nullptr;
    int busyWaitMs = 1000;
};

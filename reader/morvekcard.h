// The reader driver: one object owns the USB link to the card reader and
// offers every reader operation the service uses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "protocol.h"

struct IDINFO;
struct libusb_context;
struct libusb_device_handle;
struct SSCard_IDINFO;
namespace morvek {
class ReportTrace;
}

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

    // The APDU frame of the contact (0x72) and contactless (0x86) exchanges:
    //   02 08 00 | L lo L hi | code | byte6 | 00 | APDU (n bytes) | chk, L = n + 3
    // with the hex text decoded into it.  `frame` must hold n + 9 bytes and
    // start zeroed; returns the frame length n + 9.
    static size_t buildApduFrame(uint8_t *frame, uint8_t code, uint8_t byte6, const char *apduHex,
                                 size_t n);

    // Direct exchange: one report out, one report in.  0, or -15 when either
    // transfer failed (then `reply` is zero): a zero reply would otherwise
    // read as status 0, a success.
    long exchangeReport(const uint8_t *request, uint8_t *reply);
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
    // Slot byte of the reader frame for a slot selector (0x01, 0x11-0x14,
    // 0x21-0x24; anything else addresses 0x8F).
    static uint8_t getSlot(int selector);
    // Cold reset; the card's answer goes as hex text into `answerHex`, which
    // holds `capacity` characters.  0, -12, -15, -4 (reader status), -16.
    long morvek_USB_PowerOn(int selector, char *answerHex, size_t capacity = kShortHexCapacity);
    long morvek_USB_ColdPowerOn(int selector, char *answerHex, size_t capacity = kShortHexCapacity);
    // Warm reset; results as the cold reset.
    long morvek_USB_HotPowerOn(int selector, char *answerHex, size_t capacity = kShortHexCapacity);
    // 0, -12, -15, -1 (reply flag or marker wrong), the reply's byte 3 when
    // the reader reports a failure, or -21 when that byte is 0.
    long morvek_USB_PowerOff(int selector);
    // One command APDU (hex text, at most 290 bytes) to the card in the
    // slot; the response, status word included, as hex text into
    // `responseHex` of `capacity` characters.  0, -12, -15, -16, -18, -20.
    long morvek_USB_APDU(int selector, const char *apduHex, char *responseHex, size_t capacity);

    /* ---- contactless Type A (typea.cpp) ---- */
    // A short reply carries at most 28 data bytes: 56 hex characters and a
    // NUL.  Routines that write a short reply's data take their buffer's
    // capacity last, defaulting to this.
    static constexpr size_t kShortHexCapacity = 2 * morvek::kMaxShortData + 1;
    // The longest APDU responses passed on: a contact response is received
    // into 1024 bytes but passed on as at most 1032 hex characters; a
    // contactless one is received into 512 bytes, trailer included.
    static constexpr size_t kMaxContactResponse = 516;
    static constexpr size_t kMaxContactlessResponse = 512;
    // The identity card's UID is cut to this many bytes.
    static constexpr size_t kIdCardUidBytes = 64;
    // Contactless APDU command, also used to grant a waiting-time extension.
    static constexpr uint8_t kCmdPiccApdu = 0x86;
    // Extensions granted to one contactless APDU before it is given up.
    static constexpr int kMaxWaitExtensions = 32;

    long morvek_USB_SetTypeA();
    long morvek_USB_ICRequest();
    // Writes the UID as hex text with a NUL.
    long morvek_USB_ICAnticoll(char *uidHex, size_t capacity = kShortHexCapacity);
    // Only type 'A' is known; any other gives -14 without traffic.
    long morvek_USB_ICSelect(unsigned char type);
    // Writes the card's answer to activation as hex text.
    long morvek_USB_PowerOnTypeA(char *answerHex, size_t capacity = kShortHexCapacity);
    // The low byte of `on` is sent: 0 switches the field off, 1 on.
    long morvek_USB_SwitchRF(int on);
    // One command APDU (hex text, at most 503 bytes) to the activated card;
    // the card's response as hex text into `responseHex` of `capacity`
    // characters.  0, -12, -15, -16, -18, -20.
    long morvek_USB_APDUType(const char *apduHex, char *responseHex, size_t capacity);
    // The whole activation chain; -1 when any step fails (MORVEK_CANCELLED
    // when it gave up a wait), -16 when the answer does not fit `capacity`.  Sets *outLen to 0 on
    // success.
    long typeAPowerON(char *answerHex, int *outLen, size_t capacity = kShortHexCapacity);
    // The step of the activation chain that failed.
    enum class TypeAStep { None, SetTypeA, Request, Anticollision, Select, PowerOn };
    // The same chain, giving the failing step's own result and naming the
    // step in `failed`; the answer to activation goes to `answerHex`.
    long typeAActivate(char *answerHex, size_t capacity, TypeAStep *failed);

    /* ---- Mifare Classic (m1.cpp) ---- */
    // Key-type mode bytes of the authentication command (B is 0x04, not 0x61).
    static constexpr uint8_t kM1KeyA = 0x60;
    static constexpr uint8_t kM1KeyB = 0x04;
    static constexpr int kM1BlockBytes = 16;
    // The step of the find sequence that failed.
    enum class M1FindStep { None, Request, Anticollision, Select };
    // Request, anticollision and select of the card in the field; the UID
    // goes to `uidHex` as text.  `failed` tells which step a failure came from.
    long m1Find(char *uidHex, size_t capacity, M1FindStep *failed);
    // The sector holding `block`: 4-block sectors 0-31, then 16-block
    // sectors 32-39 on 4K cards; -1 outside blocks 0-255.
    static int m1SectorOfBlock(long long block);
    long morvek_USB_M1VerifyPass(unsigned char mode, unsigned char sector, const char *keyHex);
    long morvek_USB_M1Read(unsigned char block, char *dataHex, size_t capacity);
    // Data shorter than a block are padded with zeros, except for a sector
    // trailer, which takes exactly 32 hex characters with consistent access
    // bits (-14 otherwise, with nothing sent).
    long morvek_USB_M1Write(unsigned char block, const char *dataHex);
    // Blocks 3, 7, ... 127, then 143, 159, ... 255.
    static bool m1IsTrailer(int block);
    // The access bits' inverted and plain copies agree.
    static bool m1AccessBitsConsistent(const uint8_t *trailer);
    long morvek_USB_M1Initval(unsigned char block, unsigned long value);
    long morvek_USB_M1Increment(unsigned char block, unsigned long value);
    long morvek_USB_M1Decrement(unsigned char block, unsigned long value);
    long morvek_USB_M1Readval(unsigned char block, unsigned long *value);
    // The 16 bytes of a value block, and the value such a block holds (-14
    // when the redundant copies disagree).
    static void m1ValueBlock(uint32_t value, uint8_t block, uint8_t *out);
    static long m1ParseValueBlock(const uint8_t *data, uint32_t *value);

    /* ---- ISO 15693 (iso15693.cpp) ---- */
    long morvek_USB_15693_Find(char *uidHex, size_t capacity);
    long morvek_USB_15693_Read(unsigned char block, char *dataHex, size_t capacity);
    long morvek_USB_15693_Write(unsigned char block, const char *dataHex);
    long morvek_USB_15693_WriteAFI(unsigned char afi, char *outHex, size_t capacity);
    long morvek_USB_15693_LockAFI(char *outHex, size_t capacity);
    long morvek_USB_15693_WriteDSFID(unsigned char dsfid, char *outHex, size_t capacity);
    long morvek_USB_15693_LockDSFID(char *outHex, size_t capacity);
    long morvek_USB_5693_LockDataBlock(unsigned char block, char *outHex, size_t capacity);
    long morvek_USB_15693_Info(char *infoHex, size_t capacity);

    /* ---- SLE4442 / SLE4428 (sle44.cpp) ---- */
    static constexpr int k4442Size = 256;
    static constexpr int k4428Size = 1024;
    static constexpr int kProtectFlags = 32; // addresses covered by the protection read
    long morvek_USB_4442_PowerOn(char *atrHex, size_t capacity);
    long morvek_USB_4442_PowerOff();
    long morvek_USB_4442_Read(int offset, int size, char *dataHex, size_t capacity);
    long morvek_USB_442_Write(int offset, int size, const char *dataHex);
    long morvek_USB_4442_Verify(const char *pinHex);
    long morvek_USB_4442_Change(const char *pinHex);
    long morvek_USB_4442_ReadProtect(int offset, int size, char *flagsHex, size_t capacity);
    // 0, a negative code, or the number of data bytes the reader answered.
    long morvek_USB_4442_WriteProtect(int offset, int size, const char *dataHex);
    long morvek_USB_4442_ReadCount(int *count);
    long morvek_USB_4428_PowerOn(char *atrHex, size_t capacity);
    long morvek_USB_4428_PowerOff();
    long morvek_USB_4428_Read(int offset, int size, char *dataHex, size_t capacity);
    long morvek_USB_4428_Write(int offset, int size, const char *dataHex);
    long morvek_USB_4428_Verify(const char *pinHex);
    long morvek_USB_4428_Change(const char *pinHex);
    long morvek_USB_4428_ReadProtect(int offset, int size, char *flagsHex, size_t capacity);
    long morvek_USB_4428_WriteProtect(int offset, int size, const char *dataHex);
    long morvek_USB_4428_ReadCount(int *count);

    /* ---- magnetic stripe (magstripe.cpp) ---- */
    // Results of the swipe read besides 0, -12 and -16 (results.h).
    static constexpr int kMagFailed = morvek::MORVEK_SWIPE_FAILED;
    static constexpr int kMagTimeOut = morvek::MORVEK_SWIPE_TIMEOUT;
    static constexpr int kMagNoSwipe = morvek::MORVEK_SWIPE_NOT_YET;
    static constexpr int kMagSettingsSize = 4;
    // Swipe data come with a one-byte count.
    static constexpr size_t kMaxSwipeBytes = 255;
    long morvek_USB_SetMagType(int outType, const unsigned char *settings);
    long morvek_USB_ReadMagType(unsigned char *settings, size_t capacity);
    // Waits up to `timeout` seconds for a swipe; the data go to `dataHex`.
    long morvek_USB_MagInfo(unsigned char timeout, int tracks, char *dataHex, size_t capacity);
    int Rcard1(unsigned char timeout, int tracks, unsigned char *count, unsigned char *data,
               size_t capacity);
    int ICC_PassCheck1(unsigned char *count, unsigned char *data, size_t capacity);
    int ICC_GetTimeOut(unsigned char code);
    // The swipe wait sleeps this long between polls (the time budget still
    // counts 200 ms a poll); tests shorten it.
    void setMagPollMs(int ms) { magPollMs = ms; }

    /* ---- bank card number (bankcard.cpp) ---- */
    // The value of tag 57 (Track 2 equivalent data) of a chip bank card, as
    // hex text with a NUL, contactless first, then the contact slot.  0,
    // MORVEK_CANCELLED when a wait was given up, or -200 for every failure.
    long morvek_USB_GetBankCardNo(char *pszBankCardNo, size_t capacity);

    /* ---- social-security card (sscard.cpp) ---- */
    // The holder data of a social-security card (contact slot first, then
    // the RF field), authenticated with the SAM of selector `samSlot` when
    // a third-generation card needs it.  0, -12, -14 (no record), -100 (no
    // card), a transport code, or minus a status word; except for -12 and
    // -14, `msg` (`msgCapacity` bytes) says why.
    long morvek_USB_ReadSSCard(int samSlot, SSCard_IDINFO *info, char *msg, size_t msgCapacity);

    /* ---- identity card (idcard.cpp) ---- */
    // A card read that failed at find, select or read; the message says where.
    static constexpr long kIdCardReadFailed = morvek::MORVEK_ID_READ_FAILED;
    // Find rejected (status not 0) or select rejected (status 1).
    static constexpr long kIdCardNotReady = morvek::MORVEK_ID_NOT_READY;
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
    // The whole read: mode 1 with fingerprint, else without.  0, -12,
    // MORVEK_CANCELLED when a wait was given up, or -23 with a message in
    // `msg` (msgCapacity bytes).  The photo goes to
    // `photoPath` as a BMP file (none when it does not expand).
    long morvek_USB_ReadIDCard(int mode, const char *photoPath, IDINFO *info, char *msg,
                               size_t msgCapacity);
    // The step of the read that failed.
    enum class IdReadStep { None, Find, Select, Read };
    // The same read without the message: -23 names the step in `failed` and
    // puts its result in `stepResult` (the count of bytes that came, for a
    // read that brought too few).
    long readIdCard(int mode, const char *photoPath, IDINFO *info, IdReadStep *failed,
                    long *stepResult);

    // The receive routines pause at most this long between busy re-reads;
    // tests and fuzzers shorten it.
    void setBusyWaitMs(int ms) { busyWaitMs = ms; }
    // How long a reader may stay busy before the receive gives up, for both
    // receive routines; 0 restores their own limits.  For tests.
    void setBusyLimitMs(int ms) { busyLimitMs = ms; }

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
    void setReportTrace(morvek::ReportTrace *trace) { reportTrace = trace; }

    /* ---- card presence (probe.cpp) ---- */
    // Kinds of card in the RF field, as flags.
    static constexpr unsigned kProbeIdCard = 1;
    static constexpr unsigned kProbeTypeA = 2;
    static constexpr unsigned kProbeIso15693 = 4;
    // Which kinds answer the reader's finds and requests: commands that
    // neither power a card up nor sound the beeper.  0 with the flags in
    // *found, or the transport's code when the reader did not answer.
    long probeField(unsigned *found);

    // How one kind of reply sits in its first report (transport.cpp).
    struct ReplyLayout;

  private:
    // With `wtx`, a reply asking for a waiting-time extension is not read
    // as data: its bytes 6 and 7 go to wtx[0..1] and kWaitExtension is
    // returned.
    // `cancellable`: a cancel ends the busy wait (nothing has come back
    // from the card yet).
    int receiveReply(const ReplyLayout &layout, unsigned char *dest, size_t capacity, int *length,
                     uint8_t *wtx = nullptr, bool cancellable = true);
    // The pause before the next busy re-read, `busyUs` into the wait after
    // `rereads` re-reads.
    int busyPauseUs(long long busyUs, int rereads) const;
    static constexpr int kWaitExtension = 1;
    // Swipe data after a reply's status was accepted (magstripe.cpp).
    int readSwipeData(const uint8_t *first, unsigned char *count, unsigned char *data,
                      size_t capacity);
    // Reads the continuation reports of a chunked reply: `copied` data bytes
    // are already in `dest`, `total` were announced.
    int receiveContinuation(unsigned char *dest, size_t copied, size_t total);

    libusb_device_handle *handle = nullptr;
    libusb_context *context = nullptr;
    int busyWaitMs = morvek::kMaxBusyPauseMs;
    int busyLimitMs = 0;
    int magPollMs = 200;
    const std::atomic<bool> *cancelFlag = nullptr;
    morvek::ReportTrace *reportTrace = nullptr;
};

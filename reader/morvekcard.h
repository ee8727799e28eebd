// The reader driver: one object owns the USB link to the card reader and
// offers every reader operation the service uses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cpu.h"
#include "hex.h"
#include "identity.h"
#include "link.h"
#include "m1.h"
#include "magstripe.h"
#include "protocol.h"
#include "sle44.h"
#include "typea.h"

struct IDINFO;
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

    bool isOpen() const { return readerLink.isOpen(); }
    // The link every family module speaks through.
    morvek::ReaderLink &link() { return readerLink; }

    /* ---- the reader as a whole (link.cpp) ---- */
    // 0, MORVEK_NOT_FOUND, MORVEK_ACCESS_DENIED or MORVEK_IN_USE.
    long morvek_USB_Open(const char *port);
    // Releases the reader and closes its handle; 0.
    long morvek_USB_Close();

    /* ---- frames and hex text, shared by the families (protocol.h, hex.h) ---- */
    static size_t buildApduFrame(uint8_t *frame, uint8_t code, uint8_t byte6, const char *apduHex,
                                 size_t n) {
        return morvek::buildApduFrame(frame, code, byte6, apduHex, n);
    }
    static long shortReplyHex(const uint8_t *reply, char *hex, size_t capacity) {
        return morvek::shortReplyHex(reply, hex, capacity);
    }
    static int util_char2Hex(const unsigned char *src, int len, char *dest, size_t capacity) {
        return morvek::util_char2Hex(src, len, dest, capacity);
    }
    static int util_putHex2Char(const char *hex, unsigned char *dest, int offset, size_t capacity) {
        return morvek::util_putHex2Char(hex, dest, offset, capacity);
    }
    static int util_C2I(char c) { return morvek::util_C2I(c); }

    /* ---- reader port (port.cpp) ---- */
    long morvek_USB_Beep();
    long morvek_USB_Version(char *dest, size_t capacity);

    /* ---- contact CPU card (cpu.h) ---- */
    static uint8_t getSlot(int selector) { return morvek::cpu::slotOf(selector); }
    long morvek_USB_PowerOn(int selector, char *answerHex, size_t capacity = kShortHexCapacity);
    long morvek_USB_ColdPowerOn(int selector, char *answerHex, size_t capacity = kShortHexCapacity);
    long morvek_USB_HotPowerOn(int selector, char *answerHex, size_t capacity = kShortHexCapacity);
    long morvek_USB_PowerOff(int selector);
    long morvek_USB_APDU(int selector, const char *apduHex, char *responseHex, size_t capacity);

    /* ---- contactless Type A (typea.h) ---- */
    // Routines that write a short reply's data take their buffer's capacity
    // last, defaulting to this.
    static constexpr size_t kShortHexCapacity = morvek::kShortHexCapacity;
    static constexpr uint8_t kCmdPiccApdu = morvek::ReaderLink::kCmdPiccApdu;
    static constexpr int kMaxWaitExtensions = morvek::ReaderLink::kMaxWaitExtensions;
    long morvek_USB_SetTypeA();
    long morvek_USB_ICRequest();
    long morvek_USB_ICAnticoll(char *uidHex, size_t capacity = kShortHexCapacity);
    long morvek_USB_ICSelect(unsigned char type);
    long morvek_USB_PowerOnTypeA(char *answerHex, size_t capacity = kShortHexCapacity);
    long morvek_USB_SwitchRF(int on);
    long morvek_USB_APDUType(const char *apduHex, char *responseHex, size_t capacity);
    long typeAPowerON(char *answerHex, int *outLen, size_t capacity = kShortHexCapacity);
    using TypeAStep = morvek::typea::Step;
    long typeAActivate(char *answerHex, size_t capacity, TypeAStep *failed);

    /* ---- Mifare Classic (m1.h) ---- */
    static constexpr uint8_t kM1KeyA = morvek::m1::kKeyA;
    static constexpr uint8_t kM1KeyB = morvek::m1::kKeyB;
    static constexpr int kM1BlockBytes = morvek::m1::kBlockBytes;
    using M1FindStep = morvek::m1::FindStep;
    long m1Find(char *uidHex, size_t capacity, M1FindStep *failed);
    static int m1SectorOfBlock(long long block) { return morvek::m1::sectorOfBlock(block); }
    long morvek_USB_M1VerifyPass(unsigned char mode, unsigned char sector, const char *keyHex);
    long morvek_USB_M1Read(unsigned char block, char *dataHex, size_t capacity);
    long morvek_USB_M1Write(unsigned char block, const char *dataHex);
    static bool m1IsTrailer(int block) { return morvek::m1::isTrailer(block); }
    static bool m1AccessBitsConsistent(const uint8_t *trailer) {
        return morvek::m1::accessBitsConsistent(trailer);
    }
    long morvek_USB_M1Initval(unsigned char block, unsigned long value);
    long morvek_USB_M1Increment(unsigned char block, unsigned long value);
    long morvek_USB_M1Decrement(unsigned char block, unsigned long value);
    long morvek_USB_M1Readval(unsigned char block, unsigned long *value);
    static void m1ValueBlock(uint32_t value, uint8_t block, uint8_t *out) {
        morvek::m1::valueBlock(value, block, out);
    }
    static long m1ParseValueBlock(const uint8_t *data, uint32_t *value) {
        return morvek::m1::parseValueBlock(data, value);
    }

    /* ---- ISO 15693 (iso15693.h) ---- */
    long morvek_USB_15693_Find(char *uidHex, size_t capacity);
    long morvek_USB_15693_Read(unsigned char block, char *dataHex, size_t capacity);
    long morvek_USB_15693_Write(unsigned char block, const char *dataHex);
    long morvek_USB_15693_WriteAFI(unsigned char afi, char *outHex, size_t capacity);
    long morvek_USB_15693_LockAFI(char *outHex, size_t capacity);
    long morvek_USB_15693_WriteDSFID(unsigned char dsfid, char *outHex, size_t capacity);
    long morvek_USB_15693_LockDSFID(char *outHex, size_t capacity);
    long morvek_USB_5693_LockDataBlock(unsigned char block, char *outHex, size_t capacity);
    long morvek_USB_15693_Info(char *infoHex, size_t capacity);

    /* ---- SLE4442 / SLE4428 (sle44.h) ---- */
    static constexpr int k4442Size = morvek::sle44::k4442Size;
    static constexpr int k4428Size = morvek::sle44::k4428Size;
    static constexpr int kProtectFlags = morvek::sle44::kProtectFlags;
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

    /* ---- magnetic stripe (magstripe.h) ---- */
    static constexpr int kMagFailed = morvek::magstripe::kFailed;
    static constexpr int kMagTimeOut = morvek::magstripe::kTimeOut;
    static constexpr int kMagNoSwipe = morvek::magstripe::kNoSwipe;
    static constexpr int kMagSettingsSize = morvek::magstripe::kSettingsSize;
    static constexpr size_t kMaxSwipeBytes = morvek::magstripe::kMaxSwipeBytes;
    long morvek_USB_SetMagType(int outType, const unsigned char *settings);
    long morvek_USB_ReadMagType(unsigned char *settings, size_t capacity);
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
    static constexpr long kIdCardNotReady = morvek::identity::kNotReady;
    static constexpr size_t kIdReadBufferSize = morvek::identity::kReadBufferSize;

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

    // The link's waits and trace (link.h).
    void setBusyWaitMs(int ms) { readerLink.setBusyWaitMs(ms); }
    void setBusyLimitMs(int ms) { readerLink.setBusyLimitMs(ms); }
    void setCancelFlag(const std::atomic<bool> *flag) { readerLink.setCancelFlag(flag); }
    bool cancelRequested() const { return readerLink.cancelRequested(); }
    void setReportTrace(morvek::ReportTrace *trace) { readerLink.setReportTrace(trace); }

    /* ---- card presence (probe.cpp) ---- */
    // Kinds of card in the RF field, as flags.
    static constexpr unsigned kProbeIdCard = 1;
    static constexpr unsigned kProbeTypeA = 2;
    static constexpr unsigned kProbeIso15693 = 4;
    // Which kinds answer the reader's finds and requests: commands that
    // neither power a card up nor sound the beeper.  0 with the flags in
    // *found, or the transport's code when the reader did not answer.
    long probeField(unsigned *found);

  private:
    morvek::ReaderLink readerLink;
    int magPollMs = morvek::magstripe::kPollBudgetMs;
};

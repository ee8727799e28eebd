// The façade over the link and the family modules: opening and closing the
// reader, and the helpers that several families share.
#include "morvekcard.h"

#include "bankcard.h"
#include "iso15693.h"
#include "port.h"
#include "sle44.h"
#include "sscard.h"

using namespace morvek;

// Leaves readerLink default-constructed and magPollMs at kPollBudgetMs, so until setMagPollMs is
// called the swipe wait sleeps the same 200 ms that its time budget counts per poll.
morvekCard::morvekCard() = default;

// Only runs the members' destructors; releasing the reader explicitly is morvek_USB_Close's job,
// which goes through the link.
morvekCard::~morvekCard() = default;

// The port name is never read: the link locates the reader on its own, so any text, or null, gives
// the same result.
long morvekCard::morvek_USB_Open(const char * /*port*/) {
    return readerLink.open();
}

// Closing touches only the link; magPollMs keeps its value across a close and reopen.
long morvekCard::morvek_USB_Close() {
    return readerLink.close();
}

/* ---- reader port ---- */

long morvekCard::morvek_USB_Beep() {
    // port::beep answers MORVEK_NOT_OPEN without sending anything when the link is closed,
    // otherwise the exchange result, since the reply carries nothing to check.
    return port::beep(readerLink);
}
long morvekCard::morvek_USB_Version(char *dest, size_t capacity) {
    // The text is copied without a terminating NUL and a text longer than capacity is refused
    // whole, so to keep a C string pass a zeroed buffer and a capacity one below its size.
    return port::version(readerLink, dest, capacity);
}

/* ---- contact CPU card ---- */

long morvekCard::morvek_USB_PowerOn(int selector, char *answerHex, size_t capacity) {
    // Identical to morvek_USB_ColdPowerOn: both run cpu::coldReset with the same arguments, so
    // keeping the two alike means editing both.
    return cpu::coldReset(readerLink, selector, answerHex, capacity);
}
long morvekCard::morvek_USB_ColdPowerOn(int selector, char *answerHex, size_t capacity) {
    return cpu::coldReset(readerLink, selector, answerHex, capacity);
}
long morvekCard::morvek_USB_HotPowerOn(int selector, char *answerHex, size_t capacity) {
    // The only power-on here that runs a warm reset instead of a cold one; selector and answer
    // buffer are passed through the same way.
    return cpu::warmReset(readerLink, selector, answerHex, capacity);
}
long morvekCard::morvek_USB_PowerOff(int selector) {
    return cpu::powerOff(readerLink, selector);
}
long morvekCard::morvek_USB_APDU(int selector, const char *apduHex, char *responseHex,
                                 size_t capacity) {
    // Unlike the power-on calls, the response capacity has no default and must always be supplied
    // by the caller.
    return cpu::apdu(readerLink, selector, apduHex, responseHex, capacity);
}

/* ---- contactless Type A ---- */

long morvekCard::morvek_USB_SetTypeA() {
    return typea::setTypeA(readerLink);
}
long morvekCard::morvek_USB_ICRequest() {
    // probeField calls this same typea::request and counts a Type A card only when it answers
    // MORVEK_OK, so its result codes matter to the probe too.
    return typea::request(readerLink);
}
long morvekCard::morvek_USB_ICAnticoll(char *uidHex, size_t capacity) {
    return typea::anticollision(readerLink, uidHex, capacity);
}
long morvekCard::morvek_USB_ICSelect(unsigned char type) {
    return typea::select(readerLink, type);
}
long morvekCard::morvek_USB_PowerOnTypeA(char *answerHex, size_t capacity) {
    return typea::activate(readerLink, answerHex, capacity);
}
long morvekCard::morvek_USB_SwitchRF(int on) {
    return typea::switchRf(readerLink, on);
}
long morvekCard::morvek_USB_APDUType(const char *apduHex, char *responseHex, size_t capacity) {
    return typea::apdu(readerLink, apduHex, responseHex, capacity);
}
long morvekCard::typeAPowerON(char *answerHex, int *outLen, size_t capacity) {
    // Goes through typea::powerOn, not the typea::activate of morvek_USB_PowerOnTypeA, and also
    // writes a length to *outLen.
    return typea::powerOn(readerLink, answerHex, outLen, capacity);
}
long morvekCard::typeAActivate(char *answerHex, size_t capacity, TypeAStep *failed) {
    // activateChain reports through *failed which typea::Step stopped the chain, so the caller can
    // tell which command failed without a message.
    return typea::activateChain(readerLink, answerHex, capacity, failed);
}

/* ---- Mifare Classic ---- */

long morvekCard::m1Find(char *uidHex, size_t capacity, M1FindStep *failed) {
    // Same pattern as typeAActivate: m1::find reports through *failed which M1FindStep stopped the
    // search.
    return m1::find(readerLink, uidHex, capacity, failed);
}
long morvekCard::morvek_USB_M1VerifyPass(unsigned char mode, unsigned char sector,
                                         const char *keyHex) {
    return m1::verifyKey(readerLink, mode, sector, keyHex);
}
long morvekCard::morvek_USB_M1Read(unsigned char block, char *dataHex, size_t capacity) {
    return m1::read(readerLink, block, dataHex, capacity);
}
long morvekCard::morvek_USB_M1Write(unsigned char block, const char *dataHex) {
    return m1::write(readerLink, block, dataHex);
}
long morvekCard::morvek_USB_M1Initval(unsigned char block, unsigned long value) {
    return m1::initValue(readerLink, block, value);
}
long morvekCard::morvek_USB_M1Increment(unsigned char block, unsigned long value) {
    return m1::increment(readerLink, block, value);
}
long morvekCard::morvek_USB_M1Decrement(unsigned char block, unsigned long value) {
    return m1::decrement(readerLink, block, value);
}
long morvekCard::morvek_USB_M1Readval(unsigned char block, unsigned long *value) {
    return m1::readValue(readerLink, block, value);
}

/* ---- ISO 15693 ---- */

long morvekCard::morvek_USB_15693_Find(char *uidHex, size_t capacity) {
    return iso15693::find(readerLink, uidHex, capacity);
}
long morvekCard::morvek_USB_15693_Read(unsigned char block, char *dataHex, size_t capacity) {
    return iso15693::read(readerLink, block, dataHex, capacity);
}
long morvekCard::morvek_USB_15693_Write(unsigned char block, const char *dataHex) {
    return iso15693::write(readerLink, block, dataHex);
}
long morvekCard::morvek_USB_15693_WriteAFI(unsigned char afi, char *outHex, size_t capacity) {
    return iso15693::writeAfi(readerLink, afi, outHex, capacity);
}
long morvekCard::morvek_USB_15693_LockAFI(char *outHex, size_t capacity) {
    return iso15693::lockAfi(readerLink, outHex, capacity);
}
long morvekCard::morvek_USB_15693_WriteDSFID(unsigned char dsfid, char *outHex, size_t capacity) {
    return iso15693::writeDsfid(readerLink, dsfid, outHex, capacity);
}
long morvekCard::morvek_USB_15693_LockDSFID(char *outHex, size_t capacity) {
    return iso15693::lockDsfid(readerLink, outHex, capacity);
}
long morvekCard::morvek_USB_5693_LockDataBlock(unsigned char block, char *outHex, size_t capacity) {
    return iso15693::lockBlock(readerLink, block, outHex, capacity);
}
long morvekCard::morvek_USB_15693_Info(char *infoHex, size_t capacity) {
    return iso15693::info(readerLink, infoHex, capacity);
}

/* ---- SLE4442 and SLE4428 ---- */

long morvekCard::morvek_USB_4442_PowerOn(char *atrHex, size_t capacity) {
    // Every SLE wrapper below calls one shared sle44 routine and differs from its twin only in the
    // sle44::k4442 or sle44::k4428 argument, so a change in sle44 reaches both chip families.
    return sle44::powerOn(readerLink, sle44::k4442, atrHex, capacity);
}
long morvekCard::morvek_USB_4442_PowerOff() {
    return sle44::powerOff(readerLink, sle44::k4442);
}
long morvekCard::morvek_USB_4442_Read(int offset, int size, char *dataHex, size_t capacity) {
    return sle44::read(readerLink, sle44::k4442, offset, size, dataHex, capacity);
}
long morvekCard::morvek_USB_442_Write(int offset, int size, const char *dataHex) {
    // The 4442 write despite the shorter name: sle44::write with sle44::k4442, like the rest of
    // this set.
    return sle44::write(readerLink, sle44::k4442, offset, size, dataHex);
}
long morvekCard::morvek_USB_4442_Verify(const char *pinHex) {
    return sle44::verify(readerLink, sle44::k4442, pinHex);
}
long morvekCard::morvek_USB_4442_Change(const char *pinHex) {
    return sle44::change(readerLink, sle44::k4442, pinHex);
}
long morvekCard::morvek_USB_4442_ReadProtect(int offset, int size, char *flagsHex,
                                             size_t capacity) {
    return sle44::readProtect(readerLink, sle44::k4442, offset, size, flagsHex, capacity);
}
long morvekCard::morvek_USB_4442_WriteProtect(int offset, int size, const char *dataHex) {
    return sle44::writeProtect(readerLink, sle44::k4442, offset, size, dataHex);
}
long morvekCard::morvek_USB_4442_ReadCount(int *count) {
    return sle44::readCount(readerLink, sle44::k4442, count);
}
long morvekCard::morvek_USB_4428_PowerOn(char *atrHex, size_t capacity) {
    return sle44::powerOn(readerLink, sle44::k4428, atrHex, capacity);
}
long morvekCard::morvek_USB_4428_PowerOff() {
    return sle44::powerOff(readerLink, sle44::k4428);
}
long morvekCard::morvek_USB_4428_Read(int offset, int size, char *dataHex, size_t capacity) {
    return sle44::read(readerLink, sle44::k4428, offset, size, dataHex, capacity);
}
long morvekCard::morvek_USB_4428_Write(int offset, int size, const char *dataHex) {
    return sle44::write(readerLink, sle44::k4428, offset, size, dataHex);
}
long morvekCard::morvek_USB_4428_Verify(const char *pinHex) {
    return sle44::verify(readerLink, sle44::k4428, pinHex);
}
long morvekCard::morvek_USB_4428_Change(const char *pinHex) {
    return sle44::change(readerLink, sle44::k4428, pinHex);
}
long morvekCard::morvek_USB_4428_ReadProtect(int offset, int size, char *flagsHex,
                                             size_t capacity) {
    return sle44::readProtect(readerLink, sle44::k4428, offset, size, flagsHex, capacity);
}
long morvekCard::morvek_USB_4428_WriteProtect(int offset, int size, const char *dataHex) {
    return sle44::writeProtect(readerLink, sle44::k4428, offset, size, dataHex);
}
long morvekCard::morvek_USB_4428_ReadCount(int *count) {
    return sle44::readCount(readerLink, sle44::k4428, count);
}

/* ---- magnetic stripe ---- */

long morvekCard::morvek_USB_SetMagType(int outType, const unsigned char *settings) {
    return magstripe::setSettings(readerLink, outType, settings);
}
long morvekCard::morvek_USB_ReadMagType(unsigned char *settings, size_t capacity) {
    return magstripe::readSettings(readerLink, settings, capacity);
}
long morvekCard::morvek_USB_MagInfo(unsigned char timeout, int tracks, char *dataHex,
                                    size_t capacity) {
    // Passes magPollMs as the sleep between polls while the time budget counts kPollBudgetMs a
    // poll: a timeout of 10 s allows 10000 / 200 = 50 polls, so with setMagPollMs(10) the wait
    // still allows 50 polls but sleeps only about 0.5 s in total.
    return magstripe::readSwipe(readerLink, timeout, tracks, dataHex, capacity, magPollMs);
}
int morvekCard::Rcard1(unsigned char timeout, int tracks, unsigned char *count, unsigned char *data,
                       size_t capacity) {
    // The swipe read command alone, without the wait loop or magPollMs; with ICC_PassCheck1 and
    // ICC_GetTimeOut below a caller can run the same wait step by step and supplies its own
    // timing.
    return magstripe::swipeRead(readerLink, timeout, tracks, count, data, capacity);
}
int morvekCard::ICC_PassCheck1(unsigned char *count, unsigned char *data, size_t capacity) {
    // Swipe data come with a one-byte count, so a poll never puts more than kMaxSwipeBytes (255)
    // bytes into data.
    return magstripe::pollSwipe(readerLink, count, data, capacity);
}
int morvekCard::ICC_GetTimeOut(unsigned char code) {
    return magstripe::endWait(readerLink, code);
}

/* ---- bank card number and social-security card ---- */

long morvekCard::morvek_USB_GetBankCardNo(char *pszBankCardNo, size_t capacity) {
    // All the card work, including the contactless-then-contact order, is in bankcard; this
    // wrapper returns its codes unchanged.
    return bankcard::readCardNumber(readerLink, pszBankCardNo, capacity);
}
long morvekCard::morvek_USB_ReadSSCard(int samSlot, SSCard_IDINFO *info, char *msg,
                                       size_t msgCapacity) {
    // samSlot is passed through untouched; only sscard decides whether a card needs the SAM.
    return sscard::read(readerLink, samSlot, info, msg, msgCapacity);
}

/* ---- identity card: the reader commands (the whole read is in idcard.cpp) ---- */

long morvekCard::morvek_USB_ReadIDCardUid(char *uidHex, size_t capacity) {
    return identity::readUid(readerLink, uidHex, capacity);
}
long morvekCard::PICC_Reader_ID_Request() {
    return identity::find(readerLink);
}
long morvekCard::PICC_Reader_ID_Select() {
    return identity::select(readerLink);
}
long morvekCard::PICC_Reader_ID_Read(unsigned char *buf, size_t capacity) {
    // The two reads differ only in the flag given to identity::read, false here and true in
    // PICC_Reader_ID_Read2.
    return identity::read(readerLink, false, buf, capacity);
}
long morvekCard::PICC_Reader_ID_Read2(unsigned char *buf, size_t capacity) {
    return identity::read(readerLink, true, buf, capacity);
}

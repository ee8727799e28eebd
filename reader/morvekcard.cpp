// The façade over the link and the family modules: opening and closing the
// reader, and the helpers that several families share.
#include "morvekcard.h"

#include "port.h"
#include "sle44.h"

using namespace morvek;

morvekCard::morvekCard() = default;

morvekCard::~morvekCard() = default;

long morvekCard::morvek_USB_Open(const char * /*port*/) {
    return readerLink.open();
}

long morvekCard::morvek_USB_Close() {
    return readerLink.close();
}

/* ---- reader port ---- */

long morvekCard::morvek_USB_Beep() {
    return port::beep(readerLink);
}
long morvekCard::morvek_USB_Version(char *dest, size_t capacity) {
    return port::version(readerLink, dest, capacity);
}

/* ---- SLE4442 and SLE4428 ---- */

long morvekCard::morvek_USB_4442_PowerOn(char *atrHex, size_t capacity) {
    return sle44::powerOn(readerLink, sle44::k4442, atrHex, capacity);
}
long morvekCard::morvek_USB_4442_PowerOff() {
    return sle44::powerOff(readerLink, sle44::k4442);
}
long morvekCard::morvek_USB_4442_Read(int offset, int size, char *dataHex, size_t capacity) {
    return sle44::read(readerLink, sle44::k4442, offset, size, dataHex, capacity);
}
long morvekCard::morvek_USB_442_Write(int offset, int size, const char *dataHex) {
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

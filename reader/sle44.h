// SLE4442 and SLE4428 memory cards in the contact slot: one module for both,
// driven by a row of the type table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvek {

class ReaderLink;

namespace sle44 {

constexpr int k4442Size = 256;
constexpr int k4428Size = 1024;
constexpr int kProtectFlags = 32; // addresses covered by the protection read

// What tells the two types apart.
struct Type {
    uint8_t firstCode; // command codes follow in the order of sle44.cpp
    int memorySize;    // bytes of main memory
    int maxOffset;     // highest start address a read or write may name
    int pinBytes;
    bool wideOffset; // 16-bit offset in reads and writes
};
constexpr Type k4442{0x50, k4442Size, 255, 3, false};
constexpr Type k4428{0x60, k4428Size, 1024, 2, true};

long powerOn(ReaderLink &link, const Type &t, char *atrHex, size_t capacity);
long powerOff(ReaderLink &link, const Type &t);
long read(ReaderLink &link, const Type &t, int offset, int size, char *dataHex, size_t capacity);
long write(ReaderLink &link, const Type &t, int offset, int size, const char *dataHex);
long verify(ReaderLink &link, const Type &t, const char *pinHex);
long change(ReaderLink &link, const Type &t, const char *pinHex);
long readProtect(ReaderLink &link, const Type &t, int offset, int size, char *flagsHex,
                 size_t capacity);
// 0, a negative code, or the number of data bytes the reader answered.
long writeProtect(ReaderLink &link, const Type &t, int offset, int size, const char *dataHex);
long readCount(ReaderLink &link, const Type &t, int *count);

} // namespace sle44
} // namespace morvek

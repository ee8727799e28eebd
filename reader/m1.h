// Mifare Classic cards: find, sector authentication, block read and write,
// and value blocks.  Every command is a short reader command.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvek {

class ReaderLink;

namespace m1 {

// Key-type mode bytes of the authentication command (B is 0x04, not 0x61).
constexpr uint8_t kKeyA = 0x60;
constexpr uint8_t kKeyB = 0x04;
constexpr int kBlockBytes = 16;

// The step of the find sequence that failed.
enum class FindStep { None, Request, Anticollision, Select };
// Request, anticollision and select of the card in the field; the UID goes
// to `uidHex` as text.  `failed` tells which step a failure came from.
long find(ReaderLink &link, char *uidHex, size_t capacity, FindStep *failed);
long verifyKey(ReaderLink &link, unsigned char mode, unsigned char sector, const char *keyHex);
long read(ReaderLink &link, unsigned char block, char *dataHex, size_t capacity);
// Data shorter than a block are padded with zeros, except for a sector
// trailer, which takes exactly 32 hex characters with consistent access
// bits (MORVEK_PARAM otherwise, with nothing sent).
long write(ReaderLink &link, unsigned char block, const char *dataHex);
long initValue(ReaderLink &link, unsigned char block, unsigned long value);
long increment(ReaderLink &link, unsigned char block, unsigned long value);
long decrement(ReaderLink &link, unsigned char block, unsigned long value);
long readValue(ReaderLink &link, unsigned char block, unsigned long *value);

// The sector holding `block`: 4-block sectors 0-31, then 16-block sectors
// 32-39 on 4K cards; -1 outside blocks 0-255.
int sectorOfBlock(long long block);
// Blocks 3, 7, ... 127, then 143, 159, ... 255.
bool isTrailer(int block);
// The access bits' inverted and plain copies agree.
bool accessBitsConsistent(const uint8_t *trailer);
// The 16 bytes of a value block, and the value such a block holds
// (MORVEK_PARAM when the redundant copies disagree).
void valueBlock(uint32_t value, uint8_t block, uint8_t *out);
long parseValueBlock(const uint8_t *data, uint32_t *value);

} // namespace m1
} // namespace morvek

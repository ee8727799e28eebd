// Mifare Classic cards: find, sector authentication, block read and write,
// and value blocks.  Every command is a short reader command.
#include "m1.h"

#include <cstdio>
#include <cstring>

#include "hex.h"
#include "link.h"
#include "typea.h"

namespace morvek::m1 {

namespace {

// M1 commands; the card is found with the Type A request, anticollision
// and select.
constexpr uint8_t kCmdM1Auth = 0x44;
constexpr uint8_t kCmdM1Read = 0x46;
constexpr uint8_t kCmdM1Write = 0x47;
constexpr uint8_t kCmdM1Increment = 0x48;
constexpr uint8_t kCmdM1Decrement = 0x49;

constexpr int kKeyBytes = 6;
constexpr int kMaxSector = 39;
constexpr unsigned long kMaxValue = 0xFFFFFFFFul;

// Blocks 0-127 sit in 4-block sectors, blocks 128-255 (4K cards only) in
// 16-block sectors from sector 32 on.
constexpr int kSmallSectorBlocks = 4;
constexpr int kLargeSectorBlocks = 16;
constexpr int kFirstLargeBlock = 128;
constexpr int kFirstLargeSector = 32;
constexpr int kMaxBlock = 255;
// Sector trailer: key A (0-5), access bits (6-8), a free byte (9), key B.
constexpr size_t kTrailerAccess = 6;

/*
 * Value block, for value v and block number b:
 *   0-3 v (LE) | 4-7 ~v (LE) | 8-11 v (LE) | 12 b | 13 ~b | 14 b | 15 ~b
 */
constexpr int kValueCopy2 = 4;
constexpr int kValueCopy3 = 8;
constexpr int kValueAddr = 12;

// Block number followed by a 32-bit amount, low byte first.
long valueCommand(ReaderLink &link, uint8_t code, uint8_t block, unsigned long value,
                  uint8_t reply[kReportSize]) {
    uint8_t params[5] = {block};
    for (int i = 0; i < 4; ++i)
        params[1 + i] = uint8_t(value >> (8 * i));
    return link.shortCommand(code, params, sizeof params, reply);
}

} // namespace

int sectorOfBlock(long long block) {
    if (block < 0 || block > 255)
        return -1;
    if (block < kFirstLargeBlock)
        return int(block / kSmallSectorBlocks);
    return kFirstLargeSector + int((block - kFirstLargeBlock) / kLargeSectorBlocks);
}

long find(ReaderLink &link, char *uidHex, size_t capacity, FindStep *failed) {
    *failed = FindStep::Request;
    long rc = typea::request(link);
    if (rc != MORVEK_OK)
        return rc;
    *failed = FindStep::Anticollision;
    rc = typea::anticollision(link, uidHex, capacity);
    if (rc != MORVEK_OK)
        return rc;
    *failed = FindStep::Select;
    rc = typea::select(link, 'A');
    if (rc != MORVEK_OK)
        return rc;
    *failed = FindStep::None;
    // The UID goes into the reply only, never to standard output.
    std::printf("M1 寻卡成功\n");
    std::fflush(stdout);
    return MORVEK_OK;
}

long verifyKey(ReaderLink &link, unsigned char mode, unsigned char sector, const char *keyHex) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    if (sector > kMaxSector)
        return MORVEK_PARAM;
    // Short key text is padded with zeros, long text cut.
    uint8_t key[64] = {};
    util_putHex2Char(keyHex, key, 0, sizeof key);
    uint8_t params[2 + kKeyBytes] = {mode, sector};
    std::memcpy(params + 2, key, kKeyBytes);
    uint8_t reply[kReportSize];
    return link.shortCommand(kCmdM1Auth, params, sizeof params, reply);
}

long read(ReaderLink &link, unsigned char block, char *dataHex, size_t capacity) {
    uint8_t reply[kReportSize];
    const long rc = link.shortCommand(kCmdM1Read, &block, 1, reply);
    if (rc != MORVEK_OK)
        return rc;
    // A reply without a whole block is no block.
    if (reply[kOffShortCount] < kBlockBytes)
        return MORVEK_BAD_REPLY;
    return util_char2Hex(reply + kOffShortData, kBlockBytes, dataHex, capacity) < 0
               ? MORVEK_TOO_LONG
               : MORVEK_OK;
}

bool isTrailer(int block) {
    if (block < 0 || block > kMaxBlock)
        return false;
    const int sectorBlocks = block < kFirstLargeBlock ? kSmallSectorBlocks : kLargeSectorBlocks;
    return block % sectorBlocks == sectorBlocks - 1;
}

bool accessBitsConsistent(const uint8_t *trailer) {
    // Each of the three access bits of the four blocks is stored once
    // inverted (bytes 6 and 7) and once plain (bytes 7 and 8).
    const uint8_t b6 = trailer[kTrailerAccess], b7 = trailer[kTrailerAccess + 1],
                  b8 = trailer[kTrailerAccess + 2];
    const uint8_t c1 = b7 >> 4, c2 = b8 & 0x0F, c3 = b8 >> 4;
    return uint8_t(~b6 & 0x0F) == c1 && uint8_t((~b6 >> 4) & 0x0F) == c2 &&
           uint8_t(~b7 & 0x0F) == c3;
}

long write(ReaderLink &link, unsigned char block, const char *dataHex) {
    uint8_t data[256] = {};
    // A sector trailer holds the keys and access bits: padded or with copies
    // that disagree, a real card locks the sector for good.  Only a whole,
    // consistent trailer is sent.
    const bool trailer = isTrailer(block);
    if (trailer && (dataHex == nullptr || std::strlen(dataHex) != 2 * kBlockBytes))
        return MORVEK_PARAM;
    util_putHex2Char(dataHex, data, 0, sizeof data);
    if (trailer && !accessBitsConsistent(data))
        return MORVEK_PARAM;
    uint8_t params[1 + kBlockBytes] = {block};
    std::memcpy(params + 1, data, kBlockBytes);
    uint8_t reply[kReportSize];
    return link.shortCommand(kCmdM1Write, params, sizeof params, reply);
}

void valueBlock(uint32_t value, uint8_t block, uint8_t *out) {
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = uint8_t(value >> (8 * i));
        out[i] = b;
        out[kValueCopy2 + i] = uint8_t(~b);
        out[kValueCopy3 + i] = b;
    }
    out[kValueAddr] = block;
    out[kValueAddr + 1] = uint8_t(~block);
    out[kValueAddr + 2] = block;
    out[kValueAddr + 3] = uint8_t(~block);
}

long parseValueBlock(const uint8_t *d, uint32_t *value) {
    for (int i = 0; i < 4; ++i) {
        if (d[i] != d[kValueCopy3 + i] || d[kValueCopy2 + i] != uint8_t(~d[i]))
            return MORVEK_PARAM;
    }
    // The address byte is not compared with the block that was read.
    if (d[kValueAddr] != d[kValueAddr + 2] || d[kValueAddr + 1] != d[kValueAddr + 3] ||
        d[kValueAddr + 1] != uint8_t(~d[kValueAddr]))
        return MORVEK_PARAM;
    *value = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
    return MORVEK_OK;
}

long initValue(ReaderLink &link, unsigned char block, unsigned long value) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    if (value > kMaxValue)
        return MORVEK_PARAM;
    uint8_t params[1 + kBlockBytes] = {block};
    valueBlock(uint32_t(value), block, params + 1);
    uint8_t reply[kReportSize];
    return link.shortCommand(kCmdM1Write, params, sizeof params, reply);
}

long increment(ReaderLink &link, unsigned char block, unsigned long value) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    if (value > kMaxValue)
        return MORVEK_PARAM;
    uint8_t reply[kReportSize];
    return valueCommand(link, kCmdM1Increment, block, value, reply);
}

long decrement(ReaderLink &link, unsigned char block, unsigned long value) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    if (value > kMaxValue)
        return MORVEK_PARAM;
    uint8_t reply[kReportSize];
    const long rc = valueCommand(link, kCmdM1Decrement, block, value, reply);
    // A decrement the card refuses reads as a parameter error, unlike the
    // other commands.
    return rc == MORVEK_STATUS_SINGLE ? long(MORVEK_PARAM) : rc;
}

long readValue(ReaderLink &link, unsigned char block, unsigned long *value) {
    uint8_t reply[kReportSize];
    long rc = link.shortCommand(kCmdM1Read, &block, 1, reply);
    if (rc == MORVEK_STATUS_SINGLE)
        return MORVEK_PARAM;
    if (rc != MORVEK_OK)
        return rc;
    if (reply[kOffShortCount] < kBlockBytes)
        return MORVEK_PARAM;
    uint32_t v = 0;
    rc = parseValueBlock(reply + kOffShortData, &v);
    if (rc == MORVEK_OK)
        *value = v;
    return rc;
}

} // namespace morvek::m1

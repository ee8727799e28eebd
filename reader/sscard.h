// The holder data of a social-security card, and the pure pieces of its
// read that tests check on their own.
#pragma once

#include <cstddef>
#include <cstdint>

// Text fields, each NUL-terminated UTF-8 within its width.
struct SSCard_IDINFO {
    char name[40];
    char sex[10];
    char nation[20];
    char birthday[50];
    char signdate[50];
    char validterm[50];
    char cardNumber[40];
    char idNumber[40];
    char city[64];
    char cardVersion[5];
};

struct SSCard_IDINFO;
namespace morvek {
class ReaderLink;
}

namespace sscard {

// The holder data of a social-security card (contact slot first, then the
// RF field), authenticated with the SAM of selector `samSlot` when a
// third-generation card needs it.  0, -12, -14 (no record), -100 (no
// card), a transport code, or minus a status word; except for -12 and -14,
// `msg` (`msgCapacity` bytes) says why.
long read(morvek::ReaderLink &link, int samSlot, SSCard_IDINFO *info, char *msg,
          size_t msgCapacity);

// Capacity of the message buffer morvek_USB_ReadSSCard writes.
constexpr size_t kMessageSize = 256;
// The SAM socket every read uses: selector 0x11.
constexpr int kSamSelector = 0x11;

constexpr size_t kChallengeSize = 8;
constexpr size_t kDerivationSize = 45;
constexpr size_t kSamAnswerSize = 16;
constexpr size_t kAuthDataSize = 16;

// The key derivation command for the SAM: 5 header bytes and 40 data bytes
// made of the last 8 bytes of the card's answer (`answerHex`; a shorter
// answer is right-aligned over zeros), the region code's 6 characters, "sx",
// its first 2 characters, "0000", "sh", the challenge (8 bytes; missing
// bytes are zero) and 8 zero bytes.
void derivationBlock(const char *answerHex, const char *city, const uint8_t *challenge,
                     size_t challengeSize, uint8_t out[kDerivationSize]);
// External-authenticate data: r[i] ^ r[i+8] for i < 8, then the terminal
// value.
void externalAuthData(const uint8_t samAnswer[kSamAnswerSize], uint8_t out[kAuthDataSize]);
// Copies UTF-8 `text` into `dest` of `capacity` bytes with a NUL, cutting
// before the first character that would not fit whole.  Returns the bytes
// copied.
size_t copyUtf8(const char *text, char *dest, size_t capacity);

} // namespace sscard

// The decoded resident identity card and the decoding of its 256-byte text
// block (three layouts), its photo record and the text conversions shared
// with the social-security card.  Plain C++: the reader driver uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/* Text block layout: UTF-16LE fields padded with spaces or zeros. */
namespace idcard {

constexpr size_t kTextSize = 256;
constexpr size_t kPhotoRecordSize = 1024;
constexpr size_t kFingerprintSize = 1024;
// Offset of the type character that selects the layout.
constexpr size_t kOffType = 248;
constexpr char kTypeForeign = 'I'; // foreign permanent-residence card
constexpr char kTypePermit = 'J';  // HK/Macao/Taiwan residence permit
// A fingerprint block is recognised by its first byte.
constexpr uint8_t kFingerprintMark = 'C';

} // namespace idcard

// Text fields are UTF-8 and NUL-terminated.
struct IDINFO {
    char name[48];         // Chinese name on an 'I' card
    char enName[40];       // 'I' card only
    char sex[10];          // 男, 女 or 其他
    char people[20];       // nation name, ordinary card only
    char address[200];     // ordinary card and 'J' permit
    char birthday[50];     //
    char signdate[50];     // validity start
    char validterm[50];    // validity end
    char number[40];       // permanent-residence number on an 'I' card
    char organs[50];       // authority code on an 'I' card
    char nationality[200]; // 'I' card only
    unsigned char photoRecord[idcard::kPhotoRecordSize];
    char passNu[24];                                     // 'J' permit only
    char signCount[8];                                   // 'J' permit only
    char certVersion[8];                                 // 'I' card only
    char certType[2];                                    // the type character
    unsigned char fingerprint[idcard::kFingerprintSize]; // zeros when none was read
};

enum ConversionFlags { strictConversion = 0, lenientConversion = 1 };

// Results of Utf16_To_Utf8.
enum Utf16Result {
    Utf16Ok = 0,
    Utf16HighAtEnd = 1,   // a high surrogate right before the terminating zero
    Utf16NoRoom = 2,      // the next character does not fit; nothing of it written
    Utf16Unpaired = 3,    // strict mode: lone low or unpaired high surrogate
    Utf16NullPointer = 4, // null source or destination
};

// Converts zero-terminated UTF-16 to UTF-8, writing at most dstSize bytes and
// no terminator.  Lenient mode writes unpaired surrogates as 3 bytes.
int Utf16_To_Utf8(const unsigned short *src, unsigned char *dst, unsigned long dstSize,
                  ConversionFlags flags);

// Decodes the 256-byte text block at `text` into `info` (zeroed first), then
// expands the 1024-byte photo record that follows it (text + 256, so `text`
// must hold 1280 bytes) into the BMP file `photoPath`.  When the photo does
// not expand, no file of ours is left under that name.  A null `photoPath`
// leaves the photo to the caller.  Returns 0.
int Analysis(const char *photoPath, IDINFO *info, const unsigned char *text);

// The text block alone: zeroes `info` and fills its text fields.
void decodeTextBlock(const unsigned char *text, IDINFO *info);

// Nation name of a GB 3304 code (1..56, without the trailing 族), else
// "其他(code)"; cut to capacity - 1 bytes, always terminated.  20 bytes hold
// every result.
void getNation(int code, char *out, size_t capacity);
std::string nationName(int code);

// Converts with iconv; `out` (outLen bytes) is zero-filled and always keeps
// a terminating NUL.  0, or -1 when the converter cannot be opened or the
// conversion stops (out then holds what was converted before the stop).
int code_convert(const char *from, const char *to, const char *in, int inLen, char *out,
                 int outLen);
// GB2312 to UTF-8.
int g2uTemp(const char *in, unsigned long inLen, char *out, int outLen);

namespace idcard {

// Writes `size` bytes to a fresh file beside `path` and renames it over
// `path`: a link planted under that name is replaced, never followed.  A
// name that belongs to another user is left alone.  Returns false (with the
// reason in `why`, and nothing left behind) on failure.
bool replaceFile(const char *path, const void *data, size_t size, std::string *why = nullptr);

// Removes `path` when it is ours; another user's file stays.
bool removeOwnFile(const char *path);

} // namespace idcard

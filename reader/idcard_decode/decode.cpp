// Text block decoding for the three card layouts, the photo file, and the
// text conversions.
#include "idinfo.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "photodecoder.h"

using namespace idcard;

namespace {

constexpr unsigned kHighFirst = 0xD800, kHighLast = 0xDBFF;
constexpr unsigned kLowFirst = 0xDC00, kLowLast = 0xDFFF;

bool isHigh(unsigned u) {
    return u >= kHighFirst && u <= kHighLast;
}
bool isLow(unsigned u) {
    return u >= kLowFirst && u <= kLowLast;
}

// A UTF-16 unit becomes at most three bytes of UTF-8 (a surrogate pair, two
// units, becomes four), so a bound of three bytes per unit keeps every
// character of a field.
constexpr size_t whole(size_t fieldBytes) {
    return fieldBytes / 2 * 3;
}

// The largest field is the 120-byte English name of the foreign card.
constexpr size_t kMaxFieldBytes = 120;
// The decoder writes a 102 x 126 BMP (38862 bytes) into a larger buffer.
constexpr size_t kPhotoOutSize = 40960;

// One text field: `bytes` bytes of UTF-16LE at `offset`, converted to at most
// `bound` bytes of UTF-8 into `out` (capacity bytes, zero-filled first, so the
// text stays terminated whatever the bound).
void field(const unsigned char *block, size_t offset, size_t bytes, size_t bound, char *out,
           size_t capacity, bool cutAtSpace = false) {
    unsigned short units[kMaxFieldBytes / 2 + 1] = {};
    const size_t count = bytes / 2;
    for (size_t i = 0; i < count && i < kMaxFieldBytes / 2; ++i)
        units[i] =
            static_cast<unsigned short>(block[offset + 2 * i] | (block[offset + 2 * i + 1] << 8));
    std::memset(out, 0, capacity);
    const size_t limit = bound < capacity ? bound : capacity - 1;
    Utf16_To_Utf8(units, reinterpret_cast<unsigned char *>(out), limit, strictConversion);
    if (cutAtSpace) {
        if (char *space = std::strchr(out, ' '))
            *space = '\0';
    }
}

const char *genderText(const unsigned char *block, size_t offset) {
    char code[4];
    field(block, offset, 2, 2, code, sizeof code);
    if (std::strcmp(code, "1") == 0)
        return "男";
    if (std::strcmp(code, "2") == 0)
        return "女";
    return "其他";
}

void setText(char *dst, size_t capacity, const char *text) {
    std::snprintf(dst, capacity, "%s", text);
}

// GB 3304, codes 1 to 56.
const char *const kNations[] = {
    "汉",     "蒙古",   "回",       "藏",     "维吾尔",   "苗",   "彝",     "壮",
    "布依",   "朝鲜",   "满",       "侗",     "瑶",       "白",   "土家",   "哈尼",
    "哈萨克", "傣",     "黎",       "傈僳",   "佤",       "畲",   "高山",   "拉祜",
    "水",     "东乡",   "纳西",     "景颇",   "柯尔克孜", "土",   "达斡尔", "仫佬",
    "羌",     "布朗",   "撒拉",     "毛南",   "仡佬",     "锡伯", "阿昌",   "普米",
    "塔吉克", "怒",     "乌孜别克", "俄罗斯", "鄂温克",   "德昂", "保安",   "裕固",
    "京",     "塔塔尔", "独龙",     "鄂伦春", "赫哲",     "门巴", "珞巴",   "基诺",
};
static_assert(sizeof kNations / sizeof kNations[0] == 56, "GB 3304 has 56 nations");

void decodeOrdinary(const unsigned char *t, IDINFO *info) {
    // The holder's fields go into the reply only, never to standard output.
    std::printf("普通二代证\n");
    field(t, 0, 30, whole(30), info->name, sizeof info->name, true);
    setText(info->sex, sizeof info->sex, genderText(t, 30));
    char code[8];
    field(t, 32, 4, 4, code, sizeof code);
    getNation(std::atoi(code), info->people, sizeof info->people);
    field(t, 36, 16, 8, info->birthday, sizeof info->birthday);
    field(t, 52, 70, whole(70), info->address, sizeof info->address);
    field(t, 122, 36, 18, info->number, sizeof info->number);
    field(t, 158, 30, whole(30), info->organs, sizeof info->organs);
    field(t, 188, 16, 8, info->signdate, sizeof info->signdate);
    field(t, 204, 16, 8, info->validterm, sizeof info->validterm);
}

void decodePermit(const unsigned char *t, IDINFO *info) {
    field(t, 0, 30, whole(30), info->name, sizeof info->name, true);
    setText(info->sex, sizeof info->sex, genderText(t, 30));
    field(t, 36, 16, 16, info->birthday, sizeof info->birthday);
    field(t, 52, 70, whole(70), info->address, sizeof info->address);
    field(t, 122, 36, 36, info->number, sizeof info->number);
    field(t, 158, 30, whole(30), info->organs, sizeof info->organs);
    field(t, 188, 16, 16, info->signdate, sizeof info->signdate);
    field(t, 204, 16, 16, info->validterm, sizeof info->validterm);
    field(t, 220, 18, 18, info->passNu, sizeof info->passNu);
    field(t, 238, 4, 4, info->signCount, sizeof info->signCount);
}

void decodeForeign(const unsigned char *t, IDINFO *info) {
    field(t, 0, 120, 39, info->enName, sizeof info->enName);
    setText(info->sex, sizeof info->sex, genderText(t, 120));
    field(t, 122, 30, 30, info->number, sizeof info->number);
    field(t, 152, 6, 6, info->nationality, sizeof info->nationality);
    field(t, 158, 30, whole(30), info->name, sizeof info->name, true);
    field(t, 188, 16, 16, info->signdate, sizeof info->signdate);
    field(t, 204, 16, 16, info->validterm, sizeof info->validterm);
    field(t, 220, 16, 16, info->birthday, sizeof info->birthday);
    field(t, 236, 4, 4, info->certVersion, sizeof info->certVersion);
    field(t, 240, 8, 8, info->organs, sizeof info->organs);
}

} // namespace

int Utf16_To_Utf8(const unsigned short *src, unsigned char *dst, unsigned long dstSize,
                  ConversionFlags flags) {
    if (src == nullptr || dst == nullptr) {
        std::printf("ERR, Utf16_To_Utf8: source=%p, targetStart=%p\n",
                    static_cast<const void *>(src), static_cast<void *>(dst));
        return Utf16NullPointer;
    }
    const bool strict = flags == strictConversion;
    unsigned long used = 0;
    for (size_t i = 0; src[i] != 0; ++i) {
        unsigned long cp = src[i];
        bool pair = false;
        if (isHigh(src[i])) {
            const unsigned next = src[i + 1];
            if (next == 0)
                return Utf16HighAtEnd;
            if (isLow(next)) {
                cp = ((cp - kHighFirst) << 10) + (next - kLowFirst) + 0x10000;
                pair = true;
            } else if (strict) {
                return Utf16Unpaired;
            }
        } else if (isLow(src[i]) && strict) {
            return Utf16Unpaired;
        }
        const unsigned long n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (used + n > dstSize)
            return Utf16NoRoom;
        unsigned char *p = dst + used;
        switch (n) {
        case 1:
            p[0] = static_cast<unsigned char>(cp);
            break;
        case 2:
            p[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            p[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        case 3:
            p[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            p[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            p[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        default:
            p[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            p[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            p[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            p[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        }
        used += n;
        if (pair)
            ++i;
    }
    return Utf16Ok;
}

void decodeTextBlock(const unsigned char *text, IDINFO *info) {
    std::memset(info, 0, sizeof *info);
    field(text, kOffType, 2, 2, info->certType, sizeof info->certType);
    if (std::strcmp(info->certType, "I") == 0)
        decodeForeign(text, info);
    else if (std::strcmp(info->certType, "J") == 0)
        decodePermit(text, info);
    else
        decodeOrdinary(text, info);
}

int Analysis(const char *photoPath, IDINFO *info, const unsigned char *text) {
    decodeTextBlock(text, info);
    // Without a file to write, the caller expands the photo itself.
    if (photoPath == nullptr)
        return 0;

    unsigned char record[kPhotoRecordSize];
    std::memcpy(record, text + kTextSize, sizeof record);
    std::vector<unsigned char> bmp(kPhotoOutSize, 0);
    int bmpLen = 0;
    PhotoDecoder decoder;
    const int rc = decoder.Unpack_Data(record, int(sizeof record), bmp.data(), &bmpLen);
    if (rc == photo::PhotoOk) {
        if (!replaceFile(photoPath, bmp.data(), size_t(bmpLen))) {
            std::printf("创建文件失败");
            removeOwnFile(photoPath);
        }
    } else {
        std::printf("ret = %d\n", rc);
        // A photo from an earlier read must not pass for this card's.
        removeOwnFile(photoPath);
    }
    return 0;
}

void getNation(int code, char *out, size_t capacity) {
    if (out == nullptr || capacity == 0)
        return;
    if (code >= 1 && code <= 56)
        std::snprintf(out, capacity, "%s", kNations[code - 1]);
    else
        std::snprintf(out, capacity, "其他(%d)", code);
}

std::string nationName(int code) {
    char text[32];
    getNation(code, text, sizeof text);
    return text;
}

int code_convert(const char *from, const char *to, const char *in, int inLen, char *out,
                 int outLen) {
    if (in == nullptr || out == nullptr || inLen < 0 || outLen <= 0)
        return -1;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;
    std::memset(out, 0, size_t(outLen));
    char *inPtr = const_cast<char *>(in); // iconv does not write the input
    size_t inLeft = size_t(inLen);
    char *outPtr = out;
    size_t outLeft = size_t(outLen) - 1; // the last byte stays the terminator
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    return rc == size_t(-1) ? -1 : 0;
}

int g2uTemp(const char *in, unsigned long inLen, char *out, int outLen) {
    if (inLen > 0x7FFFFFFFul)
        return -1;
    return code_convert("gb2312", "utf-8", in, int(inLen), out, outLen);
}

namespace idcard {

bool replaceFile(const char *path, const void *data, size_t size, std::string *why) {
    auto refuse = [why](const std::string &reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    if (path == nullptr || (data == nullptr && size > 0))
        return refuse("no path or no data");
    // In a shared directory such as /tmp another user may have created the
    // name first.  Replacing it would fail there (sticky bit) or, as root,
    // take over their file; either way it is not ours to write.
    struct stat st {};
    if (::lstat(path, &st) == 0 && st.st_uid != ::geteuid())
        return refuse("it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return refuse(std::strerror(errno));
    // The file keeps mkstemp's mode 0600: photos and card pictures of a
    // person are for the user who read the card, not for every local user.
    const auto *p = static_cast<const unsigned char *>(data);
    size_t done = 0;
    int error = 0;
    while (done < size && error == 0) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += size_t(n);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), path) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return refuse(std::strerror(error));
    }
    return true;
}

bool removeOwnFile(const char *path) {
    struct stat st {};
    if (path == nullptr || ::lstat(path, &st) != 0 || st.st_uid != ::geteuid())
        return false;
    return ::unlink(path) == 0;
}

} // namespace idcard

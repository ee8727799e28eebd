// The social-security card: holder data from the card in the contact slot
// or, when none answers there, in the RF field; third-generation cards are
// first authenticated with the SAM in the SAM socket.
#include "sscard.h"

#include <cstdio>
#include <cstring>

#include "cpu.h"
#include "hex.h"
#include "idinfo.h"
#include "link.h"
#include "statuswords.h"
#include "typea.h"

using namespace morvek;
using namespace sscard;

namespace {

constexpr int kCardSelector = 0x01;

// The card's application ("sx1.sh." and the GB2312 name) and its files.
constexpr char kSelectApplication[] = "00a404000f7378312e73682ec9e7bbe1b1a3d5cf";
constexpr char kSelectBasicFile[] = "00a4020002ef05";
constexpr char kSelectHolderFile[] = "00a4020002ef06";
// READ RECORD by identifier (P2 00) or by number (P2 04); the basic file
// holds its records at the numbers their tags name.
constexpr char kRecordRegion[] = "00b2010012";
constexpr char kRecordVersion[] = "00b2030406";
constexpr char kRecordCardNumber[] = "00b207040B";
constexpr char kRecordSignDate[] = "00B2050006";
constexpr char kRecordValidTerm[] = "00B2060006";
constexpr char kRecordIdNumber[] = "00B2080014";
constexpr char kRecordName[] = "00B2090020";
constexpr char kRecordSex[] = "00B20A0003";
constexpr char kRecordBirthday[] = "00B20D0006";
constexpr char kRecordNation[] = "00B20B0003";

// Third-generation authentication.
constexpr char kSamSelectApplication[] = "00a404000f7378332e73682ec9e7bbe1b1a3d5cf";
constexpr char kSamSelectKeys[] = "00a4040006d15600000590";
constexpr char kGetChallenge[] = "0084000008";
constexpr char kCompute[] = "94de56333384514568105624049312314833691394";
constexpr char kGetResponse[] = "00C0000010";
constexpr char kExternalAuthenticate[] = "0082000A10";

constexpr uint8_t kDerivationHeader[] = {0xFD, 0xCD, 0x14, 0x5B, 0x35};
constexpr uint8_t kTerminalValue[] = {0x50, 0x93, 0x17, 0x26, 0x48, 0x20, 0x39, 0x16};
constexpr size_t kAnswerTail = 8;
constexpr size_t kRegionSize = 6;

constexpr char kThirdGeneration = '3';

// Transport failure texts: the command, then one of these.
constexpr char kFailed[] = "%s 执行失败";
constexpr char kApduFailed[] = "%s APDU命令执行失败";
constexpr char kSamApplicationFailed[] = "%s APDU命令执行失败\r\n";
constexpr char kAuthApduFailed[] = "三代社保卡执行APDU命令:%s 失败";
// Status failures; the response text fills in.
constexpr char kCardStatus[] = "社保卡状态码:%s";
constexpr char kSamStatusContact[] = "SAM卡状态码:%s";
constexpr char kSamStatusContactless[] = "SAM状态码:%s";
constexpr char kAuthRefused[] = "社保卡校验失败，状态码:%s";
constexpr char kNoSsCard[] = "未检测到社保卡";
constexpr char kNothingPowered[] = "未检测到有卡片上电成功";

// One APDU response: at most 1024 bytes, as hex text with a NUL.
constexpr size_t kResponseBytes = 1024;
constexpr size_t kResponseHexSize = 2 * kResponseBytes + 1;
// The holder name after conversion, before it is fitted into its field.
constexpr size_t kNameScratch = 256;
constexpr size_t kNameBytes = 30;

const char *const kSexNames[] = {"其他", "男", "女"};

// The value of a record response: tag and length come first, the status
// word last; neither belongs to the value.
struct RecordValue {
    uint8_t bytes[kResponseBytes];
    size_t size = 0;

    explicit RecordValue(const char *responseHex) {
        uint8_t all[kResponseBytes];
        const int n = util_putHex2Char(responseHex, all, 0, sizeof all);
        size = n > 4 ? size_t(n) - 4 : 0;
        std::memcpy(bytes, all + 2, size);
    }
    uint8_t at(size_t i) const { return i < size ? bytes[i] : 0; }
};

// Up to `size` data bytes of a response, the status word left out; missing
// bytes stay as they are.
void responseData(const char *responseHex, uint8_t *dest, size_t size) {
    uint8_t all[kResponseBytes];
    const int n = util_putHex2Char(responseHex, all, 0, sizeof all);
    const size_t data = n > 2 ? size_t(n) - 2 : 0;
    std::memcpy(dest, all, data < size ? data : size);
}

// The first `count` value bytes as they are, up to a zero byte.
void copyRaw(const RecordValue &v, size_t count, char *dest, size_t capacity) {
    size_t n = 0;
    while (n < count && n < v.size && n + 1 < capacity && v.bytes[n] != 0) {
        dest[n] = char(v.bytes[n]);
        ++n;
    }
    dest[n] = '\0';
}

// The first `count` value bytes as hex text.
void copyHex(const RecordValue &v, size_t count, char *dest, size_t capacity) {
    const size_t n = count < v.size ? count : v.size;
    util_char2Hex(v.bytes, int(n), dest, capacity);
}

// A status word from the end of a response text as a negative number.
long statusCode(const char *responseHex) {
    uint16_t sw = 0;
    return statusWordOf(responseHex, &sw) ? -long(sw) : long(MORVEK_BAD_REPLY);
}

class Session {
  public:
    Session(ReaderLink &link, int samSlot, bool contactless, char *msg, size_t msgCapacity)
        : link(link), samSlot(samSlot), contactless(contactless), msg(msg),
          msgCapacity(msgCapacity) {}

    // One command to the card; a transport failure writes `failure` with
    // `subject` (the command unless named) and returns its code.
    long toCard(const char *apdu, const char *failure, const char *subject = nullptr) {
        std::memset(response, 0, sizeof response);
        const long rc = contactless
                            ? typea::apdu(link, apdu, response, sizeof response)
                            : cpu::apdu(link, kCardSelector, apdu, response, sizeof response);
        return rc == MORVEK_OK ? rc : fail(rc, failure, subject ? subject : apdu);
    }
    long toSam(const char *apdu, const char *failure, const char *subject = nullptr) {
        std::memset(response, 0, sizeof response);
        const long rc = cpu::apdu(link, samSlot, apdu, response, sizeof response);
        return rc == MORVEK_OK ? rc : fail(rc, failure, subject ? subject : apdu);
    }
    bool responseEndsWith(uint16_t sw) const { return endsWithStatus(response, sw); }
    // The response's status word ends the read, `format` names it.
    long statusFailure(const char *format) { return fail(statusCode(response), format, response); }
    long fail(long rc, const char *format, const char *subject) {
        if (msg != nullptr && msgCapacity > 0)
            std::snprintf(msg, msgCapacity, format, subject);
        return rc;
    }

    ReaderLink &link;
    const int samSlot;
    const bool contactless;
    char response[kResponseHexSize];

  private:
    char *msg;
    size_t msgCapacity;
};

// Records 07, 05 and 06 of the basic file.
long readBasic(Session &s, SSCard_IDINFO *info) {
    long rc = s.toCard(kRecordCardNumber, kApduFailed);
    if (rc != MORVEK_OK)
        return rc;
    copyRaw(RecordValue(s.response), 9, info->cardNumber, sizeof info->cardNumber);
    if ((rc = s.toCard(kRecordSignDate, kApduFailed)) != MORVEK_OK)
        return rc;
    copyHex(RecordValue(s.response), 4, info->signdate, sizeof info->signdate);
    if ((rc = s.toCard(kRecordValidTerm, kApduFailed)) != MORVEK_OK)
        return rc;
    copyHex(RecordValue(s.response), 4, info->validterm, sizeof info->validterm);
    return MORVEK_OK;
}

// The basic records, then the holder file.
long fullRead(Session &s, SSCard_IDINFO *info) {
    long rc = readBasic(s, info);
    if (rc != MORVEK_OK || (rc = s.toCard(kSelectHolderFile, kApduFailed)) != MORVEK_OK)
        return rc;

    if ((rc = s.toCard(kRecordIdNumber, kApduFailed)) != MORVEK_OK)
        return rc;
    copyRaw(RecordValue(s.response), 18, info->idNumber, sizeof info->idNumber);

    if ((rc = s.toCard(kRecordName, kApduFailed)) != MORVEK_OK)
        return rc;
    {
        const RecordValue v(s.response);
        size_t n = 0;
        while (n < kNameBytes && n < v.size && v.bytes[n] != 0)
            ++n;
        char utf8[kNameScratch] = {};
        // A conversion that stops early keeps what it converted.
        g2uTemp(reinterpret_cast<const char *>(v.bytes), n, utf8, int(sizeof utf8));
        copyUtf8(utf8, info->name, sizeof info->name);
    }

    if ((rc = s.toCard(kRecordSex, kApduFailed)) != MORVEK_OK)
        return rc;
    const uint8_t sex = RecordValue(s.response).at(0);
    const char *sexName = sex == '1' ? kSexNames[1] : sex == '2' ? kSexNames[2] : kSexNames[0];
    std::snprintf(info->sex, sizeof info->sex, "%s", sexName);

    if ((rc = s.toCard(kRecordBirthday, kApduFailed)) != MORVEK_OK)
        return rc;
    copyHex(RecordValue(s.response), 4, info->birthday, sizeof info->birthday);

    if ((rc = s.toCard(kRecordNation, kApduFailed)) != MORVEK_OK)
        return rc;
    getNation(RecordValue(s.response).at(0), info->nation, sizeof info->nation);
    return MORVEK_OK;
}

// SAM applications, challenge, derivation, compute, external authenticate.
long authenticate(Session &s, const char *answerHex, const char *city) {
    const char *samStatus = s.contactless ? kSamStatusContactless : kSamStatusContact;
    long rc = s.toSam(kSamSelectApplication, kSamApplicationFailed);
    if (rc != MORVEK_OK)
        return rc;
    if (s.responseEndsWith(kSwNotFound))
        return s.statusFailure(samStatus);
    if ((rc = s.toSam(kSamSelectKeys, kApduFailed)) != MORVEK_OK)
        return rc;
    if (s.contactless && s.responseEndsWith(kSwNotFound))
        return s.statusFailure(samStatus);

    if ((rc = s.toCard(kGetChallenge, kApduFailed)) != MORVEK_OK)
        return rc;
    uint8_t challenge[kChallengeSize] = {};
    responseData(s.response, challenge, sizeof challenge);

    uint8_t block[kDerivationSize];
    derivationBlock(answerHex, city, challenge, sizeof challenge, block);
    char blockHex[2 * kDerivationSize + 1];
    util_char2Hex(block, int(sizeof block), blockHex, sizeof blockHex);
    if ((rc = s.toSam(blockHex, kApduFailed, kCompute)) != MORVEK_OK ||
        (rc = s.toSam(kCompute, kApduFailed)) != MORVEK_OK ||
        (rc = s.toSam(kGetResponse, kApduFailed)) != MORVEK_OK)
        return rc;

    uint8_t samAnswer[kSamAnswerSize] = {};
    responseData(s.response, samAnswer, sizeof samAnswer);
    uint8_t authData[kAuthDataSize];
    externalAuthData(samAnswer, authData);
    char command[sizeof kExternalAuthenticate + 2 * kAuthDataSize] = {};
    std::memcpy(command, kExternalAuthenticate, sizeof kExternalAuthenticate);
    util_char2Hex(authData, int(sizeof authData), command + sizeof kExternalAuthenticate - 1,
                  2 * kAuthDataSize + 1);
    if ((rc = s.toCard(command, kAuthApduFailed)) != MORVEK_OK)
        return rc;
    return s.responseEndsWith(kSwOk) ? long(MORVEK_OK) : s.statusFailure(kAuthRefused);
}

} // namespace

namespace sscard {

void derivationBlock(const char *answerHex, const char *city, const uint8_t *challenge,
                     size_t challengeSize, uint8_t out[kDerivationSize]) {
    std::memset(out, 0, kDerivationSize);
    std::memcpy(out, kDerivationHeader, sizeof kDerivationHeader);
    uint8_t *p = out + sizeof kDerivationHeader;

    uint8_t answer[kResponseBytes];
    const int n = answerHex ? util_putHex2Char(answerHex, answer, 0, sizeof answer) : 0;
    const size_t tail = size_t(n) < kAnswerTail ? size_t(n) : kAnswerTail;
    std::memcpy(p + kAnswerTail - tail, answer + n - tail, tail);
    p += kAnswerTail;

    uint8_t region[kRegionSize] = {};
    for (size_t i = 0; city != nullptr && i < kRegionSize && city[i] != '\0'; ++i)
        region[i] = uint8_t(city[i]);
    std::memcpy(p, region, kRegionSize);
    p += kRegionSize;
    const uint8_t middle[] = {'s', 'x', region[0], region[1], '0', '0', '0', '0', 's', 'h'};
    std::memcpy(p, middle, sizeof middle);
    p += sizeof middle;
    if (challenge != nullptr)
        std::memcpy(p, challenge, challengeSize < kChallengeSize ? challengeSize : kChallengeSize);
    // The 8 zero bytes after the challenge are already there.
}

void externalAuthData(const uint8_t samAnswer[kSamAnswerSize], uint8_t out[kAuthDataSize]) {
    for (size_t i = 0; i < 8; ++i)
        out[i] = uint8_t(samAnswer[i] ^ samAnswer[i + 8]);
    std::memcpy(out + 8, kTerminalValue, sizeof kTerminalValue);
}

size_t copyUtf8(const char *text, char *dest, size_t capacity) {
    if (dest == nullptr || capacity == 0)
        return 0;
    size_t n = 0;
    if (text != nullptr) {
        const size_t length = std::strlen(text);
        n = length < capacity - 1 ? length : capacity - 1;
        // Back off over continuation bytes to the start of the cut
        // character, unless the cut falls right after a whole one.
        if (n < length) {
            while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80)
                --n;
        }
        std::memcpy(dest, text, n);
    }
    dest[n] = '\0';
    return n;
}

} // namespace sscard

long sscard::read(ReaderLink &link, int samSlot, SSCard_IDINFO *info, char *msg,
                  size_t msgCapacity) {
    if (!link.isOpen())
        return MORVEK_NOT_OPEN;
    if (info == nullptr)
        return MORVEK_PARAM;
    std::memset(info, 0, sizeof *info);

    // The card in the contact slot first, the RF field after it; the SAM
    // socket is powered either way.
    char answer[morvek::kShortHexCapacity] = {};
    char samAnswer[morvek::kShortHexCapacity] = {};
    bool contactless = false;
    bool withSam = false;
    if (cpu::coldReset(link, kCardSelector, answer, sizeof answer) == MORVEK_OK) {
        withSam = cpu::coldReset(link, samSlot, samAnswer, sizeof samAnswer) == MORVEK_OK;
    } else {
        std::memset(answer, 0, sizeof answer);
        int answerLength = 0;
        contactless = typea::powerOn(link, answer, &answerLength, sizeof answer) == MORVEK_OK;
        withSam = cpu::coldReset(link, samSlot, samAnswer, sizeof samAnswer) == MORVEK_OK;
        if (!contactless) {
            Session none(link, samSlot, false, msg, msgCapacity);
            return none.fail(MORVEK_SS_NO_CARD, "%s", withSam ? kNoSsCard : kNothingPowered);
        }
    }
    Session s(link, samSlot, contactless, msg, msgCapacity);

    long rc = s.toCard(kSelectApplication, kFailed);
    if (rc != MORVEK_OK)
        return rc;
    if (s.responseEndsWith(kSwNotFound))
        return s.statusFailure(kCardStatus);
    if ((rc = s.toCard(kSelectBasicFile, kFailed)) != MORVEK_OK ||
        (rc = s.toCard(kRecordRegion, kFailed)) != MORVEK_OK)
        return rc;
    copyHex(RecordValue(s.response), 3, info->city, sizeof info->city);
    if ((rc = s.toCard(kRecordVersion, kFailed)) != MORVEK_OK)
        return rc;
    const RecordValue version(s.response);
    copyRaw(version, 4, info->cardVersion, sizeof info->cardVersion);
    const bool thirdGeneration = version.at(0) == kThirdGeneration;

    if (contactless && !withSam) // path C: the basic fields only
        return readBasic(s, info);
    if (!withSam) // path B
        return thirdGeneration ? readBasic(s, info) : fullRead(s, info);
    // Paths A and D.
    if (thirdGeneration && (rc = authenticate(s, answer, info->city)) != MORVEK_OK)
        return rc;
    if ((rc = s.toCard(kSelectBasicFile, kApduFailed)) != MORVEK_OK)
        return rc;
    return fullRead(s, info);
}

/*
 * Builds the social-security CPU card and its SAM on top of CpuCard and places them in contact
 * slots, the RF field or both. A GET CHALLENGE answer is kept for the very next command only. The
 * EXTERNAL AUTHENTICATE that follows must carry the data built from the SAM: derivation data from
 * the card's ATR or ATS, its city and the challenge goes to the SAM while its key application is
 * selected. The SAM's compute command mixes that with the shared secret, GET RESPONSE returns the
 * 16-byte answer, and ssAuthData folds it into what the card expects. A version 3 card refuses
 * reads of the holder file until authenticated.
 */
#include "sscard_family.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kInsSelect = 0xA4;
constexpr uint8_t kInsReadRecord = 0xB2;
constexpr uint8_t kInsGetChallenge = 0x84;
constexpr uint8_t kInsExternalAuth = 0x82;
constexpr uint8_t kInsGetResponse = 0xC0;
constexpr uint8_t kSelectByFid = 0x00;
constexpr uint8_t kSelectByName = 0x04;
constexpr uint8_t kSelectChildEf = 0x02;

constexpr uint16_t kBasicFile = 0xEF05;
constexpr uint16_t kHolderFile = 0xEF06;
constexpr size_t kChallengeSize = 8;
constexpr size_t kAuthDataSize = 16;
constexpr size_t kNameSize = 30; // GB2312 bytes of record 09

const Bytes kOk = {0x90, 0x00};
const Bytes kWrongLength = {0x67, 0x00};
const Bytes kRefused = {0x63, 0x00};
const Bytes kSecurityNotSatisfied = {0x69, 0x82};
const Bytes kConditionsNotSatisfied = {0x69, 0x85};

// "sx1.sh." followed by 社会保障 in GB2312: the card's application.
const Bytes kCardApplication = {0x73, 0x78, 0x31, 0x2E, 0x73, 0x68, 0x2E, 0xC9,
                                0xE7, 0xBB, 0xE1, 0xB1, 0xA3, 0xD5, 0xCF};
// "sx3.sh." and 社会保障: the SAM's application, and its key application.
const Bytes kSamApplication = {0x73, 0x78, 0x33, 0x2E, 0x73, 0x68, 0x2E, 0xC9,
                               0xE7, 0xBB, 0xE1, 0xB1, 0xA3, 0xD5, 0xCF};
// These bytes also follow the city in record 01 of the card's basic file.
const Bytes kSamKeyApplication = {0xD1, 0x56, 0x00, 0x00, 0x05, 0x90};
// The SAM's two commands of its own, as the host sends them.
const Bytes kDerivationHeader = {0xFD, 0xCD, 0x14, 0x5B, 0x35};
// A derivation command is the header followed by exactly this many bytes.
constexpr size_t kDerivationDataSize = 40;
const Bytes kCompute = {0x94, 0xDE, 0x56, 0x33, 0x33, 0x84, 0x51, 0x45, 0x68, 0x10, 0x56,
                        0x24, 0x04, 0x93, 0x12, 0x31, 0x48, 0x33, 0x69, 0x13, 0x94};
// The fixed second half of the authentication data.
const Bytes kTerminalValue = {0x50, 0x93, 0x17, 0x26, 0x48, 0x20, 0x39, 0x16};

// A contactless card's answer to activation long enough for the derivation.
const Bytes kSsAts = {0x0D, 0x78, 0x80, 0x70, 0x02, 0x80, 0x31, 0x80, 0x66, 0xB0, 0x84, 0x12, 0x01};

Bytes withSw(Bytes data, const Bytes &sw) {
    data.insert(data.end(), sw.begin(), sw.end());
    return data;
}

// Only a response ending in 90 00 counts as success, and one shorter than two bytes never does.
bool isOk(const Bytes &response) {
    return response.size() >= 2 && response[response.size() - 2] == 0x90 && response.back() == 0x00;
}

// A tag, a one-byte length and the value. For example, tag 02 with '3' gives 02 01 33.
Bytes record(uint8_t tag, const Bytes &value) {
    Bytes out{tag, uint8_t(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes latin1(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// Text of exactly `size` bytes: shorter text is padded with `pad`.
Bytes padded(const std::string &text, size_t size, uint8_t pad) {
    Bytes out = latin1(text);
    out.resize(size, pad);
    return out;
}

bool toGb2312(const QString &text, Bytes *out) {
    // Converts in one call into a 128-byte buffer. Characters GB2312 lacks, or output that does
    // not fit, make iconv fail, and out is then left untouched.
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    QByteArray utf8 = text.toUtf8();
    char *in = utf8.data();
    size_t inLeft = size_t(utf8.size());
    char buffer[128] = {};
    char *outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1))
        return false;
    out->assign(buffer, outPtr);
    return true;
}

// Hex text of exactly `digits` hex digits.
bool readHexText(const QJsonObject &o, const char *key, const char *fallback, size_t digits,
                 Bytes *out, std::string *text, std::string *error) {
    // The fallback applies when the key is absent or not a string. The text must have exactly the
    // number of digits given, and it is stored in upper case.
    const QString value = o.value(QLatin1String(key)).toString(QLatin1String(fallback));
    if (size_t(value.size()) != digits || !parseHex(value, out)) {
        *error = std::string(key) + " must be " + std::to_string(digits) + " hex digits";
        return false;
    }
    if (text)
        *text = value.toUpper().toStdString();
    return true;
}

bool readText(const QJsonObject &o, const char *key, const char *fallback, size_t maxSize,
              std::string *out, std::string *error) {
    const QString value = o.value(QLatin1String(key)).toString(QLatin1String(fallback));
    const QByteArray bytes = value.toLatin1();
    // toLatin1 replaces characters outside Latin-1, so the round trip back to a QString differs
    // exactly when such a character was present.
    if (size_t(bytes.size()) > maxSize || bytes.contains('\0') ||
        QString::fromLatin1(bytes) != value) {
        *error = std::string(key) + " must be Latin-1 text of at most " + std::to_string(maxSize) +
                 " characters";
        return false;
    }
    *out = bytes.toStdString();
    return true;
}

bool readSecret(const QJsonObject &o, Bytes *secret, std::string *error) {
    // Without a secret key the caller's secret is kept; a given one must parse to at least one
    // byte.
    if (!o.contains("secret"))
        return true;
    if (!parseHex(o.value("secret").toString(), secret) || secret->empty()) {
        *error = "secret must be hex text";
        return false;
    }
    return true;
}

// Where a deck card sits: a slot byte, the RF field, or both.
bool place(const QJsonObject &o, const char *defaultSlot, bool mayBeContactless,
           ContactFamily &contact, RfField &field, const std::shared_ptr<CpuCard> &card,
           std::string *error) {
    // A contact slot is used when a slot is given or the card is not contactless, so a contactless
    // card with a slot sits in both places.
    const bool contactless = mayBeContactless && o.value("contactless").toBool(false);
    if (o.contains("slot") || !contactless) {
        Bytes slot;
        const QJsonValue v = o.value("slot");
        // A slot may be a JSON number or one byte of hex text, with defaultSlot used when it is
        // absent.
        if (v.isDouble())
            slot = {uint8_t(v.toInt())};
        else if (!parseHex(v.toString(QLatin1String(defaultSlot)), &slot) || slot.size() != 1) {
            *error = "slot must be one byte of hex text";
            return false;
        }
        // An occupied slot fails before anything is inserted or the field is touched.
        if (contact.card(slot[0]) != nullptr) {
            *error = "two cards in one slot";
            return false;
        }
        contact.insert(slot[0], card);
    }
    if (contactless)
        field.cards.push_back(card);
    return true;
}

} // namespace

const Bytes kSsDefaultSecret = {0x5C, 0x0A, 0x8E, 0x13, 0x42, 0xD7, 0x66, 0x09,
                                0xB1, 0x2F, 0x74, 0xC8, 0x3D, 0x95, 0xE0, 0x1B};

Bytes ssDerivationData(const Bytes &answer, const std::string &city, const Bytes &challenge) {
    // The layout is 8 bytes of the answer's tail right-aligned, 6 city bytes, 10 marker bytes and
    // 8 challenge bytes: 32 bytes, zero-padded to 40. A 4-byte ATR fills bytes 4-7 after four
    // zeros. With city "330100" the markers are s x 3 3 0 0 0 0 s h.
    Bytes out(8, 0);
    const size_t n = std::min<size_t>(answer.size(), 8);
    std::copy(answer.end() - long(n), answer.end(), out.end() - long(n));
    const Bytes region = padded(city, 6, 0);
    out.insert(out.end(), region.begin(), region.end());
    out.insert(out.end(), {'s', 'x', region[0], region[1], '0', '0', '0', '0', 's', 'h'});
    Bytes c = challenge;
    c.resize(kChallengeSize, 0);
    out.insert(out.end(), c.begin(), c.end());
    out.resize(kDerivationDataSize, 0);
    return out;
}

// Not cryptography, only a keyed mix that depends on every byte of the
// secret and of the derivation data: the card and the SAM agree exactly when
// both have the same secret and saw the same data.
Bytes ssSamAnswer(const Bytes &secret, const Bytes &derivation) {
    uint64_t a = 0x9E3779B97F4A7C15ull, b = 0xC2B2AE3D27D4EB4Full;
    auto mix = [&](uint8_t byte) {
        a = (a ^ byte) * 0x100000001B3ull;
        b = (b ^ (a >> 29) ^ byte) * 0xFF51AFD7ED558CCDull;
        a ^= b >> 31;
    };
    // The secret is mixed before and after the data, so both sides must hold the same secret
    // bytes.
    for (uint8_t x : secret)
        mix(x);
    for (uint8_t x : derivation)
        mix(x);
    for (uint8_t x : secret)
        mix(x);
    // The 16 bytes are a's eight bytes then b's, each least significant first.
    Bytes out;
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(a >> (8 * i)));
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(b >> (8 * i)));
    return out;
}

Bytes ssAuthData(const Bytes &samAnswer) {
    // Needs at least 16 bytes, since vector::at throws on a shorter answer. Byte i is the XOR of
    // answer bytes i and i+8.
    Bytes out;
    for (size_t i = 0; i < 8; ++i)
        out.push_back(uint8_t(samAnswer.at(i) ^ samAnswer.at(i + 8)));
    out.insert(out.end(), kTerminalValue.begin(), kTerminalValue.end());
    return out;
}

std::shared_ptr<SsCard> SsCard::fromJson(const QJsonObject &o, std::string *error) {
    auto card = std::make_shared<SsCard>();
    std::string why;
    auto fail = [&]() -> std::shared_ptr<SsCard> {
        if (error)
            *error = "social-security card: " + why;
        return nullptr;
    };
    // A failing CpuCard parse returns its own error unchanged, and the parsed base is then copied
    // into the SsCard part by part.
    std::shared_ptr<CpuCard> base = CpuCard::fromJson(o, error);
    if (!base)
        return nullptr;
    static_cast<CpuCard &>(*card) = *base;
    if (!o.contains("ats"))
        card->atsBytes = kSsAts;

    Bytes region, signdate, validterm, birthday, nameBytes;
    std::string cardNumber, idNumber, sex;
    // Each reader stops the chain at its first failure, and why names the key.
    if (!readHexText(o, "city", "330100", 6, &region, &card->city, &why) ||
        !readHexText(o, "signdate", "20200101", 8, &signdate, nullptr, &why) ||
        !readHexText(o, "validterm", "20300101", 8, &validterm, nullptr, &why) ||
        !readHexText(o, "birthday", "19800101", 8, &birthday, nullptr, &why) ||
        !readText(o, "version", "3.00", 4, &card->version, &why) ||
        !readText(o, "cardNumber", "A00000001", 9, &cardNumber, &why) ||
        !readText(o, "idNumber", "000000198001010017", 18, &idNumber, &why) ||
        !readText(o, "sex", "1", 1, &sex, &why) || !readSecret(o, &card->secret, &why))
        return fail();
    // The name must convert to GB2312 and fit 30 bytes; it is zero-padded to 30 below.
    if (!toGb2312(o.value("name").toString(QStringLiteral("测试样例")), &nameBytes) ||
        nameBytes.size() > kNameSize) {
        why = "name must be GB2312 text of at most 30 bytes";
        return fail();
    }
    const int nation = o.value("nation").toInt(1);
    if (nation < 0 || nation > 255) {
        why = "nation must be 0 to 255";
        return fail();
    }
    card->refuse = o.value("refuse").toBool(false);

    // With noApplication set, the applications stay as CpuCard parsed them.
    if (!o.value("noApplication").toBool(false)) {
        // Three city bytes and the six key-application bytes, zero-padded to 16.
        Bytes identification = region;
        identification.insert(identification.end(), kSamKeyApplication.begin(),
                              kSamKeyApplication.end());
        identification.resize(16, 0);
        Df app;
        app.name = kCardApplication;
        // The basic file's records sit at the positions their tags name.
        Ef basic{kBasicFile, 0, {}};
        // Record 04 is the city text followed by zeros to 12 characters. For example, "330100"
        // gives "330100000000".
        basic.records = {record(0x01, identification),
                         record(0x02, {'3'}),
                         record(0x03, padded(card->version, 4, ' ')),
                         record(0x04, padded(card->city + "000000", 12, '0')),
                         record(0x05, signdate),
                         record(0x06, validterm),
                         record(0x07, padded(cardNumber, 9, ' '))};
        nameBytes.resize(kNameSize, 0);
        Ef holder{kHolderFile, 0, {}};
        holder.records = {record(0x08, padded(idNumber, 18, ' ')), record(0x09, nameBytes),
                          record(0x0A, latin1(sex)), record(0x0B, {uint8_t(nation)}),
                          record(0x0D, birthday)};
        app.files = {basic, holder};
        card->applications.push_back(app);
    }
    return card;
}

Bytes SsCard::transceive(const Bytes &apdu) {
    // Only this RF path sets viaRf, which makes authentication derive from the ATS instead of the
    // ATR.
    viaRf = true;
    const Bytes response = process(apdu);
    viaRf = false;
    return response;
}

Bytes SsCard::process(const Bytes &apdu) {
    // Authentication is handled before the challenge is cleared, so it can still use the challenge
    // from the command just before.
    if (apdu.size() >= 4 && apdu[1] == kInsExternalAuth) {
        received.push_back(apdu);
        return externalAuthenticate(apdu);
    }
    challenge.clear(); // a challenge serves the very next command only
    // The holder-file read is refused and logged without reaching CpuCard.
    if (apdu.size() >= 4 && apdu[1] == kInsReadRecord && currentFile == kHolderFile &&
        !version.empty() && version[0] == '3' && !authenticated) {
        received.push_back(apdu);
        return kSecurityNotSatisfied;
    }
    const Bytes response = CpuCard::process(apdu);
    // A short or failed command leaves the session state alone.
    if (apdu.size() < 4 || !isOk(response))
        return response;
    if (apdu[1] == kInsSelect && apdu[2] == kSelectByName) {
        // A new session with the application: authenticate again.
        currentFile = 0;
        authenticated = false;
    } else if (apdu[1] == kInsSelect && (apdu[2] == kSelectByFid || apdu[2] == kSelectChildEf) &&
               apdu.size() >= 7) {
        currentFile = uint16_t(apdu[5] << 8 | apdu[6]);
    } else if (apdu[1] == kInsGetChallenge && response.size() == kChallengeSize + 2) {
        challenge.assign(response.begin(), response.end() - 2);
    }
    return response;
}

// 00 82 00 P2 10 data(16); the challenge of the command just before.
Bytes SsCard::externalAuthenticate(const Bytes &apdu) {
    const Bytes lastChallenge = challenge;
    // The challenge is used up even when authentication fails, so every retry needs a fresh one.
    challenge.clear();
    // The APDU must be exactly 21 bytes with Lc 16.
    if (apdu.size() != 5 + kAuthDataSize || apdu[4] != kAuthDataSize)
        return kWrongLength;
    if (lastChallenge.empty())
        return kConditionsNotSatisfied;
    // A refusing card answers 63 00 even to correct data.
    if (refuse)
        return kRefused;
    const Bytes &answer = viaRf ? atsBytes : atr;
    const Bytes expected =
        ssAuthData(ssSamAnswer(secret, ssDerivationData(answer, city, lastChallenge)));
    // Compares the 16 data bytes starting at APDU byte 5.
    if (!std::equal(expected.begin(), expected.end(), apdu.begin() + 5))
        return kRefused;
    authenticated = true;
    return kOk;
}

std::shared_ptr<SsSam> SsSam::fromJson(const QJsonObject &o, std::string *error) {
    auto sam = std::make_shared<SsSam>();
    std::shared_ptr<CpuCard> base = CpuCard::fromJson(o, error);
    if (!base)
        return nullptr;
    static_cast<CpuCard &>(*sam) = *base;
    std::string why;
    if (!readSecret(o, &sam->secret, &why)) {
        if (error)
            *error = "SAM: " + why;
        return nullptr;
    }
    // Creates the SAM's application and its key application. With noApplication set, CpuCard's
    // applications stay.
    if (!o.value("noApplication").toBool(false)) {
        Df app;
        app.name = kSamApplication;
        Df keys;
        keys.name = kSamKeyApplication;
        sam->applications = {app, keys};
    }
    return sam;
}

Bytes SsSam::process(const Bytes &apdu) {
    const bool isDerivation =
        apdu.size() == kDerivationHeader.size() + kDerivationDataSize &&
        std::equal(kDerivationHeader.begin(), kDerivationHeader.end(), apdu.begin());
    if (isDerivation) {
        received.push_back(apdu);
        // Every derivation attempt drops any pending answer, even one that is refused.
        answer.clear();
        if (selected != kSamKeyApplication)
            return kConditionsNotSatisfied;
        derivation.assign(apdu.begin() + long(kDerivationHeader.size()), apdu.end());
        return kOk;
    }
    if (apdu == kCompute) {
        received.push_back(apdu);
        if (derivation.empty())
            return kConditionsNotSatisfied;
        answer = ssSamAnswer(secret, derivation);
        // 61 xx announces xx response bytes, here 16.
        return {0x61, uint8_t(answer.size())};
    }
    if (apdu.size() == 5 && apdu[1] == kInsGetResponse && !answer.empty()) {
        received.push_back(apdu);
        // Le 0 stands for 256. For example, Le 0x10 returns all 16 bytes plus 90 00, while Le 8
        // returns the first 8 and the rest is lost.
        const size_t n = std::min(answer.size(), apdu[4] == 0 ? size_t(256) : size_t(apdu[4]));
        Bytes out(answer.begin(), answer.begin() + long(n));
        // The answer can be fetched only once.
        answer.clear();
        return withSw(out, kOk);
    }
    // Any other command drops the pending answer.
    answer.clear();
    const Bytes response = CpuCard::process(apdu);
    if (apdu.size() > 5 && apdu[1] == kInsSelect && apdu[2] == kSelectByName) {
        // Selecting by name records the application on success and clears it on failure. Either
        // way it forgets the derivation data, so a new compute needs a new derivation.
        selected = isOk(response) ? Bytes(apdu.begin() + 5, apdu.end()) : Bytes();
        derivation.clear();
    }
    return response;
}

// Keeps a reference to the contact family and shares ownership of the RF field.
SsCardFamily::SsCardFamily(ContactFamily &c, std::shared_ptr<RfField> f)
    : contact(c), field(std::move(f)) {}

bool SsCardFamily::loadCard(const QJsonObject &o, std::string *error) {
    const QString kind = o.value("kind").toString();
    std::string why;
    auto fail = [&](const std::string &text) {
        if (error)
            *error = text;
        return false;
    };
    // A card defaults to slot 0C and may also sit in the field, while a SAM defaults to slot 0D
    // and sits only in a slot.
    if (kind == QLatin1String("sscard")) {
        std::shared_ptr<SsCard> card = SsCard::fromJson(o, &why);
        if (!card)
            return fail(why);
        if (!place(o, "0C", true, contact, *field, card, &why))
            return fail(why);
        contact.remember(o, card);
        return true;
    }
    if (kind == QLatin1String("sam")) {
        std::shared_ptr<SsSam> sam = SsSam::fromJson(o, &why);
        if (!sam)
            return fail(why);
        if (!place(o, "0D", false, contact, *field, sam, &why))
            return fail(why);
        contact.remember(o, sam);
        return true;
    }
    // Other kinds return false with error untouched.
    return false;
}

} // namespace sim

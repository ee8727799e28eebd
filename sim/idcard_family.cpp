/*
 * Simulates an identity-card reader that holds at most one card, loaded from a deck entry.
 * `handle` claims five command codes and rejects any request that is not the bare one-byte
 * command. It then answers from the current `Card`: the UID, a find, a select with the settable
 * `selectStatus`, a text-plus-photo read, and a fingerprint read. The fingerprint read can be
 * replaced once through `fingerprintReadData`. `loadCard` builds the `Card` from JSON, with the
 * photo defaulting to a synthetic portrait. `removeCard` and `reset` clear the card together with
 * the select status, the pending fingerprint override and the `reads` counter.
 */
#include "idcard_family.h"

#include <QFile>
#include <QJsonValue>

#include <cctype>

#include "photoencoder.h"
#include "portrait.h"

namespace sim {

namespace {

constexpr uint8_t kCmdUid = 0x12;
constexpr uint8_t kCmdFind = 0xB0;
constexpr uint8_t kCmdSelect = 0xB1;
constexpr uint8_t kCmdRead = 0xB4;
constexpr uint8_t kCmdReadFingerprint = 0xB5;

// The text block is 256 bytes; photo and fingerprint records are 1024 bytes each.
constexpr size_t kTextSize = 256;
constexpr size_t kRecordSize = 1024;
// What the reader appends to the UID, and puts before the text block of a
// fingerprint read.
const Bytes kUidTrailer{0x90, 0x00};
const Bytes kReadPrefix{0x90, 0x00};

// `text` as UTF-16LE at `offset`, cut to `width` bytes, padded with spaces.
void put(Bytes &block, size_t offset, size_t width, const QString &text) {
    // Writes width/2 UTF-16 code units, so width 30 holds 15 characters. Longer text is cut off,
    // and shorter text is padded with spaces stored as 0x20 0x00.
    for (size_t i = 0; i < width / 2; ++i) {
        const ushort u = int(i) < text.size() ? text.at(int(i)).unicode() : ushort(' ');
        block[offset + 2 * i] = uint8_t(u & 0xFF);
        block[offset + 2 * i + 1] = uint8_t(u >> 8);
    }
}

bool hexBytes(const QString &text, Bytes *out) {
    // Non-hex characters are rejected up front. The size check then fails any odd-length string,
    // because twice a byte count is never odd.
    for (const QChar c : text)
        if (!isxdigit(c.toLatin1()))
            return false;
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    if (raw.size() * 2 != text.size())
        return false;
    out->assign(raw.begin(), raw.end());
    return true;
}

} // namespace

Bytes IdCardFamily::portraitRecord() {
    // Card photos are taken against white, which the card front lets the
    // template show through; the synthetic portrait is re-encoded on white.
    static const Bytes record = [] {
        photo::Portrait p = photo::syntheticPortrait();
        const photo::Rgb white{255, 255, 255};
        for (size_t i = 0; i < p.mask.size(); ++i) {
            if (p.mask[i] == 0) {
                p.rgb[3 * i] = white.r;
                p.rgb[3 * i + 1] = white.g;
                p.rgb[3 * i + 2] = white.b;
            }
        }
        std::vector<uint8_t> r;
        if (photo::encodePhoto(p.rgb.data(), p.mask.data(), white, photo::kRecordSize, &r) !=
            photo::EncodeOk)
            r = photo::syntheticPortraitRecord();
        return Bytes(r.begin(), r.end());
    }();
    return record;
}

Bytes IdCardFamily::sampleFingerprint() {
    // Fills a deterministic pattern where byte i is (7i+3) mod 256, so byte 1 is 10 and byte 2 is
    // 17. Byte 0 is then overwritten with 'C'.
    Bytes f(kRecordSize);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = uint8_t(i * 7 + 3);
    f[0] = 'C';
    return f;
}

Bytes IdCardFamily::textBlock(const Card &c) {
    Bytes b(kTextSize, 0);
    if (c.variant == QLatin1String("I")) {
        put(b, 0, 120, c.enName);
        put(b, 120, 2, c.sex);
        put(b, 122, 30, c.number);
        put(b, 152, 6, c.nationality);
        put(b, 158, 30, c.name);
        put(b, 188, 16, c.validFrom);
        put(b, 204, 16, c.validTo);
        put(b, 220, 16, c.birth);
        put(b, 236, 4, c.version);
        put(b, 240, 8, c.authority);
        put(b, 248, 2, QStringLiteral("I"));
        return b;
    }
    const bool permit = c.variant == QLatin1String("J");
    put(b, 0, 30, c.name);
    put(b, 30, 2, c.sex);
    put(b, 32, 4, permit ? QString() : c.nation);
    put(b, 36, 16, c.birth);
    put(b, 52, 70, c.address);
    put(b, 122, 36, c.number);
    put(b, 158, 30, c.authority);
    put(b, 188, 16, c.validFrom);
    put(b, 204, 16, c.validTo);
    if (permit) {
        put(b, 220, 18, c.passNumber);
        put(b, 238, 4, c.issueCount);
    }
    put(b, 248, 2, permit ? QStringLiteral("J") : QStringLiteral(" "));
    return b;
}

bool IdCardFamily::handle(const Frame &frame, Reports &reply) {
    const uint8_t code = frame.code();
    if (code != kCmdUid && code != kCmdFind && code != kCmdSelect && code != kCmdRead &&
        code != kCmdReadFingerprint)
        return false;
    // Every identity-card request is the bare command: 02 08 00 01 00 code check.
    if (frame.lengthField() != 1 || !frame.generalRuleHolds() || frame.reports != 1) {
        violation("identity card request is not 02 08 00 01 00 code check");
        reply = generalReply(kStatusFail);
        return true;
    }
    // With no card inserted, every well-formed request gets a failure status, including find.
    if (!card) {
        reply = generalReply(kStatusFail);
        return true;
    }
    switch (code) {
    case kCmdUid: {
        Bytes data = card->uid;
        data.insert(data.end(), kUidTrailer.begin(), kUidTrailer.end());
        reply = generalReply(kStatusOk, data);
        break;
    }
    case kCmdFind:
        reply = generalReply(kStatusOk);
        break;
    case kCmdSelect:
        // `selectStatus` lets select report a chosen status while the other commands still
        // succeed; `reset` returns it to OK.
        reply = generalReply(selectStatus);
        break;
    case kCmdRead: {
        // `reads` counts both the plain read and the fingerprint read.
        ++reads;
        Bytes data = textBlock(*card);
        data.insert(data.end(), card->photo.begin(), card->photo.end());
        reply = generalReply(kStatusOk, data);
        break;
    }
    default: {
        ++reads;
        Bytes data = kReadPrefix;
        const Bytes text = textBlock(*card);
        data.insert(data.end(), text.begin(), text.end());
        data.insert(data.end(), card->photo.begin(), card->photo.end());
        data.insert(data.end(), card->fingerprint.begin(), card->fingerprint.end());
        // The override replaces the whole payload, prefix included, for exactly one fingerprint
        // read. It is then cleared, so the next read returns the built data again.
        if (fingerprintReadData) {
            data = *fingerprintReadData;
            fingerprintReadData.reset();
        }
        reply = generalReply(kStatusOk, data);
        break;
    }
    }
    return true;
}

bool IdCardFamily::loadCard(const QJsonObject &o, std::string *error) {
    if (o.value("kind").toString() != QLatin1String("idcard"))
        return false;
    auto fail = [&](const std::string &why) {
        if (error)
            *error = "idcard: " + why;
        return false; // the kind is ours, the entry is bad
    };
    Card c;
    auto text = [&](const char *key) { return o.value(QLatin1String(key)).toString(); };
    c.variant = o.contains("variant") ? text("variant") : QStringLiteral("ordinary");
    if (c.variant != QLatin1String("ordinary") && c.variant != QLatin1String("J") &&
        c.variant != QLatin1String("I"))
        return fail("variant must be ordinary, J or I");
    // The UID is optional; without it the UID reply carries only the two trailer bytes.
    if (o.contains("uid") && (!hexBytes(text("uid"), &c.uid) || c.uid.empty() || c.uid.size() > 64))
        return fail("uid must be 1 to 64 bytes of hex");
    c.name = text("name");
    c.enName = text("enName");
    c.sex = text("sex");
    c.nation = text("nation");
    c.birth = text("birth");
    c.address = text("address");
    c.number = text("number");
    c.authority = text("authority");
    c.validFrom = text("validFrom");
    c.validTo = text("validTo");
    c.passNumber = text("passNumber");
    c.issueCount = text("issueCount");
    c.nationality = text("nationality");
    c.version = text("version");

    // "portrait" selects the synthetic record, "broken" a record of 0xA5 bytes, and any other
    // value is a file path read up to 1024 bytes.
    const QString photo = o.contains("photo") ? text("photo") : QStringLiteral("portrait");
    if (photo == QLatin1String("portrait")) {
        c.photo = portraitRecord();
    } else if (photo == QLatin1String("broken")) {
        c.photo.assign(kRecordSize, 0xA5);
    } else {
        QFile f(photo);
        if (!f.open(QIODevice::ReadOnly))
            return fail("cannot read photo record " + photo.toStdString());
        const QByteArray raw = f.read(kRecordSize);
        c.photo.assign(raw.begin(), raw.end());
    }
    // A shorter photo file is padded with zeros to 1024 bytes, so the read reply is always 256
    // text bytes plus 1024 photo bytes, plus any fingerprint.
    c.photo.resize(kRecordSize, 0);
    // The fingerprint is present only when the entry sets it true. Otherwise the fingerprint read
    // carries prefix, text and photo alone.
    if (o.value("fingerprint").toBool(false))
        c.fingerprint = sampleFingerprint();
    // A new entry replaces the previous card, but `selectStatus`, the fingerprint override and
    // `reads` are left as they were.
    card = c;
    if (error)
        error->clear();
    return true;
}

void IdCardFamily::removeCard(const QJsonObject &o) {
    // Any idcard entry clears the single card, whatever its fields, and resets all test state with
    // it.
    if (o.value("kind").toString() == QLatin1String("idcard"))
        reset();
}

void IdCardFamily::reset() {
    card.reset();
    selectStatus = kStatusOk;
    fingerprintReadData.reset();
    reads = 0;
}

} // namespace sim

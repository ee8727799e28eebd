/*
 * Builds CPU cards from deck JSON entries and answers their command APDUs purely from that data.
 * fromJson fills the card's hex fields, master-file EFs, applications and scripts; bankCard starts
 * from fromJson and adds generated payment applications plus a directory application placed first.
 * process logs each APDU, tries the scripts, parses the short APDU and dispatches to select,
 * readRecord, GET CHALLENGE or GET RESPONSE. select and readRecord share currentApp and currentEf,
 * which powerOn resets, and respond decides whether data come back directly, as a 6Cxx length
 * hint, or through pending for GET RESPONSE.
 */
#include "cpucard.h"

#include <QJsonArray>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kInsSelect = 0xA4;
constexpr uint8_t kInsReadRecord = 0xB2;
constexpr uint8_t kInsGetChallenge = 0x84;
constexpr uint8_t kInsGetResponse = 0xC0;
constexpr uint8_t kSelectByFid = 0x00;
constexpr uint8_t kSelectByName = 0x04;
constexpr uint8_t kSelectChildEf = 0x02;  // an EF of the current DF by file id
constexpr uint8_t kNoResponseData = 0x0C; // P2 of SELECT
constexpr uint8_t kRecordNumberMode = 0x04;
constexpr uint8_t kRecordIdMode = 0x00; // first record whose identifier (tag) is P1
constexpr uint16_t kMasterFid = 0x3F00;

const Bytes kOk = {0x90, 0x00};
const Bytes kWrongLength = {0x67, 0x00};
const Bytes kFileNotFound = {0x6A, 0x82};
const Bytes kRecordNotFound = {0x6A, 0x83};
const Bytes kWrongP1P2 = {0x6A, 0x86};
const Bytes kNoCurrentEf = {0x69, 0x86};
const Bytes kConditionsNotSatisfied = {0x69, 0x85};
const Bytes kUnknownIns = {0x6D, 0x00};

// Lengths above 127 get the 81 length prefix, so a 5-byte value gives tag 05 value and a 200-byte
// one gives tag 81 C8 value.
Bytes tlv(uint8_t tag, const Bytes &value) {
    Bytes out{tag};
    if (value.size() > 0x7F)
        out.push_back(0x81);
    out.push_back(uint8_t(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
// Builds the TLV under the second tag byte and then puts the first in front, so (9F, 1F, {30 30})
// gives 9F 1F 02 30 30.
Bytes tlv2(uint8_t tag1, uint8_t tag2, const Bytes &value) {
    Bytes out = tlv(tag2, value);
    out.insert(out.begin(), tag1);
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// With empty data the answer is only the two status word bytes.
Bytes withSw(Bytes data, const Bytes &sw) {
    data.insert(data.end(), sw.begin(), sw.end());
    return data;
}

// An absent "fid" leaves *fid at its default and succeeds; a present one must be exactly two
// bytes, read big-endian, so "3F00" gives 0x3F00.
bool readFid(const QJsonObject &o, uint16_t *fid, std::string *error) {
    if (!o.contains("fid"))
        return true;
    Bytes b;
    if (!parseHex(o.value("fid").toString(), &b) || b.size() != 2) {
        *error = "fid must be four hex digits";
        return false;
    }
    *fid = uint16_t(b[0] << 8 | b[1]);
    return true;
}

bool readFiles(const QJsonArray &array, std::vector<CpuCard::Ef> *files, std::string *error) {
    for (const QJsonValue &v : array) {
        const QJsonObject o = v.toObject();
        CpuCard::Ef ef;
        ef.sfi = uint8_t(o.value("sfi").toInt(0));
        // readRecord takes the SFI from the top five bits of P2, and SFI 0 there means the current
        // EF, so a file left at sfi 0 is reachable only after a SELECT by file id.
        if (ef.sfi > 30) {
            *error = "sfi above 30";
            return false;
        }
        if (!readFid(o, &ef.fid, error))
            return false;
        for (const QJsonValue &r : o.value("records").toArray()) {
            Bytes record;
            if (!parseHex(r.toString(), &record)) {
                *error = "record is not hex text";
                return false;
            }
            ef.records.push_back(record);
        }
        files->push_back(ef);
    }
    return true;
}

// An absent key keeps the field's default, such as the header's atr, uid or ats.
bool readHexKey(const QJsonObject &o, const char *key, Bytes *out, std::string *error) {
    if (!o.contains(QLatin1String(key)))
        return true;
    if (!parseHex(o.value(QLatin1String(key)).toString(), out)) {
        *error = std::string(key) + " is not hex text";
        return false;
    }
    return true;
}

} // namespace

// Spaces go first, so "3F 00" and "3F00" both give {3F, 00}; empty text gives no bytes and
// succeeds.
bool parseHex(const QString &text, Bytes *out) {
    QString digits = text;
    digits.remove(QLatin1Char(' '));
    if (digits.size() % 2 != 0)
        return false;
    Bytes bytes;
    for (int i = 0; i < digits.size(); i += 2) {
        bool ok = false;
        const int v = digits.mid(i, 2).toInt(&ok, 16);
        // toInt accepts a leading sign, so a pair such as "+1" or "-1" would otherwise parse; it
        // is refused here.
        if (!ok || digits[i] == QLatin1Char('+') || digits[i] == QLatin1Char('-'))
            return false;
        bytes.push_back(uint8_t(v));
    }
    *out = bytes;
    return true;
}

std::shared_ptr<CpuCard> CpuCard::fromJson(const QJsonObject &o, std::string *error) {
    auto card = std::make_shared<CpuCard>();
    std::string why;
    // error may be null; every failure sets why first and goes through here, which adds the "cpu
    // card: " prefix.
    auto fail = [&]() -> std::shared_ptr<CpuCard> {
        if (error)
            *error = "cpu card: " + why;
        return nullptr;
    };
    if (!readHexKey(o, "atr", &card->atr, &why) || !readHexKey(o, "uid", &card->uidBytes, &why) ||
        !readHexKey(o, "ats", &card->atsBytes, &why))
        return fail();
    // The default uid has 4 bytes, so an entry without "uid" passes.
    if (card->uidBytes.size() != 4 && card->uidBytes.size() != 7 && card->uidBytes.size() != 10) {
        why = "uid of 4, 7 or 10 bytes";
        return fail();
    }
    if (!readFiles(o.value("files").toArray(), &card->mf.files, &why))
        return fail();
    for (const QJsonValue &v : o.value("applications").toArray()) {
        const QJsonObject a = v.toObject();
        Df df;
        // The name is what SELECT by name compares against, so it must be present and non-empty.
        if (!parseHex(a.value("name").toString(), &df.name) || df.name.empty() ||
            df.name.size() > 16) {
            why = "application name of 1 to 16 bytes of hex text";
            return fail();
        }
        if (!readFid(a, &df.fid, &why) || !readHexKey(a, "fci", &df.fci, &why) ||
            !readFiles(a.value("files").toArray(), &df.files, &why))
            return fail();
        card->applications.push_back(df);
    }
    for (const QJsonValue &v : o.value("scripts").toArray()) {
        const QJsonObject s = v.toObject();
        Script script;
        if (!parseHex(s.value("command").toString(), &script.command) ||
            !parseHex(s.value("response").toString(), &script.response) ||
            script.response.size() < 2) {
            why = "script needs a hex command and a response with its status word";
            return fail();
        }
        card->scripts.push_back(script);
    }
    card->getResponse = o.value("getResponse").toBool(false);
    card->exactLe = o.value("exactLe").toBool(false);
    card->wtxCount = o.value("waitExtensions").toInt(0);
    card->wtxm = uint8_t(o.value("wtxm").toInt(1));
    if (card->wtxCount < 0 || card->wtxm == 0 || card->wtxm > 59) {
        why = "waitExtensions >= 0 and wtxm 1..59";
        return fail();
    }
    return card;
}

// Starts from fromJson, so every cpu key (atr, files, scripts, getResponse and so on) applies to a
// bank card as well.
std::shared_ptr<CpuCard> CpuCard::bankCard(const QJsonObject &o, std::string *error) {
    auto card = fromJson(o, error);
    if (!card)
        return nullptr;
    const QString expiry = o.value("expiry").toString(QStringLiteral("3012"));
    // Track 2 equivalent data: account, separator D, expiry YYMM, service
    // code, discretionary data; padded with F to whole bytes.
    auto track2 = [&](const QString &pan, Bytes *out) {
        // A pan "62" gives "62D3012" plus the fixed digits, 20 characters and 10 bytes; an odd
        // total is padded with F, and a pan that is not hex fails parseHex.
        QString text = pan + QLatin1Char('D') + expiry + QStringLiteral("2010000000000");
        if (text.size() % 2)
            text += QLatin1Char('F');
        return parseHex(text, out);
    };
    struct App {
        const char *key;
        Bytes aid;
        const char *label;
    };
    const App apps[] = {
        {"debit", {0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x01}, "PBOC DEBIT"},
        {"credit", {0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x02}, "PBOC CREDIT"},
    };
    Bytes directory;
    // Each key present adds one application and one directory entry (61 holding 4F and 50), in
    // table order, so debit comes before credit.
    for (const App &app : apps) {
        if (!o.contains(QLatin1String(app.key)))
            continue;
        Bytes t2;
        if (!track2(o.value(QLatin1String(app.key)).toString(), &t2)) {
            if (error)
                *error = std::string("bank card: ") + app.key + " account of decimal digits";
            return nullptr;
        }
        const Bytes label(app.label, app.label + std::strlen(app.label));
        Df df;
        df.name = app.aid;
        df.fci = tlv(0x6F, cat({tlv(0x84, app.aid), tlv(0xA5, tlv(0x50, label))}));
        // Brace order is fid, sfi, records: no file id, SFI 1, one record under tag 70.
        df.files.push_back(
            {0, 1, {tlv(0x70, cat({tlv(0x57, t2), tlv2(0x9F, 0x1F, {0x30, 0x30})}))}});
        card->applications.push_back(df);
        directory = cat({directory, tlv(0x61, cat({tlv(0x4F, app.aid), tlv(0x50, label)}))});
    }
    // Without either account key the card would have no payment application to list.
    if (directory.empty()) {
        if (error)
            *error = "bank card: a \"debit\" or \"credit\" account is needed";
        return nullptr;
    }
    const char pse[] = "1PAY.SYS.DDF01";
    Df env;
    // sizeof includes the terminating NUL, hence the minus one.
    env.name = Bytes(pse, pse + sizeof pse - 1);
    // Tag 88 holds 01, the SFI of the directory file pushed on the next line; the two must agree
    // for a host that follows it.
    env.fci = tlv(0x6F, cat({tlv(0x84, env.name), tlv(0xA5, tlv(0x88, {0x01}))}));
    env.files.push_back({0, 1, {tlv(0x70, directory)}});
    // The directory application goes to index 0, ahead of the fromJson applications and the
    // generated ones.
    card->applications.insert(card->applications.begin(), env);
    return card;
}

// Scripts, the received log and challengeState survive, so challenges keep going across resets.
void CpuCard::powerOn() {
    currentApp = -1;
    currentEf = -1;
    pending.clear();
}

const CpuCard::Df &CpuCard::currentDf() const {
    return currentApp < 0 ? mf : applications[size_t(currentApp)];
}

// Checked in this order: with exactLe a 20-byte answer to Le 00 (taken as 256) or to no Le gets 6C
// 14; empty data skip both checks and get 9000.
Bytes CpuCard::respond(const Bytes &data, bool hasLe, size_t le) {
    if (!data.empty() && exactLe && (!hasLe || (le == 0 ? 256 : le) != data.size()))
        return {0x6C, uint8_t(data.size())};
    if (!data.empty() && getResponse) {
        pending = data;
        // Data kept for GET RESPONSE; 256 or more bytes are announced as 61 00.
        return {0x61, uint8_t(std::min<size_t>(data.size(), 256))};
    }
    return withSw(data, kOk);
}

Bytes CpuCard::select(uint8_t p1, uint8_t p2, const Bytes &data, bool hasLe, size_t le) {
    // -2 stands for nothing found, -1 for the master file, as currentApp uses it.
    int app = -2;
    int ef = -1;
    if (p1 == kSelectByName) {
        // No break, so when two applications share a name the last one wins.
        for (size_t i = 0; i < applications.size(); ++i)
            if (applications[i].name == data)
                app = int(i);
    } else if (p1 == kSelectByFid || p1 == kSelectChildEf) {
        if (data.size() != 2)
            return kWrongLength;
        const uint16_t fid = uint16_t(data[0] << 8 | data[1]);
        // 3F00 selects the master file only with P1 00; P1 02 looks only among the current DF's
        // EFs.
        if (fid == kMasterFid && p1 == kSelectByFid)
            app = -1;
        // File id 0 is the unset default, so 0000 never matches a DF or an EF.
        for (size_t i = 0; p1 == kSelectByFid && app == -2 && i < applications.size(); ++i)
            if (applications[i].fid == fid && fid != 0)
                app = int(i);
        // EFs are searched in the DF that is current before this SELECT; an EF hit keeps the DF
        // and answers 9000 without FCI.
        const std::vector<Ef> &files = currentDf().files;
        for (size_t i = 0; app == -2 && i < files.size(); ++i)
            if (files[i].fid == fid && fid != 0)
                ef = int(i);
        if (ef >= 0) {
            currentEf = ef;
            return withSw({}, kOk);
        }
    } else {
        return kWrongP1P2;
    }
    if (app == -2)
        return kFileNotFound;
    // Selecting a DF drops the current EF, so SFI 0 reads fail with 6986 until an EF is selected.
    currentApp = app;
    currentEf = -1;
    if ((p2 & kNoResponseData) == kNoResponseData)
        return withSw({}, kOk);
    const Df &df = currentDf();
    // The master file has an empty name, so its generated FCI is 6F 02 84 00.
    const Bytes fci = !df.fci.empty() ? df.fci : tlv(0x6F, tlv(0x84, df.name));
    return respond(fci, hasLe, le);
}

Bytes CpuCard::readRecord(uint8_t p1, uint8_t p2, bool hasLe, size_t le) {
    // P2 0C gives mode 4 (record number) and SFI 1; P2 04 gives SFI 0, the current EF.
    const uint8_t mode = p2 & 0x07;
    if (mode != kRecordNumberMode && mode != kRecordIdMode)
        return kWrongP1P2;
    const uint8_t sfi = p2 >> 3;
    const std::vector<Ef> &files = currentDf().files;
    const Ef *ef = nullptr;
    if (sfi == 0) {
        if (currentEf < 0)
            return kNoCurrentEf;
        ef = &files[size_t(currentEf)];
    } else {
        // No break: the last EF with the SFI wins.
        for (const Ef &f : files)
            if (f.sfi == sfi)
                ef = &f;
        if (ef == nullptr)
            return kFileNotFound;
    }
    if (mode == kRecordIdMode) {
        // Identifier mode returns the first record whose first byte equals P1; P1 0 never matches.
        for (const Bytes &record : ef->records)
            if (p1 != 0 && !record.empty() && record[0] == p1)
                return respond(record, hasLe, le);
        return kRecordNotFound;
    }
    // Record numbers count from 1, so P1 3 reads records[2].
    if (p1 == 0 || p1 > ef->records.size())
        return kRecordNotFound;
    return respond(ef->records[p1 - 1u], hasLe, le);
}

Bytes CpuCard::process(const Bytes &apdu) {
    // Logged before anything else, scripted and malformed commands included.
    received.push_back(apdu);
    for (const Script &s : scripts)
        if (s.command == apdu)
            return s.response;
    if (apdu.size() < 4)
        return kWrongLength;
    const uint8_t ins = apdu[1], p1 = apdu[2], p2 = apdu[3];
    // Short APDUs: case 1 (header), 2 (Le), 3 (Lc data), 4 (Lc data Le).
    Bytes data;
    bool hasLe = false;
    size_t le = 0;
    // Case 2: the single byte after the header is Le, and 00 later counts as 256.
    if (apdu.size() == 5) {
        hasLe = true;
        le = apdu[4];
    } else if (apdu.size() > 5) {
        const size_t lc = apdu[4];
        // 00 A4 04 00 07 with seven data bytes and a trailing 00 is 13 bytes, 6 + Lc, so it has Le
        // 0; an Lc of 0 is refused.
        if (lc == 0 || (apdu.size() != 5 + lc && apdu.size() != 6 + lc))
            return kWrongLength;
        data.assign(apdu.begin() + 5, apdu.begin() + 5 + long(lc));
        hasLe = apdu.size() == 6 + lc;
        le = hasLe ? apdu.back() : 0;
    }
    // Placed after the script match, so scripted commands keep pending data; any other command
    // drops it, and the host must fetch with GET RESPONSE at once.
    if (ins != kInsGetResponse)
        pending.clear();

    switch (ins) {
    case kInsSelect:
        return select(p1, p2, data, hasLe, le);
    case kInsReadRecord:
        return readRecord(p1, p2, hasLe, le);
    case kInsGetChallenge: {
        // Le 00 is refused here rather than counted as 256.
        if (!hasLe || le == 0)
            return kWrongLength;
        Bytes challenge;
        // Xorshift steps on challengeState, one byte per step, so the sequence is the same after
        // every load of the card.
        for (size_t i = 0; i < le; ++i) {
            challengeState ^= challengeState << 13;
            challengeState ^= challengeState >> 17;
            challengeState ^= challengeState << 5;
            challenge.push_back(uint8_t(challengeState));
        }
        return withSw(challenge, kOk);
    }
    case kInsGetResponse: {
        if (pending.empty())
            return kConditionsNotSatisfied;
        // With 300 bytes pending and Le 00, 256 bytes come back with 61 2C for the 44 left.
        const size_t n = std::min(pending.size(), le == 0 ? size_t(256) : le);
        Bytes out(pending.begin(), pending.begin() + long(n));
        pending.erase(pending.begin(), pending.begin() + long(n));
        if (pending.empty())
            return withSw(out, kOk);
        return withSw(out, {0x61, uint8_t(std::min<size_t>(pending.size(), 256))});
    }
    default:
        return kUnknownIns;
    }
}

} // namespace sim

/*
 * Emulates ISO 15693 tags for the virtual reader's command codes 0x90 to 0x96. handle checks each
 * frame and rejects it unless the length field is 1, the parameter count is known from the code
 * (and, for AFI and DSFID, from the mode byte), and a trailing XOR check byte matches. It then
 * takes the first tag marked in field and passes the extracted parameters to answer, which reads
 * or changes that tag. loadCard builds tags from deck entries, removeCard drops the first tag with
 * a matching UID, and reset clears the shared tags list.
 */
#include "iso15693_family.h"

#include <QJsonArray>

namespace sim {

namespace {

constexpr uint8_t kCmdFind = 0x90;
constexpr uint8_t kCmdRead = 0x91;
constexpr uint8_t kCmdWrite = 0x92;
constexpr uint8_t kCmdAfi = 0x93;
constexpr uint8_t kCmdDsfid = 0x94;
constexpr uint8_t kCmdLockBlock = 0x95;
constexpr uint8_t kCmdInfo = 0x96;

constexpr uint8_t kInfoFlags = 0x0F; // DSFID, AFI, memory size and IC reference follow

Bytes fromHex(const QString &text) {
    const QByteArray b = QByteArray::fromHex(text.toLatin1());
    return Bytes(b.begin(), b.end());
}

// Parameters each command carries; -1 for a frame no command has.  The
// length field says 1 for all of them, so the count comes from the code.
int parameterCount(const Frame &f) {
    switch (f.code()) {
    case kCmdFind:
    case kCmdInfo:
        return 0;
    case kCmdRead:
    case kCmdLockBlock:
        return 1;
    case kCmdWrite:
        return 5;
    case kCmdAfi:
    case kCmdDsfid:
        // The mode byte at offset 6 picks the form: 0x00 sets a value, so a value byte follows (2
        // parameters); 0x01 locks it (1 parameter); any other mode makes the frame unknown.
        return f.at(6) == 0x00 ? 2 : f.at(6) == 0x01 ? 1 : -1;
    default:
        return -1;
    }
}

// Builds one report: bytes 0 and 1 are 0x02, then the status, then the info length; the info
// itself starts at offset 5, and byte 4 stays zero. With an 8-byte UID the system information is
// 14 bytes long.
Reports information(const Bytes &info) {
    Report r{};
    r[0] = 0x02;
    r[1] = 0x02;
    r[2] = kStatusOk;
    r[3] = uint8_t(info.size());
    std::copy(info.begin(), info.end(), r.begin() + 5);
    return {r};
}

} // namespace

Bytes Iso15693Family::systemInformation(const Tag &tag) {
    Bytes info;
    info.push_back(kInfoFlags);
    // The UID is kept in find order and reversed here, so the deck UID E004015012345678 appears as
    // 78 56 34 12 50 01 04 E0.
    for (auto it = tag.uid.rbegin(); it != tag.uid.rend(); ++it)
        info.push_back(*it);
    info.push_back(tag.dsfid);
    info.push_back(tag.afi);
    // A count of 28 blocks is sent as 0x1B. The 256-block limit in loadCard keeps this value
    // within one byte (0xFF). The block size byte is always 3.
    info.push_back(uint8_t(tag.blocks.size() - 1));
    info.push_back(uint8_t(sizeof(Block) - 1));
    info.push_back(tag.icReference);
    return info;
}

Iso15693Family::Tag *Iso15693Family::tagInField() {
    for (Tag &t : tags)
        if (t.inField)
            return &t;
    return nullptr;
}

// p holds exactly as many bytes as parameterCount gave for the code. The default branch serves
// kCmdInfo, because handle rejects codes outside 0x90 to 0x96. The block index is checked against
// this tag's size: on a 28-block tag, index 28 fails.
Reports Iso15693Family::answer(Tag &tag, uint8_t code, const Bytes &p) {
    const Reports fail = shortReply(kStatusFail);
    const auto blockOk = [&](uint8_t b) { return b < tag.blocks.size(); };
    switch (code) {
    case kCmdFind:
        return shortReply(kStatusOk, tag.uid);
    case kCmdRead:
        if (!blockOk(p[0]))
            return fail;
        return shortReply(kStatusOk, Bytes(tag.blocks[p[0]].begin(), tag.blocks[p[0]].end()));
    case kCmdWrite:
        if (!blockOk(p[0]) || tag.locked[p[0]])
            return fail;
        // p[1] to p[4] become the block's new content.
        std::copy(p.begin() + 1, p.begin() + 5, tag.blocks[p[0]].begin());
        return shortReply(kStatusOk);
    case kCmdLockBlock:
        if (!blockOk(p[0]) || tag.locked[p[0]])
            return fail;
        // Locks are one-way: no path clears them, and locking a block a second time fails.
        tag.locked[p[0]] = true;
        return shortReply(kStatusOk);
    case kCmdAfi:
    case kCmdDsfid: {
        // AFI and DSFID share this logic through references. Once either is locked, both setting
        // it and locking it again fail.
        uint8_t &value = code == kCmdAfi ? tag.afi : tag.dsfid;
        bool &locked = code == kCmdAfi ? tag.afiLocked : tag.dsfidLocked;
        if (locked)
            return fail;
        if (p[0] == 0x00)
            value = p[1];
        else
            locked = true;
        return shortReply(kStatusOk);
    }
    default:
        return information(systemInformation(tag));
    }
}

// Returns false only for codes outside the range, so other families can take them. A malformed
// in-range frame is consumed: it is logged as a violation and answered with a failure.
bool Iso15693Family::handle(const Frame &frame, Reports &reply) {
    const uint8_t code = frame.code();
    if (code < kCmdFind || code > kCmdInfo)
        return false;
    const int count = parameterCount(frame);
    uint8_t check = 0;
    // The check byte is the XOR of bytes 1 to 5+count. A read (count 1) XORs bytes 1 to 6 and
    // expects the result at byte 7. The loop does not run when count is -1.
    for (size_t i = 1; count >= 0 && i <= 5 + size_t(count); ++i)
        check ^= frame.at(i);
    if (count < 0 || frame.lengthField() != 1 || frame.at(6 + size_t(count)) != check) {
        violation("ISO 15693 command " + std::to_string(code) +
                  " without length field 01 00, known parameters and check byte");
        reply = shortReply(kStatusFail);
        return true;
    }
    // When no tag is in field, the reply is a failure, but no violation is logged.
    Tag *tag = tagInField();
    if (tag == nullptr) {
        reply = shortReply(kStatusFail);
        return true;
    }
    Bytes params;
    // Parameters start at frame offset 6, right after the fixed header.
    for (int i = 0; i < count; ++i)
        params.push_back(frame.at(6 + size_t(i)));
    reply = answer(*tag, code, params);
    return true;
}

/*
 * Deck entry:
 *   {"kind": "iso15693", "uid": "E004015012345678", "blocks": 28,
 *    "data": {"3": "11223344"}, "lockedBlocks": [0], "afi": 0, "dsfid": 0,
 *    "afiLocked": false, "dsfidLocked": false, "inField": true}
 */
void Iso15693Family::removeCard(const QJsonObject &json) {
    // Entries of other kinds are ignored. A missing uid falls back to the same default as
    // loadCard, so such an entry removes the default-UID tag. Only the first match is erased.
    if (json.value("kind").toString() != QLatin1String("iso15693"))
        return;
    const Bytes uid = fromHex(json.value("uid").toString(QStringLiteral("E004015012345678")));
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it->uid == uid) {
            tags.erase(it);
            return;
        }
    }
}

// Returns false without touching error for other kinds, and false with error set for bad entries.
// The tag is appended only after every check passes, so a rejected entry leaves tags unchanged.
bool Iso15693Family::loadCard(const QJsonObject &json, std::string *error) {
    if (json.value("kind").toString() != QLatin1String("iso15693"))
        return false;
    auto fail = [&](const std::string &why) {
        if (error)
            *error = "iso15693 tag: " + why;
        return false;
    };
    Tag t;
    t.uid = fromHex(json.value("uid").toString(QStringLiteral("E004015012345678")));
    if (t.uid.size() != 8)
        return fail("uid is not 8 bytes");
    const int blocks = json.value("blocks").toInt(28);
    if (blocks < 1 || blocks > 256)
        return fail("blocks is not 1 to 256");
    t.blocks.assign(size_t(blocks), Block{});
    t.locked.assign(size_t(blocks), false);
    const QJsonObject data = json.value("data").toObject();
    for (auto it = data.begin(); it != data.end(); ++it) {
        // A key that is not a number converts to 0 and so addresses block 0.
        const int b = it.key().toInt();
        const Bytes d = fromHex(it.value().toString());
        if (b < 0 || b >= blocks || d.size() != 4)
            return fail("block " + it.key().toStdString() + " is not 4 bytes of the tag");
        std::copy(d.begin(), d.end(), t.blocks[size_t(b)].begin());
    }
    for (const QJsonValue &v : json.value("lockedBlocks").toArray()) {
        // toInt(-1) turns a non-numeric entry into -1, which the range check rejects.
        if (v.toInt(-1) < 0 || v.toInt() >= blocks)
            return fail("locked block outside the tag");
        t.locked[size_t(v.toInt())] = true;
    }
    // The casts keep only the low byte, so 300 becomes 44.
    t.afi = uint8_t(json.value("afi").toInt(0));
    t.dsfid = uint8_t(json.value("dsfid").toInt(0));
    t.afiLocked = json.value("afiLocked").toBool(false);
    t.dsfidLocked = json.value("dsfidLocked").toBool(false);
    t.inField = json.value("inField").toBool(true);
    tags.push_back(t);
    return true;
}

} // namespace sim

/*
 * Emulates M1 cards, 1K or 4K, whose 16-byte blocks are grouped into sectors that end in a key
 * trailer. A card must be woken by request, its UID read by anticollision, and then selected.
 * Authenticating with the trailer's key A or key B opens one sector, and read, write, increment
 * and decrement act only inside that sector. The exchange state lives in woken, selected and
 * authSector as indexes into cards: findStep sets them when this family answers a find command,
 * and observe updates them from a find reply. refuseNext makes one command with that code fail
 * once.
 */
#include "m1_family.h"

#include <QJsonArray>

#include "simreader.h"

namespace sim {

namespace {

constexpr uint8_t kCmdRequest = 0x41;
constexpr uint8_t kCmdAnticoll = 0x42;
constexpr uint8_t kCmdSelect = 0x43;
constexpr uint8_t kCmdAuth = 0x44;
constexpr uint8_t kCmdRead = 0x46;
constexpr uint8_t kCmdWrite = 0x47;
constexpr uint8_t kCmdIncrement = 0x48;
constexpr uint8_t kCmdDecrement = 0x49;

constexpr uint8_t kModeKeyA = 0x60;
constexpr uint8_t kModeKeyB = 0x04;

// blankCard copies these bytes into bytes 6 to 9 of every trailer.
constexpr uint8_t kAccessBits[4] = {0xFF, 0x07, 0x80, 0x69};

Bytes fromHex(const QString &text) {
    const QByteArray b = QByteArray::fromHex(text.toLatin1());
    return Bytes(b.begin(), b.end());
}

// Value layout: bytes 0 to 3 hold the value low byte first, bytes 4 to 7 its complement, bytes 8
// to 11 a copy, bytes 12 and 14 an address byte, and bytes 13 and 15 its complement. For example,
// 100 is stored as 64 00 00 00 9B FF FF FF 64 00 00 00. On any mismatch *value is left unchanged.
bool validValue(const M1Family::Block &d, uint32_t *value) {
    for (int i = 0; i < 4; ++i)
        if (d[i] != d[i + 8] || d[i + 4] != uint8_t(~d[i]))
            return false;
    if (d[12] != d[14] || d[13] != d[15] || d[13] != uint8_t(~d[12]))
        return false;
    *value = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
    return true;
}

// Writes only bytes 0 to 11. The address bytes stay as they are, so a valid block stays valid
// after an increment or decrement.
void storeValue(M1Family::Block &d, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        d[i] = d[i + 8] = uint8_t(v >> (8 * i));
        d[i + 4] = uint8_t(~d[i]);
    }
}

} // namespace

// The first 128 blocks form sectors of 4 and the rest form sectors of 16. Block 200 lies in sector
// 32 + 72/16 = 36, and trailerOf(36) is 128 + 4*16 + 15 = 207.
int M1Family::Card::sectorOf(int block) {
    return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}

int M1Family::Card::trailerOf(int sector) const {
    return sector < 32 ? sector * 4 + 3 : 128 + (sector - 32) * 16 + 15;
}

// The UID is cut or zero-padded to 4 bytes. Block 0 gets the UID, their XOR, the select byte and
// 0x04. For A1 B2 C3 D4 the XOR is 0x04.
M1Family::Card M1Family::blankCard(const Bytes &uid, bool fourK) {
    Card c;
    c.uid = uid;
    c.uid.resize(4);
    c.fourK = fourK;
    c.blocks.assign(fourK ? 256 : 64, Block{});
    Block &b0 = c.blocks[0];
    uint8_t bcc = 0;
    for (int i = 0; i < 4; ++i) {
        b0[i] = c.uid[i];
        bcc ^= c.uid[i];
    }
    b0[4] = bcc;
    b0[5] = fourK ? 0x18 : 0x08;
    b0[6] = 0x04;
    // Each trailer gets all-0xFF keys A (bytes 0 to 5) and B (bytes 10 to 15) around the access
    // bytes.
    for (int s = 0; s < c.sectorCount(); ++s) {
        Block &t = c.blocks[size_t(c.trailerOf(s))];
        t.fill(0xFF);
        std::copy(std::begin(kAccessBits), std::end(kAccessBits), t.begin() + 6);
    }
    return c;
}

// The returned reference is invalidated by the next change to cards.
M1Family::Card &M1Family::addCard(const Card &card) {
    cards.push_back(card);
    return cards.back();
}

void M1Family::reset() {
    cards.clear();
    woken = selected = authSector = -1;
    refuseNext = 0;
}

// Only the first card with that UID goes. Indexes above the removed one shift down by one so woken
// and selected still name the same cards. The authentication ends only if the removed card was the
// selected one.
void M1Family::removeCard(const QJsonObject &json) {
    if (json.value("kind").toString() != QLatin1String("m1"))
        return;
    const Bytes uid = fromHex(json.value("uid").toString(QStringLiteral("A1B2C3D4")));
    for (size_t i = 0; i < cards.size(); ++i) {
        if (cards[i].uid != uid)
            continue;
        cards.erase(cards.begin() + long(i));
        // The card that left can no longer answer; the others keep their
        // place in the exchange.
        auto follow = [&](int &index) {
            if (index == int(i))
                index = -1;
            else if (index > int(i))
                --index;
        };
        if (selected == int(i))
            authSector = -1;
        follow(woken);
        follow(selected);
        return;
    }
}

// Only the first card in field answers; any later cards in field stay silent.
int M1Family::cardInField() const {
    for (size_t i = 0; i < cards.size(); ++i)
        if (cards[i].inField)
            return int(i);
    return -1;
}

bool M1Family::typeACardInField() const {
    return cardInField() >= 0;
}

bool M1Family::checkFrame(const Frame &frame, size_t lengthField) {
    if (frame.lengthField() == lengthField && frame.generalRuleHolds())
        return true;
    violation("M1 command " + std::to_string(frame.code()) + " with length field " +
              std::to_string(frame.lengthField()) + " or a bad check byte");
    return false;
}

// Returns false, leaving the frame to others, when no card is in field or firmware reports another
// Type A card. Every find step drops the authentication. A request wakes the card and drops any
// selection.
bool M1Family::findStep(const Frame &frame, Reports &reply) {
    const int card = cardInField();
    if (card < 0 || device().firmware().otherTypeACardInField(this))
        return false;
    if (!checkFrame(frame, 1)) {
        reply = shortReply(kStatusFail);
        return true;
    }
    // Any step of the find sequence ends the authentication.
    authSector = -1;
    const Card &c = cards[size_t(card)];
    switch (frame.code()) {
    case kCmdRequest:
        woken = card;
        selected = -1;
        reply = shortReply(kStatusOk, c.fourK ? Bytes{0x02, 0x00} : Bytes{0x04, 0x00});
        break;
    case kCmdAnticoll:
        // Anticollision and select answer only for the card that the last request woke.
        reply = woken == card ? shortReply(kStatusOk, c.uid) : shortReply(kStatusFail);
        break;
    default: // select
        if (woken != card) {
            reply = shortReply(kStatusFail);
            break;
        }
        selected = card;
        // This is the same byte that blankCard put at block 0 offset 5.
        reply = shortReply(kStatusOk, Bytes{uint8_t(c.fourK ? 0x18 : 0x08)});
        break;
    }
    return true;
}

// A reply counts as success when its byte 1 is 0x02 and its status is OK; a failure clears woken
// and selected. An anticollision reply must carry this card's UID, read from offset 4 with its
// length byte capped at 28, or the card is no longer woken.
void M1Family::observe(const Frame &frame, const Reports &reply) {
    const int card = cardInField();
    const uint8_t code = frame.code();
    if (card < 0 || (code != kCmdRequest && code != kCmdAnticoll && code != kCmdSelect))
        return;
    authSector = -1;
    const bool ok = !reply.empty() && reply[0][1] == 0x02 && reply[0][2] == kStatusOk;
    if (!ok) {
        woken = selected = -1;
        return;
    }
    const Report &r = reply[0];
    switch (code) {
    case kCmdRequest:
        woken = card;
        selected = -1;
        break;
    case kCmdAnticoll:
        if (Bytes(r.begin() + 4, r.begin() + 4 + std::min<int>(r[3], 28)) !=
            cards[size_t(card)].uid)
            woken = -1;
        break;
    default:
        selected = woken == card ? card : -1;
        break;
    }
}

// Needs a selected card and a block inside the authenticated sector. After authenticating sector
// 1, blocks 4 to 7 pass and block 8 gives -1.
int M1Family::accessibleBlock(uint8_t block) const {
    if (selected < 0 || authSector < 0)
        return -1;
    const Card &c = cards[size_t(selected)];
    if (block >= c.blockCount() || Card::sectorOf(block) != authSector)
        return -1;
    return block;
}

// p is the mode, the sector and six key bytes. Key A is compared with trailer bytes 0 to 5 and key
// B with bytes 10 to 15. Any attempt first drops the previous authentication; a bad sector or mode
// fails but keeps the selection.
Reports M1Family::authenticate(const Bytes &p) {
    const uint8_t mode = p[0], sector = p[1];
    authSector = -1;
    if (selected < 0)
        return shortReply(kStatusFail);
    const Card &c = cards[size_t(selected)];
    if (sector >= c.sectorCount() || (mode != kModeKeyA && mode != kModeKeyB))
        return shortReply(kStatusFail);
    const Block &t = c.blocks[size_t(c.trailerOf(sector))];
    const size_t at = mode == kModeKeyA ? 0 : 10;
    if (!std::equal(p.begin() + 2, p.begin() + 8, t.begin() + long(at))) {
        // A failed authentication halts the card until it is found again.
        selected = woken = -1;
        return shortReply(kStatusFail);
    }
    authSector = sector;
    return shortReply(kStatusOk);
}

// The amount is p[1] to p[4], low byte first. Trailers and blocks not in value layout are refused.
// The arithmetic is 64-bit, so a value of 100 rejects an increment that would pass 0xFFFFFFFF and
// a decrement of 101.
Reports M1Family::valueOperation(uint8_t code, const Bytes &p) {
    const int block = accessibleBlock(p[0]);
    if (block < 0)
        return shortReply(kStatusFail);
    Card &c = cards[size_t(selected)];
    if (block == c.trailerOf(Card::sectorOf(block)))
        return shortReply(kStatusFail);
    Block &d = c.blocks[size_t(block)];
    uint32_t value = 0;
    if (!validValue(d, &value))
        return shortReply(kStatusFail);
    const uint64_t amount =
        uint64_t(p[1]) | uint64_t(p[2]) << 8 | uint64_t(p[3]) << 16 | uint64_t(p[4]) << 24;
    // The purse neither wraps past its top nor goes below zero.
    if (code == kCmdIncrement) {
        if (uint64_t(value) + amount > 0xFFFFFFFFull)
            return shortReply(kStatusFail);
        storeValue(d, uint32_t(value + amount));
    } else {
        if (amount > value)
            return shortReply(kStatusFail);
        storeValue(d, uint32_t(value - amount));
    }
    return shortReply(kStatusOk);
}

// The first command whose code equals refuseNext fails and clears the knob. A find command uses it
// up only while a card is in field; otherwise the find falls through to findStep, which declines
// it.
bool M1Family::handle(const Frame &frame, Reports &reply) {
    const uint8_t code = frame.code();
    if (code == refuseNext && code != 0 &&
        (code < kCmdRequest || code > kCmdSelect || cardInField() >= 0)) {
        refuseNext = 0;
        reply = shortReply(kStatusFail);
        return true;
    }
    switch (code) {
    case kCmdRequest:
    case kCmdAnticoll:
    case kCmdSelect:
        return findStep(frame, reply);
    case kCmdAuth:
        reply = checkFrame(frame, 9) ? authenticate(frame.params()) : shortReply(kStatusFail);
        return true;
    case kCmdRead: {
        if (!checkFrame(frame, 2)) {
            reply = shortReply(kStatusFail);
            return true;
        }
        const int block = accessibleBlock(frame.at(6));
        if (block < 0) {
            reply = shortReply(kStatusFail);
            return true;
        }
        const Card &c = cards[size_t(selected)];
        // Works on a copy, so hiding key A leaves the stored trailer intact.
        Block d = c.blocks[size_t(block)];
        // Key A never reads back.
        if (block == c.trailerOf(Card::sectorOf(block)))
            std::fill(d.begin(), d.begin() + 6, 0);
        reply = shortReply(kStatusOk, Bytes(d.begin(), d.end()));
        return true;
    }
    case kCmdWrite: {
        if (!checkFrame(frame, 18)) {
            reply = shortReply(kStatusFail);
            return true;
        }
        const Bytes p = frame.params();
        const int block = accessibleBlock(p[0]);
        // Block 0 holds the manufacturer data and is read-only.
        if (block <= 0) {
            reply = shortReply(kStatusFail);
            return true;
        }
        Block &d = cards[size_t(selected)].blocks[size_t(block)];
        // p[1] to p[16] become the block's 16 bytes.
        std::copy(p.begin() + 1, p.begin() + 17, d.begin());
        reply = shortReply(kStatusOk);
        return true;
    }
    case kCmdIncrement:
    case kCmdDecrement:
        reply =
            checkFrame(frame, 6) ? valueOperation(code, frame.params()) : shortReply(kStatusFail);
        return true;
    // Codes this family does not know return false, so other families can take them.
    default:
        return false;
    }
}

/*
 * Deck entry:
 *   {"kind": "m1", "size": "1K" | "4K", "uid": "A1B2C3D4", "inField": true,
 *    "keys": {"1": {"A": "A0A1A2A3A4A5", "B": "B0B1B2B3B4B5"}},
 *    "blocks": {"4": "32 hex characters"}, "values": {"5": 100}}
 */
bool M1Family::loadCard(const QJsonObject &json, std::string *error) {
    // Other kinds return false without touching error. Missing keys default to all 0xFF, and block
    // 0 cannot be set. Values are applied after raw blocks and so override them. The card is
    // appended only if every entry is valid.
    if (json.value("kind").toString() != QLatin1String("m1"))
        return false;
    auto fail = [&](const std::string &why) {
        if (error)
            *error = "m1 card: " + why;
        return false;
    };
    const QString size = json.value("size").toString(QStringLiteral("1K"));
    if (size != QLatin1String("1K") && size != QLatin1String("4K"))
        return fail("size is neither 1K nor 4K");
    const Bytes uid = fromHex(json.value("uid").toString(QStringLiteral("A1B2C3D4")));
    if (uid.size() != 4)
        return fail("uid is not 4 bytes");
    Card c = blankCard(uid, size == QLatin1String("4K"));
    c.inField = json.value("inField").toBool(true);

    const QJsonObject keys = json.value("keys").toObject();
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        const int sector = it.key().toInt();
        if (sector < 0 || sector >= c.sectorCount())
            return fail("no sector " + it.key().toStdString());
        Block &t = c.blocks[size_t(c.trailerOf(sector))];
        const QJsonObject k = it.value().toObject();
        const Bytes a = fromHex(k.value("A").toString(QStringLiteral("FFFFFFFFFFFF")));
        const Bytes b = fromHex(k.value("B").toString(QStringLiteral("FFFFFFFFFFFF")));
        if (a.size() != 6 || b.size() != 6)
            return fail("keys are 6 bytes");
        std::copy(a.begin(), a.end(), t.begin());
        std::copy(b.begin(), b.end(), t.begin() + 10);
    }
    const QJsonObject blocks = json.value("blocks").toObject();
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        const int block = it.key().toInt();
        const Bytes d = fromHex(it.value().toString());
        if (block <= 0 || block >= c.blockCount() || d.size() != 16)
            return fail("block " + it.key().toStdString() + " is not 16 bytes of a data block");
        std::copy(d.begin(), d.end(), c.blocks[size_t(block)].begin());
    }
    const QJsonObject values = json.value("values").toObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        const int block = it.key().toInt();
        const double v = it.value().toDouble(-1);
        if (block <= 0 || block >= c.blockCount() || v < 0 || v > 4294967295.0)
            return fail("value block " + it.key().toStdString());
        Block &d = c.blocks[size_t(block)];
        storeValue(d, uint32_t(v));
        // The address bytes take the block number: block 5 gets 05 FA 05 FA.
        d[12] = d[14] = uint8_t(block);
        d[13] = d[15] = uint8_t(~block);
    }
    cards.push_back(c);
    return true;
}

} // namespace sim

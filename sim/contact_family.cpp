/*
 * Simulates the reader's contact-card commands: handle routes cold reset, warm reset, power-off
 * and APDU frames by command code to handlers that check the frame layout, find the card by its
 * slot byte in bays and build the reply, and returns false for any other code. loadCard builds a
 * CPU or bank card from a JSON entry, puts it in a slot, in the shared RF field or in both, and
 * records the entry in placed so removeCard can take that same card out of both. reset empties
 * bays and placed but leaves the field's list alone.
 */
#include "contact_family.h"

namespace sim {

namespace {
constexpr uint8_t kCmdApdu = 0x72;
constexpr uint8_t kCmdPowerOff = 0x73;
constexpr uint8_t kCmdColdReset = 0x74;
constexpr uint8_t kCmdWarmReset = 0x75;
constexpr uint8_t kResetOption = 0x13;
constexpr uint8_t kMainSlot = 0x0C;
} // namespace

ContactFamily::ContactFamily(std::shared_ptr<RfField> f) : field(std::move(f)) {}

// Returns true exactly when it has written a reply.
bool ContactFamily::handle(const Frame &frame, Reports &reply) {
    switch (frame.code()) {
    case kCmdColdReset:
    case kCmdWarmReset:
        reply = resetCard(frame);
        return true;
    case kCmdPowerOff:
        reply = powerOff(frame);
        return true;
    case kCmdApdu:
        reply = apdu(frame);
        return true;
    default:
        return false;
    }
}

// 02 08 00 03 00 74|75 slot 13 chk; the answer is a count at 3, data from 4.
Reports ContactFamily::resetCard(const Frame &frame) {
    // An unknown slot fails without a violation. A warm reset needs a powered slot; a cold reset
    // powers any slot, and both answer the card's ATR.
    if (frame.lengthField() != 3 || !frame.generalRuleHolds() || frame.at(7) != kResetOption) {
        violation("reset request is not 02 08 00 03 00 74|75 slot 13 chk");
        return shortReply(kStatusFail);
    }
    auto it = bays.find(frame.at(6));
    if (it == bays.end())
        return shortReply(kStatusFail);
    Slot &slot = it->second;
    if (frame.code() == kCmdWarmReset && !slot.powered)
        return shortReply(kStatusFail);
    slot.powered = true;
    slot.card->powerOn();
    return shortReply(kStatusOk, slot.card->atr);
}

// Exactly 02 08 00 01 00 73 slot chk, chk = XOR of bytes 2 .. 6.
Reports ContactFamily::powerOff(const Frame &frame) {
    // Power-off checks its own XOR of bytes 2 to 6 instead of generalRuleHolds. Switching off a
    // slot that is already off still succeeds.
    uint8_t check = 0;
    for (size_t i = 2; i <= 6; ++i)
        check ^= frame.at(i);
    if (frame.lengthField() != 1 || frame.at(7) != check) {
        violation("power-off request is not 02 08 00 01 00 73 slot chk");
        return shortReply(kStatusFail);
    }
    auto it = bays.find(frame.at(6));
    if (it == bays.end())
        return shortReply(kStatusFail);
    it->second.powered = false;
    return shortReply(kStatusOk);
}

// 02 08 00 N 72 slot 00 APDU chk, N = APDU length + 3.
Reports ContactFamily::apdu(const Frame &frame) {
    if (frame.lengthField() < 3 || !frame.generalRuleHolds() || frame.at(7) != 0x00) {
        violation("contact APDU frame with a bad length, check byte or byte 7");
        return generalReply(kStatusFail);
    }
    auto it = bays.find(frame.at(6));
    if (it == bays.end() || !it->second.powered)
        return generalReply(kStatusFail);
    // Example: a length field of 8 gives a 5-byte APDU taken from bytes 8 to 12.
    const size_t n = frame.lengthField() - 3u;
    const Bytes command(frame.bytes.begin() + 8, frame.bytes.begin() + 8 + long(n));
    return generalReply(kStatusOk, it->second.card->process(command));
}

bool ContactFamily::loadCard(const QJsonObject &o, std::string *error) {
    const QString kind = o.value("kind").toString();
    // Any other kind returns false with error untouched.
    if (kind != QLatin1String("cpu") && kind != QLatin1String("bank"))
        return false;
    std::string why;
    std::shared_ptr<CpuCard> card =
        kind == QLatin1String("bank") ? CpuCard::bankCard(o, &why) : CpuCard::fromJson(o, &why);
    auto fail = [&](const std::string &text) {
        if (error)
            *error = text;
        return false; // the firmware reports the deck as bad
    };
    if (!card)
        return fail(why);
    // "slot": the reader's slot byte as hex text ("0C", "0D" ...) or a number.
    const bool inSlot = o.contains("slot") || !o.value("contactless").toBool(false);
    if (inSlot) {
        Bytes slot{kMainSlot};
        const QJsonValue v = o.value("slot");
        if (v.isDouble())
            slot = {uint8_t(v.toInt())};
        else if (v.isString() && (!parseHex(v.toString(), &slot) || slot.size() != 1))
            return fail("slot must be one byte of hex text");
        // A taken slot fails before the card reaches the field, so nothing is placed.
        if (bays.count(slot[0]) != 0)
            return fail("two cards in one slot");
        bays[slot[0]].card = card;
    }
    if (o.value("contactless").toBool(false))
        field->cards.push_back(card);
    remember(o, card);
    return true;
}

void ContactFamily::reset() {
    bays.clear();
    placed.clear();
}

void ContactFamily::remember(const QJsonObject &entry, std::shared_ptr<CpuCard> card) {
    placed.emplace_back(entry, std::move(card));
}

void ContactFamily::removeCard(const QJsonObject &entry) {
    for (auto it = placed.begin(); it != placed.end(); ++it) {
        if (it->first != entry)
            continue;
        const CpuCard *card = it->second.get();
        // Every bay holding this card is emptied; only the first matching entry is handled.
        for (auto b = bays.begin(); b != bays.end();)
            b = b->second.card.get() == card ? bays.erase(b) : std::next(b);
        field->remove(card);
        placed.erase(it);
        return;
    }
}

CpuCard *ContactFamily::card(uint8_t slot) const {
    auto it = bays.find(slot);
    return it == bays.end() ? nullptr : it->second.card.get();
}

bool ContactFamily::powered(uint8_t slot) const {
    auto it = bays.find(slot);
    return it != bays.end() && it->second.powered;
}

void ContactFamily::insert(uint8_t slot, std::shared_ptr<CpuCard> card) {
    // Replaces any card already in the slot, starting it unpowered.
    bays[slot] = Slot{std::move(card), false};
}

} // namespace sim

/*
 * Simulates SLE4442 and SLE4428 memory cards in the contact slot. handle maps a command code to
 * one of nine commands by its offset from the type's first code, and checkFrame checks the frame's
 * length field and check byte. answer then applies the command to that type's card. A card must be
 * powered for anything but power on and off, and PIN-verified before writing, changing the PIN or
 * protecting bytes. loadCard builds a card over a blank one from a deck entry.
 */
#include "sle44_family.h"

#include <QJsonArray>

namespace sim {

namespace {

constexpr uint8_t kFirst4442 = 0x50;
constexpr uint8_t kFirst4428 = 0x60;
// Commands are offsets from each type's first code, in this order. For example, 0x53 is an SLE4442
// write and 0x62 an SLE4428 read.
enum : uint8_t {
    kPowerOn,
    kPowerOff,
    kRead,
    kWrite,
    kVerify,
    kChange,
    kReadProtect,
    kWriteProtect,
    kReadCount
};
// The protection read covers addresses 0-31.
constexpr int kProtectFlags = 32;

Bytes fromHex(const QString &text) {
    const QByteArray b = QByteArray::fromHex(text.toLatin1());
    return Bytes(b.begin(), b.end());
}

// XOR over the indices from through to, both included, stopping at the end of b.
uint8_t xorOf(const Bytes &b, size_t from, size_t to) {
    uint8_t x = 0;
    for (size_t i = from; i <= to && i < b.size(); ++i)
        x ^= b[i];
    return x;
}

} // namespace

// The error counter starts at its maximum, so a correct PIN presentation always restores the full
// three tries.
Sle44Family::Card Sle44Family::blank4442() {
    Card c;
    c.present = true;
    c.memory.assign(256, 0xFF);
    c.protectedBytes.assign(256, false);
    c.pin = {0xFF, 0xFF, 0xFF};
    c.errorCounter = c.maxErrors = 3;
    c.atr = {0xA2, 0x13, 0x10, 0x91};
    return c;
}

Sle44Family::Card Sle44Family::blank4428() {
    Card c;
    c.present = true;
    c.memory.assign(1024, 0xFF);
    c.protectedBytes.assign(1024, false);
    c.pin = {0xFF, 0xFF};
    c.errorCounter = c.maxErrors = 8;
    c.atr = {0x92, 0x23, 0x10, 0x91};
    return c;
}

// A default Card is not present, so every later command to that type fails.
void Sle44Family::removeCard(const QJsonObject &json) {
    const QString kind = json.value("kind").toString();
    if (kind == QLatin1String("sle4442"))
        sle4442 = Card();
    else if (kind == QLatin1String("sle4428"))
        sle4428 = Card();
}

void Sle44Family::reset() {
    sle4442 = Card();
    sle4428 = Card();
}

// The frame of each command, byte for byte: the reads check from byte 0,
// everything else by the general rule with its own length field.
bool Sle44Family::checkFrame(const Frame &f, bool is4428, uint8_t command) {
    const size_t n = f.lengthField();
    const size_t address = is4428 ? 4 : 3; // offset and size bytes
    bool ok = false;
    switch (command) {
    case kRead:
        // A read carries only the code and the offset and size bytes, and its check byte is the
        // XOR of everything before it. For example, an SLE4442 read has n = 4 and its check at
        // byte 9 over bytes 0-8.
        ok = n == address + 1 && f.at(5 + n) == xorOf(f.bytes, 0, 4 + n);
        break;
    case kWrite: {
        // The little-endian size sits at bytes 7-8 for the SLE4442 and 8-9 for the SLE4428.
        // Writing 2 bytes to an SLE4442 therefore needs n = 6.
        const size_t size = size_t(f.at(5 + address - 1) | f.at(5 + address) << 8);
        ok = n == size + address + 1 && f.generalRuleHolds();
        break;
    }
    case kVerify:
    case kChange:
        // The code byte plus the PIN: 3 PIN bytes on the SLE4442, 2 on the SLE4428.
        ok = n == (is4428 ? 3u : 4u) && f.generalRuleHolds();
        break;
    case kReadProtect:
        ok = n == 3 && f.generalRuleHolds();
        break;
    case kWriteProtect:
        // Byte 7 is the count of compared bytes that follow the offset and count.
        ok = n == size_t(f.at(7)) + 3 && f.generalRuleHolds();
        break;
    default:
        ok = n == 1 && f.generalRuleHolds();
        break;
    }
    if (!ok)
        violation(std::string(is4428 ? "SLE4428" : "SLE4442") + " command " +
                  std::to_string(command) + " with a wrong length field or check byte");
    return ok;
}

Reports Sle44Family::answer(Card &c, bool is4428, uint8_t command, const Frame &f) {
    const bool longCommand = command == kRead || command == kWrite || command == kWriteProtect;
    // A failure uses the same reply form as the command's success.
    const Reports fail = longCommand ? generalReply(kStatusFail) : shortReply(kStatusFail);
    if (!c.present || (!c.powered && command != kPowerOn && command != kPowerOff))
        return fail;
    const int memory = int(c.memory.size());
    // The offset is byte 6 on the SLE4442 and little-endian bytes 6-7 on the SLE4428, and the size
    // is the two bytes after it. Commands without these fields read them but never use them.
    const int offset = is4428 ? f.at(6) | f.at(7) << 8 : f.at(6);
    const size_t sizeAt = is4428 ? 8 : 7;
    const int size = f.at(sizeAt) | f.at(sizeAt + 1) << 8;

    switch (command) {
    case kPowerOn:
        c.powered = true;
        c.verified = false;
        return shortReply(kStatusOk, c.atr);
    case kPowerOff:
        c.powered = c.verified = false;
        return shortReply(kStatusOk);
    case kRead:
        // For example, offset 250 with size 10 on an SLE4442 gives 260 > 256 and fails.
        if (offset + size > memory)
            return fail;
        return generalReply(kStatusOk,
                            Bytes(c.memory.begin() + offset, c.memory.begin() + offset + size));
    case kWrite: {
        if (!c.verified || offset + size > memory)
            return fail;
        // Every byte of the range is checked before any is written, so a refused write changes
        // nothing.
        for (int i = 0; i < size; ++i)
            if (c.protectedBytes[size_t(offset + i)])
                return fail;
        // The data starts right after the size: byte 9 on the SLE4442, byte 10 on the SLE4428.
        const size_t data = sizeAt + 2;
        for (int i = 0; i < size; ++i)
            c.memory[size_t(offset + i)] = f.at(data + size_t(i));
        return generalReply(kStatusOk);
    }
    case kVerify: {
        // With no presentations left, even the right PIN is refused.
        if (c.errorCounter == 0)
            return fail;
        const Bytes given(f.bytes.begin() + 6, f.bytes.begin() + 6 + long(c.pin.size()));
        // A wrong PIN costs one presentation and clears the verification. A right one refills the
        // counter to maxErrors.
        if (given != c.pin) {
            --c.errorCounter;
            c.verified = false;
            return fail;
        }
        c.errorCounter = c.maxErrors;
        c.verified = true;
        return shortReply(kStatusOk);
    }
    case kChange:
        if (!c.verified)
            return fail;
        // The new PIN has the old one's length and starts at byte 6.
        c.pin.assign(f.bytes.begin() + 6, f.bytes.begin() + 6 + long(c.pin.size()));
        return shortReply(kStatusOk);
    case kReadProtect: {
        // Count at 3, then the echoed offset and size, then the 4 bytes.
        Report r{};
        r[0] = 0x02;
        r[1] = 0x02;
        r[3] = 4;
        r[4] = f.at(6);
        r[5] = f.at(7);
        // A set bit means the byte is not protected. For example, a protected byte 9 clears bit 1
        // of r[7].
        for (int i = 0; i < kProtectFlags; ++i)
            if (!c.protectedBytes[size_t(i)])
                r[6 + size_t(i / 8)] |= uint8_t(1u << (i % 8));
        return {r};
    }
    case kWriteProtect: {
        // Compare and protect: every byte given must equal the memory there.
        const int from = f.at(6), count = f.at(7);
        // Protection reaches only addresses 0-31 on either type, and the card must be verified.
        if (!c.verified || from + count > kProtectFlags)
            return fail;
        // All given bytes must match the memory before any protection bit is set.
        for (int i = 0; i < count; ++i)
            if (f.at(8 + size_t(i)) != c.memory[size_t(from + i)])
                return fail;
        for (int i = 0; i < count; ++i)
            c.protectedBytes[size_t(from + i)] = true;
        return generalReply(kStatusOk);
    }
    default: // kReadCount
        // The presentations left, as one byte.
        return shortReply(kStatusOk, Bytes{uint8_t(c.errorCounter)});
    }
}

bool Sle44Family::handle(const Frame &frame, Reports &reply) {
    const uint8_t code = frame.code();
    // 0x50-0x58 are SLE4442 codes and 0x60-0x68 SLE4428 codes. 0x58 is the SLE4442 read-count
    // command.
    const bool is4442 = code >= kFirst4442 && code <= kFirst4442 + kReadCount;
    const bool is4428 = code >= kFirst4428 && code <= kFirst4428 + kReadCount;
    if (!is4442 && !is4428)
        return false;
    const uint8_t command = uint8_t(code - (is4428 ? kFirst4428 : kFirst4442));
    const bool longCommand = command == kRead || command == kWrite || command == kWriteProtect;
    // A bad frame is refused without reaching the card, in the command's own reply form.
    if (!checkFrame(frame, is4428, command)) {
        reply = longCommand ? generalReply(kStatusFail) : shortReply(kStatusFail);
        return true;
    }
    reply = answer(is4428 ? sle4428 : sle4442, is4428, command, frame);
    return true;
}

/*
 * Deck entry:
 *   {"kind": "sle4442" | "sle4428", "pin": "FFFFFF", "errorCounter": 3,
 *    "data": {"32": "hex bytes from that address"}, "protected": [0, 1, 2],
 *    "atr": "A2131091"}
 */
bool Sle44Family::loadCard(const QJsonObject &json, std::string *error) {
    const QString kind = json.value("kind").toString();
    const bool is4428 = kind == QLatin1String("sle4428");
    if (!is4428 && kind != QLatin1String("sle4442"))
        return false;
    auto fail = [&](const std::string &why) {
        if (error)
            *error = kind.toStdString() + " card: " + why;
        return false;
    };
    // The entry starts from a blank card of its type, which is unpowered and unverified, and
    // replaces the stored card only after every check.
    Card c = is4428 ? blank4428() : blank4442();
    if (json.contains("pin")) {
        const Bytes pin = fromHex(json.value("pin").toString());
        if (pin.size() != c.pin.size())
            return fail("pin is not " + std::to_string(c.pin.size()) + " bytes");
        c.pin = pin;
    }
    // With no errorCounter the counter starts full, and the value must lie from 0 to the type's
    // maximum.
    c.errorCounter = json.value("errorCounter").toInt(c.maxErrors);
    if (c.errorCounter < 0 || c.errorCounter > c.maxErrors)
        return fail("errorCounter out of range");
    if (json.contains("atr"))
        c.atr = fromHex(json.value("atr").toString());
    const QJsonObject data = json.value("data").toObject();
    for (auto it = data.begin(); it != data.end(); ++it) {
        // Keys are decimal start addresses. For example, "32" with four hex bytes writes addresses
        // 32-35.
        const int at = it.key().toInt();
        const Bytes d = fromHex(it.value().toString());
        if (at < 0 || at + int(d.size()) > int(c.memory.size()))
            return fail("data at " + it.key().toStdString() + " past the memory");
        std::copy(d.begin(), d.end(), c.memory.begin() + at);
    }
    for (const QJsonValue &v : json.value("protected").toArray()) {
        const int at = v.toInt(-1);
        // An SLE4442 can protect only addresses 0-31, while an SLE4428 accepts any address in its
        // memory.
        if (at < 0 || at >= int(c.memory.size()) || (!is4428 && at >= kProtectFlags))
            return fail("protected address out of range");
        c.protectedBytes[size_t(at)] = true;
    }
    (is4428 ? sle4428 : sle4442) = c;
    return true;
}

} // namespace sim

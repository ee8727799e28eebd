// Frame helpers, reply builders and the firmware's routing by command code.
#include <algorithm>

#include "family.h"

namespace sim {

// Collects bytes 6 through 4+N, where N is the length field, stopping early at the frame's end.
// Byte 5 is the command code and is counted in N, so N=1 yields no parameters and N=3 yields bytes
// 6 and 7.
Bytes Frame::params() const {
    const size_t n = lengthField();
    Bytes out;
    for (size_t i = 6; i <= 4 + n && i < bytes.size(); ++i)
        out.push_back(bytes[i]);
    return out;
}

// N=0 is rejected, and so is any frame too short to hold the check byte at 5+N. For N=1, an 8-byte
// frame passes when byte 6 equals the XOR of bytes 1 to 5.
bool Frame::generalRuleHolds() const {
    const size_t n = lengthField();
    if (n == 0 || 5 + n >= bytes.size())
        return false;
    uint8_t x = 0;
    for (size_t i = 1; i <= 4 + n; ++i)
        x ^= bytes[i];
    return x == bytes[5 + n];
}

namespace {

// Spreads data over a first report (from `offset`) and continuation reports
// of 31 bytes each.
Reports chunked(Report first, size_t offset, const Bytes &data) {
    // The first report holds 32-offset data bytes, and each continuation report holds 31 from byte
    // 1. Byte 0 is 0x82 while more reports follow and 0x02 on the last. A 40-byte general reply
    // (offset 5) puts 27 bytes in a 0x82 report and 13 in a final 0x02 report.
    Reports out;
    const size_t inFirst = 32 - offset;
    if (data.size() <= inFirst) {
        first[0] = 0x02;
        std::copy(data.begin(), data.end(), first.begin() + offset);
        out.push_back(first);
        return out;
    }
    first[0] = 0x82;
    std::copy(data.begin(), data.begin() + inFirst, first.begin() + offset);
    out.push_back(first);
    for (size_t pos = inFirst; pos < data.size(); pos += 31) {
        Report r{};
        const size_t n = std::min<size_t>(31, data.size() - pos);
        r[0] = pos + n < data.size() ? 0x82 : 0x02;
        std::copy(data.begin() + pos, data.begin() + pos + n, r.begin() + 1);
        out.push_back(r);
    }
    return out;
}

// Byte 0 is left zero here because `chunked` sets the marker once it knows whether the data spans
// reports. The count is little-endian in bytes 3 and 4.
Report header(uint8_t status, size_t count) {
    Report r{};
    r[1] = 0x02;
    r[2] = status;
    r[3] = uint8_t(count & 0xFF);
    r[4] = uint8_t(count >> 8);
    return r;
}

} // namespace

Reports generalReply(uint8_t status, const Bytes &data) {
    return chunked(header(status, data.size()), 5, data);
}

Reports shortReply(uint8_t status, const Bytes &data) {
    Report r{};
    r[0] = 0x02;
    r[1] = 0x02;
    r[2] = status;
    // Data past 28 bytes is dropped, and the count byte reports the truncated length, not the
    // original.
    const size_t n = std::min<size_t>(data.size(), 28);
    r[3] = uint8_t(n);
    std::copy(data.begin(), data.begin() + n, r.begin() + 4);
    return {r};
}

Reports piccReply(uint8_t status, const Bytes &data, uint8_t byte5, uint8_t byte6) {
    // Bytes 5 and 6 are taken by the caller's extra values, so data starts at 7 and the first
    // report carries 25 bytes.
    Report first = header(status, data.size());
    first[5] = byte5;
    first[6] = byte6;
    return chunked(first, 7, data);
}

Firmware::Firmware() : families(makeFamilies()) {}
Firmware::~Firmware() = default;

void Firmware::reset() {
    for (auto &f : families)
        f->reset();
}

// The first family whose `handle` returns true answers. The order from `makeFamilies` therefore
// decides which family wins a shared code. Every other family then sees the frame and the finished
// reply through `observe`.
Reports Firmware::answer(const Frame &frame) {
    Reports reply;
    for (auto &f : families) {
        if (!f->handle(frame, reply))
            continue;
        for (auto &other : families)
            if (other != f)
                other->observe(frame, reply);
        return reply;
    }
    // Unknown command codes get a failure status, as the real reader answers.
    return generalReply(kStatusFail);
}

bool Firmware::unsolicited(Reports &reply) {
    for (auto &f : families)
        if (f->unsolicited(reply))
            return true;
    return false;
}

bool Firmware::otherTypeACardInField(const Family *self) const {
    for (const auto &f : families)
        if (f.get() != self && f->typeACardInField())
            return true;
    return false;
}

void Firmware::removeCard(const QJsonObject &card) {
    for (auto &f : families)
        f->removeCard(card);
}

// Stops at the first family that accepts the entry. A family that recognises the kind but rejects
// the entry also returns false, so the loop goes on and `error` keeps whatever was last written to
// it.
bool Firmware::loadCard(const QJsonObject &card, std::string *error) {
    for (auto &f : families)
        if (f->loadCard(card, error))
            return true;
    return false;
}

} // namespace sim

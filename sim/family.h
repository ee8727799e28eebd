// What a virtual card family plugs into the simulated reader's firmware.
#pragma once

#include <QJsonObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simreader.h"

namespace sim {

using Bytes = std::vector<uint8_t>;

// A complete request frame as the host sent it, reassembled from its reports.
struct Frame {
    Bytes bytes; // report 1 whole, then bytes 1..31 of every further report
    int reports = 1;

    uint8_t code() const { return bytes.size() > 5 ? bytes[5] : 0; }
    uint16_t lengthField() const { return uint16_t(bytes[3] | (bytes[4] << 8)); }
    // Parameters by the general rule: bytes 6 .. 4+N.
    Bytes params() const;
    // Byte at `i`, or 0 past the frame.
    uint8_t at(size_t i) const { return i < bytes.size() ? bytes[i] : 0; }
    // True when the length field fits the frame and the check byte is the
    // XOR of bytes 1 .. 4+N.
    bool generalRuleHolds() const;
};

// Reply builders: the layouts the driver reads.
// General reply: status at 2, 16-bit count at 3, data from 5, chunked as
// 0x82 reports when longer than 27 bytes.
Reports generalReply(uint8_t status, const Bytes &data = {});
// Short-command reply: one report, count at 3, data from 4 (at most 28).
Reports shortReply(uint8_t status, const Bytes &data = {});
// Contactless APDU reply: 16-bit count at 3, data from 7, chunked with 25
// bytes in the first report.
Reports piccReply(uint8_t status, const Bytes &data, uint8_t byte5 = 0, uint8_t byte6 = 0);

constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusFail = 0x01;
constexpr uint8_t kStatusBusy = 0x16;

class Device;

// One family of virtual cards: the command codes it answers, its cards and
// the deck entries that describe them.
class Family {
  public:
    virtual ~Family() = default;
    virtual const char *name() const = 0;
    // Answers a frame whose command code this family serves; returns false
    // for codes it does not know.
    virtual bool handle(const Frame &frame, Reports &reply) = 0;
    // Takes a deck card entry of a kind it knows ("kind" key); returns false
    // when the kind is not its own, and sets `error` when the entry is bad.
    virtual bool loadCard(const QJsonObject & /*card*/, std::string * /*error*/) { return false; }
    // Takes out the card a deck entry of its own kind put in, leaving every
    // other card as it is.
    virtual void removeCard(const QJsonObject & /*card*/) {}
    // Removes all cards and returns to power-on state.
    virtual void reset() = 0;
    // A report the reader offers while no reply is pending, as when a swipe
    // arrives during a wait the host polls without sending anything; false
    // when the family has nothing to offer.
    virtual bool unsolicited(Reports & /*reply*/) { return false; }
    // True while a Type A card of this family is in the RF field; families
    // answering request, anticollision and select defer to each other by it.
    virtual bool typeACardInField() const { return false; }
    // Sees a frame that another family answered, with its reply: a card of
    // this family may take part in the same air exchange (one physical card
    // with two interfaces).
    virtual void observe(const Frame & /*frame*/, const Reports & /*reply*/) {}
    // Tells the firmware about protocol errors of the host.
    void violation(const std::string &what);
};

// The firmware: routes frames to the families.
class Firmware {
  public:
    Firmware();
    ~Firmware();
    void reset();
    Reports answer(const Frame &frame);
    // Asks the families, in order, for a report read with nothing pending.
    bool unsolicited(Reports &reply);
    // True when a family other than `self` has a Type A card in the field.
    bool otherTypeACardInField(const Family *self) const;
    bool loadCard(const QJsonObject &card, std::string *error);
    void removeCard(const QJsonObject &card);
    template <typename F> F *find() {
        for (auto &f : families)
            if (auto *p = dynamic_cast<F *>(f.get()))
                return p;
        return nullptr;
    }

  private:
    std::vector<std::unique_ptr<Family>> families;
};

// Every family of the virtual reader (families.cpp).
std::vector<std::unique_ptr<Family>> makeFamilies();

template <typename F> F &Device::family() {
    return *firmware().find<F>();
}

} // namespace sim

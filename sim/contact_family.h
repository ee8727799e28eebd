// CPU cards in the reader's contact bays and SAM sockets: cold and warm
// reset with the card's answer to reset, power-off, APDU exchange.  Loads
// the deck's CPU cards ("cpu", "bank") and puts those marked contactless
// into the RF field as well.
#pragma once

#include <map>

#include "cpucard.h"
#include "rf_field.h"

namespace sim {

class ContactFamily : public Family {
  public:
    explicit ContactFamily(std::shared_ptr<RfField> field);
    const char *name() const override { return "contact CPU card"; }
    bool handle(const Frame &frame, Reports &reply) override;
    bool loadCard(const QJsonObject &card, std::string *error) override;
    void reset() override;

    // The card in a slot (by slot byte), or null.
    CpuCard *card(uint8_t slot) const;
    bool powered(uint8_t slot) const;
    void insert(uint8_t slot, std::shared_ptr<CpuCard> card);
    // Notes which card a deck entry put into the slots or the field, so
    // that the entry can take it out again (removeCard).
    void remember(const QJsonObject &entry, std::shared_ptr<CpuCard> card);
    void removeCard(const QJsonObject &entry) override;

  private:
    struct Slot {
        std::shared_ptr<CpuCard> card;
        bool powered = false;
    };
    Reports resetCard(const Frame &frame);
    Reports powerOff(const Frame &frame);
    Reports apdu(const Frame &frame);

    std::map<uint8_t, Slot> bays;
    std::shared_ptr<RfField> field;
    std::vector<std::pair<QJsonObject, std::shared_ptr<CpuCard>>> placed;
};

} // namespace sim

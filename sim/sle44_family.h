// Virtual SLE4442 and SLE4428 memory cards in the contact slot.  Each type's
// commands reach the card of that type, so a deck may hold one of each.
#pragma once

#include "family.h"

namespace sim {

class Sle44Family : public Family {
  public:
    struct Card {
        bool present = false;
        Bytes memory; // 256 or 1024 bytes
        std::vector<bool> protectedBytes;
        Bytes pin;            // 3 or 2 bytes
        int errorCounter = 0; // presentations left
        int maxErrors = 0;
        Bytes atr;
        bool powered = false;
        bool verified = false;
    };

    const char *name() const override { return "sle4442/sle4428"; }
    bool handle(const Frame &frame, Reports &reply) override;
    bool loadCard(const QJsonObject &card, std::string *error) override;
    void removeCard(const QJsonObject &card) override;
    void reset() override;

    // A card of each type in its delivery state: PIN FF.., full counter,
    // nothing protected.
    static Card blank4442();
    static Card blank4428();

    Card sle4442;
    Card sle4428;

  private:
    Reports answer(Card &card, bool is4428, uint8_t command, const Frame &frame);
    bool checkFrame(const Frame &frame, bool is4428, uint8_t command);
};

} // namespace sim

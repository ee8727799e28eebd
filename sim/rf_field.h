// The reader's RF field and the cards in it.  The Type A family drives the
// field (on/off, request, anticollision, select, activation); other families
// put their own cards into it and ask which card is selected.
#pragma once

#include <memory>
#include <vector>

#include "family.h"

namespace sim {

// A card that can sit in the RF field.
class FieldCard {
  public:
    virtual ~FieldCard() = default;
    virtual Bytes uid() const = 0;
    virtual Bytes atqa() const { return {0x04, 0x00}; }
    virtual uint8_t sak() const = 0;
    // Answer to activation of the ISO 14443-4 layer; empty when the card has
    // none (its APDU exchange is then never reached).
    virtual Bytes ats() const { return {}; }
    // One APDU of an activated card.
    virtual Bytes transceive(const Bytes & /*apdu*/) { return {0x6D, 0x00}; }
    // Waiting-time extensions the card asks for before each APDU answer.
    virtual int waitExtensions() const { return 0; }
    virtual uint8_t waitMultiplier() const { return 1; }
};

struct RfField {
    enum class Stage { Idle, Woken, Identified, Selected, Active };

    bool on = true; // the reader powers up with the field on
    uint8_t mode = 'A';
    std::vector<std::shared_ptr<FieldCard>> cards;
    Stage stage = Stage::Idle;
    FieldCard *current = nullptr; // the card the steps since the request address

    // The selected (or activated) card, or null.
    FieldCard *selected() const { return stage >= Stage::Selected ? current : nullptr; }
    // Every card falls back to idle: field switched, mode changed.
    void drop() {
        stage = Stage::Idle;
        current = nullptr;
    }
    void clear() { *this = RfField(); }
    // A card leaves the field; the steps that addressed it are undone.
    void remove(const FieldCard *card) {
        for (auto it = cards.begin(); it != cards.end();)
            it = it->get() == card ? cards.erase(it) : it + 1;
        if (current == card)
            drop();
    }
};

} // namespace sim

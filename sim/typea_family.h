// The reader's RF interface for ISO 14443 Type A: field on and off, RF mode,
// request, anticollision, select, activation with the answer to select, and
// the contactless APDU exchange with waiting-time extensions.
//
// Other families share the field (RfField): they add their cards to it and
// ask selected() which card the host picked.  Request, anticollision and
// select are left to later families when no card of the field answers, and
// every code outside this family's own is left to them.
#pragma once

#include "rf_field.h"

namespace sim {

class TypeAFamily : public Family {
  public:
    explicit TypeAFamily(std::shared_ptr<RfField> field);
    const char *name() const override { return "contactless Type A"; }
    bool handle(const Frame &frame, Reports &reply) override;
    void reset() override;

    // Mifare Classic cards answer the wake-up steps only when no card of
    // this family sits in the field.
    bool typeACardInField() const override { return field->on && !field->cards.empty(); }
    bool fieldOn() const { return field->on; }
    FieldCard *selected() const { return field->selected(); }
    RfField &rf() { return *field; }
    // Grants the host has sent for the APDU under way.
    int extensionsGranted() const { return granted; }

  private:
    bool wakeUp(const Frame &frame, Reports &reply);
    Reports exchange(const Frame &frame);
    Reports answer(Bytes response);

    std::shared_ptr<RfField> field;
    // An APDU answer held back while the card asks for more time.
    Bytes heldBack;
    int extensionsLeft = 0;
    uint8_t wtxRequest = 0;
    int granted = 0;
};

} // namespace sim

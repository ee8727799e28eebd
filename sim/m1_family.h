// Virtual Mifare Classic 1K and 4K cards: sectors with keys A and B in their
// trailers, authentication that any request, anticollision or select ends,
// value blocks, and refusal of access outside the authenticated sector.
//
// This family answers request (0x41), anticollision (0x42) and select (0x43)
// only while one of its cards is in the field and no other family has a Type
// A card there; otherwise it leaves those codes to the other families.  The
// M1 codes 0x44 and 0x46-0x49 are always its own.
#pragma once

#include <array>

#include "family.h"

namespace sim {

class M1Family : public Family {
  public:
    using Block = std::array<uint8_t, 16>;
    struct Card {
        Bytes uid; // 4 bytes
        bool fourK = false;
        bool inField = true;
        std::vector<Block> blocks; // 64 or 256

        int blockCount() const { return int(blocks.size()); }
        int sectorCount() const { return fourK ? 40 : 16; }
        static int sectorOf(int block);
        int trailerOf(int sector) const;
    };

    const char *name() const override { return "mifare classic"; }
    bool handle(const Frame &frame, Reports &reply) override;
    bool loadCard(const QJsonObject &card, std::string *error) override;
    void removeCard(const QJsonObject &card) override;
    void reset() override;
    bool typeACardInField() const override;
    // A Mifare Classic card whose UID is that of a contactless CPU card is
    // the same dual-interface card: it is found through the other family's
    // answers and then takes the Mifare commands.
    void observe(const Frame &frame, const Reports &reply) override;

    // A fresh card in transport state: every key FF..FF, access bits
    // FF 07 80 69, block 0 holding the UID and its check byte.
    static Card blankCard(const Bytes &uid, bool fourK);
    Card &addCard(const Card &card);

    std::vector<Card> cards;
    // Card state: the card answering, the one selected, the sector
    // authenticated (-1 for none).
    int woken = -1;
    int selected = -1;
    int authSector = -1;
    // Test hook: the next frame with this command code gets a failure status.
    uint8_t refuseNext = 0;

  private:
    int cardInField() const;
    bool findStep(const Frame &frame, Reports &reply);
    bool checkFrame(const Frame &frame, size_t lengthField);
    // The block of the selected card if the frame may touch it, else -1.
    int accessibleBlock(uint8_t block) const;
    Reports authenticate(const Bytes &p);
    Reports valueOperation(uint8_t code, const Bytes &p);
};

} // namespace sim

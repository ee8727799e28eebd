// A virtual ISO 15693 tag: UID, 4-byte blocks with their locks, AFI and
// DSFID with their locks, and the system information.
#pragma once

#include <array>

#include "family.h"

namespace sim {

class Iso15693Family : public Family {
  public:
    using Block = std::array<uint8_t, 4>;
    struct Tag {
        Bytes uid; // 8 bytes, as the find answers them
        std::vector<Block> blocks;
        std::vector<bool> locked;
        uint8_t afi = 0, dsfid = 0, icReference = 0x01;
        bool afiLocked = false, dsfidLocked = false;
        bool inField = true;
    };

    const char *name() const override { return "iso 15693"; }
    bool handle(const Frame &frame, Reports &reply) override;
    bool loadCard(const QJsonObject &card, std::string *error) override;
    void removeCard(const QJsonObject &card) override;
    void reset() override { tags.clear(); }

    // The system information as the reader returns it: info flags, UID
    // (low byte first), DSFID, AFI, block count - 1, block size - 1, IC
    // reference.
    static Bytes systemInformation(const Tag &tag);

    std::vector<Tag> tags;

  private:
    Tag *tagInField();
    Reports answer(Tag &tag, uint8_t code, const Bytes &p);
};

} // namespace sim

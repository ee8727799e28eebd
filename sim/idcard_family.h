// The virtual resident identity card: UID, find, select, and the reads of
// its text block, photo record and fingerprint block.
#pragma once

#include <QString>

#include <optional>

#include "family.h"

namespace sim {

class IdCardFamily : public Family {
  public:
    // A card as a deck describes it, in readable fields.
    struct Card {
        Bytes uid{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71};
        QString variant; // "ordinary", "J" or "I"
        QString name;    // Chinese name
        QString enName;  // 'I' card
        QString sex;     // gender code: "1" male, "2" female
        QString nation;  // two digits, ordinary card
        QString birth;   // YYYYMMDD
        QString address;
        QString number;
        QString authority;
        QString validFrom;
        QString validTo;
        QString passNumber;  // 'J' permit
        QString issueCount;  // 'J' permit
        QString nationality; // 'I' card
        QString version;     // 'I' card
        Bytes photo;         // 1024-byte record
        Bytes fingerprint;   // empty, or 1024 bytes
    };

    const char *name() const override { return "idcard"; }
    bool handle(const Frame &frame, Reports &reply) override;
    bool loadCard(const QJsonObject &card, std::string *error) override;
    void removeCard(const QJsonObject &card) override;
    void reset() override;

    // The 256-byte UTF-16LE text block of a card.
    static Bytes textBlock(const Card &card);
    // The portrait every deck card gets unless it names another record.
    static Bytes portraitRecord();
    // A 1024-byte fingerprint block that starts with 'C'.
    static Bytes sampleFingerprint();

    std::optional<Card> card;
    // Test knobs: the status bytes of the find and select replies, and a
    // replacement for the data of the next fingerprint read.
    uint8_t selectStatus = kStatusOk;
    std::optional<Bytes> fingerprintReadData;
    int reads = 0;
};

} // namespace sim

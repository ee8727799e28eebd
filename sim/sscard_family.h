// Social-security cards and the SAM that authenticates them.  Both are CPU
// cards of the ISO 7816-4 model: the card holds the social-security
// application with its basic file (EF05) and holder file (EF06), whose
// records carry their number as tag; the SAM holds the two applications the
// host selects before it derives and computes.
//
// Third-generation cards (version text starting with '3') hide the holder
// file until an external authentication succeeds.  The card accepts exactly
// the 16 bytes that the SAM's answer leads to: both keep the same secret and
// derive from the same 40 bytes (the card's answer, region code, challenge).
//
// Deck entries:
//   {"kind":"sscard", "slot":"0C" | "contactless":true, "version":"3.00",
//    "city":"330100", "cardNumber":"A00000001", "signdate":"20200101",
//    "validterm":"20300101", "idNumber":"...", "name":"UTF-8 text", "sex":"1",
//    "nation":1, "birthday":"19800101", "refuse":false, "noApplication":false,
//    "secret":"hex", plus "atr", "uid", "ats" as for "cpu"}
//   {"kind":"sam", "slot":"0D", "noApplication":false, "secret":"hex"}
#pragma once

#include "contact_family.h"
#include "cpucard.h"
#include "rf_field.h"

namespace sim {

// The secret both sides use unless a deck entry names another.
extern const Bytes kSsDefaultSecret;

// The 40 data bytes of the key derivation: the last 8 bytes of the card's
// answer (fewer are right-aligned over zeros), the region code's 6
// characters, "sx", its first 2 characters, "0000", "sh", the 8-byte
// challenge and 8 zero bytes.
Bytes ssDerivationData(const Bytes &answer, const std::string &city, const Bytes &challenge);
// The SAM's 16-byte answer to the derivation data.
Bytes ssSamAnswer(const Bytes &secret, const Bytes &derivation);
// External-authenticate data for a SAM answer: the two halves XORed, then
// the terminal value.
Bytes ssAuthData(const Bytes &samAnswer);

class SsCard : public CpuCard {
  public:
    std::string city;    // region code as hex text, 6 characters
    std::string version; // the record 03 text, up to 4 characters
    Bytes secret = kSsDefaultSecret;
    bool refuse = false; // every external authentication gets 6300
    bool authenticated = false;

    static std::shared_ptr<SsCard> fromJson(const QJsonObject &card, std::string *error);

    Bytes process(const Bytes &apdu) override;
    Bytes transceive(const Bytes &apdu) override;

  private:
    Bytes externalAuthenticate(const Bytes &apdu);

    bool viaRf = false; // the command under way came through the RF field
    uint16_t currentFile = 0;
    Bytes challenge; // valid for the next command only
};

class SsSam : public CpuCard {
  public:
    Bytes secret = kSsDefaultSecret;

    static std::shared_ptr<SsSam> fromJson(const QJsonObject &card, std::string *error);

    Bytes process(const Bytes &apdu) override;

  private:
    Bytes selected;   // name of the application selected last
    Bytes derivation; // the 40 bytes of the last derivation command
    Bytes answer;     // waiting for GET RESPONSE
};

// Loads "sscard" and "sam" entries into the contact slots and the RF field;
// the cards answer through the contact and Type A families, so this family
// serves no command code of its own.
class SsCardFamily : public Family {
  public:
    SsCardFamily(ContactFamily &contact, std::shared_ptr<RfField> field);
    const char *name() const override { return "social-security card"; }
    bool handle(const Frame &, Reports &) override { return false; }
    bool loadCard(const QJsonObject &card, std::string *error) override;
    // The contact and Type A families empty their slots and field themselves.
    void reset() override {}

  private:
    ContactFamily &contact;
    std::shared_ptr<RfField> field;
};

} // namespace sim

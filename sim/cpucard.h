// An ISO 7816-4 CPU card whose behaviour is data: applications found by DF
// name, elementary files with records, SELECT by name and by file id, READ
// RECORD, GET CHALLENGE, GET RESPONSE and scripted answers.  One object can
// sit in a contact slot, a SAM socket and the RF field at once.
#pragma once

#include <QJsonObject>

#include <memory>
#include <string>
#include <vector>

#include "rf_field.h"

namespace sim {

class CpuCard : public FieldCard {
  public:
    struct Ef {
        uint16_t fid = 0;
        uint8_t sfi = 0;
        std::vector<Bytes> records;
    };
    struct Df {
        Bytes name; // empty for the master file
        uint16_t fid = 0;
        Bytes fci; // answered to SELECT; generated from the name when empty
        std::vector<Ef> files;
    };
    // An exact command and the response it gets, status word included;
    // matched before the file system.
    struct Script {
        Bytes command;
        Bytes response;
    };

    Bytes atr = {0x3B, 0x68, 0x00, 0x00, 0x81, 0x43, 0x53, 0x4F, 0x43, 0x4B, 0x01, 0x00};
    Bytes uidBytes = {0x5A, 0x11, 0x22, 0x33};
    Bytes atsBytes = {0x05, 0x78, 0x80, 0x70, 0x02};
    Df mf;
    std::vector<Df> applications;
    std::vector<Script> scripts;
    // Data come back as 61xx, to be fetched with GET RESPONSE (T=0 style).
    bool getResponse = false;
    // A case-2 command whose Le differs from the data length gets 6Cxx.
    bool exactLe = false;
    int wtxCount = 0;
    uint8_t wtxm = 1;

    // Every command APDU the card received, in order.
    std::vector<Bytes> received;

    // From a deck entry (kind "cpu"); null and `error` set when malformed.
    static std::shared_ptr<CpuCard> fromJson(const QJsonObject &card, std::string *error);
    // A PBOC bank card (kind "bank"): payment system environment and the
    // debit and/or credit application, each with the account in tag 57.
    static std::shared_ptr<CpuCard> bankCard(const QJsonObject &card, std::string *error);

    // Back to the master file, nothing pending (every reset or activation).
    void powerOn();
    // Virtual so that a card with commands of its own (a SAM, a card that
    // checks an external authentication) can answer them and leave the
    // rest to this model.
    virtual Bytes process(const Bytes &apdu);

    Bytes uid() const override { return uidBytes; }
    uint8_t sak() const override { return 0x20; } // ISO 14443-4 compliant
    Bytes ats() const override { return atsBytes; }
    Bytes transceive(const Bytes &apdu) override { return process(apdu); }
    int waitExtensions() const override { return wtxCount; }
    uint8_t waitMultiplier() const override { return wtxm; }

  private:
    const Df &currentDf() const;
    Bytes respond(const Bytes &data, bool hasLe, size_t le);
    Bytes select(uint8_t p1, uint8_t p2, const Bytes &data, bool hasLe, size_t le);
    Bytes readRecord(uint8_t p1, uint8_t p2, bool hasLe, size_t le);

    int currentApp = -1; // -1: the master file
    int currentEf = -1;
    Bytes pending; // data waiting for GET RESPONSE
    uint32_t challengeState = 0x2545F491;
};

// Hex text (spaces allowed) to bytes; false on odd length or a non-hex digit.
bool parseHex(const QString &text, Bytes *out);

} // namespace sim

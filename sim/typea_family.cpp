/*
 * Serves the reader's Type A RF commands over the shared RfField: switching the field and its
 * mode, the wake-up chain of request, anticollision, select and activation, and the APDU exchange.
 * handle checks each frame's length and check byte, then hands the wake-up steps to wakeUp and
 * APDUs to exchange. wakeUp moves the field's stage from Woken to Identified, Selected and Active,
 * and anticollision, select and activation each accept only the stage the step before set.
 * exchange passes an APDU to the current card only once Active, and answer either returns the
 * response with CRC_A or holds it back behind waiting-time extension requests that the host must
 * grant one by one.
 */
#include "typea_family.h"

namespace sim {

namespace {
constexpr uint8_t kCmdRequest = 0x41;
constexpr uint8_t kCmdAnticoll = 0x42;
constexpr uint8_t kCmdSelect = 0x43;
constexpr uint8_t kCmdSwitchRf = 0x4E;
constexpr uint8_t kCmdActivate = 0x85;
constexpr uint8_t kCmdApdu = 0x86;
constexpr uint8_t kCmdRfMode = 0x87;
// PCB of an ISO 14443-4 S(WTX) request, passed on in reply byte 6.
constexpr uint8_t kWtxPcb = 0xF2;

// ISO 14443-3 CRC_A, low byte first: the reader passes it on after the
// card's status word.
Bytes crcA(const Bytes &data) {
    // The ISO 14443-3 starting value for CRC_A.
    uint16_t crc = 0x6363;
    for (uint8_t b : data) {
        b = uint8_t(b ^ (crc & 0xFF));
        b = uint8_t(b ^ (b << 4));
        crc = uint16_t((crc >> 8) ^ (b << 8) ^ (b << 3) ^ (b >> 4));
    }
    return {uint8_t(crc & 0xFF), uint8_t(crc >> 8)};
}

} // namespace

TypeAFamily::TypeAFamily(std::shared_ptr<RfField> f) : field(std::move(f)) {}

void TypeAFamily::reset() {
    field->clear();
    heldBack.clear();
    extensionsLeft = 0;
    granted = 0;
}

bool TypeAFamily::handle(const Frame &frame, Reports &reply) {
    const uint8_t code = frame.code();
    switch (code) {
    case kCmdRfMode:
    case kCmdSwitchRf:
        // Both commands carry their one value in byte 6.
        if (frame.lengthField() != 2 || !frame.generalRuleHolds()) {
            violation("RF command with a bad length or check byte");
            reply = shortReply(kStatusFail);
            return true;
        }
        // An unknown mode letter fails without a violation and leaves the field untouched.
        if (code == kCmdRfMode && frame.at(6) != 'A' && frame.at(6) != 'B') {
            reply = shortReply(kStatusFail);
            return true;
        }
        if (code == kCmdRfMode)
            field->mode = frame.at(6);
        else
            field->on = frame.at(6) != 0;
        field->drop();
        reply = shortReply(kStatusOk);
        return true;
    case kCmdRequest:
    case kCmdAnticoll:
    case kCmdSelect:
    case kCmdActivate:
        // The wake-up steps carry nothing beyond their command code.
        if (frame.lengthField() != 1 || !frame.generalRuleHolds()) {
            violation("Type A step with a bad length or check byte");
            reply = shortReply(kStatusFail);
            return true;
        }
        return wakeUp(frame, reply);
    case kCmdApdu:
        reply = exchange(frame);
        return true;
    default:
        return false;
    }
}

bool TypeAFamily::wakeUp(const Frame &frame, Reports &reply) {
    using Stage = RfField::Stage;
    RfField &f = *field;
    const bool fieldReady = f.on && f.mode == 'A';
    switch (frame.code()) {
    case kCmdRequest:
        // A new request throws away any answer still held from an earlier exchange.
        heldBack.clear();
        extensionsLeft = 0;
        if (!fieldReady || f.cards.empty()) {
            f.drop();
            // Returning false lets a later family take the frame.
            return false; // perhaps a card of another family answers
        }
        // Only the first card in the field is woken; no others take part in the anticollision.
        f.current = f.cards.front().get();
        f.stage = Stage::Woken;
        reply = shortReply(kStatusOk, f.current->atqa());
        return true;
    case kCmdAnticoll:
        // With no card woken by a request, the frame is left to other families.
        if (f.current == nullptr)
            return false;
        if (!fieldReady || f.stage != Stage::Woken) {
            reply = shortReply(kStatusFail);
            return true;
        }
        f.stage = Stage::Identified;
        reply = shortReply(kStatusOk, f.current->uid());
        return true;
    case kCmdSelect:
        if (f.current == nullptr)
            return false;
        if (!fieldReady || f.stage != Stage::Identified) {
            reply = shortReply(kStatusFail);
            return true;
        }
        f.stage = Stage::Selected;
        reply = shortReply(kStatusOk, {f.current->sak()});
        return true;
    default: // activation
        // A card without an answer to select cannot be activated.
        if (!fieldReady || f.stage != Stage::Selected || f.current->ats().empty()) {
            reply = shortReply(kStatusFail);
            return true;
        }
        f.stage = Stage::Active;
        reply = shortReply(kStatusOk, f.current->ats());
        return true;
    }
}

// The card's answer with the reader's two trailing bytes, or another
// waiting-time extension request while the card still asks for time.
Reports TypeAFamily::answer(Bytes response) {
    // Example: if waitExtensions gives 2, exchange's call sends one WTX request, the first grant
    // sends a second, and the second grant releases the response with its CRC.
    if (extensionsLeft > 0) {
        --extensionsLeft;
        heldBack = response;
        // Kept so that a grant is accepted only if it echoes this multiplier.
        wtxRequest = field->current->waitMultiplier();
        return piccReply(kStatusOk, {wtxRequest}, 0x00, kWtxPcb);
    }
    heldBack.clear();
    Bytes data = response;
    const Bytes crc = crcA(response);
    data.insert(data.end(), crc.begin(), crc.end());
    return piccReply(kStatusOk, data);
}

/*
 * APDU:  02 08 00 L 86 00 00 APDU chk, L = APDU length + 3
 * grant: 02 08 00 04 00 86 00 F2 wtxm chk (the request's bytes 6 and 7)
 */
Reports TypeAFamily::exchange(const Frame &frame) {
    if (frame.lengthField() < 3 || !frame.generalRuleHolds() || frame.at(6) != 0x00) {
        violation("contactless APDU frame with a bad length, check byte or byte 6");
        return generalReply(kStatusFail);
    }
    const bool isGrant = frame.at(7) != 0x00;
    // While an answer is held, only a four-byte grant of F2 and the requested multiplier is
    // accepted; anything else drops the held answer and the remaining extensions.
    if (!heldBack.empty() || extensionsLeft > 0) {
        if (!isGrant || frame.lengthField() != 4 || frame.at(7) != kWtxPcb ||
            frame.at(8) != wtxRequest) {
            violation("waiting-time extension not granted with 86 00 F2 wtxm");
            heldBack.clear();
            extensionsLeft = 0;
            return generalReply(kStatusFail);
        }
        // Counts grants for the current APDU; it goes back to zero when the next APDU arrives.
        ++granted;
        return answer(heldBack);
    }
    if (isGrant) {
        violation("contactless APDU frame with byte 7 not 00 and no extension asked");
        return generalReply(kStatusFail);
    }
    RfField &f = *field;
    if (!f.on || f.stage != RfField::Stage::Active)
        return generalReply(kStatusFail);
    // The length field counts three bytes besides the APDU, so L = 8 gives 5 APDU bytes starting
    // at byte 8.
    const size_t n = frame.lengthField() - 3u;
    const Bytes command(frame.bytes.begin() + 8, frame.bytes.begin() + 8 + long(n));
    granted = 0;
    // Read before the card answers, so that answer knows how many extensions to ask for first.
    extensionsLeft = f.current->waitExtensions();
    return answer(f.current->transceive(command));
}

} // namespace sim

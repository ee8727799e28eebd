/*
 * Answers the reader's own version and beep commands. Version returns the version text in a
 * general reply, and beep only counts into beeps. Any malformed frame is logged as a violation and
 * answered with failure. Other codes return false, so other families can take them, and reset
 * restores the default version and zero beeps.
 */
#include "port_family.h"

namespace sim {

namespace {
constexpr uint8_t kCmdVersion = 0x10;
constexpr uint8_t kCmdBeep = 0xB2;
// The version request ends in 0x11, not in its XOR check byte (0x19).
constexpr uint8_t kVersionCheck = 0x11;
} // namespace

bool PortFamily::handle(const Frame &frame, Reports &reply) {
    switch (frame.code()) {
    case kCmdVersion:
        if (frame.lengthField() != 1 || frame.at(6) != kVersionCheck) {
            violation("version request is not 02 08 00 01 00 10 11");
            reply = generalReply(kStatusFail);
            return true;
        }
        reply = generalReply(kStatusOk, Bytes(version.begin(), version.end()));
        return true;
    case kCmdBeep:
        if (!frame.generalRuleHolds() || frame.lengthField() != 2) {
            violation("beep request with a bad length or check byte");
            reply = generalReply(kStatusFail);
            return true;
        }
        ++beeps;
        reply = generalReply(kStatusOk);
        return true;
    default:
        return false;
    }
}

void PortFamily::reset() {
    version = kDefaultVersion;
    beeps = 0;
}

} // namespace sim

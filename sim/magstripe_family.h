// The virtual magnetic-stripe head: output settings, and a card that is
// swiped a configurable time after the host starts waiting for it.
#pragma once

#include <chrono>
#include <map>

#include "family.h"

namespace sim {

class MagstripeFamily : public Family {
  public:
    using Clock = std::chrono::steady_clock;

    const char *name() const override { return "magnetic stripe"; }
    bool handle(const Frame &frame, Reports &reply) override;
    bool loadCard(const QJsonObject &card, std::string *error) override;
    void removeCard(const QJsonObject &card) override;
    void reset() override;
    // While a swipe read waits, every report read unasked is the head's
    // state: not yet swiped, or the swipe's data.
    bool unsolicited(Reports &reply) override;

    // The data a swipe gives for a track selection, with the settings
    // applied: 1-3 one track, 4 tracks 2 and 3.
    Bytes swipeData(int tracks) const;

    uint8_t settings[4] = {0xA5, 0x04, 0x00, 0x00};
    std::map<int, std::string> tracks; // track number to its characters
    bool cardPresent = false;
    int swipeDelayMs = 0;

    // What the host did.
    int waits = 0;      // swipe read commands
    int polls = 0;      // reports read while waiting
    int waitsEnded = 0; // end-of-wait commands with code 2
    // Test hook: the next poll of a wait answers a head failure (status 01).
    bool failNextPoll = false;

  private:
    bool waiting = false;
    int waitTracks = 0;
    Clock::time_point swipeAt;
};

} // namespace sim

// The reader itself: version text and beeper.
#pragma once

#include "family.h"

namespace sim {

class PortFamily : public Family {
  public:
    const char *name() const override { return "reader"; }
    bool handle(const Frame &frame, Reports &reply) override;
    void reset() override;

    std::string version = kDefaultVersion;
    int beeps = 0;
    static constexpr const char *kDefaultVersion = "cardsocket virtual reader 1.0";
};

} // namespace sim

// Without a network of their own the tests would meet whatever else holds
// the service's port (an installed service on a desktop, say): they are
// skipped with the reason rather than failing for the machine's sake.
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "service.h"

namespace testsupport {

class NetworkGuard : public ::testing::Environment {
  public:
    NetworkGuard(Network network, std::string note) : network(network), note(std::move(note)) {}
    void SetUp() override {
        if (network == Network::Unavailable)
            GTEST_SKIP() << note;
    }

  private:
    Network network;
    std::string note;
};

} // namespace testsupport

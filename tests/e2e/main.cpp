#include <QCoreApplication>

#include <cstdio>

#include <gtest/gtest.h>

#include "service.h"

namespace {

// Without a network of their own the tests would meet whatever else holds
// the service's port (an installed service on a desktop, say): they are
// skipped with the reason rather than failing for the machine's sake.
class NetworkGuard : public ::testing::Environment {
  public:
    NetworkGuard(testsupport::Network network, std::string note)
        : network(network), note(std::move(note)) {}
    void SetUp() override {
        if (network == testsupport::Network::Unavailable)
            GTEST_SKIP() << note;
    }

  private:
    testsupport::Network network;
    std::string note;
};

} // namespace

int main(int argc, char **argv) {
    std::string note;
    const testsupport::Network network = testsupport::isolateNetwork(&note);
    if (!note.empty())
        std::fprintf(stderr, "end-to-end tests: %s\n", note.c_str());
    // The service's photo files have fixed names in /tmp; another run on the
    // machine must not see ours nor we theirs.
    std::string tmpNote;
    if (!testsupport::privateTmp(&tmpNote))
        std::fprintf(stderr, "end-to-end tests: %s\n", tmpNote.c_str());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new NetworkGuard(network, note));
    return RUN_ALL_TESTS();
}

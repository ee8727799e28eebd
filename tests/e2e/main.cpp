#include <QCoreApplication>

#include <cstdio>

#include <gtest/gtest.h>

#include "networkguard.h"
#include "service.h"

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
    ::testing::AddGlobalTestEnvironment(new testsupport::NetworkGuard(network, note));
    return RUN_ALL_TESTS();
}

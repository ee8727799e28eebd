// Beeper and version: exact frames and reply handling.
#include <gtest/gtest.h>

#include <string>

#include "family.h"
#include "link.h"
#include "port.h"
#include "port_family.h"
#include "simreader.h"

using namespace morvek;

namespace {

// Checks the beeper and version commands of port against the simulated reader through a bare
// ReaderLink, opened fresh for each test with an empty log. The tests compare the bytes sent, the
// parsed answer or the return code, and, where shown, that the device saw no violation.
class Port : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::device().reset();
        ASSERT_EQ(link.open(), 0);
        sim::device().clearLog();
    }
    ReaderLink link;
};

// Hex of the first n bytes, two upper-case digits each; buf holds the two digits and the NUL.
std::string firstBytes(const sim::Report &r, size_t n) {
    char buf[3];
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", r[i]);
        s += buf;
    }
    return s;
}

TEST_F(Port, BeepSendsItsFixedFrame) {
    EXPECT_EQ(port::beep(link), 0);
    const auto sent = sim::device().sentReports();
    ASSERT_EQ(sent.size(), 1u);
    // Eight significant bytes and 24 zero bytes, 32 in all.
    EXPECT_EQ(firstBytes(sent[0], 32), "02080002"
                                       "00B2328A" +
                                           std::string(48, '0'));
    EXPECT_EQ(sim::device().family<sim::PortFamily>().beeps, 1);
    EXPECT_TRUE(sim::device().violations().empty());
}

TEST_F(Port, VersionTexts) {
    // 2, 27, 28 and 70 characters, each of which must come back whole.
    for (const std::string &text :
         {std::string("V1"), std::string(27, 'a'), std::string(28, 'b'), std::string(70, 'c')}) {
        sim::device().setVersion(text);
        char out[128] = {};
        // One byte less than the buffer is offered, so out keeps a final NUL from its zero start.
        ASSERT_EQ(port::version(link, out, sizeof out - 1), 0) << text;
        EXPECT_EQ(std::string(out), text);
    }
    const auto sent = sim::device().sentReports();
    EXPECT_EQ(firstBytes(sent[0], 8), "0208000100101100") << "0x11, not the XOR 0x19";
    EXPECT_TRUE(sim::device().violations().empty());
}

TEST_F(Port, VersionFailures) {
    char out[64] = {};
    sim::device().injectFault(sim::Fault::FailureStatus);
    EXPECT_EQ(port::version(link, out, sizeof out), MORVEK_BAD_REPLY);
    sim::device().injectFault(sim::Fault::WrongMarker);
    EXPECT_EQ(port::version(link, out, sizeof out), MORVEK_BAD_REPLY);
    // 100 characters against a 64-byte buffer.
    sim::device().setVersion(std::string(100, 'x'));
    EXPECT_EQ(port::version(link, out, sizeof out), MORVEK_TOO_LONG)
        << "a text longer than the buffer is refused, not copied";
    link.close();
    EXPECT_EQ(port::version(link, out, sizeof out), MORVEK_NOT_OPEN);
}

} // namespace

// The virtual reader's hostile mode, which the reply fuzzer relies on:
// answers come from the given bytes in order, and a driver that keeps
// reading after they are used up gets failures instead of invented data.
#include <gtest/gtest.h>

#include <vector>

#include "morvekcard.h"
#include "simreader.h"

using namespace morvek;

namespace {

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::device().reset();
        ASSERT_EQ(card.morvek_USB_Open("USB"), 0);
        card.setBusyWaitMs(0);
    }
    void TearDown() override { sim::device().reset(); }
    long receive(const std::vector<uint8_t> &answers, size_t capacity = 64) {
        sim::device().setHostileReplies(answers.data(), answers.size());
        dest.assign(capacity, 0xEE);
        length = -1;
        return card.link().GetUsbMsg(dest.data(), dest.size(), &length);
    }
    morvekCard card;
    std::vector<uint8_t> dest;
    int length = -1;
};

std::vector<uint8_t> report(std::initializer_list<int> head, uint8_t fill = 0) {
    std::vector<uint8_t> r(32, fill);
    size_t i = 0;
    for (int b : head)
        r[i++] = uint8_t(b);
    return r;
}

TEST_F(Hostile, AnswersComeFromTheBytesInOrder) {
    std::vector<uint8_t> answers = report({0x82, 0x02, 0x00, 40, 0}, 0xA1);
    const std::vector<uint8_t> second = report({0x02}, 0xB2);
    answers.insert(answers.end(), second.begin(), second.end());
    ASSERT_EQ(receive(answers), MORVEK_OK);
    EXPECT_EQ(length, 40);
    EXPECT_EQ(dest[0], 0xA1);
    EXPECT_EQ(dest[26], 0xA1);
    EXPECT_EQ(dest[27], 0xB2);
    EXPECT_EQ(dest[39], 0xB2);
    EXPECT_EQ(dest[40], 0xEE) << "nothing written past the announced length";
    EXPECT_EQ(sim::device().hostileBytesLeft(), 0u);
}

TEST_F(Hostile, UsedUpBytesFailEveryRead) {
    struct Case {
        const char *what;
        std::vector<uint8_t> answers;
        long rc;
    } cases[] = {
        {"no bytes at all", {}, MORVEK_TRANSFER},
        {"chunked reply cut after its first report", report({0x82, 0x02, 0x00, 60, 0}),
         MORVEK_TRANSFER},
        {"announced count beyond the buffer", report({0x82, 0x02, 0x00, 0xFF, 0xFF}),
         MORVEK_TOO_LONG},
        // A busy report whose successor never comes: the failed re-read is a
        // transfer failure, not an empty success.
        {"busy, then nothing", report({0x02, 0x02, kStatusBusy}), MORVEK_TRANSFER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(receive(c.answers), c.rc) << c.what;
}

TEST_F(Hostile, PartialLastAnswerIsZeroPadded) {
    const std::vector<uint8_t> answers = {0x02, 0x02, 0x00, 3, 0, 0x11};
    ASSERT_EQ(receive(answers), MORVEK_OK);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(dest[0], 0x11);
    EXPECT_EQ(dest[1], 0x00);
    EXPECT_EQ(dest[2], 0x00);
}

TEST_F(Hostile, ClearingReturnsToTheFirmware) {
    const std::vector<uint8_t> junk(8, 0xFF);
    sim::device().setHostileReplies(junk.data(), junk.size());
    sim::device().clearHostileReplies();
    EXPECT_EQ(card.morvek_USB_Beep(), MORVEK_OK);
    EXPECT_TRUE(sim::device().violations().empty());
}

} // namespace

namespace {

// A hostile reply asking for a waiting-time extension makes the driver grant
// one; the virtual card never asked, and that is no fault of the host.
TEST_F(Hostile, GrantAskedByHostileReplyIsNoHostError) {
    std::vector<uint8_t> answers = report({0x02, 0x02, 0x00, 2, 0, 0x00, 0xF2, 0x01});
    const std::vector<uint8_t> real = report({0x02, 0x02, 0x00, 2, 0, 0x00, 0x00, 0x90, 0x00});
    answers.insert(answers.end(), real.begin(), real.end());
    sim::device().setHostileReplies(answers.data(), answers.size());
    char response[64] = {};
    EXPECT_EQ(card.morvek_USB_APDUType("0084000008", response, sizeof response), MORVEK_OK);
    const auto sent = sim::device().sentReports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1][5], 0x86);
    EXPECT_EQ(sent[1][7], 0xF2) << "the grant carries the reply's bytes 6 and 7";
    EXPECT_EQ(sent[1][8], 0x01);
    EXPECT_TRUE(sim::device().violations().empty());
}

} // namespace

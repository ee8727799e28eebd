// Magnetic stripe: settings frames, and the swipe read's wait with its
// polls, time limit and end-of-wait command.
#include "card_fixture.h"
#include "iso15693_family.h"
#include "m1_family.h"
#include "magstripe.h"
#include "magstripe_family.h"
#include "sle44_family.h"

#include <chrono>
#include <cstring>

using namespace morvek;
using cardtest::CardTest;
using cardtest::padded;

namespace {

// Tests the stripe commands of magstripe against the simulated head: settings frames with their
// read-back, and readSwipe. readSwipe sends one request, then polls the head without sending until
// data come, the time limit runs out or a poll fails. A time-out, or no card when there is no time
// to wait, is closed with the end-of-wait frame in kEndWait, while data and failures end without
// it. The fixture's swipeAfter arms the head with a track and a delay, and sent lists the log as
// hex. The file ends with a check that the demo deck holds one card of each memory family.
constexpr const char *kEndWait = "0208000200B302BB";
// The swipe wait sleeps this long between polls here; its budget still
// counts 200 ms a poll.
constexpr int kPollMs = 1;

class Magstripe : public CardTest {
  protected:
    sim::MagstripeFamily &head() { return sim::device().family<sim::MagstripeFamily>(); }
    // Puts a card with the given track 2 at the head, readable once ms milliseconds have passed; 0
    // means already swiped.
    void swipeAfter(int ms, const std::string &track2 = ";123?") {
        head().tracks[2] = track2;
        head().cardPresent = true;
        head().swipeDelayMs = ms;
    }
    static std::vector<std::string> sent() {
        std::vector<std::string> s;
        for (const auto &r : sim::device().sentReports())
            s.push_back(cardtest::hexOf(r));
        return s;
    }
    // Room for 255 swipe bytes as hex digits, plus the NUL.
    char hex[2 * 255 + 1] = {};
};

TEST_F(Magstripe, SettingsFrames) {
    const struct {
        int outType;
        unsigned char rest[3];
        const char *frame;
    } rows[] = {{0, {2, 0, 1}, "02080005003FA502000194"},
                {1, {1, 2, 3}, "02080005003FA401020396"},
                {7, {0, 0, 0}, "02080005003F0000000032"}};
    // Each setting is written and read back; bytes 1 and 3 of the read-back echo the first and
    // third byte given.
    for (const auto &r : rows) {
        sim::device().clearLog();
        ASSERT_EQ(magstripe::setSettings(link, r.outType, r.rest), 0);
        EXPECT_EQ(lastSent(), padded(r.frame));
        unsigned char back[27] = {};
        ASSERT_EQ(magstripe::readSettings(link, back, sizeof back), 0);
        EXPECT_EQ(lastSent(), padded("02080001003E37"));
        EXPECT_EQ(back[1], r.rest[0]);
        EXPECT_EQ(back[3], r.rest[2]);
    }
    // A failure status on the read and a wrong flag on the write give two different codes.
    sim::device().injectFault(sim::Fault::FailureStatus);
    unsigned char back[27] = {};
    EXPECT_EQ(magstripe::readSettings(link, back, sizeof back), MORVEK_STATUS_SINGLE);
    sim::device().injectFault(sim::Fault::WrongFlag);
    EXPECT_EQ(magstripe::setSettings(link, 0, back), MORVEK_TRANSFER);
}

TEST_F(Magstripe, NoWaitGivesTheFirstAnswer) {
    // No card yet: -4 at once, and the wait is ended.
    EXPECT_EQ(magstripe::readSwipe(link, 0, 2, hex, sizeof hex, kPollMs), magstripe::kNoSwipe);
    // With a limit of 0 the request goes out and the end-of-wait follows at once, with no poll
    // between them.
    EXPECT_EQ(sent(), (std::vector<std::string>{padded("020800020030020038"), padded(kEndWait)}));
    EXPECT_EQ(head().polls, 0);
    // A card already swiped gives its data without waiting.
    swipeAfter(0);
    sim::device().clearLog();
    ASSERT_EQ(magstripe::readSwipe(link, 0, 2, hex, sizeof hex, kPollMs), 0);
    // ";123?" comes back as the hex of its bytes, sentinels included.
    EXPECT_STREQ(hex, "3B3132333F");
    EXPECT_EQ(sentCount(), 1u);
    // A failed exchange is a failure, not an empty swipe.
    sim::device().injectFault(sim::Fault::TransferError, 2);
    EXPECT_EQ(magstripe::readSwipe(link, 0, 2, hex, sizeof hex, kPollMs), magstripe::kFailed);
}

TEST_F(Magstripe, DelayedSwipeArrivesWhilePolling) {
    swipeAfter(30);
    const auto start = std::chrono::steady_clock::now();
    // 100 seconds at 200 ms a poll allows 500 polls, here 1 ms apart, which is time enough for the
    // 30 ms delay.
    ASSERT_EQ(magstripe::readSwipe(link, 100, 2, hex, sizeof hex, kPollMs), 0)
        << "500 polls of 1 ms";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_STREQ(hex, "3B3132333F");
    EXPECT_GT(head().polls, 0);
    EXPECT_EQ(head().waitsEnded, 0) << "no end-of-wait after data";
    EXPECT_EQ(sentCount(), 1u) << "polls send nothing";
    EXPECT_EQ(lastSent(9), "02080002003002645C");
}

TEST_F(Magstripe, TimeLimitCountsFivePollsASecond) {
    // 10 seconds at five polls a second: 50 polls, then one end-of-wait, and the output left
    // empty.
    ASSERT_EQ(magstripe::readSwipe(link, 10, 2, hex, sizeof hex, kPollMs), magstripe::kTimeOut);
    EXPECT_EQ(head().polls, 50);
    EXPECT_EQ(head().waitsEnded, 1);
    EXPECT_EQ(lastSent(), padded(kEndWait));
    EXPECT_EQ(hex[0], '\0');
}

TEST_F(Magstripe, HeadFailureWhilePollingEndsAtOnce) {
    // The swipe is too far off to arrive, so only the forced poll failure ends the wait.
    swipeAfter(100000);
    head().failNextPoll = true;
    EXPECT_EQ(magstripe::readSwipe(link, 10, 2, hex, sizeof hex, kPollMs), magstripe::kFailed);
    EXPECT_EQ(head().polls, 1);
    EXPECT_EQ(head().waitsEnded, 0) << "no end-of-wait after a failure";
}

TEST_F(Magstripe, SwipeDataOverSeveralReports) {
    // 27 bytes in the first report, 31 in each further one.
    for (size_t length : {27u, 28u, 58u, 59u, 200u, 255u}) {
        const std::string track(length, '7');
        swipeAfter(0, track);
        // settings[3] is cleared so the track of sevens comes back byte for byte, as the expected
        // text below shows.
        head().settings[3] = 0;
        ASSERT_EQ(magstripe::readSwipe(link, 0, 2, hex, sizeof hex, kPollMs), 0) << length;
        std::string want;
        for (size_t i = 0; i < length; ++i)
            want += "37";
        EXPECT_EQ(std::string(hex), want);
    }
    // Tracks 2 and 3, sentinels removed, line end added.
    head().tracks[2] = ";77?";
    head().tracks[3] = ";45?";
    head().settings[2] = 1;
    head().settings[3] = 1;
    // Asked with 4 instead of 2, the answer holds both tracks' digits in order, without sentinels.
    ASSERT_EQ(magstripe::readSwipe(link, 0, 4, hex, sizeof hex, kPollMs), 0);
    EXPECT_STREQ(hex, "3737"
                      "3435"
                      "0D");
}

TEST_F(Magstripe, DataThatDoNotFitAreRefused) {
    // 22 bytes need 44 hex digits and a NUL; the 11-character buffer holds 10 digits.
    swipeAfter(0, ";12345678901234567890?");
    char small[11] = {};
    EXPECT_EQ(magstripe::readSwipe(link, 0, 2, small, sizeof small, kPollMs), MORVEK_TOO_LONG);
    // A count of 256 or more (high byte set) is not cut to its low byte.
    sim::Report r = sim::generalReply(0, {0x3B})[0];
    // Byte 4 is the high byte of the count and byte 3 its low byte.
    r[4] = 0x01;
    sim::device().scriptReply({r});
    EXPECT_EQ(magstripe::readSwipe(link, 0, 2, hex, sizeof hex, kPollMs), MORVEK_TOO_LONG);
    // A single report announcing more than it holds is malformed.
    r[4] = 0x00;
    // 40 bytes announced in a report that carries at most 27.
    r[3] = 40;
    sim::device().scriptReply({r});
    EXPECT_EQ(magstripe::readSwipe(link, 0, 2, hex, sizeof hex, kPollMs), magstripe::kFailed);
}

TEST_F(Magstripe, PassCheckAnswers) {
    // count starts at 9 so that its reset to 0 on a failure status shows.
    unsigned char count = 9, data[255];
    swipeAfter(100000);
    // swipeRead gives no-swipe while the card is still far off.
    EXPECT_EQ(magstripe::swipeRead(link, 5, 2, &count, data, sizeof data), magstripe::kNoSwipe);
    sim::device().injectFault(sim::Fault::FailureStatus);
    // On a poll, a failure status or a wrong flag counts as nothing yet, and only a transfer error
    // as a failure.
    EXPECT_EQ(magstripe::pollSwipe(link, &count, data, sizeof data), magstripe::kTimeOut);
    EXPECT_EQ(count, 0);
    sim::device().injectFault(sim::Fault::TransferError);
    EXPECT_EQ(magstripe::pollSwipe(link, &count, data, sizeof data), magstripe::kFailed);
    sim::device().injectFault(sim::Fault::WrongFlag);
    EXPECT_EQ(magstripe::pollSwipe(link, &count, data, sizeof data), magstripe::kTimeOut);
    EXPECT_EQ(magstripe::endWait(link, 2), 0);
    // After the close, no call may send anything.
    card.morvek_USB_Close();
    sim::device().clearLog();
    EXPECT_EQ(magstripe::readSwipe(link, 5, 2, hex, sizeof hex, kPollMs), MORVEK_NOT_OPEN);
    EXPECT_EQ(magstripe::setSettings(link, 0, data), MORVEK_NOT_OPEN);
    EXPECT_EQ(magstripe::readSettings(link, data, sizeof data), MORVEK_NOT_OPEN);
    EXPECT_EQ(sentCount(), 0u);
}

} // namespace

namespace {

// A newcomer finds one card of every memory family in the demo deck.
TEST(DemoDeck, HoldsOneCardOfEachMemoryFamily) {
    // The reset first leaves the families holding only the demo deck's cards.
    sim::device().reset();
    std::string error;
    ASSERT_TRUE(sim::device().loadDeckFile(CARDSOCKET_DEMO_DECK, &error)) << error;
    EXPECT_EQ(sim::device().family<sim::M1Family>().cards.size(), 1u);
    EXPECT_EQ(sim::device().family<sim::Iso15693Family>().tags.size(), 1u);
    EXPECT_TRUE(sim::device().family<sim::Sle44Family>().sle4442.present);
    EXPECT_TRUE(sim::device().family<sim::Sle44Family>().sle4428.present);
    EXPECT_TRUE(sim::device().family<sim::MagstripeFamily>().cardPresent);
}

} // namespace

// What the service needs of the driver to stay live: waits a page gives
// up, a probe of the field that changes nothing, and virtual cards that
// come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "card_fixture.h"
#include "presence.h"

namespace {

using cardtest::CardTest;
using morvek::MORVEK_CANCELLED;

// Drives the virtual reader through cancel flags, the field probe, timed decks and presence
// watching, and checks both the results and that the simulated device logged no protocol
// violation. The Live fixture adds two helpers to CardTest's card: load hands a JSON deck to the
// simulator and records a fatal failure with its error text if the deck is refused, and probe
// wraps probeField, expecting it to succeed. Tests that look at sent reports clear the log first,
// so the checks cover only the calls under test. The Presence suite runs once with hot-plug
// notifications and once with bus enumeration.
class Live : public CardTest {
  protected:
    void load(const char *json) {
        std::string error;
        ASSERT_TRUE(sim::device().loadDeck(json, &error)) << error;
    }
    unsigned probe() {
        // Starts at 99 so that a result left unwritten shows up as a mismatch instead of passing
        // as zero.
        unsigned found = 99;
        EXPECT_EQ(card.probeField(&found), 0);
        return found;
    }
};

// One stripe card whose swipe would take a minute, so any wait on it ends by cancellation or by
// its time limit, never with data.
const char kSlowSwipe[] =
    R"({"cards":[{"kind":"magstripe","swipeDelayMs":60000,"tracks":{"2":";1234=25?"}}]})";

TEST_F(Live, CancelledWaitsEndAtTheirNextPoll) {
    load(kSlowSwipe);
    // A 1 ms poll interval makes the next poll, where the cancel flag is seen, come almost at
    // once.
    card.setMagPollMs(1);
    // The flag is set before the first call, so each wait below meets it at its first poll.
    std::atomic<bool> cancel{true};
    card.setCancelFlag(&cancel);
    // Room for every swipe byte as two hex digits, plus the terminating NUL.
    char hex[2 * morvekCard::kMaxSwipeBytes + 1];

    sim::device().clearLog();
    // A 30 second limit that would otherwise run against the minute-long swipe.
    EXPECT_EQ(card.morvek_USB_MagInfo(30, 2, hex, sizeof hex), MORVEK_CANCELLED);
    // The head is told to stop waiting, as after a time-out.
    const std::vector<sim::Report> sent = sim::device().sentReports();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()[5], 0xB3);

    unsigned char buf[morvekCard::kIdReadBufferSize];
    // With the device set busy, the ID read has to wait and so meets the cancel flag.
    sim::device().setBusy(3);
    EXPECT_EQ(card.PICC_Reader_ID_Read(buf, sizeof buf), MORVEK_CANCELLED);

    // Unflagged, the same waits run their course.
    cancel = false;
    sim::device().setBusy(3);
    // Without the flag the busy spell is waited out, so any code other than the cancellation is
    // accepted.
    EXPECT_NE(card.PICC_Reader_ID_Read(buf, sizeof buf), MORVEK_CANCELLED);
    // A 1 second limit against the minute-long swipe ends in the stripe time-out code.
    EXPECT_EQ(card.morvek_USB_MagInfo(1, 2, hex, sizeof hex), morvekCard::kMagTimeOut);
    // gtest builds the message only when the check fails, so front() is read only when there is a
    // violation.
    EXPECT_TRUE(sim::device().violations().empty()) << sim::device().violations().front();
}

TEST_F(Live, ProbeFindsKindsWithFindsAndRequestsOnly) {
    struct Row {
        const char *deck;
        unsigned kinds;
    };
    // Each row pairs a deck with the probe flags it must yield; the last row shows that flags for
    // several cards combine by bitwise OR.
    const Row rows[] = {
        {R"({"cards":[]})", 0},
        {R"({"cards":[{"kind":"iso15693","uid":"E004015012345678","blocks":28}]})",
         morvekCard::kProbeIso15693},
        {R"({"cards":[{"kind":"m1","size":"1K","uid":"5A6B7C8D"}]})", morvekCard::kProbeTypeA},
        {R"({"cards":[{"kind":"idcard","variant":"ordinary","uid":"5E1A7C0D9B3F2604","name":"x"},
                      {"kind":"iso15693","uid":"E004015012345678","blocks":28}]})",
         morvekCard::kProbeIdCard | morvekCard::kProbeIso15693},
    };
    for (const Row &row : rows) {
        load(row.deck);
        sim::device().clearLog();
        EXPECT_EQ(probe(), row.kinds) << row.deck;
        std::set<int> codes;
        for (const sim::Report &r : sim::device().sentReports())
            codes.insert(r[5]);
        // Set equality means exactly these three command codes, taken from byte 5 of each report,
        // appear, whatever the deck holds: the probe sends only finds and requests, nothing that
        // changes a card.
        EXPECT_EQ(codes, (std::set<int>{0xB0, 0x41, 0x90})) << row.deck;
        EXPECT_TRUE(sim::device().violations().empty()) << sim::device().violations().front();
    }

    // With the reader gone, the probe must report failure instead of an empty field.
    sim::device().unplug();
    unsigned found = 0;
    EXPECT_NE(card.probeField(&found), 0);
}

TEST_F(Live, DeckCardsArriveAndLeaveOnTime) {
    // The probes fall at about 0, 600 and 1200 ms and expect first only the M1 card, then only the
    // tag, then nothing.
    load(R"({"cards":[
        {"kind":"iso15693","uid":"E004015012345678","blocks":28,"arrivesAfterMs":300,"leavesAfterMs":600},
        {"kind":"m1","size":"1K","uid":"5A6B7C8D","leavesAfterMs":300}]})");
    EXPECT_EQ(probe(), morvekCard::kProbeTypeA);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(probe(), morvekCard::kProbeIso15693);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(probe(), 0u);

    // The tag arrives 300 ms into each 600 ms period; the probes at about 0, 450 and 750 ms fall
    // before it, while it is there, and 150 ms into the second period, before it comes back.
    load(R"({"cards":[{"kind":"iso15693","uid":"E004015012345678","blocks":28,
                       "arrivesAfterMs":300,"periodMs":600}]})");
    EXPECT_EQ(probe(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    EXPECT_EQ(probe(), morvekCard::kProbeIso15693);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(probe(), 0u) << "a new period began";

    // Decks that cannot be played are refused at load, whenever their cards
    // would arrive.
    // So are timings the virtual reader cannot keep.
    for (const char *bad :
         {R"({"cards":[{"kind":"m1","arrivesAfterMs":-1}]})",
          R"({"cards":[{"kind":"nosuchcard","arrivesAfterMs":5000}]})",
          R"({"reader":{"timing":{"deviceMs":{"nosuchfamily":1}}}})",
          R"({"reader":{"timing":{"deviceMs":{"contactApdu":"30"}}}})",
          R"({"reader":{"timing":{"deviceMs":{"contactApdu":-1}}}})",
          R"({"reader":{"timing":{"deviceMs":{"m1":1001}}}})",
          R"({"reader":{"timing":{"reportMs":-1}}})", R"({"reader":{"timing":{"speed":2}}})",
          R"({"reader":{"timing":[]}})"}) {
        // Each bad deck must both fail to load and explain why in the error text.
        std::string error;
        EXPECT_FALSE(sim::device().loadDeck(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// Cards that come and go take nothing from the cards that stay: what was
// written to them is still there, in the field and in the slots.
TEST_F(Live, ArrivalsAndDeparturesLeaveTheOtherCardsAlone) {
    // The ISO 15693 tag and the SLE4442 card stay throughout; the ID card is there from 200 ms
    // until it leaves, and the SLE4428 leaves at 200 ms.
    load(R"({"cards":[
        {"kind":"iso15693","uid":"E004015012345678","blocks":28},
        {"kind":"sle4442","pin":"FFFFFF"},
        {"kind":"idcard","uid":"5E1A7C0D9B3F2604","name":"x","arrivesAfterMs":200,
         "leavesAfterMs":300},
        {"kind":"sle4428","leavesAfterMs":200}]})");
    char out[64] = {};
    ASSERT_EQ(card.morvek_USB_15693_Find(out, sizeof out), 0);
    // All writes happen before any card arrives or leaves, so each later read checks that the
    // timed cards left them untouched.
    ASSERT_EQ(card.morvek_USB_15693_Write(3, "11223344"), 0);
    ASSERT_EQ(card.morvek_USB_4442_PowerOn(out, sizeof out), 0);
    ASSERT_EQ(card.morvek_USB_4442_Verify("FFFFFF"), 0);
    ASSERT_EQ(card.morvek_USB_442_Write(40, 2, "CAFE"), 0);
    // Reads block 3 of the tag and two bytes at address 40 of the SLE4442 as hex text, and expects
    // what was written above.
    auto keptTheirData = [&](const char *when) {
        char block[16] = {};
        EXPECT_EQ(card.morvek_USB_15693_Read(3, block, sizeof block), 0) << when;
        EXPECT_STREQ(block, "11223344") << when;
        EXPECT_EQ(card.morvek_USB_4442_Read(40, 2, block, sizeof block), 0) << when;
        EXPECT_STREQ(block, "CAFE") << when;
    };
    // At about 300 ms the ID card has arrived and the SLE4428 has left.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(probe(), morvekCard::kProbeIdCard | morvekCard::kProbeIso15693);
    keptTheirData("after one card arrived and another left");
    // At about 600 ms the ID card has left again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(probe(), morvekCard::kProbeIso15693);
    keptTheirData("after the arrival left again");
    EXPECT_TRUE(sim::device().violations().empty()) << sim::device().violations().front();
}

// Both ways of watching: hot-plug notifications where the library has
// them, enumeration of the bus where it does not.
class Presence : public ::testing::TestWithParam<bool> {};

TEST_P(Presence, FollowsThePlugWithoutOpeningTheReader) {
    sim::device().reset();
    sim::device().setHotplug(GetParam());
    {
        // The watcher lives in this scope so that its destructor has run before the context count
        // is checked.
        ReaderPresence watch;
        ASSERT_TRUE(watch.start());
        EXPECT_EQ(watch.usesHotplug(), GetParam());
        EXPECT_TRUE(watch.present()) << "a reader already plugged in is seen at the start";
        EXPECT_TRUE(watch.poll());
        sim::device().unplug();
        EXPECT_FALSE(watch.poll());
        sim::device().plug();
        EXPECT_TRUE(watch.poll());
        sim::device().unplug();
        EXPECT_FALSE(watch.poll());
        // Watching the plug must not open the reader.
        EXPECT_EQ(sim::device().openHandles(), 0);
    }
    EXPECT_EQ(sim::device().liveContexts(), 0);
    // Resets the simulator and turns hot-plug off so that later tests start from the default.
    sim::device().reset();
    sim::device().setHotplug(false);
}

// Names the two runs after the watching method instead of their index.
INSTANTIATE_TEST_SUITE_P(Watch, Presence, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Hotplug" : "Enumeration";
                         });

} // namespace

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

class Live : public CardTest {
  protected:
    void load(const char *json) {
        std::string error;
        ASSERT_TRUE(sim::device().loadDeck(json, &error)) << error;
    }
    unsigned probe() {
        unsigned found = 99;
        EXPECT_EQ(card.probeField(&found), 0);
        return found;
    }
};

const char kSlowSwipe[] =
    R"({"cards":[{"kind":"magstripe","swipeDelayMs":60000,"tracks":{"2":";1234=25?"}}]})";

TEST_F(Live, CancelledWaitsEndAtTheirNextPoll) {
    load(kSlowSwipe);
    card.setMagPollMs(1);
    std::atomic<bool> cancel{true};
    card.setCancelFlag(&cancel);
    char hex[2 * morvekCard::kMaxSwipeBytes + 1];

    sim::device().clearLog();
    EXPECT_EQ(card.morvek_USB_MagInfo(30, 2, hex, sizeof hex), MORVEK_CANCELLED);
    // The head is told to stop waiting, as after a time-out.
    const std::vector<sim::Report> sent = sim::device().sentReports();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()[5], 0xB3);

    unsigned char buf[morvekCard::kIdReadBufferSize];
    sim::device().setBusy(3);
    EXPECT_EQ(card.PICC_Reader_ID_Read(buf, sizeof buf), MORVEK_CANCELLED);

    // Unflagged, the same waits run their course.
    cancel = false;
    sim::device().setBusy(3);
    EXPECT_NE(card.PICC_Reader_ID_Read(buf, sizeof buf), MORVEK_CANCELLED);
    EXPECT_EQ(card.morvek_USB_MagInfo(1, 2, hex, sizeof hex), morvekCard::kMagTimeOut);
    EXPECT_TRUE(sim::device().violations().empty()) << sim::device().violations().front();
}

TEST_F(Live, ProbeFindsKindsWithFindsAndRequestsOnly) {
    struct Row {
        const char *deck;
        unsigned kinds;
    };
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
        EXPECT_EQ(codes, (std::set<int>{0xB0, 0x41, 0x90})) << row.deck;
        EXPECT_TRUE(sim::device().violations().empty()) << sim::device().violations().front();
    }

    sim::device().unplug();
    unsigned found = 0;
    EXPECT_NE(card.probeField(&found), 0);
}

TEST_F(Live, DeckCardsArriveAndLeaveOnTime) {
    load(R"({"cards":[
        {"kind":"iso15693","uid":"E004015012345678","blocks":28,"arrivesAfterMs":300,"leavesAfterMs":600},
        {"kind":"m1","size":"1K","uid":"5A6B7C8D","leavesAfterMs":300}]})");
    EXPECT_EQ(probe(), morvekCard::kProbeTypeA);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(probe(), morvekCard::kProbeIso15693);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(probe(), 0u);

    load(R"({"cards":[{"kind":"iso15693","uid":"E004015012345678","blocks":28,
                       "arrivesAfterMs":300,"periodMs":600}]})");
    EXPECT_EQ(probe(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    EXPECT_EQ(probe(), morvekCard::kProbeIso15693);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(probe(), 0u) << "a new period began";

    // Decks that cannot be played are refused at load, whenever their cards
    // would arrive.
    for (const char *bad : {R"({"cards":[{"kind":"m1","arrivesAfterMs":-1}]})",
                            R"({"cards":[{"kind":"nosuchcard","arrivesAfterMs":5000}]})"}) {
        std::string error;
        EXPECT_FALSE(sim::device().loadDeck(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// Both ways of watching: hot-plug notifications where the library has
// them, enumeration of the bus where it does not.
class Presence : public ::testing::TestWithParam<bool> {};

TEST_P(Presence, FollowsThePlugWithoutOpeningTheReader) {
    sim::device().reset();
    sim::device().setHotplug(GetParam());
    {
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
        EXPECT_EQ(sim::device().openHandles(), 0);
    }
    EXPECT_EQ(sim::device().liveContexts(), 0);
    sim::device().reset();
    sim::device().setHotplug(false);
}

INSTANTIATE_TEST_SUITE_P(Watch, Presence, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Hotplug" : "Enumeration";
                         });

} // namespace

// Contactless Type A: the activation chain, RF field, the APDU exchange and
// waiting-time extensions, against a CPU card in the virtual RF field.
#include "card_fixture.h"

#include <atomic>

using namespace cardtest;
using namespace morvek;

namespace {

class TypeA : public CardTest {
  protected:
    // One contactless CPU card with a known UID and ATS, and an application whose SFI 1 holds a
    // single record; the record reads in these tests return it followed by 9000.
    void SetUp() override {
        CardTest::SetUp();
        deck(R"({"kind":"cpu","contactless":true,"uid":"5A6B7C8D","ats":"0578807002",
                 "applications":[{"name":"A000000333010101","files":[{"sfi":1,"records":[
                   "7003570100"]}]}]})");
    }
    // Assumes the deck's first field card is a CPU card, as SetUp deals it.
    sim::CpuCard &cpu() { return *static_cast<sim::CpuCard *>(typeA().rf().cards[0].get()); }
    // Runs the whole power-on, checks the ATS text and a length of 0, then clears the log so
    // callers see only their own frames.
    void activate() {
        char ats[morvekCard::kShortHexCapacity] = {};
        int len = -1;
        ASSERT_EQ(typea::powerOn(link, ats, &len), 0);
        EXPECT_STREQ(ats, "0578807002");
        EXPECT_EQ(len, 0);
        sim::device().clearLog();
    }
    // One extra zero byte beyond capacity keeps the response terminated even when the call fills
    // capacity. The default of 1025 holds a 512-byte reply as hex plus its terminator.
    long apdu(const std::string &hex, std::string *response = nullptr, size_t capacity = 1025) {
        std::vector<char> out(capacity + 1, '\0');
        const long rc = typea::apdu(link, hex.c_str(), out.data(), capacity);
        if (response)
            *response = out.data();
        return rc;
    }
};

TEST_F(TypeA, ActivationChainFrames) {
    activate();
    char uid[morvekCard::kShortHexCapacity] = {};
    ASSERT_EQ(typea::switchRf(link, 0), 0);
    ASSERT_EQ(typea::switchRf(link, 1), 0);
    ASSERT_EQ(typea::request(link), 0);
    ASSERT_EQ(typea::anticollision(link, uid), 0);
    EXPECT_STREQ(uid, "5A6B7C8D");
    // Selecting type B is refused before sending, which is why exactly four frames are logged.
    EXPECT_EQ(typea::select(link, 'B'), MORVEK_PARAM) << "only type A is known";
    const sim::Bytes expected[] = {
        bytes({2, 8, 0, 2, 0, 0x4E, 0x00, 0x44, 0}), bytes({2, 8, 0, 2, 0, 0x4E, 0x01, 0x45, 0}),
        bytes({2, 8, 0, 1, 0, 0x41, 0x48, 0}), bytes({2, 8, 0, 1, 0, 0x42, 0x4B, 0})};
    ASSERT_EQ(sent().size(), 4u);
    // head compares only the leading bytes of each report, as many as the expected frame has.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(head(sent()[i], expected[i].size()), expected[i]) << i;

    // typeAPowerON's own five frames, in order.
    sim::device().clearLog();
    activate();
    sim::device().clearLog();
    char ats[morvekCard::kShortHexCapacity];
    int len;
    ASSERT_EQ(typea::powerOn(link, ats, &len), 0);
    const sim::Bytes chain[] = {
        bytes({2, 8, 0, 2, 0, 0x87, 0x41, 0xCC}), bytes({2, 8, 0, 1, 0, 0x41, 0x48}),
        bytes({2, 8, 0, 1, 0, 0x42, 0x4B}), bytes({2, 8, 0, 1, 0, 0x43, 0x4A}),
        bytes({2, 8, 0, 1, 0, 0x85, 0x8C})};
    ASSERT_EQ(sent().size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(head(sent()[i], chain[i].size()), chain[i]) << i;
}

// With the RF field off, power-on stops after two frames, returns -1 and leaves len untouched.
TEST_F(TypeA, FailingStepStopsTheChain) {
    ASSERT_EQ(typea::switchRf(link, 0), 0);
    sim::device().clearLog();
    char ats[morvekCard::kShortHexCapacity] = {};
    int len = -1;
    EXPECT_EQ(typea::powerOn(link, ats, &len), -1);
    EXPECT_EQ(sent().size(), 2u) << "mode, then the request nobody answers";
    EXPECT_EQ(len, -1);
    EXPECT_EQ(typea::request(link), MORVEK_STATUS_SINGLE);
    EXPECT_EQ(typea::activate(link, ats), MORVEK_STATUS_SINGLE) << "nothing selected";

    // The reply carries 28 data bytes while byte 3 is raised to 29, and anticollision refuses it
    // as too long.
    sim::Report longCount = sim::shortReply(sim::kStatusOk, sim::Bytes(28, 1))[0];
    longCount[3] = 29;
    sim::device().scriptReply({longCount});
    char uid[morvekCard::kShortHexCapacity];
    EXPECT_EQ(typea::anticollision(link, uid), MORVEK_TOO_LONG);
}

TEST_F(TypeA, ApduFrameAndResponse) {
    activate();
    std::string response;
    ASSERT_EQ(apdu("0084000008", &response), 0);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(head(sent()[0], 15), bytes({2, 8, 0, 8, 0, 0x86, 0, 0, 0, 0x84, 0, 0, 8, 0x0A, 0}));
    // 8 data bytes plus 2 status bytes make 10 bytes, which is 20 hex characters.
    ASSERT_EQ(response.size(), 20u) << "eight bytes and the status word, reader trailer cut";
    EXPECT_EQ(response.substr(16), "9000");
}

// The last two bytes of the reply data are dropped. Four bytes leave "9000", and two or fewer
// leave nothing. The response starts as "x" to show an empty result still overwrites it.
TEST_F(TypeA, ReaderTrailerIsCut) {
    activate();
    const std::pair<sim::Bytes, const char *> cases[] = {
        {bytes({0x90, 0x00, 0x12, 0x34}), "9000"},
        {bytes({0x90, 0x00}), ""},
        {bytes({0x90}), ""},
        {bytes({}), ""},
    };
    for (const auto &[data, text] : cases) {
        sim::device().scriptReply(sim::piccReply(sim::kStatusOk, data));
        std::string response = "x";
        EXPECT_EQ(apdu("0084000008", &response), 0) << text;
        EXPECT_EQ(response, text);
    }
}

TEST_F(TypeA, BusyThenAnswerAndChunkedReplies) {
    activate();
    sim::device().setBusy(5);
    std::string response;
    ASSERT_EQ(apdu("00a4040c08A000000333010101"), 0);
    ASSERT_EQ(apdu("00b2010c00", &response), 0);
    EXPECT_EQ(response, "70035701009000");
    // The card's answers are n + 2 bytes (25, 26, 57 and 202), and each comes back whole as hex.
    for (size_t n : {23, 24, 55, 200}) {
        sim::Bytes scripted(n, 0x33);
        scripted.insert(scripted.end(), {0x90, 0x00});
        cpu().scripts = {{bytes({0x80, 0x10, 0, 0}), scripted}};
        ASSERT_EQ(apdu("80100000", &response), 0) << n;
        EXPECT_EQ(response, toHex(scripted)) << n;
    }
}

TEST_F(TypeA, WaitingTimeExtensionsAreGranted) {
    activate();
    ASSERT_EQ(apdu("00a4040c08A000000333010101"), 0);
    cpu().wtxCount = 2;
    cpu().wtxm = 3;
    sim::device().clearLog();
    std::string response;
    ASSERT_EQ(apdu("00b2010c00", &response), 0);
    EXPECT_EQ(response, "70035701009000");
    EXPECT_EQ(typeA().extensionsGranted(), 2);
    // The APDU, then one reply for each of the two extension requests; both replies are identical.
    ASSERT_EQ(sent().size(), 3u);
    // 02 08 00 04 00 86 00 F2 03 chk: the request's bytes 6 and 7 sent back.
    EXPECT_EQ(head(sent()[1], 11), bytes({2, 8, 0, 4, 0, 0x86, 0, 0xF2, 0x03, 0x7B, 0}));
    EXPECT_EQ(sent()[2], sent()[1]);
}

// A card that asked for more time has the command: a cancel then changes
// nothing, the exchange ends as the card expects and the caller gets the
// card's answer.  Before anything came back, a cancel still ends the wait.
TEST_F(TypeA, CancelHeedsOnlyWhatHasNotReachedTheCard) {
    activate();
    ASSERT_EQ(apdu("00a4040c08A000000333010101"), 0);
    std::atomic<bool> cancel{true};
    card.setCancelFlag(&cancel);
    cpu().wtxCount = 2;
    std::string response;
    // The cancel flag is already set, yet a command the card is holding with extensions completes
    // with its answer.
    EXPECT_EQ(apdu("00b2010c00", &response), 0);
    EXPECT_EQ(response, "70035701009000");
    EXPECT_EQ(typeA().extensionsGranted(), 2);

    cpu().wtxCount = 0;
    sim::device().setBusy(3);
    // With no extensions and a busy reader, the set flag ends the wait with MORVEK_CANCELLED.
    EXPECT_EQ(apdu("00b2010c00"), MORVEK_CANCELLED);
    cancel = false;
    EXPECT_EQ(apdu("00b2010c00", &response), 0) << "the next command finds the reader ready";
    EXPECT_EQ(response, "70035701009000");
    // The flag is detached before the atomic goes out of scope.
    card.setCancelFlag(nullptr);
}

TEST_F(TypeA, EndlessExtensionsAreGivenUp) {
    activate();
    cpu().wtxCount = 1000;
    // Extensions are granted up to kMaxWaitExtensions, and the exchange then ends with
    // MORVEK_BUSY_LIMIT.
    EXPECT_EQ(apdu("00b2010c00"), MORVEK_BUSY_LIMIT);
    EXPECT_EQ(typeA().extensionsGranted(), morvekCard::kMaxWaitExtensions);
}

TEST_F(TypeA, OversizedRequestsAndResponsesAreRefused) {
    activate();
    // 504 bytes is refused before anything is sent; 503 bytes is the largest request that goes
    // out.
    EXPECT_EQ(apdu(std::string(2 * 504, '0')), MORVEK_TOO_LONG);
    EXPECT_TRUE(sim::device().log().empty()) << "nothing is sent for a refused APDU";
    sim::Bytes max(503, 0x00);
    max[0] = 0x80;
    cpu().scripts = {{max, bytes({0x90, 0x00})}};
    std::string response;
    EXPECT_EQ(apdu(toHex(max), &response), 0) << "503 bytes still go";
    EXPECT_EQ(response, "9000");

    sim::device().scriptReply(sim::piccReply(sim::kStatusOk, sim::Bytes(513, 0x42)));
    EXPECT_EQ(apdu("0084000008"), MORVEK_TOO_LONG) << "more than the 512-byte reply buffer";
    sim::device().scriptReply(sim::piccReply(sim::kStatusOk, sim::Bytes(40, 0x42)));
    // A 40-byte reply is 80 hex characters, beyond the 20 the caller allows.
    EXPECT_EQ(apdu("0084000008", &response, 20), MORVEK_TOO_LONG) << "more than the caller holds";
}

} // namespace

// Contact CPU cards: frames of the resets, power-off and APDU exchange, and
// their replies, against a CPU card in the virtual reader's slots.
#include "card_fixture.h"

using namespace cardtest;
using namespace morvek;

namespace {

// Each test loads a CPU card into slot 0C, the slot that selector 0x01 maps to, with the given ATR
// and one application whose record holds 7003570100.
class Cpu : public CardTest {
  protected:
    void SetUp() override {
        CardTest::SetUp();
        deck(R"({"kind":"cpu","slot":"0C","atr":"3B6800008143534F434B0100",
                 "applications":[{"name":"A000000333010101","files":[{"sfi":1,"records":[
                   "7003570100"]}]}]})");
    }
    sim::CpuCard &cpu() { return *contact().card(0x0C); }
    // The buffer has one zero byte beyond capacity, so the response text stays terminated even
    // when filled to capacity.
    long apdu(const std::string &hex, std::string *response = nullptr, size_t capacity = 1033) {
        std::vector<char> out(capacity + 1, '\0');
        const long rc = cpu::apdu(link, 0x01, hex.c_str(), out.data(), capacity);
        if (response)
            *response = out.data();
        return rc;
    }
};

// 0x01, 0x11 to 0x14 and 0x21 to 0x24 map to their own slot bytes. Every other selector tried,
// including 0, 2 and -1, falls back to 0x8F, the same byte as 0x23.
TEST(GetSlot, MapsSelectorsToSlotBytes) {
    const std::pair<int, int> cases[] = {
        {0x01, 0x0C}, {0x11, 0x0D}, {0x12, 0x0E}, {0x13, 0x0F}, {0x14, 0x10}, {0x21, 0x8D},
        {0x22, 0x8E}, {0x23, 0x8F}, {0x24, 0x90}, {0, 0x8F},    {2, 0x8F},    {-1, 0x8F},
    };
    for (auto [selector, slot] : cases)
        EXPECT_EQ(morvekCard::getSlot(selector), slot) << selector;
}

// The two resets differ only in the command byte, 74 against 75. The check byte is the XOR from
// byte 1 on: 08^03^74^0C^13 gives 60, and with 75 it gives 61.
TEST_F(Cpu, ResetsSendTheirFramesAndAnswerTheAtr) {
    char atr[morvekCard::kShortHexCapacity] = {};
    ASSERT_EQ(cpu::coldReset(link, 0x01, atr), 0);
    EXPECT_STREQ(atr, "3B6800008143534F434B0100");
    ASSERT_EQ(cpu::warmReset(link, 0x01, atr), 0);
    EXPECT_STREQ(atr, "3B6800008143534F434B0100");
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(head(sent()[0], 10), bytes({2, 8, 0, 3, 0, 0x74, 0x0C, 0x13, 0x60, 0}));
    EXPECT_EQ(head(sent()[1], 10), bytes({2, 8, 0, 3, 0, 0x75, 0x0C, 0x13, 0x61, 0}));
}

TEST_F(Cpu, ResetReplies) {
    // A 28-byte answer fills a report; writing 29 into the count byte claims one byte more than
    // the report can carry.
    sim::Report longCount = sim::shortReply(sim::kStatusOk, sim::Bytes(28, 0x11))[0];
    longCount[3] = 29; // more than one report holds
    struct Case {
        const char *what;
        sim::Reports reply;
        long rc;
        const char *answer;
    } cases[] = {
        {"empty answer", sim::shortReply(sim::kStatusOk), 0, ""},
        {"answer", sim::shortReply(sim::kStatusOk, bytes({0x3B, 0x02})), 0, "3B02"},
        {"failure status", sim::shortReply(sim::kStatusFail, bytes({0x3B})), -4, ""},
        {"count past the report", {longCount}, MORVEK_TOO_LONG, ""},
    };
    for (const Case &c : cases) {
        sim::device().scriptReply(c.reply);
        char atr[morvekCard::kShortHexCapacity] = {};
        EXPECT_EQ(cpu::coldReset(link, 0x01, atr), c.rc) << c.what;
        EXPECT_STREQ(atr, c.answer) << c.what;
    }
    char small[4] = {};
    // The 12-byte ATR needs 24 hex characters plus a terminator, far more than 4.
    EXPECT_EQ(cpu::coldReset(link, 0x01, small, sizeof small), MORVEK_TOO_LONG)
        << "an answer larger than the caller's buffer";
}

TEST_F(Cpu, PowerOffFrameAndStatusCases) {
    // One reply has byte 1 changed away from its marker. The other is a failure reply whose byte 3
    // names a code, which the call then returns as is.
    sim::Report badMarker = sim::shortReply(sim::kStatusOk)[0];
    badMarker[1] = 0x00;
    sim::Report failNamed = sim::shortReply(sim::kStatusFail)[0];
    failNamed[3] = 0x05;
    struct Case {
        const char *what;
        sim::Reports reply;
        long rc;
    } cases[] = {
        {"success", sim::shortReply(sim::kStatusOk), 0},
        {"wrong marker", {badMarker}, -1},
        {"failure naming code 5", {failNamed}, 5},
        {"failure naming nothing", sim::shortReply(sim::kStatusFail), MORVEK_STATUS_SINGLE},
    };
    // The log is not cleared between cases, so sent()[0] below is the frame sent for the success
    // case.
    for (const Case &c : cases) {
        sim::device().scriptReply(c.reply);
        EXPECT_EQ(cpu::powerOff(link, 0x01), c.rc) << c.what;
    }
    // The length field says 1 and the check byte leaves byte 1 out.
    EXPECT_EQ(head(sent()[0], 9), bytes({2, 8, 0, 1, 0, 0x73, 0x0C, 0x7E, 0}));
    // Against the card itself: powered off, the card takes no APDU.
    char atr[morvekCard::kShortHexCapacity];
    ASSERT_EQ(cpu::coldReset(link, 0x01, atr), 0);
    ASSERT_EQ(cpu::powerOff(link, 0x01), 0);
    EXPECT_FALSE(contact().powered(0x0C));
    // With the card powered off, the exchange fails with the general status code instead of giving
    // a response.
    EXPECT_EQ(apdu("0084000008"), MORVEK_STATUS);
}

TEST_F(Cpu, GetChallengeFrameAndResponse) {
    char atr[morvekCard::kShortHexCapacity];
    ASSERT_EQ(cpu::coldReset(link, 0x01, atr), 0);
    sim::device().clearLog();
    std::string response;
    ASSERT_EQ(apdu("0084000008", &response), 0);
    ASSERT_EQ(sent().size(), 1u);
    // The length field 8 counts the five APDU bytes plus three. Here the check byte includes byte
    // 1: 08^08^72^0C^84^08 gives F2.
    EXPECT_EQ(head(sent()[0], 16),
              bytes({2, 8, 0, 8, 0, 0x72, 0x0C, 0, 0, 0x84, 0, 0, 8, 0xF2, 0, 0}));
    // Eight challenge bytes make 16 hex digits, followed by the 9000 status.
    ASSERT_EQ(response.size(), 20u);
    EXPECT_EQ(response.substr(16), "9000");
}

TEST_F(Cpu, ApdusSpreadOverReportsAndResponsesGatheredBack) {
    char atr[morvekCard::kShortHexCapacity];
    ASSERT_EQ(cpu::coldReset(link, 0x01, atr), 0);
    // The frame's n + 9 bytes and a spare zero go out: 32 fit one report,
    // each further report 31.  A frame that ends exactly on a report
    // boundary (n = 23, 54) still takes one more report for the spare byte.
    const std::pair<size_t, size_t> cases[] = {{5, 1},  {22, 1}, {23, 2},
                                               {53, 2}, {54, 3}, {290, 10}};
    // For n = 290 the frame and the spare byte make 300 bytes. The first report plus eight more of
    // 31 reach 280, so a tenth report is needed.
    for (auto [n, reports] : cases) {
        sim::Bytes command(n, 0x5A);
        command[0] = 0x80;
        sim::Bytes scripted(n, 0xA5); // the response travels back as long
        scripted.insert(scripted.end(), {0x90, 0x00});
        // The card is scripted to answer this exact command with n bytes and 9000, so the response
        // also spans several reports.
        cpu().scripts = {{command, scripted}};
        sim::device().clearLog();
        std::string response;
        ASSERT_EQ(apdu(toHex(command), &response), 0) << n;
        EXPECT_EQ(sent().size(), reports) << n;
        EXPECT_EQ(cpu().received.back(), command) << n;
        EXPECT_EQ(response, toHex(scripted)) << n;
    }
}

// A 23-byte APDU makes a frame of exactly 32 bytes; its spare zero byte
// goes out in a second report of its own.
TEST_F(Cpu, FrameEndingOnAReportBoundaryTakesASpareReport) {
    char atr[morvekCard::kShortHexCapacity];
    ASSERT_EQ(cpu::coldReset(link, 0x01, atr), 0);
    sim::Bytes command(23, 0x33);
    command[0] = 0x80;
    cpu().scripts = {{command, bytes({0x90, 0x00})}};
    sim::device().clearLog();
    std::string response;
    ASSERT_EQ(apdu(toHex(command), &response), 0);
    EXPECT_EQ(response, "9000");
    EXPECT_EQ(cpu().received.back(), command);

    // The first report starts 82 instead of 02 because more follows. 26 is the 23 APDU bytes plus
    // three, and the check covers every byte after the first.
    sim::Bytes frame = bytes({0x82, 8, 0, 26, 0, 0x72, 0x0C, 0});
    frame.insert(frame.end(), command.begin(), command.end());
    uint8_t check = 0;
    for (size_t i = 1; i < frame.size(); ++i)
        check ^= frame[i];
    frame.push_back(check);
    // The spare report carries only the 02 start and the zero byte.
    const sim::Bytes spare = bytes({0x02, 0x00});
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(head(sent()[0], 32), frame);
    EXPECT_EQ(head(sent()[1], 2), spare);
}

TEST_F(Cpu, BusyReaderThenAnswer) {
    char atr[morvekCard::kShortHexCapacity];
    ASSERT_EQ(cpu::coldReset(link, 0x01, atr), 0);
    // The reader is set busy before the exchange. With the fixture's 1 ms busy wait, both the
    // select and the record read still succeed.
    sim::device().setBusy(3);
    std::string response;
    ASSERT_EQ(apdu("00a4040c08A000000333010101"), 0);
    ASSERT_EQ(apdu("00b2010c00", &response), 0);
    // The deck's record followed by the 9000 status.
    EXPECT_EQ(response, "70035701009000");
}

TEST_F(Cpu, OversizedRequestsAndResponsesAreRefused) {
    char atr[morvekCard::kShortHexCapacity];
    ASSERT_EQ(cpu::coldReset(link, 0x01, atr), 0);
    sim::device().clearLog();
    // 291 bytes is one more than the 290 that went through above, and the refusal comes before
    // anything is sent.
    EXPECT_EQ(apdu(std::string(2 * 291, '0')), MORVEK_TOO_LONG);
    EXPECT_TRUE(sim::device().log().empty()) << "nothing is sent for a refused APDU";

    // 517 bytes do not fit the 1033-character text, 1025 not the reply buffer.
    for (size_t n : {517, 1025}) {
        sim::device().scriptReply(sim::generalReply(sim::kStatusOk, sim::Bytes(n, 0x42)));
        // Starting from "x" shows that a refused response clears the caller's text.
        std::string response = "x";
        EXPECT_EQ(apdu("0084000008", &response), MORVEK_TOO_LONG) << n;
        EXPECT_EQ(response, "") << n;
    }
    // 516 bytes become 1032 hex characters, which fit the 1033-character capacity.
    sim::device().scriptReply(sim::generalReply(sim::kStatusOk, sim::Bytes(516, 0x42)));
    std::string response;
    EXPECT_EQ(apdu("0084000008", &response), 0);
    EXPECT_EQ(response.size(), 1032u);
}

TEST_F(Cpu, NotOpen) {
    // Once the driver is closed, every call returns before reaching the reader, so the log stays
    // empty.
    card.morvek_USB_Close();
    char text[64] = {};
    EXPECT_EQ(cpu::coldReset(link, 1, text), MORVEK_NOT_OPEN);
    EXPECT_EQ(cpu::warmReset(link, 1, text), MORVEK_NOT_OPEN);
    EXPECT_EQ(cpu::powerOff(link, 1), MORVEK_NOT_OPEN);
    EXPECT_EQ(cpu::apdu(link, 1, "00", text, sizeof text), MORVEK_NOT_OPEN);
    EXPECT_TRUE(sim::device().log().empty());
}

} // namespace

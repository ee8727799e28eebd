// The link to the reader and its frames, checked against the virtual
// reader's log.
#include <gtest/gtest.h>

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "family.h"
#include "link.h"
#include "morvekcard.h"
#include "simreader.h"

using namespace morvek;
using sim::Report;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(uint8_t(b));
    return v;
}

Report report(std::initializer_list<int> list) {
    Report r{};
    size_t i = 0;
    for (int b : list)
        r[i++] = uint8_t(b);
    return r;
}

class Transport : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::device().reset();
        ASSERT_EQ(link.open(), 0);
        link.setBusyWaitMs(1);
        sim::device().clearLog();
    }
    void TearDown() override { EXPECT_TRUE(sim::device().violations().empty()) << violations(); }
    static std::string violations() {
        std::string s;
        for (const auto &v : sim::device().violations())
            s += v + "\n";
        return s;
    }
    ReaderLink link;
};

TEST(Frame, BuildsGeneralRuleFrames) {
    uint8_t frame[32];
    const uint8_t param = 0x32;
    ASSERT_EQ(buildFrame(frame, sizeof frame, 0xB2, &param, 1), 8u);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 8), bytes({2, 8, 0, 2, 0, 0xB2, 0x32, 0x8A}));
    ASSERT_EQ(buildFrame(frame, sizeof frame, 0x41, nullptr, 0), 7u);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 7), bytes({2, 8, 0, 1, 0, 0x41, 0x48}));
    uint8_t params[26] = {};
    EXPECT_EQ(buildFrame(frame, sizeof frame, 0x41, params, 25), 32u);
    EXPECT_EQ(buildFrame(frame, sizeof frame, 0x41, params, 26), 0u) << "one byte too many";
}

TEST(Hex, Conversions) {
    char text[16];
    const unsigned char in[] = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(morvekCard::util_char2Hex(in, 3, text, sizeof text), 6);
    EXPECT_STREQ(text, "00ABFF");
    EXPECT_EQ(morvekCard::util_char2Hex(in, 0, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(morvekCard::util_char2Hex(in, 3, text, 6), -1) << "no room for the NUL";

    struct Case {
        const char *hex;
        std::vector<uint8_t> out;
    } cases[] = {
        {"0A1", bytes({0x0A})},        // odd last character ignored
        {"zz", bytes({0x00})},         // non-hex digits count as 0
        {"abCD", bytes({0xAB, 0xCD})}, // either case
        {"", bytes({})},
    };
    for (const Case &c : cases) {
        unsigned char buf[8] = {};
        const int end = morvekCard::util_putHex2Char(c.hex, buf, 0, sizeof buf);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + end), c.out) << c.hex;
    }
    unsigned char small[2] = {};
    EXPECT_EQ(morvekCard::util_putHex2Char("112233", small, 1, sizeof small), 2)
        << "stops at the end of the destination";
    EXPECT_EQ(small[1], 0x11);
    EXPECT_EQ(morvekCard::util_C2I('f'), 15);
    EXPECT_EQ(morvekCard::util_C2I('G'), 0);
}

TEST_F(Transport, EveryTransferHasTheHidSetup) {
    uint8_t frame[32];
    const size_t n = buildFrame(frame, sizeof frame, 0xB2, bytes({0x32}).data(), 1);
    ReaderLink closed;
    ASSERT_EQ(closed.SetUsbMsg(frame, int(n)), MORVEK_TRANSFER) << "a closed link sends nothing";
    sim::device().clearLog();
    unsigned char reply[32];
    link.exchangeReport(frame, reply);
    const auto &log = sim::device().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].requestType, 0x21);
    EXPECT_EQ(log[0].request, 0x09);
    EXPECT_EQ(log[0].value, 0x0000);
    EXPECT_EQ(log[1].requestType, 0xA1);
    EXPECT_EQ(log[1].request, 0x01);
    EXPECT_EQ(log[1].value, 0x3000);
    for (const auto &t : log) {
        EXPECT_EQ(t.index, 0);
        EXPECT_EQ(t.length, 32);
        EXPECT_EQ(t.timeout, 1000u);
    }
}

// Frames longer than one report: the flag of each report and where the
// frame bytes land.
TEST_F(Transport, SplitsFramesIntoReports) {
    struct Case {
        size_t length;
        std::vector<uint8_t> flags;
    } cases[] = {{32, {0x02}}, {33, {0x82, 0x02}}, {32 + 31 + 5, {0x82, 0x82, 0x02}}};
    for (const Case &c : cases) {
        sim::device().reset();
        ReaderLink fresh;
        ASSERT_EQ(fresh.open(), 0);
        std::vector<uint8_t> frame(c.length);
        for (size_t i = 0; i < c.length; ++i)
            frame[i] = uint8_t(i);
        frame[0] = 0x02;
        frame[1] = 0x08;
        frame[2] = 0x00;
        writeLe16(&frame[3], uint16_t(c.length - 6));
        sim::device().clearLog();
        // Unknown code 0x05: the reader answers with a failure, which is fine here.
        ASSERT_EQ(fresh.SetUsbMsg(frame.data(), int(c.length)), MORVEK_OK);
        const auto sent = sim::device().sentReports();
        ASSERT_EQ(sent.size(), c.flags.size()) << c.length;
        std::vector<uint8_t> joined(sent[0].begin(), sent[0].end());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i][0], c.flags[i]) << "report " << i << " of " << c.length;
            if (i > 0)
                joined.insert(joined.end(), sent[i].begin() + 1, sent[i].end());
        }
        for (size_t i = 1; i < c.length; ++i)
            EXPECT_EQ(joined[i], frame[i]) << "frame byte " << i;
        EXPECT_TRUE(sim::device().violations().empty()) << violations();
        sim::device().clearViolations();
    }
}

TEST_F(Transport, ReceivesSingleAndChunkedReplies) {
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(0xA0 + i);
    for (size_t len : {0u, 5u, 27u, 28u, 58u, 59u, 100u}) {
        sim::device().scriptReply(sim::generalReply(0, {data.begin(), data.begin() + len}));
        uint8_t frame[32];
        buildFrame(frame, sizeof frame, 0xB2, bytes({0x32}).data(), 1);
        ASSERT_EQ(link.SetUsbMsg(frame, 8), 0);
        unsigned char out[128] = {};
        int got = -1;
        ASSERT_EQ(link.GetUsbMsg(out, sizeof out, &got), MORVEK_OK) << len;
        EXPECT_EQ(got, int(len));
        EXPECT_EQ(std::vector<uint8_t>(out, out + got),
                  std::vector<uint8_t>(data.begin(), data.begin() + len));
    }
}

// Replies whose layout departs from what the reader normally sends.
TEST_F(Transport, OddReplyLayouts) {
    uint8_t frame[32];
    buildFrame(frame, sizeof frame, 0xB2, bytes({0x32}).data(), 1);

    // Single report: byte 4 is ignored.
    sim::device().scriptReply({report({0x02, 0x02, 0x00, 4, 1, 1, 2, 3, 4})});
    link.SetUsbMsg(frame, 8);
    unsigned char out[64] = {};
    int got = 0;
    ASSERT_EQ(link.GetUsbMsg(out, sizeof out, &got), 0);
    EXPECT_EQ(got, 4);

    // 0x82 announcing 27 bytes: one more report is read and discarded.
    Report first = report({0x82, 0x02, 0x00, 27, 0});
    sim::device().scriptReply({first, report({0x02})});
    link.SetUsbMsg(frame, 8);
    sim::device().clearLog();
    ASSERT_EQ(link.GetUsbMsg(out, sizeof out, &got), 0);
    EXPECT_EQ(got, 27);
    EXPECT_EQ(sim::device().log().size(), 2u);
}

TEST_F(Transport, BusyRepliesAreReadAgain) {
    uint8_t frame[32];
    buildFrame(frame, sizeof frame, 0xB2, bytes({0x32}).data(), 1);
    for (int busy : {1, 3}) {
        sim::device().setBusy(busy);
        sim::device().scriptReply(sim::generalReply(0, bytes({0x90, 0x00})));
        link.SetUsbMsg(frame, 8);
        sim::device().clearLog();
        unsigned char out[8] = {};
        int got = 0;
        ASSERT_EQ(link.GetUsbMsg(out, sizeof out, &got), 0);
        EXPECT_EQ(got, 2);
        EXPECT_EQ(sim::device().log().size(), size_t(busy + 1));
    }
    // After busy, a failure status is -20.
    sim::device().setBusy(2);
    sim::device().scriptReply(sim::generalReply(0x6A));
    link.SetUsbMsg(frame, 8);
    unsigned char out[8] = {};
    int got = 0;
    EXPECT_EQ(link.GetUsbMsg(out, sizeof out, &got), MORVEK_STATUS);
}

// The limit is a time, whatever the number of re-reads it took, on both
// reply paths.
TEST_F(Transport, ReaderThatStaysBusyIsGivenUpByTheClock) {
    using Clock = std::chrono::steady_clock;
    using Receive = int (ReaderLink::*)(unsigned char *, size_t, int *);
    const Receive paths[] = {&ReaderLink::GetUsbMsg, &ReaderLink::HDRead_PICCReader};
    uint8_t frame[32];
    buildFrame(frame, sizeof frame, 0xB2, bytes({0x32}).data(), 1);
    link.setBusyWaitMs(kMaxBusyPauseMs);
    link.setBusyLimitMs(60);
    for (Receive receive : paths) {
        sim::device().setBusy(100000);
        link.SetUsbMsg(frame, 8);
        unsigned char out[8];
        int got = 0;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ((link.*receive)(out, sizeof out, &got), MORVEK_BUSY_LIMIT);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60));
    }
}

// On a reader that works for a while, re-reads come quickly at first, then
// ever less often: never more than 200 a second of the wait.
TEST_F(Transport, BusyRereadsFollowTheReader) {
    using Clock = std::chrono::steady_clock;
    std::string error;
    ASSERT_TRUE(sim::device().loadDeck(
        R"({"reader":{"timing":{"reportMs":1,"deviceMs":{"contactApdu":400}}},
            "cards":[{"kind":"cpu","slot":"0C"}]})",
        &error))
        << error;
    morvekCard card;
    ASSERT_EQ(card.morvek_USB_Open("USB"), 0);
    card.setBusyWaitMs(kMaxBusyPauseMs);
    char text[64] = {};
    ASSERT_EQ(card.morvek_USB_ColdPowerOn(0x01, text), 0);
    sim::device().clearLog();
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(card.morvek_USB_APDU(0x01, "0084000008", text, sizeof text), 0);
    const double busySeconds = std::chrono::duration<double>(Clock::now() - start).count();
    int busyAnswers = 0;
    for (const sim::Transfer &t : sim::device().log())
        if (!t.toDevice && t.data[2] == kStatusBusy)
            ++busyAnswers;
    EXPECT_GE(busySeconds, 0.4) << "the device time is kept";
    EXPECT_GE(busyAnswers, 8) << "the reader is asked again while it works";
    EXPECT_LE(busyAnswers, 1 + int(kMaxBusyRereadsPerS * busySeconds));
}

// Faults of the link and malformed replies: the failure code, and never a
// copy past the destination.
// The virtual reader takes one spare byte after a frame's check byte, even
// when it costs a report of its own, and no more than that.
TEST_F(Transport, SimulatorAcceptsOneSpareByteAfterTheFrame) {
    struct Case {
        size_t frameLength; // as the length field announces it
        size_t sent;
        bool accepted;
    } cases[] = {{32, 33, true}, {63, 64, true}, {32, 64, false}, {15, 33, false}};
    for (const Case &c : cases) {
        std::vector<uint8_t> frame(c.sent, 0x00);
        frame[0] = 0x02;
        frame[1] = 0x08;
        writeLe16(&frame[3], uint16_t(c.frameLength - 6));
        frame[5] = 0x05; // unknown: the reader answers with a failure, fine here
        sim::device().clearViolations();
        ASSERT_EQ(link.SetUsbMsg(frame.data(), int(c.sent)), MORVEK_OK);
        EXPECT_EQ(sim::device().violations().empty(), c.accepted)
            << c.frameLength << " bytes sent as " << c.sent << ": " << violations();
    }
    sim::device().clearViolations(); // replies are left unread on purpose
}

TEST_F(Transport, FaultsGiveFailureCodes) {
    struct Case {
        sim::Fault fault;
        int get;    // GetUsbMsg
        int single; // PICC_Reader_SetMsg
    } cases[] = {
        {sim::Fault::TransferError, MORVEK_TRANSFER, MORVEK_TRANSFER},
        {sim::Fault::ZeroBytes, MORVEK_TRANSFER, MORVEK_TRANSFER},
        {sim::Fault::WrongMarker, MORVEK_OK, MORVEK_TRANSFER},
        {sim::Fault::FailureStatus, MORVEK_STATUS, MORVEK_STATUS_SINGLE},
        {sim::Fault::HugeCount, MORVEK_TOO_LONG, MORVEK_TOO_LONG},
    };
    uint8_t frame[32];
    buildFrame(frame, sizeof frame, 0xB2, bytes({0x32}).data(), 1);
    for (const Case &c : cases) {
        // Guard bytes after the destination must survive.
        unsigned char out[16 + 8];
        std::memset(out, 0xEE, sizeof out);
        int got = 0;
        sim::device().scriptReply(sim::generalReply(0, std::vector<uint8_t>(10, 0x11)));
        link.SetUsbMsg(frame, 8);
        sim::device().injectFault(c.fault);
        EXPECT_EQ(link.GetUsbMsg(out, 16, &got), c.get) << int(c.fault);

        // On the single exchange a transfer fault hits both the request and the reply.
        const bool onTransfer =
            c.fault == sim::Fault::TransferError || c.fault == sim::Fault::ZeroBytes;
        sim::device().injectFault(c.fault, onTransfer ? 2 : 1);
        EXPECT_EQ(link.PICC_Reader_SetMsg(0xB2, bytes({0x32}).data(), 1, out, 16), c.single)
            << int(c.fault);
        for (size_t i = 16; i < sizeof out; ++i)
            ASSERT_EQ(out[i], 0xEE) << "write past the destination, fault " << int(c.fault);
    }
    sim::device().clearViolations(); // faults leave replies unread on purpose
}

// A reply flagged neither 02 nor 82 brings no data; what the caller's buffer
// held before must not come back as card data.
TEST_F(Transport, ReplyWithUnknownFlagReadsAsZeros) {
    uint8_t frame[32];
    buildFrame(frame, sizeof frame, 0xB2, bytes({0x32}).data(), 1);
    sim::device().scriptReply(sim::generalReply(0, std::vector<uint8_t>(10, 0x11)));
    link.SetUsbMsg(frame, 8);
    sim::device().injectFault(sim::Fault::WrongFlag);
    unsigned char out[16];
    std::memset(out, 0xEE, sizeof out);
    int got = 0;
    ASSERT_EQ(link.GetUsbMsg(out, sizeof out, &got), MORVEK_OK);
    ASSERT_EQ(got, 10);
    EXPECT_EQ(std::vector<uint8_t>(out, out + got), std::vector<uint8_t>(10, 0x00));
}

TEST_F(Transport, ChunkedReplyLargerThanDestinationIsRefused) {
    uint8_t frame[32];
    buildFrame(frame, sizeof frame, 0xB2, bytes({0x32}).data(), 1);
    sim::device().scriptReply(sim::generalReply(0, std::vector<uint8_t>(200, 0x42)));
    link.SetUsbMsg(frame, 8);
    unsigned char out[64 + 4];
    std::memset(out, 0xEE, sizeof out);
    int got = 0;
    EXPECT_EQ(link.GetUsbMsg(out, 64, &got), MORVEK_TOO_LONG);
    for (size_t i = 64; i < sizeof out; ++i)
        ASSERT_EQ(out[i], 0xEE);
    sim::device().clearViolations();
}

TEST_F(Transport, ContactlessRepliesStartAtByteSeven) {
    std::vector<uint8_t> data(60);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i + 1);
    uint8_t frame[32];
    buildFrame(frame, sizeof frame, 0xB2, bytes({0x32}).data(), 1);
    for (size_t len : {2u, 25u, 26u, 60u}) {
        sim::device().setBusy(2); // polled at once, without a pause
        sim::device().scriptReply(sim::piccReply(0, {data.begin(), data.begin() + len}));
        link.HDRead_Write_new(frame, 8);
        unsigned char out[512] = {};
        int got = 0;
        ASSERT_EQ(link.HDRead_PICCReader(out, sizeof out, &got), 0) << len;
        EXPECT_EQ(got, int(len));
        EXPECT_EQ(std::vector<uint8_t>(out, out + got),
                  std::vector<uint8_t>(data.begin(), data.begin() + len));
    }
}

TEST(Open, OpenCloseAndReaderAbsent) {
    sim::device().reset();
    {
        morvekCard card;
        EXPECT_EQ(card.morvek_USB_Close(), 0) << "closing a closed reader is harmless";
        EXPECT_EQ(card.morvek_USB_Beep(), MORVEK_NOT_OPEN);
        ASSERT_EQ(card.morvek_USB_Open("USB"), 0);
        EXPECT_EQ(sim::device().openHandles(), 1);
        EXPECT_EQ(card.morvek_USB_Close(), 0);
        EXPECT_EQ(sim::device().openHandles(), 0);
        ASSERT_EQ(card.morvek_USB_Open("USB"), 0) << "open, close, open";
        EXPECT_EQ(sim::device().liveContexts(), 1) << "earlier contexts are ended";
    }
    EXPECT_EQ(sim::device().liveContexts(), 0);
    EXPECT_EQ(sim::device().openHandles(), 0);

    sim::device().setPresent(false);
    morvekCard card;
    testing::internal::CaptureStderr();
    EXPECT_EQ(card.morvek_USB_Open("USB"), MORVEK_NOT_FOUND);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("libusb_open_device_with_pid_vid"),
              std::string::npos);
    EXPECT_EQ(sim::device().liveContexts(), 0);
    EXPECT_FALSE(card.isOpen());

    sim::device().reset();
    sim::device().setClaimResult(LIBUSB_ERROR_BUSY);
    testing::internal::CaptureStderr();
    EXPECT_EQ(card.morvek_USB_Open("USB"), MORVEK_IN_USE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("libusb_claim_interface"),
              std::string::npos);
    EXPECT_FALSE(card.isOpen());
    EXPECT_EQ(sim::device().openHandles(), 0);

    sim::device().reset();
    sim::device().setKernelDriverActive(true);
    EXPECT_EQ(card.morvek_USB_Open("USB"), 0) << "the kernel driver is detached first";
    EXPECT_TRUE(sim::device().violations().empty());
}

// The USB library's codes of a failed claim reach the caller as the
// driver's own results; the library's code stays for diagnostics.
TEST(Open, LibraryCodesAreMappedOnce) {
    const struct {
        int claim;
        long result;
    } cases[] = {
        {LIBUSB_ERROR_ACCESS, MORVEK_ACCESS_DENIED}, {LIBUSB_ERROR_BUSY, MORVEK_IN_USE},
        {LIBUSB_ERROR_NO_DEVICE, MORVEK_NOT_FOUND},  {LIBUSB_ERROR_IO, MORVEK_NOT_FOUND},
        {LIBUSB_ERROR_OTHER, MORVEK_NOT_FOUND},
    };
    for (const auto &c : cases) {
        sim::device().reset();
        sim::device().setClaimResult(c.claim);
        ReaderLink link;
        testing::internal::CaptureStderr();
        EXPECT_EQ(link.open(), c.result) << c.claim;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(link.lastUsbError(), c.claim);
        EXPECT_FALSE(link.isOpen());
        EXPECT_EQ(link.sendReport(Report{}.data()), MORVEK_NOT_OPEN) << "nothing goes out";
    }
    sim::device().reset();
}

// A cancel ends a busy wait while nothing has come back from the card, at
// once and without another read.  Once the card asked for more time it
// has the command: the wait then runs to the card's answer.
TEST_F(Transport, CancelEndsOnlyWaitsBeforeTheCardHasTheCommand) {
    std::atomic<bool> cancel{true};
    link.setCancelFlag(&cancel);
    uint8_t frame[32];
    buildFrame(frame, sizeof frame, 0xB2, bytes({0x32}).data(), 1);
    sim::device().setBusy(5);
    sim::device().scriptReply(sim::generalReply(0, bytes({0x90, 0x00})));
    ASSERT_EQ(link.SetUsbMsg(frame, 8), MORVEK_OK);
    sim::device().clearLog();
    unsigned char out[64] = {};
    int got = -1;
    EXPECT_EQ(link.GetUsbMsg(out, sizeof out, &got), MORVEK_CANCELLED);
    EXPECT_EQ(sim::device().log().size(), 1u) << "no re-read once the cancel was seen";
    EXPECT_EQ(got, -1);

    // Asked for more time (byte 6 >= F0), then busy, then the answer.
    const Report replies[] = {
        report({0x02, 0x02, 0x00, 0x02, 0x00, 0x00, 0xF2, 0x03}),
        report({0x02, 0x02, 0x16}),
        report({0x02, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x90, 0x00, 0xAA, 0xBB}),
    };
    std::vector<uint8_t> answers;
    for (const Report &r : replies)
        answers.insert(answers.end(), r.begin(), r.end());
    sim::device().setHostileReplies(answers.data(), answers.size());
    EXPECT_EQ(link.HDRead_PICCReader(out, sizeof out, &got), MORVEK_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + got), bytes({0x90, 0x00, 0xAA, 0xBB}));
    link.setCancelFlag(nullptr);
    sim::device().clearViolations();
}

// The pause between busy re-reads: at least 1 ms, a thirty-second of the
// time waited, at most the longest pause, and never more than 200 re-reads
// a second of the wait once past its first 100 ms.
TEST_F(Transport, BusyPausesGrowAndKeepTheRate) {
    link.setBusyWaitMs(kMaxBusyPauseMs);
    const struct {
        long long busyUs;
        int rereads;
        int pauseUs;
    } cases[] = {
        {0, 0, 1000},          // the first re-read: the least pause
        {64000, 5, 2000},      // a thirty-second of 64 ms
        {10000000, 19, 16000}, // capped at the longest pause
        {100000, 40, 105000},  // 41 re-reads in 100 ms: the next waits until 205 ms
    };
    for (const auto &c : cases)
        EXPECT_EQ(link.busyPauseUs(c.busyUs, c.rereads), c.pauseUs)
            << c.busyUs << " us, " << c.rereads << " re-reads";
    link.setBusyWaitMs(0);
    EXPECT_EQ(link.busyPauseUs(50000, 3), 0) << "re-read at once when asked to";
}

} // namespace

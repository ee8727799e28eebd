// SLE4442 and SLE4428: the frames with their own length fields and check
// bytes, bounds before any traffic, protection flags, PIN counter.
#include "card_fixture.h"
#include "sle44.h"
#include "sle44_family.h"

#include <cstring>
#include <functional>

using namespace morvek;
using cardtest::CardTest;
using cardtest::padded;

namespace {

// Each test starts with both cards powered on and the device log emptied, so sentHex and sentCount
// only see the test's own calls.
class Sle44 : public CardTest {
  protected:
    void SetUp() override {
        CardTest::SetUp();
        // The "data" keys are decimal addresses with hex contents, and "protected" lists the
        // SLE4442 addresses whose protection flag starts cleared; ProtectionFlags relies on
        // address 0 being in that list.
        loadDeck(R"({"cards": [
            {"kind": "sle4442", "pin": "FFFFFF", "data": {"0": "A2131091", "32": "1122"},
             "protected": [0]},
            {"kind": "sle4428", "pin": "1234", "data": {"16": "5566"}}]})");
        char atr[64];
        // Both power-ons must succeed before the log is cleared; an ASSERT failing here stops the
        // test in SetUp.
        ASSERT_EQ(sle44::powerOn(link, sle44::k4442, atr, sizeof atr), 0);
        ASSERT_EQ(sle44::powerOn(link, sle44::k4428, atr, sizeof atr), 0);
        sim::device().clearLog();
    }
    sim::Sle44Family &family() { return sim::device().family<sim::Sle44Family>(); }
    // Joins every report the device received, as hex, each followed by "|". A call that sends
    // exactly one report therefore compares equal to padded(frame) + "|", and a second or missing
    // report makes the strings differ.
    static std::string sentHex() {
        std::string s;
        for (const auto &r : sim::device().sentReports())
            s += cardtest::hexOf(r) + "|";
        return s;
    }
    // Two hex characters per byte plus the terminator: the full 1024-byte SLE4428 read in
    // ReadsAndWritesSpanningReports fills 2048 characters.
    char out[2 * 1024 + 1] = {};
};

TEST_F(Sle44, FrameTable) {
    // Only a target for the readCount rows; its value is not checked in this test.
    int count = 0;
    const struct {
        const char *what;
        std::function<long()> call;
        const char *frame;
    } rows[] = {
        {"4442 power on", [&] { return sle44::powerOn(link, sle44::k4442, out, sizeof out); },
         "02080001005059"},
        {"4442 verify", [&] { return sle44::verify(link, sle44::k4442, "FFFFFF"); },
         "020800040054FFFFFFA7"},
        {"4442 read 0/256, check from byte 0",
         [&] { return sle44::read(link, sle44::k4442, 0, 256, out, sizeof out); },
         "0208000400520000015D"},
        {"4442 protection read 0/4",
         [&] { return sle44::readProtect(link, sle44::k4442, 0, 4, out, sizeof out); },
         "020800030056000459"},
        {"4442 protection write 0/2",
         [&] { return sle44::writeProtect(link, sle44::k4442, 0, 2, "A213"); },
         "0208000500570002A213E9"},
        {"4442 change", [&] { return sle44::change(link, sle44::k4442, "123456"); },
         "02080004005512345629"},
        {"4442 counter", [&] { return sle44::readCount(link, sle44::k4442, &count); },
         "02080001005851"},
        {"4428 verify", [&] { return sle44::verify(link, sle44::k4428, "1234"); },
         "020800030064123449"},
        {"4428 read 16/4, check from byte 0",
         [&] { return sle44::read(link, sle44::k4428, 16, 4, out, sizeof out); },
         "0208000500621000040079"},
        {"4428 write 16/2", [&] { return sle44::write(link, sle44::k4428, 16, 2, "ABCD"); },
         "02080007006310000200ABCD18"},
        {"4428 protection read 0/4",
         [&] { return sle44::readProtect(link, sle44::k4428, 0, 4, out, sizeof out); },
         "020800030066000469"},
        {"4428 counter", [&] { return sle44::readCount(link, sle44::k4428, &count); },
         "02080001006861"},
        {"4428 power off", [&] { return sle44::powerOff(link, sle44::k4428); }, "02080001006168"},
    };
    // The log is cleared before each row, so the comparison covers only that row's call; a failure
    // is labelled with the row's text.
    for (const auto &r : rows) {
        sim::device().clearLog();
        EXPECT_EQ(r.call(), 0) << r.what;
        EXPECT_EQ(sentHex(), padded(r.frame) + "|") << r.what;
    }
}

// The 256-byte read returns 512 hex characters. Address 32 starts at character 64, so "1122FF"
// shows the deck's two bytes followed by address 34, which the deck leaves unwritten and which
// reads back as FF.
TEST_F(Sle44, ReadsAndWritesSpanningReports) {
    ASSERT_EQ(sle44::verify(link, sle44::k4442, "FFFFFF"), 0);
    ASSERT_EQ(sle44::read(link, sle44::k4442, 0, 256, out, sizeof out), 0);
    EXPECT_EQ(std::string(out).substr(0, 8), "A2131091");
    EXPECT_EQ(std::string(out).substr(64, 6), "1122FF");
    EXPECT_EQ(std::strlen(out), 512u);

    // 100 bytes: a frame of 110 bytes in four reports.
    std::string data;
    // Hex of the bytes 0 through 99, so 200 characters and one distinct value per address.
    for (int i = 0; i < 100; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", i);
        data += b;
    }
    sim::device().clearLog();
    ASSERT_EQ(sle44::write(link, sle44::k4442, 100, 100, data.c_str()), 0);
    EXPECT_EQ(sentCount(), 4u);
    ASSERT_EQ(sle44::read(link, sle44::k4442, 100, 100, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), data);

    // Short text is padded with zero bytes up to the size.
    ASSERT_EQ(sle44::verify(link, sle44::k4428, "1234"), 0);
    // 1000 + 24 ends exactly at 1024, the last range the SLE4428 accepts. Only one byte is given,
    // so the other 23 are zero and read back as 46 '0' characters.
    ASSERT_EQ(sle44::write(link, sle44::k4428, 1000, 24, "AB"), 0);
    ASSERT_EQ(sle44::read(link, sle44::k4428, 1000, 24, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), "AB" + std::string(46, '0'));
    // The whole SLE4428 memory is 1024 bytes, which is 2048 hex characters, so out needs its full
    // 2049 bytes here.
    ASSERT_EQ(sle44::read(link, sle44::k4428, 0, 1024, out, sizeof out), 0);
    EXPECT_EQ(std::strlen(out), 2048u);
}

// For the SLE4442 the rows accept an offset of 0 to 255 and a size of 0 to 256 with a sum of at
// most 256. For example, 200 + 100 = 300 is refused and 255 + 1 = 256 passes. For the SLE4428,
// 1000 + 25 = 1025 is refused while 1024 + 0 passes. Every refused range returns MORVEK_PARAM
// before any report is sent.
TEST_F(Sle44, BoundsSendNothing) {
    const struct {
        const char *what;
        int offset, size;
        bool ok;
    } sle4442[] = {{"200+100", 200, 100, false},    {"offset 256", 256, 0, false},
                   {"size 257", 0, 257, false},     {"negative offset", -1, 1, false},
                   {"negative size", 1, -1, false}, {"255+1", 255, 1, true},
                   {"0+256", 0, 256, true}},
      sle4428[] = {{"1000+25", 1000, 25, false},
                   {"offset 1025", 1025, 0, false},
                   {"1024+0", 1024, 0, true},
                   {"0+1024", 0, 1024, true}};
    // Both PINs are presented first, so in-bounds SLE4428 writes succeed and can share the read's
    // expected code.
    ASSERT_EQ(sle44::verify(link, sle44::k4442, "FFFFFF"), 0);
    ASSERT_EQ(sle44::verify(link, sle44::k4428, "1234"), 0);
    for (const auto &r : sle4442) {
        sim::device().clearLog();
        const long want = r.ok ? 0 : MORVEK_PARAM;
        EXPECT_EQ(sle44::read(link, sle44::k4442, r.offset, r.size, out, sizeof out), want)
            << r.what;
        // The card may refuse a write in bounds (address 0 is protected).
        EXPECT_EQ(sle44::write(link, sle44::k4442, r.offset, r.size, "") == MORVEK_PARAM, !r.ok)
            << r.what;
        // Exactly the accepted rows reach the device, including those of size 0.
        EXPECT_EQ(sentCount() == 0, !r.ok) << r.what;
    }
    for (const auto &r : sle4428) {
        sim::device().clearLog();
        const long want = r.ok ? 0 : MORVEK_PARAM;
        EXPECT_EQ(sle44::read(link, sle44::k4428, r.offset, r.size, out, sizeof out), want)
            << r.what;
        EXPECT_EQ(sle44::write(link, sle44::k4428, r.offset, r.size, ""), want) << r.what;
        EXPECT_EQ(sentCount() == 0, !r.ok) << r.what;
    }
    // Protection: each of offset and size at most 32; reads stay inside the
    // 32 flags.
    sim::device().clearLog();
    // Protection offsets and sizes are each limited to 32, and a read must also end within 32: 30
    // + 3 = 33 is refused.
    EXPECT_EQ(sle44::readProtect(link, sle44::k4442, 0, 33, out, sizeof out), MORVEK_PARAM);
    EXPECT_EQ(sle44::readProtect(link, sle44::k4428, 33, 0, out, sizeof out), MORVEK_PARAM);
    EXPECT_EQ(sle44::readProtect(link, sle44::k4442, 30, 3, out, sizeof out), MORVEK_PARAM);
    EXPECT_EQ(sle44::writeProtect(link, sle44::k4442, 0, 33, ""), MORVEK_PARAM);
    EXPECT_EQ(sle44::writeProtect(link, sle44::k4428, -1, 1, ""), MORVEK_PARAM);
    EXPECT_EQ(sentCount(), 0u);
    // A protection write reaching past 31 goes out; the card refuses it.
    EXPECT_EQ(sle44::writeProtect(link, sle44::k4442, 30, 3, "FFFFFF"), MORVEK_STATUS);
}

// readProtect gives two hex characters per flag: "00" for address 0, which the deck protects, and
// "01" for the others.
TEST_F(Sle44, ProtectionFlags) {
    ASSERT_EQ(sle44::readProtect(link, sle44::k4442, 0, 4, out, sizeof out), 0);
    EXPECT_STREQ(out, "00010101") << "address 0 protected: FE FF FF FF";
    ASSERT_EQ(sle44::readProtect(link, sle44::k4442, 30, 2, out, sizeof out), 0);
    EXPECT_STREQ(out, "0101");
    // Compare and protect: the data must equal the memory.
    ASSERT_EQ(sle44::verify(link, sle44::k4442, "FFFFFF"), 0);
    // Memory at address 8 is unwritten and reads FF. Protecting it with "00" does not match and is
    // refused; "FF" matches and clears its flag, so addresses 7 to 9 read "010001".
    EXPECT_EQ(sle44::writeProtect(link, sle44::k4442, 8, 1, "00"), MORVEK_STATUS);
    ASSERT_EQ(sle44::writeProtect(link, sle44::k4442, 8, 1, "FF"), 0);
    ASSERT_EQ(sle44::readProtect(link, sle44::k4442, 7, 3, out, sizeof out), 0);
    EXPECT_STREQ(out, "010001");
    EXPECT_EQ(sle44::write(link, sle44::k4442, 8, 1, "00"), MORVEK_STATUS) << "protected byte";
    // Writing back the very bytes already stored at 0 to 3 is still refused, because address 0 is
    // protected.
    EXPECT_EQ(sle44::write(link, sle44::k4442, 0, 4, "A2131091"), MORVEK_STATUS);
    // An answer with data bytes gives their count.
    sim::device().scriptReply(sim::generalReply(0, {0x01, 0x02}));
    // A positive return is the number of data bytes in the answer, not an error code.
    EXPECT_EQ(sle44::writeProtect(link, sle44::k4442, 9, 1, "FF"), 2);
    // Fewer than four protection bytes cannot give 32 flags.
    sim::Report r = sim::shortReply(0, {0, 0, 0xFF})[0];
    sim::device().scriptReply({r});
    EXPECT_EQ(sle44::readProtect(link, sle44::k4442, 0, 4, out, sizeof out), MORVEK_BAD_REPLY);
}

// The SLE4442 counter reads 3 in the fresh deck. A wrong PIN lowers it to 2 and returns
// MORVEK_STATUS_SINGLE; the right PIN restores it to 3. Writes are refused until the PIN has been
// presented.
TEST_F(Sle44, PinCounterAndWriteGuard) {
    int count = 0;
    EXPECT_EQ(sle44::write(link, sle44::k4442, 40, 1, "00"), MORVEK_STATUS) << "PIN not presented";
    EXPECT_EQ(sle44::verify(link, sle44::k4442, "000000"), MORVEK_STATUS_SINGLE);
    ASSERT_EQ(sle44::readCount(link, sle44::k4442, &count), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(sle44::verify(link, sle44::k4442, "FFFFFF"), 0);
    ASSERT_EQ(sle44::readCount(link, sle44::k4442, &count), 0);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(sle44::write(link, sle44::k4442, 40, 1, "00"), 0);

    // Eight wrong SLE4428 PINs bring its counter to 0. After that even the right PIN is refused.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(sle44::verify(link, sle44::k4428, "FFFF"), MORVEK_STATUS_SINGLE);
    ASSERT_EQ(sle44::readCount(link, sle44::k4428, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sle44::verify(link, sle44::k4428, "1234"), MORVEK_STATUS_SINGLE) << "locked for good";

    // Power off ends the presentation.
    ASSERT_EQ(sle44::powerOff(link, sle44::k4442), 0);
    // With the card unpowered, the read fails at the card rather than in the bounds check.
    EXPECT_EQ(sle44::read(link, sle44::k4442, 0, 4, out, sizeof out), MORVEK_STATUS);
    ASSERT_EQ(sle44::powerOn(link, sle44::k4442, out, sizeof out), 0);
    // The power-on text equals the deck's four bytes at address 0.
    EXPECT_STREQ(out, "A2131091");
    // The new power cycle needs the PIN again, so the write that succeeded before is refused.
    EXPECT_EQ(sle44::write(link, sle44::k4442, 40, 1, "00"), MORVEK_STATUS);
}

// Both injected faults, a failed transfer and a reply with the wrong marker, surface as
// MORVEK_TRANSFER. setBusy(2) makes the reader report busy twice, and the read still succeeds.
// Once the link is closed, every call returns MORVEK_NOT_OPEN.
TEST_F(Sle44, TransferFailuresAndClosedReader) {
    sim::device().injectFault(sim::Fault::TransferError);
    EXPECT_EQ(sle44::read(link, sle44::k4442, 0, 4, out, sizeof out), MORVEK_TRANSFER);
    sim::device().injectFault(sim::Fault::WrongMarker);
    int count = 0;
    EXPECT_EQ(sle44::readCount(link, sle44::k4428, &count), MORVEK_TRANSFER);
    // A busy reader is waited for.
    sim::device().setBusy(2);
    EXPECT_EQ(sle44::read(link, sle44::k4442, 0, 4, out, sizeof out), 0);
    link.close();
    // The log is cleared after close, so the count at the end covers only the calls made on the
    // closed link.
    sim::device().clearLog();
    EXPECT_EQ(sle44::read(link, sle44::k4442, 0, 4, out, sizeof out), MORVEK_NOT_OPEN);
    EXPECT_EQ(sle44::write(link, sle44::k4428, 0, 4, "00"), MORVEK_NOT_OPEN);
    EXPECT_EQ(sle44::readProtect(link, sle44::k4442, 0, 4, out, sizeof out), MORVEK_NOT_OPEN);
    EXPECT_EQ(sle44::writeProtect(link, sle44::k4442, 0, 4, ""), MORVEK_NOT_OPEN);
    EXPECT_EQ(sle44::verify(link, sle44::k4428, "1234"), MORVEK_NOT_OPEN);
    EXPECT_EQ(sentCount(), 0u);
}

} // namespace

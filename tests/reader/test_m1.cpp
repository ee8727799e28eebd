// Mifare Classic: exact frames, the find sequence, failure codes that differ
// between commands, range checks before traffic, and value blocks.
#include "card_fixture.h"
#include "m1_family.h"

#include <cstring>
#include <functional>
#include <set>

using namespace morvek;
using cardtest::CardTest;
using cardtest::padded;

namespace {

// Checks the Mifare Classic commands of m1 against a simulated 1K card and a 4K card: the exact
// bytes each command sends, the find sequence of request, anticollision and select, the different
// return codes commands give for the same kind of failure, and the argument checks that refuse a
// call before any report goes out. The M1 fixture loads kDeck1K for every test, with keys for
// sector 1, data in block 4 and a value of 100 in block 5. Its find and auth helpers wrap m1::find
// and m1::verifyKey; reads fail until a find has been followed by authentication of the block's
// sector. m1() reaches the simulated cards so a test can take one out of the field or make the
// card refuse a step. The free tests check sector arithmetic and the value-block layout without a
// device.
const char *const kDeck1K = R"({"cards": [{"kind": "m1", "size": "1K", "uid": "A1B2C3D4",
    "keys": {"1": {"A": "FFFFFFFFFFFF", "B": "B0B1B2B3B4B5"}},
    "blocks": {"4": "00112233445566778899AABBCCDDEEFF"}, "values": {"5": 100}}]})";

class M1 : public CardTest {
  protected:
    void SetUp() override {
        CardTest::SetUp();
        loadDeck(kDeck1K);
    }
    // Returns find's code and, if asked, the UID as hex text; the failed step is kept in a local
    // and dropped.
    long find(std::string *uid = nullptr) {
        char hex[64] = {};
        morvekCard::M1FindStep step;
        const long rc = m1::find(link, hex, sizeof hex, &step);
        if (uid)
            *uid = hex;
        return rc;
    }
    // Authenticates the sector that holds the block, by default with key A and the deck's sector-1
    // key A value.
    long auth(int block, uint8_t mode = morvekCard::kM1KeyA, const char *key = "FFFFFFFFFFFF") {
        return m1::verifyKey(link, mode, uint8_t(morvekCard::m1SectorOfBlock(block)), key);
    }
    sim::M1Family &m1() { return sim::device().family<sim::M1Family>(); }
};

TEST_F(M1, FindSendsRequestAnticollisionSelect) {
    std::string uid;
    ASSERT_EQ(find(&uid), 0);
    EXPECT_EQ(uid, "A1B2C3D4");
    const auto sent = sim::device().sentReports();
    // Exactly three reports, one per find step.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(cardtest::hexOf(sent[0]), padded("02080001004148"));
    EXPECT_EQ(cardtest::hexOf(sent[1]), padded("0208000100424B"));
    EXPECT_EQ(cardtest::hexOf(sent[2]), padded("0208000100434A"));
}

TEST_F(M1, FindReportsTheStepThatFailed) {
    char uid[64] = {};
    morvekCard::M1FindStep step;
    // With the card out of the field the request itself fails, and the find stops there.
    m1().cards[0].inField = false;
    EXPECT_EQ(m1::find(link, uid, sizeof uid, &step), MORVEK_STATUS_SINGLE);
    EXPECT_EQ(step, morvekCard::M1FindStep::Request);
    EXPECT_EQ(sentCount(), 1u) << "nothing after the failed request";

    m1().cards[0].inField = true;
    // refuseNext takes the command code to refuse, the one at byte 5 of the second or third find
    // frame; failing at step n leaves exactly n reports sent.
    const struct {
        uint8_t code;
        morvekCard::M1FindStep step;
        size_t sent;
    } rows[] = {{0x42, morvekCard::M1FindStep::Anticollision, 2},
                {0x43, morvekCard::M1FindStep::Select, 3}};
    for (const auto &r : rows) {
        sim::device().clearLog();
        m1().refuseNext = r.code;
        EXPECT_EQ(m1::find(link, uid, sizeof uid, &step), MORVEK_STATUS_SINGLE);
        EXPECT_EQ(step, r.step);
        EXPECT_EQ(sentCount(), r.sent);
    }
    // A reply with the wrong marker is a transfer error, not a card refusal.
    sim::device().injectFault(sim::Fault::WrongMarker);
    EXPECT_EQ(m1::find(link, uid, sizeof uid, &step), MORVEK_TRANSFER);
}

TEST_F(M1, FrameTable) {
    char out[64] = {};
    unsigned long v = 0;
    ASSERT_EQ(find(), 0);
    // Each row makes one call and compares the whole last report with its frame, zero-padded to
    // report length; for increment, 1000 is 0x03E8 and goes out as E8 03 00 00.
    struct Row {
        const char *what;
        std::function<long()> call;
        const char *frame;
    } rows[] = {
        {"auth addr 7, key A", [&] { return auth(7); }, "0208000900446001FFFFFFFFFFFF24"},
        {"auth addr 7, key B", [&] { return auth(7, morvekCard::kM1KeyB, "B0B1B2B3B4B5"); },
         "0208000900440401B0B1B2B3B4B541"},
        {"value init 100 in block 5", [&] { return m1::initValue(link, 5, 100); },
         "02080012004705640000009BFFFFFF6400000005FA05FA3C"},
        {"increment 1000, low byte first", [&] { return m1::increment(link, 5, 1000); },
         "02080006004805E8030000A8"},
        {"decrement 150", [&] { return m1::decrement(link, 5, 150); },
         "02080006004905960000"
         "00D4"},
        {"read block 5", [&] { return m1::read(link, 5, out, sizeof out); }, "0208000200460549"},
        {"read value of block 5", [&] { return m1::readValue(link, 5, &v); }, "0208000200460549"},
    };
    // The rows run in order on the same card, so the authentication comes first and each value
    // command acts on the previous result.
    for (const Row &r : rows) {
        sim::device().clearLog();
        EXPECT_EQ(r.call(), 0) << r.what;
        EXPECT_EQ(lastSent(), padded(r.frame)) << r.what;
    }
    // 100 set, plus 1000, minus 150 gives 950, read back by the last row.
    EXPECT_EQ(v, 950u);
}

TEST_F(M1, BlockReadWriteInTheAuthenticatedSector) {
    // 32 hex digits for the 16-byte block, plus the NUL.
    char out[33] = {};
    ASSERT_EQ(find(), 0);
    // Found but not authenticated: the card refuses the read.
    EXPECT_EQ(m1::read(link, 4, out, sizeof out), MORVEK_STATUS_SINGLE) << "not yet authenticated";
    ASSERT_EQ(find(), 0) << "a failed access ends nothing the find cannot restore";
    ASSERT_EQ(auth(4), 0);
    ASSERT_EQ(m1::read(link, 4, out, sizeof out), 0);
    EXPECT_STREQ(out, "00112233445566778899AABBCCDDEEFF");
    // Short text is padded with zero bytes, long text cut at 16 bytes.
    ASSERT_EQ(m1::write(link, 6, "CAFE"), 0);
    ASSERT_EQ(m1::read(link, 6, out, sizeof out), 0);
    EXPECT_STREQ(out, "CAFE0000000000000000000000000000");
    ASSERT_EQ(m1::write(link, 6, "0102030405060708090A0B0C0D0E0F1011"), 0);
    ASSERT_EQ(m1::read(link, 6, out, sizeof out), 0);
    EXPECT_STREQ(out, "0102030405060708090A0B0C0D0E0F10");
    // Key A hides in the trailer.
    ASSERT_EQ(m1::read(link, 7, out, sizeof out), 0);
    EXPECT_STREQ(out, "000000000000FF078069B0B1B2B3B4B5");
    // Another sector stays closed; a new find ends the authentication.
    EXPECT_EQ(m1::read(link, 8, out, sizeof out), MORVEK_STATUS_SINGLE);
    ASSERT_EQ(find(), 0);
    // After the new find, block 4, read a moment ago, is refused again.
    EXPECT_EQ(m1::read(link, 4, out, sizeof out), MORVEK_STATUS_SINGLE);
}

TEST_F(M1, WrongKeyIsRefusedAndHaltsTheCard) {
    ASSERT_EQ(find(), 0);
    // The value given as key B is sector 1's key A, so this key B is wrong.
    EXPECT_EQ(auth(4, morvekCard::kM1KeyB, "FFFFFFFFFFFF"), MORVEK_STATUS_SINGLE);
    EXPECT_EQ(auth(4), MORVEK_STATUS_SINGLE) << "halted until found again";
    ASSERT_EQ(find(), 0);
    EXPECT_EQ(auth(4, morvekCard::kM1KeyB, "B0B1B2B3B4B5"), 0);
}

TEST_F(M1, FailureCodesDifferBetweenCommands) {
    unsigned long v = 0;
    char out[33] = {};
    ASSERT_EQ(find(), 0);
    ASSERT_EQ(auth(4), 0);
    // Block 4 holds no value block: the card refuses value operations.
    EXPECT_EQ(m1::increment(link, 4, 1), MORVEK_STATUS_SINGLE);
    EXPECT_EQ(m1::decrement(link, 4, 1), MORVEK_PARAM);
    EXPECT_EQ(m1::readValue(link, 4, &v), MORVEK_PARAM) << "not a value block";
    // A purse does not go below zero.
    EXPECT_EQ(m1::decrement(link, 5, 101), MORVEK_PARAM);
    // A read the card refuses: -21 for a block, -14 for a value.
    EXPECT_EQ(m1::read(link, 9, out, sizeof out), MORVEK_STATUS_SINGLE);
    // Block 9 is in sector 2, which was never authenticated.
    EXPECT_EQ(m1::readValue(link, 9, &v), MORVEK_PARAM);
    // Wrong reply markers stay -15 everywhere.
    sim::device().injectFault(sim::Fault::WrongMarker);
    EXPECT_EQ(m1::decrement(link, 5, 1), MORVEK_TRANSFER);
    sim::device().injectFault(sim::Fault::WrongMarker);
    EXPECT_EQ(m1::readValue(link, 5, &v), MORVEK_TRANSFER);
    // A reply too short for a block is no block.
    sim::device().scriptReply(sim::shortReply(0, {1, 2, 3}));
    EXPECT_EQ(m1::read(link, 5, out, sizeof out), MORVEK_BAD_REPLY);
}

TEST_F(M1, RangeChecksSendNothing) {
    sim::device().clearLog();
    // Sector 40 lies beyond sector 39, the last one of a 4K card.
    EXPECT_EQ(m1::verifyKey(link, morvekCard::kM1KeyA, 40, "FFFFFFFFFFFF"), MORVEK_PARAM);
    // 0x100000000 is one more than the largest 32-bit value.
    EXPECT_EQ(m1::initValue(link, 5, 0x100000000ul), MORVEK_PARAM);
    EXPECT_EQ(m1::increment(link, 5, 0x100000000ul), MORVEK_PARAM);
    EXPECT_EQ(m1::decrement(link, 5, ~0ul), MORVEK_PARAM);
    // None of these refusals put a report on the wire.
    EXPECT_EQ(sentCount(), 0u);
    // Once the link is closed, calls return NOT_OPEN; initValue checks this before its value
    // range, since its out-of-range value still gets NOT_OPEN.
    card.morvek_USB_Close();
    char out[33];
    unsigned long v;
    EXPECT_EQ(m1::read(link, 4, out, sizeof out), MORVEK_NOT_OPEN);
    EXPECT_EQ(m1::readValue(link, 4, &v), MORVEK_NOT_OPEN);
    EXPECT_EQ(m1::initValue(link, 4, 0x100000000ul), MORVEK_NOT_OPEN);
}

// A sector trailer is written whole with agreeing access bits, or not at
// all: a padded or inconsistent one would lock its sector for good.
TEST_F(M1, TrailerWritesMustBeWholeAndConsistent) {
    const std::string transport = "FFFFFFFFFFFFFF078069B0B1B2B3B4B5";
    // sent tells whether the driver lets the write out; a refused write must send nothing and
    // return MORVEK_PARAM. Blocks 3, 127, 143 and 255 are trailers too, so short, empty or cut
    // text for them is refused.
    struct Row {
        int block;
        std::string data;
        bool sent;
    } rows[] = {
        {6, "CAFE", true},
        {7, transport, true},
        {7, "FFFFFFFFFFFF7877880000000000000000", false}, // 17 bytes
        {7, "FFFFFFFFFFFF787788", false},                 // padded: access bits 00
        {7, "FFFFFFFFFFFF000000000000000000000000", false},
        {7, "FFFFFFFFFFFF000000FFFFFFFFFFFFFFFF", false},
        {7, "FFFFFFFFFFFFFF078169B0B1B2B3B4B5", false}, // one bit of C3 off
        {3, "", false},
        {127, "FF", false},
        {143, "FFFFFFFFFFFF787788", false},
        {255, transport.substr(0, 30), false},
        {7, "FFFFFFFFFFFF7F0788FFFFFFFFFFFFFF", true}, // another consistent set
        // Data blocks keep their padding, also where a 4-block sector's
        // trailer would sit inside a 16-block sector.
        {131, "CAFE", true},
        {128, "", true},
    };
    ASSERT_EQ(find(), 0);
    // Key B of sector 1 opens block 7 for the trailer writes.
    ASSERT_EQ(auth(7, morvekCard::kM1KeyB, "B0B1B2B3B4B5"), 0);
    for (const Row &r : rows) {
        sim::device().clearLog();
        const long rc = m1::write(link, uint8_t(r.block), r.data.c_str());
        EXPECT_EQ(sentCount(), r.sent ? 1u : 0u) << r.block << " " << r.data;
        // Blocks past this sector are refused by the card, not the driver.
        if (!r.sent || r.block < 8) {
            EXPECT_EQ(rc, r.sent ? 0 : MORVEK_PARAM) << r.block << " " << r.data;
        }
    }
}

// Scans from −1 to 256 so that blocks just off both ends are covered: trailers are every fourth
// block from 3 to 127 and every sixteenth from 143 to 255.
TEST(M1Sector, TrailersOfBothSectorSizes) {
    std::set<int> trailers;
    for (int block = -1; block <= 256; ++block)
        if (morvekCard::m1IsTrailer(block))
            trailers.insert(block);
    std::set<int> expected;
    for (int block = 3; block < 128; block += 4)
        expected.insert(block);
    for (int block = 143; block < 256; block += 16)
        expected.insert(block);
    EXPECT_EQ(trailers, expected);
}

TEST_F(M1, ValuesRoundTripOverTheWholeUnsignedRange) {
    ASSERT_EQ(find(), 0);
    ASSERT_EQ(auth(5), 0);
    // Zero, a middle value, the top bit alone and the largest 32-bit value must each survive a
    // write and a read-back.
    for (unsigned long value : {0ul, 100ul, 0x80000000ul, 0xFFFFFFFFul}) {
        ASSERT_EQ(m1::initValue(link, 5, value), 0) << value;
        // Starts at 1 so that a read that writes nothing fails even in the zero case.
        unsigned long back = 1;
        ASSERT_EQ(m1::readValue(link, 5, &back), 0) << value;
        EXPECT_EQ(back, value);
    }
    // After 0xFFFFFFFF, adding 1 would overflow 32 bits, and the card refuses it.
    EXPECT_EQ(m1::increment(link, 5, 1), MORVEK_STATUS_SINGLE) << "no wrap at the top";
}

TEST(M1Value, BlockLayoutAndCheck) {
    uint8_t b[16];
    morvekCard::m1ValueBlock(100, 5, b);
    // Value 100 as 64 00 00 00, its bitwise inverse 9B FF FF FF and the value again, then address
    // 5, its inverse FA, and both once more.
    const uint8_t want[16] = {0x64, 0, 0, 0, 0x9B, 0xFF, 0xFF, 0xFF,
                              0x64, 0, 0, 0, 0x05, 0xFA, 0x05, 0xFA};
    EXPECT_EQ(std::memcmp(b, want, 16), 0);
    uint32_t v = 0;
    EXPECT_EQ(morvekCard::m1ParseValueBlock(b, &v), 0);
    EXPECT_EQ(v, 100u);
    // Each redundant copy is checked; the address byte need not match the block.
    for (int i : {0, 3, 4, 7, 8, 11, 12, 13, 14, 15}) {
        uint8_t bad[16];
        std::memcpy(bad, b, 16);
        bad[i] ^= 0x01;
        EXPECT_EQ(morvekCard::m1ParseValueBlock(bad, &v), MORVEK_PARAM) << "byte " << i;
    }
    // A block built with address 9 still parses, whichever block it is meant for.
    morvekCard::m1ValueBlock(100, 9, b);
    EXPECT_EQ(morvekCard::m1ParseValueBlock(b, &v), 0);
}

TEST(M1Sector, FourKBlocksPastTheSmallSectors) {
    const struct {
        long long block;
        int sector;
    } rows[] = {{0, 0},    {7, 1},    {127, 31}, {128, 32}, {143, 32},
                {144, 33}, {200, 36}, {255, 39}, {256, -1}, {-1, -1}};
    for (const auto &r : rows)
        EXPECT_EQ(morvekCard::m1SectorOfBlock(r.block), r.sector) << r.block;
}

// A 4K card with a key for sector 36 and data in block 200.
TEST_F(CardTest, FourKCardAuthenticatesItsLargeSectors) {
    loadDeck(R"({"cards": [{"kind": "m1", "size": "4K", "uid": "04C0FFEE",
        "keys": {"36": {"A": "A0A1A2A3A4A5"}}, "blocks": {"200": "0123456789ABCDEF0123456789ABCDEF"}}]})");
    char uid[64] = {};
    morvekCard::M1FindStep step;
    ASSERT_EQ(m1::find(link, uid, sizeof uid, &step), 0);
    sim::device().clearLog();
    ASSERT_EQ(m1::verifyKey(link, morvekCard::kM1KeyA, uint8_t(morvekCard::m1SectorOfBlock(200)),
                            "A0A1A2A3A4A5"),
              0);
    // The first 15 bytes of the frame carry the sector as 0x24, which is 36.
    EXPECT_EQ(lastSent(15), "0208000900446024A0A1A2A3A4A500");
    char out[33] = {};
    ASSERT_EQ(m1::read(link, 200, out, sizeof out), 0);
    EXPECT_STREQ(out, "0123456789ABCDEF0123456789ABCDEF");
    // Sector 36 covers blocks 192 to 207, so the one authentication also covers 207.
    ASSERT_EQ(m1::read(link, 207, out, sizeof out), 0) << "same 16-block sector";
}

} // namespace

// ISO 15693: the fixed length field in every frame, padding and cutting of
// block data, the reply checks and the information layout.
#include "card_fixture.h"
#include "iso15693.h"
#include "iso15693_family.h"

#include <functional>

using namespace morvek;
using cardtest::CardTest;
using cardtest::padded;

namespace {

// Each test starts from the fixture's freshly opened driver, then swaps in a deck with one ISO
// 15693 tag of 28 four-byte blocks: block 3 preset, block 27 locked, AFI 7 and DSFID 9. The tests
// read and change that tag's state through tag().
class Iso15693 : public CardTest {
  protected:
    void SetUp() override {
        CardTest::SetUp();
        loadDeck(R"({"cards": [{"kind": "iso15693", "uid": "E004015012345678", "blocks": 28,
            "data": {"3": "A1A2A3A4"}, "lockedBlocks": [27], "afi": 7, "dsfid": 9}]})");
    }
    // Refers to the first tag of the loaded deck, so writes made through the driver show up here;
    // the next SetUp reloads the deck.
    sim::Iso15693Family::Tag &tag() { return sim::device().family<sim::Iso15693Family>().tags[0]; }
    // Shared buffer for the text the calls answer; the longest answer here is the 28-character
    // information text.
    char out[64] = {};
};

// Every frame starts 02 08 00 01 00, keeps 01 in its length field whatever the data, carries a
// byte that differs per operation, and ends in the XOR of all bytes after the first. For find,
// 08^00^01^00^90 gives 99.
TEST_F(Iso15693, FrameTable) {
    const struct {
        const char *what;
        std::function<long()> call;
        const char *frame;
    } rows[] = {
        {"find", [&] { return iso15693::find(link, out, sizeof out); }, "02080001009099"},
        {"read 3", [&] { return iso15693::read(link, 3, out, sizeof out); }, "020800010091039B"},
        {"write 5", [&] { return iso15693::write(link, 5, "11223344"); },
         "0208000100920511223344DA"},
        {"write 5, one byte of text padded", [&] { return iso15693::write(link, 5, "11"); },
         "02080001009205110000008F"},
        {"write 5, long text cut", [&] { return iso15693::write(link, 5, "1122334455667788"); },
         "0208000100920511223344DA"},
        {"AFI 16", [&] { return iso15693::writeAfi(link, 16, out, sizeof out); },
         "02080001009300108A"},
        {"DSFID 0x42", [&] { return iso15693::writeDsfid(link, 0x42, out, sizeof out); },
         "0208000100940042DF"},
        {"lock block 7", [&] { return iso15693::lockBlock(link, 7, out, sizeof out); },
         "020800010095079B"},
        {"lock AFI", [&] { return iso15693::lockAfi(link, out, sizeof out); },
         "02080001009301"
         "9B"},
        {"lock DSFID", [&] { return iso15693::lockDsfid(link, out, sizeof out); },
         "02080001009401"
         "9C"},
        {"information", [&] { return iso15693::info(link, out, sizeof out); }, "0208000100969F"},
    };
    for (const auto &r : rows) {
        // Clearing the log first makes lastSent() this row's frame alone; a row that sent nothing
        // would yield an empty string and fail.
        sim::device().clearLog();
        EXPECT_EQ(r.call(), 0) << r.what;
        EXPECT_EQ(lastSent(), padded(r.frame)) << r.what;
    }
}

TEST_F(Iso15693, TagAnswers) {
    ASSERT_EQ(iso15693::find(link, out, sizeof out), 0);
    EXPECT_STREQ(out, "E004015012345678");
    ASSERT_EQ(iso15693::read(link, 3, out, sizeof out), 0);
    EXPECT_STREQ(out, "A1A2A3A4");
    // Two bytes of text are padded to a full four-byte block with zeros, as the read back shows.
    ASSERT_EQ(iso15693::write(link, 4, "0102"), 0);
    ASSERT_EQ(iso15693::read(link, 4, out, sizeof out), 0);
    EXPECT_STREQ(out, "01020000");
    // Information from byte 5: flags, UID low byte first, DSFID, AFI,
    // blocks - 1, block size - 1, IC reference.
    ASSERT_EQ(iso15693::info(link, out, sizeof out), 0);
    // With 28 blocks the count byte is 1B, four-byte blocks give 03, and the UID E004015012345678
    // appears reversed as 78563412500104E0.
    EXPECT_STREQ(out, "0F7856341250010"
                      "4E009071B0301");
}

TEST_F(Iso15693, LocksAreKept) {
    // Block 27 is locked by the deck, so this write is refused with the single-status code; block
    // 4 is refused the same way once it is locked.
    EXPECT_EQ(iso15693::write(link, 27, "FFFFFFFF"), MORVEK_STATUS_SINGLE);
    ASSERT_EQ(iso15693::lockBlock(link, 4, out, sizeof out), 0);
    EXPECT_EQ(iso15693::write(link, 4, "FFFFFFFF"), MORVEK_STATUS_SINGLE);
    // After the AFI lock the tag keeps 7. DSFID is written to 1 before its lock, so the later
    // write of 2 is refused and 1 stays.
    ASSERT_EQ(iso15693::lockAfi(link, out, sizeof out), 0);
    EXPECT_EQ(iso15693::writeAfi(link, 1, out, sizeof out), MORVEK_STATUS_SINGLE);
    ASSERT_EQ(iso15693::writeDsfid(link, 1, out, sizeof out), 0);
    ASSERT_EQ(iso15693::lockDsfid(link, out, sizeof out), 0);
    EXPECT_EQ(iso15693::writeDsfid(link, 2, out, sizeof out), MORVEK_STATUS_SINGLE);
    EXPECT_EQ(tag().afi, 7);
    EXPECT_EQ(tag().dsfid, 1);
    // Block 28 is one past the last of the 28 blocks.
    EXPECT_EQ(iso15693::read(link, 28, out, sizeof out), MORVEK_STATUS_SINGLE);
}

TEST_F(Iso15693, ReplyChecks) {
    // The read accepts its reply on byte 1 alone; the others need both markers.
    sim::device().injectFault(sim::Fault::WrongFlag);
    EXPECT_EQ(iso15693::read(link, 3, out, sizeof out), 0);
    sim::device().injectFault(sim::Fault::WrongFlag);
    // The same fault that the read accepts makes find fail with a transfer error.
    EXPECT_EQ(iso15693::find(link, out, sizeof out), MORVEK_TRANSFER);
    sim::device().injectFault(sim::Fault::WrongMarker);
    EXPECT_EQ(iso15693::read(link, 3, out, sizeof out), MORVEK_TRANSFER);
    sim::device().injectFault(sim::Fault::FailureStatus);
    EXPECT_EQ(iso15693::info(link, out, sizeof out), MORVEK_STATUS_SINGLE);
    // Counts beyond what one report holds are malformed replies.
    sim::Report r = sim::shortReply(0)[0];
    // Byte 3 is the reply's count; 28 is one more than the 27 data bytes a report holds.
    r[3] = 28;
    sim::device().scriptReply({r});
    EXPECT_EQ(iso15693::info(link, out, sizeof out), MORVEK_TOO_LONG) << "27 at most";
    r[3] = 29;
    sim::device().scriptReply({r});
    EXPECT_EQ(iso15693::find(link, out, sizeof out), MORVEK_TOO_LONG);
    // A tag taken out of the field answers with a failure status, not a transfer error.
    tag().inField = false;
    EXPECT_EQ(iso15693::find(link, out, sizeof out), MORVEK_STATUS_SINGLE);
    // After closing, each call returns before sending, which sentCount() checks against the
    // cleared log.
    card.morvek_USB_Close();
    sim::device().clearLog();
    EXPECT_EQ(iso15693::write(link, 3, "00"), MORVEK_NOT_OPEN);
    EXPECT_EQ(iso15693::info(link, out, sizeof out), MORVEK_NOT_OPEN);
    EXPECT_EQ(sentCount(), 0u);
}

} // namespace

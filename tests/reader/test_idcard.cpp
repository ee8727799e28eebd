// Identity card commands against the virtual card: exact frames, UID text,
// the card read in both modes, the fingerprint rule and the failure paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "family.h"
#include "idcard_family.h"
#include "idinfo.h"
#include "morvekcard.h"
#include "simreader.h"

using namespace morvek;

namespace {

// The one card in the virtual reader's deck; its fields make up the text block the read returns,
// and its uid is what readUid prints.
const char *const kDeck = R"({"cards": [{
  "kind": "idcard", "uid": "0A1B2C3D", "name": "林小雨", "sex": "2", "nation": "05",
  "birth": "19930720", "address": "示例省示例市和平路1号", "number": "990000199307200028",
  "authority": "示例市公安局", "validFrom": "20200101", "validTo": "20400101",
  "fingerprint": true}]})";

// Returns the first n bytes of a report as upper-case hex, so whole frames compare as strings; buf
// holds two digits and the NUL.
std::string hex(const sim::Report &r, size_t n) {
    std::string s;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", r[i]);
        s += buf;
    }
    return s;
}

// Each test starts from a reset virtual reader holding kDeck and an open card, with the log
// cleared so that sentReports holds only the test's own traffic.
class IdCard : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::device().reset();
        std::string error;
        ASSERT_TRUE(sim::device().loadDeck(kDeck, &error)) << error;
        ASSERT_EQ(card.morvek_USB_Open("USB"), 0);
        card.setBusyWaitMs(1);
        sim::device().clearLog();
        // The process id keeps the photo file apart from other runs; TearDown unlinks it.
        photoPath = ::testing::TempDir() + "idcard-reader-" + std::to_string(::getpid()) + ".bmp";
    }
    void TearDown() override {
        ::unlink(photoPath.c_str());
        // gtest streams the message only on failure, so front() is never called on an empty list.
        EXPECT_TRUE(sim::device().violations().empty()) << sim::device().violations().front();
    }
    sim::IdCardFamily &virtualCard() { return sim::device().family<sim::IdCardFamily>(); }
    // Zeroes info and msg first, so fields a read leaves untouched come out empty; mode 0 reads
    // without a fingerprint, mode 1 with one.
    long read(int mode) {
        std::memset(&info, 0, sizeof info);
        std::memset(msg, 0, sizeof msg);
        return card.morvek_USB_ReadIDCard(mode, photoPath.c_str(), &info, msg, sizeof msg);
    }

    morvekCard card;
    // Bound through card, which is declared first and so is built first.
    morvek::ReaderLink &link = card.link();
    IDINFO info{};
    char msg[256] = {};
    std::string photoPath;
};

// Each frame is 02, 08, a little-endian length of 1, 00, the command code, then a check byte that
// XORs bytes 1 through the code. For code 12 that is 08^01^12 = 1B. Each frame is sent as one
// 32-byte report padded with zeros.
TEST_F(IdCard, EveryCommandIsTheBareSevenByteFrame) {
    char uid[256];
    unsigned char buf[identity::kReadBufferSize];
    ASSERT_EQ(identity::readUid(link, uid, sizeof uid), 0);
    ASSERT_EQ(identity::find(link), 0);
    ASSERT_EQ(identity::select(link), 0);
    // The plain read returns 1280 bytes. The fingerprint read returns 2306: two leading bytes,
    // those 1280, then 1024 fingerprint bytes from offset 1282.
    ASSERT_EQ(identity::read(link, false, buf, sizeof buf), 1280);
    ASSERT_EQ(identity::read(link, true, buf, sizeof buf), 2306);
    const auto sent = sim::device().sentReports();
    ASSERT_EQ(sent.size(), 5u);
    const char *frames[] = {"020800010012"
                            "1B",
                            "0208000100B0B9", "0208000100B1B8", "0208000100B4BD", "0208000100B5BC"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(hex(sent[i], 32), frames[i] + std::string(50, '0'));
}

// readUid drops the reply's two trailing bytes and prints the rest as hex, still returning 0 when
// nothing is left.
TEST_F(IdCard, UidText) {
    struct Row {
        const char *what;
        sim::Bytes reply;
        std::string uid;
    } rows[] = {
        {"four bytes and the trailer", {0x0A, 0x1B, 0x2C, 0x3D, 0x90, 0x00}, "0A1B2C3D"},
        {"trailer only", {0x90, 0x00}, ""},
        {"one byte", {0x90}, ""},
        {"nothing", {}, ""},
        {"70 bytes: 64 formatted", sim::Bytes(72, 0xAB), ""},
    };
    for (int i = 0; i < 64; ++i)
        rows[4].uid += "AB";
    for (const Row &r : rows) {
        sim::device().scriptReply(sim::generalReply(sim::kStatusOk, r.reply));
        char uid[256];
        // The 'x' fill makes a missing terminator show in the comparison.
        std::memset(uid, 'x', sizeof uid);
        EXPECT_EQ(identity::readUid(link, uid, sizeof uid), 0) << r.what;
        EXPECT_EQ(std::string(uid), r.uid) << r.what;
    }
    // Five bytes need ten characters plus the NUL, more than 8, so the call fails and leaves an
    // empty string.
    char small[8];
    sim::device().scriptReply(sim::generalReply(sim::kStatusOk, {1, 2, 3, 4, 5, 0x90, 0}));
    EXPECT_EQ(identity::readUid(link, small, sizeof small), MORVEK_TOO_LONG);
    EXPECT_STREQ(small, "");

    // With no card the reader answers with a failure status.
    virtualCard().card.reset();
    char uid[256] = {};
    EXPECT_EQ(identity::readUid(link, uid, sizeof uid), MORVEK_STATUS) << "no card";
}

TEST_F(IdCard, ReadWithoutFingerprint) {
    ASSERT_EQ(read(0), 0) << msg;
    EXPECT_STREQ(info.name, "林小雨");
    // The deck's nation code "05" comes back as this text.
    EXPECT_STREQ(info.people, "维吾尔");
    EXPECT_STREQ(info.number, "990000199307200028");
    const sim::Bytes record = sim::IdCardFamily::portraitRecord();
    EXPECT_EQ(std::memcmp(info.photoRecord, record.data(), record.size()), 0);
    EXPECT_EQ(info.fingerprint[0], 0);
    EXPECT_EQ(::access(photoPath.c_str(), F_OK), 0) << "photo expanded into the file";
}

// The fingerprint block is taken only when the reply has at least 1383 bytes and byte 1282 is 'C'.
// The text and photo still come from offset 2 either way.
TEST_F(IdCard, FingerprintRule) {
    const sim::Bytes text = sim::IdCardFamily::textBlock(*virtualCard().card);
    const sim::Bytes record = sim::IdCardFamily::portraitRecord();
    auto reply = [&](size_t length, uint8_t first) {
        sim::Bytes d{0x90, 0x00};
        d.insert(d.end(), text.begin(), text.end());
        d.insert(d.end(), record.begin(), record.end());
        // The reply is padded with 0x11 up to the length; at 1282 bytes there is no byte 1282 to
        // set.
        d.resize(length, 0x11);
        if (length > 1282)
            d[1282] = first;
        return d;
    };
    struct Row {
        const char *what;
        sim::Bytes data;
        bool taken;
    } rows[] = {
        {"full block", reply(2306, 'C'), true},  {"1383 bytes", reply(1383, 'C'), true},
        {"1382 bytes", reply(1382, 'C'), false}, {"not 'C'", reply(2306, 'D'), false},
        {"no block", reply(1282, 0), false},
    };
    for (const Row &r : rows) {
        virtualCard().fingerprintReadData = r.data;
        ASSERT_EQ(read(1), 0) << r.what;
        EXPECT_STREQ(info.name, "林小雨") << r.what << ": text from offset 2";
        EXPECT_EQ(std::memcmp(info.photoRecord, record.data(), record.size()), 0) << r.what;
        EXPECT_EQ(info.fingerprint[0], r.taken ? 'C' : 0) << r.what;
        if (r.taken) {
            // Fingerprint byte 99 equals reply byte 1381, which shows the copy starts at 1282.
            EXPECT_EQ(info.fingerprint[99], r.data[1282 + 99]) << r.what;
        }
    }
    ASSERT_EQ(read(1), 0);
    EXPECT_EQ(std::memcmp(info.fingerprint, sim::IdCardFamily::sampleFingerprint().data(), 1024),
              0);
}

// A failed step gives -23 and a message ending with the inner result: -2 for a refused find or
// select, -15 for a lost reader, 100 for a read of only 100 bytes.
TEST_F(IdCard, Failures) {
    struct Row {
        const char *what;
        std::function<void()> arrange;
        long code;
        std::string msg;
    } rows[] = {
        {"no card", [&] { virtualCard().card.reset(); }, -23, "身份证寻卡失败，返回值 t_nRe = -2"},
        {"select rejected", [&] { virtualCard().selectStatus = 0x01; }, -23,
         "身份证选卡失败，返回值 t_nRe = -2"},
        {"select status 2 accepted", [&] { virtualCard().selectStatus = 0x02; }, 0, ""},
        {"reader gone: the find fails, not a zero reply", [] { sim::device().unplug(); }, -23,
         "身份证寻卡失败，返回值 t_nRe = -15"},
        {"read too short for the text block",
         [&] { virtualCard().fingerprintReadData = sim::Bytes(100, 0x20); }, -23,
         "身份证读卡失败，返回值 t_nRe = 100"},
        {"read announces more than the buffer",
         [&] { virtualCard().fingerprintReadData = sim::Bytes(5000, 0x43); }, -23,
         "身份证读卡失败，返回值 t_nRe = -16"},
    };
    // Reloading, re-plugging and reopening for each row keeps the previous row's arrangement from
    // carrying over.
    for (Row &r : rows) {
        std::string error;
        ASSERT_TRUE(sim::device().loadDeck(kDeck, &error));
        // A reader that was pulled out comes back as a new device.
        sim::device().plug();
        card.morvek_USB_Close();
        ASSERT_EQ(card.morvek_USB_Open("USB"), 0);
        r.arrange();
        EXPECT_EQ(read(1), r.code) << r.what;
        // An expected success must also leave msg empty.
        if (!r.msg.empty() || r.code == 0) {
            EXPECT_EQ(std::string(msg), r.msg) << r.what;
        }
    }
    // With the link closed, every entry point returns MORVEK_NOT_OPEN.
    sim::device().plug();
    card.morvek_USB_Close();
    char uid[16];
    unsigned char buf[16];
    EXPECT_EQ(read(0), MORVEK_NOT_OPEN);
    EXPECT_EQ(identity::readUid(link, uid, sizeof uid), MORVEK_NOT_OPEN);
    EXPECT_EQ(identity::find(link), MORVEK_NOT_OPEN);
    EXPECT_EQ(identity::select(link), MORVEK_NOT_OPEN);
    EXPECT_EQ(identity::read(link, false, buf, sizeof buf), MORVEK_NOT_OPEN);
    EXPECT_EQ(identity::read(link, true, buf, sizeof buf), MORVEK_NOT_OPEN);
}

// Each deck is refused: an unknown variant, a non-hex uid, an unreadable photo. The error must
// start with "idcard: ", which rfind at position 0 tests.
TEST(IdCardDeck, RejectsBadEntries) {
    for (const char *deck :
         {R"({"cards":[{"kind":"idcard","variant":"X"}]})",
          R"({"cards":[{"kind":"idcard","uid":"0G"}]})",
          R"({"cards":[{"kind":"idcard","photo":"/nonexistent/record.bin"}]})"}) {
        std::string error;
        EXPECT_FALSE(sim::device().loadDeck(deck, &error)) << deck;
        EXPECT_EQ(error.rfind("idcard: ", 0), 0u) << error;
    }
    // The reset keeps these refused loads from touching later tests.
    sim::device().reset();
}

} // namespace

// The social-security card read: which path each reader set-up takes, what
// each version reads, the authentication with the SAM, and every way the
// read ends early.
#include <QJsonDocument>

#include <algorithm>
#include <cstring>

#include "card_fixture.h"
#include "sscard.h"
#include "sscard_family.h"

using namespace cardtest;
using namespace morvek;

namespace {

// The base card: sex "2" and nation 1 give the texts that expectHolder checks, and the city feeds
// the derivation block's region bytes.
constexpr char kCard[] = R"({"kind":"sscard","city":"330100","cardNumber":"A01234567",)"
                         R"("signdate":"20210315","validterm":"20310315",)"
                         R"("idNumber":"000000198507140025","name":"演示持卡人","sex":"2",)"
                         R"("nation":1,"birthday":"19850714"})";
// A SAM in contact slot 0D; sam() looks it up there.
constexpr char kSam[] = R"({"kind":"sam","slot":"0D"})";

// The card of kCard at `where` with `version`; the keys of `extra` (a JSON
// object's members, without braces) replace its own.
std::string cardEntry(const char *where, const char *version, const char *extra = "") {
    QJsonObject card = QJsonDocument::fromJson(kCard).object();
    // The text becomes "{" + where + ",\"version\":\"" + version + "\"" + extra + "}", so extra
    // must begin with a comma. For example, cardEntry(kContact, "3.00", ",\"refuse\":true") yields
    // kCard plus slot 0C, version 3.00 and refuse. If the JSON does not parse, object() is empty
    // and kCard is returned unchanged.
    const QJsonObject more = QJsonDocument::fromJson(QByteArray("{") + where + ",\"version\":\"" +
                                                     version + "\"" + extra + "}")
                                 .object();
    for (auto it = more.begin(); it != more.end(); ++it)
        card.insert(it.key(), it.value());
    // Compact, single-line output, so the entry can be joined with "," and kSam into one deck.
    return QJsonDocument(card).toJson(QJsonDocument::Compact).toStdString();
}
sim::Bytes join(sim::Bytes a, const sim::Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// kContact places the card in contact slot 0C; kField places it in the Type A field. ssCard()
// searches both.
constexpr char kContact[] = R"("slot":"0C")";
constexpr char kField[] = R"("contactless":true)";

struct Read {
    long rc = 0;
    SSCard_IDINFO info{};
    std::string msg;
};

class SsCardRead : public CardTest {
  protected:
    // The message buffer is zero-filled, so msg is empty when the call writes nothing, as
    // ClosedReader expects.
    Read read() {
        Read r;
        char msg[sscard::kMessageSize] = {};
        r.rc = card.morvek_USB_ReadSSCard(sscard::kSamSelector, &r.info, msg, sizeof msg);
        r.msg = msg;
        return r;
    }
    // The contact slot 0x0C is checked first. Otherwise the first card in the RF field is used, or
    // null when the field is empty.
    static sim::SsCard *ssCard() {
        if (auto *c = dynamic_cast<sim::SsCard *>(contact().card(0x0C)))
            return c;
        return typeA().rf().cards.empty()
                   ? nullptr
                   : dynamic_cast<sim::SsCard *>(typeA().rf().cards[0].get());
    }
    static sim::CpuCard *sam() { return contact().card(0x0D); }
};

// The fields that every successful path fills, whatever the version or set-up.
void expectBasic(const SSCard_IDINFO &i, const char *version) {
    EXPECT_STREQ(i.city, "330100");
    EXPECT_STREQ(i.cardVersion, version);
    EXPECT_STREQ(i.cardNumber, "A01234567");
    EXPECT_STREQ(i.signdate, "20210315");
    EXPECT_STREQ(i.validterm, "20310315");
}

// When filled is false, every holder field must be an empty string; failed reads are checked with
// this too.
void expectHolder(const SSCard_IDINFO &i, bool filled) {
    EXPECT_STREQ(i.idNumber, filled ? "000000198507140025" : "");
    EXPECT_STREQ(i.name, filled ? "演示持卡人" : "");
    EXPECT_STREQ(i.sex, filled ? "女" : "");
    EXPECT_STREQ(i.nation, filled ? "汉" : "");
    EXPECT_STREQ(i.birthday, filled ? "19850714" : "");
}

// The case letter names the set-up: A is contact with a SAM, B is contact without, C is
// contactless without, D is contactless with. Per the table, holder fields are read except on C
// and on B with a third-generation card. The SAM is used only for third-generation cards on A and
// D. A version that does not start with a digit is read like a second-generation card.
TEST_F(SsCardRead, PathsAndVersions) {
    const struct Case {
        const char *name;
        const char *where;
        bool withSam;
        const char *version;
        bool holder;       // holder fields read
        bool authenticate; // the SAM is used
    } cases[] = {
        {"A, second generation", kContact, true, "2.00", true, false},
        {"B, second generation", kContact, false, "2.00", true, false},
        {"D, second generation", kField, true, "2.00", true, false},
        {"C, second generation", kField, false, "2.00", false, false},
        {"C, third generation", kField, false, "3.00", false, false},
        {"B, third generation", kContact, false, "3.00", false, false},
        {"A, third generation", kContact, true, "3.00", true, true},
        {"D, third generation", kField, true, "3.00", true, true},
        {"A, version not a digit", kContact, true, "X.00", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case loads its own deck: the card entry, followed by ",kSam" when the case has a
        // SAM.
        deck((cardEntry(c.where, c.version) + (c.withSam ? std::string(",") + kSam : "")).c_str());
        const Read r = read();
        ASSERT_EQ(r.rc, 0) << r.msg;
        expectBasic(r.info, c.version);
        expectHolder(r.info, c.holder);
        if (c.withSam) {
            // Authentication sends five commands to the SAM. A SAM present for a card that needs
            // none receives nothing.
            EXPECT_EQ(sam()->received.size(), c.authenticate ? 5u : 0u);
        }
        EXPECT_EQ(ssCard()->authenticated, c.authenticate);
    }
}

// The bytes on the way: the derivation block carries the card's answer,
// region and challenge; the card checks the result itself.
TEST_F(SsCardRead, ThirdGenerationAuthenticationTraffic) {
    deck((cardEntry(kContact, "3.00") + "," + kSam).c_str());
    ASSERT_EQ(read().rc, 0);
    const std::vector<sim::Bytes> &s = sam()->received;
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0], hexBytes("00a404000f7378332e73682ec9e7bbe1b1a3d5cf"));
    EXPECT_EQ(s[1], hexBytes("00a4040006d15600000590"));
    // The block is 5 + 8 + 16 + 8 + 8 = 45 bytes: a fixed 5-byte header, the last 8 bytes of the
    // card's answer, 16 region bytes, the 8-byte challenge, and 8 zero bytes.
    ASSERT_EQ(s[2].size(), 45u);
    const sim::Bytes &atr = ssCard()->atr;
    EXPECT_EQ(sim::Bytes(s[2].begin(), s[2].begin() + 13),
              join(hexBytes("FDCD145B35"), sim::Bytes(atr.end() - 8, atr.end())));
    // The region bytes are the city "330100", then "sx", the city's first two digits, "0000" and
    // "sh", the same layout DerivationBlock checks for "320500".
    EXPECT_EQ(sim::Bytes(s[2].begin() + 13, s[2].begin() + 29),
              sim::Bytes({'3', '3', '0', '1', '0', '0', 's', 'x', '3', '3', '0', '0', '0', '0', 's',
                          'h'}));
    EXPECT_EQ(sim::Bytes(s[2].end() - 8, s[2].end()), sim::Bytes(8, 0));
    EXPECT_EQ(s[3], hexBytes("94de56333384514568105624049312314833691394"));
    EXPECT_EQ(s[4], hexBytes("00C0000010"));

    // On the card: challenge right before the external authentication.
    const std::vector<sim::Bytes> &c = ssCard()->received;
    // GET CHALLENGE must be immediately followed by the external authentication command. Its last
    // 8 bytes are the same literal that DerivationBlock expects from externalAuthData.
    auto at = std::find(c.begin(), c.end(), hexBytes("0084000008"));
    ASSERT_NE(at, c.end());
    // Checked before at[1] is used, so a challenge at the very end fails cleanly instead of
    // reading past the vector.
    ASSERT_NE(at + 1, c.end());
    EXPECT_EQ(toHex(sim::Bytes(at[1].begin(), at[1].begin() + 5)), "0082000A10");
    EXPECT_EQ(toHex(sim::Bytes(at[1].end() - 8, at[1].end())), "5093172648203916");
}

// A card status word comes back as its negative, for example 6300 as -0x6300, with the word
// repeated in the message. No usable card gives -100. The SAM messages differ between the contact
// path (A) and the contactless path (D). In every case the holder fields stay empty.
TEST_F(SsCardRead, RefusalsAndMissingApplications) {
    const std::string samMissing = R"({"kind":"sam","slot":"0D","noApplication":true})";
    // The key application alone missing: only the contactless path looks.
    const std::string keysMissing =
        R"({"kind":"sam","slot":"0D","scripts":[{"command":"00a4040006d15600000590","response":"6A82"}]})";
    const struct Case {
        const char *name;
        std::string cards;
        long rc;
        const char *msg;
    } cases[] = {
        {"refused on A", cardEntry(kContact, "3.00", R"(,"refuse":true)") + "," + kSam, -0x6300,
         "社保卡校验失败，状态码:6300"},
        {"refused on D", cardEntry(kField, "3.00", R"(,"refuse":true)") + "," + kSam, -0x6300,
         "社保卡校验失败，状态码:6300"},
        {"other secret", cardEntry(kContact, "3.00", R"(,"secret":"00112233")") + "," + kSam,
         -0x6300, "社保卡校验失败，状态码:6300"},
        {"card without application, A",
         cardEntry(kContact, "3.00", R"(,"noApplication":true)") + "," + kSam, -0x6A82,
         "社保卡状态码:6A82"},
        {"card without application, B", cardEntry(kContact, "2.00", R"(,"noApplication":true)"),
         -0x6A82, "社保卡状态码:6A82"},
        {"card without application, C", cardEntry(kField, "2.00", R"(,"noApplication":true)"),
         -0x6A82, "社保卡状态码:6A82"},
        {"card without application, D",
         cardEntry(kField, "3.00", R"(,"noApplication":true)") + "," + kSam, -0x6A82,
         "社保卡状态码:6A82"},
        {"SAM without application, A", cardEntry(kContact, "3.00") + "," + samMissing, -0x6A82,
         "SAM卡状态码:6A82"},
        {"SAM without application, D", cardEntry(kField, "3.00") + "," + samMissing, -0x6A82,
         "SAM状态码:6A82"},
        {"SAM without key application, D", cardEntry(kField, "3.00") + "," + keysMissing, -0x6A82,
         "SAM状态码:6A82"},
        // The contact path goes on and the card refuses what follows.
        {"SAM without key application, A", cardEntry(kContact, "3.00") + "," + keysMissing, -0x6300,
         "社保卡校验失败，状态码:6300"},
        {"no card at all", "", -100, "未检测到有卡片上电成功"},
        {"a SAM and no card", kSam, -100, "未检测到社保卡"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        deck(c.cards.c_str());
        const Read r = read();
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.msg, c.msg);
        expectHolder(r.info, false);
    }
}

// Sex "1" and "2" have their own texts, while "9" and "0" share the fallback text. Unknown nation
// codes such as 0 or 200 give the fallback text with the code in parentheses.
TEST_F(SsCardRead, GenderAndNation) {
    const struct {
        const char *sex;
        int nation;
        const char *sexText, *nationText;
    } cases[] = {
        {"1", 1, "男", "汉"},   {"2", 56, "女", "基诺"},       {"9", 0, "其他", "其他(0)"},
        {"0", 3, "其他", "回"}, {"1", 200, "男", "其他(200)"},
    };
    for (const auto &c : cases) {
        // sex is inserted as a JSON string and nation as a JSON number, matching kCard's types.
        const std::string extra =
            std::string(R"(,"sex":")") + c.sex + R"(","nation":)" + std::to_string(c.nation);
        deck(cardEntry(kContact, "2.00", extra.c_str()).c_str());
        const Read r = read();
        ASSERT_EQ(r.rc, 0) << r.msg;
        EXPECT_STREQ(r.info.sex, c.sexText) << c.sex;
        EXPECT_STREQ(r.info.nation, c.nationText) << c.nation;
    }
}

// A name whose UTF-8 form does not fit the 40-byte field ends before the
// first character that would not fit whole.
TEST_F(SsCardRead, LongNamesAreCutBetweenCharacters) {
    // The field keeps at most 39 bytes of text plus the terminator. In the first case the expected
    // name is 2 + 12 * 3 = 38 bytes. In the third, 13 * 3 = 39 bytes is the largest that fits.
    const struct {
        const char *name, *expected;
    } cases[] = {
        // 2 + 13 * 3 = 41 bytes: the 13th character would end at 41.
        {"AB一二三四五六七八九十甲乙丙", "AB一二三四五六七八九十甲乙"},
        // 30 GB2312 bytes with no terminator: 45 bytes, cut to 39.
        {"一二三四五六七八九十甲乙丙丁戊", "一二三四五六七八九十甲乙丙"},
        // 13 characters, 39 bytes: fits exactly.
        {"一二三四五六七八九十甲乙丙", "一二三四五六七八九十甲乙丙"},
    };
    for (const auto &c : cases) {
        const std::string extra = std::string(R"(,"name":")") + c.name + "\"";
        deck(cardEntry(kContact, "2.00", extra.c_str()).c_str());
        const Read r = read();
        ASSERT_EQ(r.rc, 0) << r.msg;
        EXPECT_STREQ(r.info.name, c.expected);
    }
}

// Capacity counts the terminator, and only whole characters are copied. "abcd" in 4 gives "abc".
// "a汉" needs 1 + 3 + 1 = 5. The two-byte é pair in 4 keeps one é, since the second would need 5.
// The return value is the length of the copied text.
TEST(SsCardText, CopyUtf8) {
    const struct {
        const char *text;
        size_t capacity;
        const char *expected;
    } cases[] = {
        {"abc", 4, "abc"}, {"abcd", 4, "abc"}, {"a汉", 5, "a汉"},
        {"a汉", 3, "a"},   {"汉", 3, ""},      {"汉字", 7, "汉字"},
        {"ab汉", 5, "ab"}, {"", 1, ""},        {"\xC3\xA9\xC3\xA9", 4, "\xC3\xA9"},
    };
    for (const auto &c : cases) {
        char out[16];
        // Filling out with 'x' makes a missing terminator fail the string comparison.
        std::memset(out, 'x', sizeof out);
        const size_t n = sscard::copyUtf8(c.text, out, c.capacity);
        EXPECT_STREQ(out, c.expected) << c.text << " in " << c.capacity;
        EXPECT_EQ(n, std::strlen(c.expected));
    }
}

// The derivation block for a given answer, region and challenge, byte for
// byte; an answer shorter than 8 bytes sits right-aligned over zeros.
TEST(SsCardText, DerivationBlock) {
    // Its eight bytes appear unchanged in the block's challenge position.
    const uint8_t challenge[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const struct {
        const char *answer;
        const char *expected;
    } cases[] = {
        {"3B6800008143534F434B0100",
         "FDCD145B35"
         "8143534F434B0100" // the answer's last 8 bytes
         "333230353030"     // "320500"
         "7378"
         "3332"
         "30303030"
         "7368"             // "sx" "32" "0000" "sh"
         "1122334455667788" // challenge
         "0000000000000000"},
        {"057880", "FDCD145B35"
                   "0000000000057880"
                   "333230353030"
                   "7378"
                   "3332"
                   "30303030"
                   "7368"
                   "1122334455667788"
                   "0000000000000000"},
    };
    // The first answer has 12 bytes, so only its last 8 are used. The second has 3, so it sits
    // after five zero bytes.
    for (const auto &c : cases) {
        uint8_t block[sscard::kDerivationSize];
        sscard::derivationBlock(c.answer, "320500", challenge, sizeof challenge, block);
        EXPECT_EQ(toHex(sim::Bytes(block, block + sizeof block)), c.expected) << c.answer;
    }

    // r holds 00, 11, 22 through FF. The resulting 16 bytes are compared with a fixed value.
    uint8_t r[16], auth[16];
    for (int i = 0; i < 16; ++i)
        r[i] = uint8_t(i * 0x11);
    sscard::externalAuthData(r, auth);
    EXPECT_EQ(toHex(sim::Bytes(auth, auth + 16)), "8888888888888888"
                                                  "5093172648203916");
}

// A card and a SAM that break the transfer of one chosen command (the
// reader then reports a failure status), to see each command's message.
template <typename Base> class Breaking : public Base {
  public:
    // A command matches when its bytes begin with prefix. Each match decrements occurrence, and
    // the fault is injected on the match that reaches 0, so occurrence 2 breaks the second match.
    // Later matches go negative and never fire again. The fault is set before Base::process
    // handles the command.
    sim::Bytes prefix;
    int occurrence = 1;
    sim::Bytes process(const sim::Bytes &apdu) override {
        if (apdu.size() >= prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), apdu.begin()) && --occurrence == 0)
            sim::device().injectFault(sim::Fault::FailureStatus);
        return Base::process(apdu);
    }
};

// Each case deals a third-generation contact card with a SAM, then replaces either the SAM or the
// card with a Breaking copy. The read must fail with MORVEK_STATUS, and the message must end with
// the case's text.
TEST_F(SsCardRead, EveryCommandsTransportFailure) {
    const struct Case {
        const char *prefix;
        bool onSam;
        int occurrence;
        const char *msg; // the end of it for the external authentication
    } cases[] = {
        {"00a404000f7378312e73682ec9e7bbe1b1a3d5cf", false, 1,
         "00a404000f7378312e73682ec9e7bbe1b1a3d5cf 执行失败"},
        {"00a4020002ef05", false, 1, "00a4020002ef05 执行失败"},
        {"00b2010012", false, 1, "00b2010012 执行失败"},
        {"00b2030406", false, 1, "00b2030406 执行失败"},
        {"00a404000f7378332e73682ec9e7bbe1b1a3d5cf", true, 1,
         "00a404000f7378332e73682ec9e7bbe1b1a3d5cf APDU命令执行失败\r\n"},
        {"00a4040006d15600000590", true, 1, "00a4040006d15600000590 APDU命令执行失败"},
        {"0084000008", false, 1, "0084000008 APDU命令执行失败"},
        {"FDCD145B35", true, 1, "94de56333384514568105624049312314833691394 APDU命令执行失败"},
        {"94de56333384514568105624049312314833691394", true, 1,
         "94de56333384514568105624049312314833691394 APDU命令执行失败"},
        {"00C0000010", true, 1, "00C0000010 APDU命令执行失败"},
        {"0082000A10", false, 1, " 失败"},
        {"00a4020002ef05", false, 2, "00a4020002ef05 APDU命令执行失败"},
        {"00b207040B", false, 1, "00b207040B APDU命令执行失败"},
        {"00B2050006", false, 1, "00B2050006 APDU命令执行失败"},
        {"00B2060006", false, 1, "00B2060006 APDU命令执行失败"},
        {"00a4020002ef06", false, 1, "00a4020002ef06 APDU命令执行失败"},
        {"00B2080014", false, 1, "00B2080014 APDU命令执行失败"},
        {"00B2090020", false, 1, "00B2090020 APDU命令执行失败"},
        {"00B20A0003", false, 1, "00B20A0003 APDU命令执行失败"},
        {"00B20D0006", false, 1, "00B20D0006 APDU命令执行失败"},
        {"00B20B0003", false, 1, "00B20B0003 APDU命令执行失败"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " #" + std::to_string(c.occurrence));
        deck((cardEntry(kContact, "3.00") + "," + kSam).c_str());
        if (c.onSam) {
            auto broken = std::make_shared<Breaking<sim::SsSam>>();
            // Assigning through the base type copies the loaded SAM's state into the breaking
            // object; insert then puts it in slot 0D in place of the original.
            static_cast<sim::SsSam &>(*broken) = *static_cast<sim::SsSam *>(sam());
            broken->prefix = hexBytes(c.prefix);
            broken->occurrence = c.occurrence;
            contact().insert(0x0D, broken);
        } else {
            auto broken = std::make_shared<Breaking<sim::SsCard>>();
            static_cast<sim::SsCard &>(*broken) = *ssCard();
            broken->prefix = hexBytes(c.prefix);
            broken->occurrence = c.occurrence;
            contact().insert(0x0C, broken);
        }
        const Read r = read();
        EXPECT_EQ(r.rc, MORVEK_STATUS);
        // The message for the external authentication includes the command's variable data. It
        // must start with the fixed text and the header, and its length is that text plus 42 hex
        // characters (5 header bytes and 16 data bytes) plus the 7-byte ending " 失败".
        if (std::strcmp(c.prefix, "0082000A10") == 0) {
            EXPECT_EQ(r.msg.rfind("三代社保卡执行APDU命令:0082000A10", 0), 0u) << r.msg;
            EXPECT_EQ(r.msg.size(), std::strlen("三代社保卡执行APDU命令:") + 42 + 7) << r.msg;
        }
        // Only the ending is compared, with a length check first so compare gets a valid position.
        EXPECT_TRUE(r.msg.size() >= std::strlen(c.msg) &&
                    r.msg.compare(r.msg.size() - std::strlen(c.msg), std::string::npos, c.msg) == 0)
            << r.msg;
    }
}

// A closed reader returns MORVEK_NOT_OPEN, writes no message and sends nothing.
TEST_F(SsCardRead, ClosedReader) {
    card.morvek_USB_Close();
    Read r = read();
    EXPECT_EQ(r.rc, MORVEK_NOT_OPEN);
    EXPECT_EQ(r.msg, "");
    EXPECT_TRUE(sent().empty());
}

} // namespace

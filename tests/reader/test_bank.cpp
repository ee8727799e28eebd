// The bank card number: which interface, which application first, and how
// the Track 2 equivalent data are taken from the record.
#include "bankcard.h"
#include "card_fixture.h"
#include "statuswords.h"

using namespace cardtest;
using namespace morvek;

namespace {

// The select and read-record APDUs that expectOrder() lists, as bytes to compare against what the
// simulated card received.
const sim::Bytes kSelectDebit = hexBytes("00a4040008a000000333010101");
const sim::Bytes kSelectCredit = hexBytes("00a4040008a000000333010102");
const sim::Bytes kSelectPse = hexBytes("00a404000e315041592e5359532e4444463031");
const sim::Bytes kReadRecord = hexBytes("00b2010c00");

// strstrTemp answers the one-based position of the first match, or 0 when there is none or either
// string is empty: "57" starts at index 4 of "70135762", giving 5. chartoint2 gives a hex digit's
// value in either case and 1000 for anything else.
TEST(BankText, StrstrTempAndChartoint2) {
    const struct {
        const char *text, *pattern;
        int at;
    } finds[] = {
        {"70135762", "57", 5}, {"1570", "57", 2}, {"9000", "57", 0}, {"57", "", 0}, {"", "57", 0},
    };
    for (const auto &f : finds)
        EXPECT_EQ(strstrTemp(f.text, f.pattern), f.at) << f.text;
    const std::pair<char, int> digits[] = {{'0', 0},    {'9', 9},     {'A', 10},  {'f', 15},
                                           {'G', 1000}, {'\0', 1000}, {' ', 1000}};
    for (auto [c, v] : digits)
        EXPECT_EQ(chartoint2(c), v) << c;
}

// Status words are the response's last two bytes, read as a number: a
// 9000 inside the data is no success.
TEST(StatusWords, TakenFromTheEndAsNumbers) {
    const struct {
        const char *response;
        bool found;
        uint16_t sw;
    } cases[] = {
        {"9000", true, kSwOk},
        {"6a82", true, kSwNotFound},
        {"5702900090006A83", true, 0x6A83},
        {"900", false, 0},
        {"", false, 0},
    };
    // sw stays 0 when no status word is found, as with the three-character "900".
    for (const auto &c : cases) {
        uint16_t sw = 0;
        EXPECT_EQ(statusWordOf(c.response, &sw), c.found) << c.response;
        EXPECT_EQ(sw, c.sw) << c.response;
        EXPECT_EQ(endsWithStatus(c.response, kSwOk), c.found && c.sw == kSwOk) << c.response;
    }
    // A null text answers false even with a null output pointer.
    EXPECT_EQ(statusWordOf(nullptr, nullptr), false);
    EXPECT_STREQ(statusWordMeaning(kSwNotFound), "file or application not found");
    EXPECT_EQ(statusWordMeaning(0x1234), nullptr);
}

class Bank : public CardTest {
  protected:
    // The 512-byte buffer is zeroed, so the number comes back empty when the call fails without
    // writing.
    long read(std::string *number) {
        char out[512] = {};
        const long rc = card.morvek_USB_GetBankCardNo(out, sizeof out);
        *number = out;
        return rc;
    }
    // The APDUs a card received, as the bank read sent them.
    static std::vector<sim::Bytes> expectOrder(bool creditFirst, bool both) {
        // The kSelectPse select and its record come first. Then comes the preferred application,
        // credit for contactless and debit for contact, and only when both is set the other one
        // after it.
        std::vector<sim::Bytes> v = {kSelectPse, kReadRecord,
                                     creditFirst ? kSelectCredit : kSelectDebit, kReadRecord};
        if (both)
            v.insert(v.end(), {creditFirst ? kSelectDebit : kSelectCredit, kReadRecord});
        return v;
    }
};

// A contact card holding both applications stops after debit, and a contactless one after credit.
// A card lacking the preferred application is asked for the other, which the both flag expects.
// The 19-digit debit number reads back with a trailing F, the 16-digit credit number without one.
TEST_F(Bank, EachPathTriesItsApplicationFirst) {
    struct Case {
        const char *deck;
        const char *number;
        bool contactless;
        bool both;
    } cases[] = {
        {R"({"kind":"bank","slot":"0C","debit":"6200001234567890123","credit":"6200009000000000"})",
         "6200001234567890123D30122010000000000F", false, false},
        {R"({"kind":"bank","contactless":true,"debit":"6200001234567890123","credit":"6200009000000000"})",
         "6200009000000000D30122010000000000", true, false},
        {R"({"kind":"bank","slot":"0C","credit":"6200009000000000"})",
         "6200009000000000D30122010000000000", false, true},
        {R"({"kind":"bank","contactless":true,"debit":"6200001234567890123"})",
         "6200001234567890123D30122010000000000F", true, true},
    };
    for (const Case &c : cases) {
        deck(c.deck);
        std::string number;
        ASSERT_EQ(read(&number), 0) << c.deck;
        EXPECT_EQ(number, c.number) << c.deck;
        // The contactless card is the first of the type A field's cards; the contact one sits in
        // slot 0C.
        const sim::CpuCard *cpu = c.contactless
                                      ? static_cast<sim::CpuCard *>(typeA().rf().cards[0].get())
                                      : contact().card(0x0C);
        EXPECT_EQ(cpu->received, expectOrder(c.contactless, c.both)) << c.deck;
    }
}

TEST_F(Bank, NoCardOnEitherInterface) {
    // An empty card list leaves both interfaces without a card.
    deck("");
    std::string number;
    EXPECT_EQ(read(&number), -200);
    EXPECT_EQ(number, "");
}

// The value after tag 57 is taken using its length byte: 57 10 gives 16 bytes, returned as 32 hex
// digits as they stand. A 57 straddling two bytes, as in 25 71, is passed over for the
// byte-aligned one after it. A length longer than what follows fails with -200.
TEST_F(Bank, Track2ValueFromTheRecord) {
    // A contact card whose debit record is given as text; credit is absent.
    struct Case {
        const char *what;
        const char *record;
        const char *scripts;
        long rc;
        const char *number;
    } cases[] = {
        {"value with D",
         "70125710"
         "6200001234567890123D301220100000",
         "", 0, "6200001234567890123D301220100000"},
        {"value without D", "700457021234", "", 0, "1234"},
        {"57 across two bytes is skipped", "700A9F4D022571570212349F1F", "", 0, "1234"},
        {"value runs past the response", "70055708123456", "", -200, ""},
        {"57 with no length after it", "7000",
         R"(,"scripts":[{"command":"00b2010c00","response":"6257"}])", -200, ""},
    };
    // Each case builds a card with the kSelectPse application holding record 7000 and the debit
    // application holding the case's record. A case may also script the response to the
    // read-record command.
    for (const Case &c : cases) {
        deck((std::string(R"({"kind":"cpu","slot":"0C","applications":[
                {"name":"315041592E5359532E4444463031","files":[{"sfi":1,"records":["7000"]}]},
                {"name":"A000000333010101","files":[{"sfi":1,"records":[")") +
              c.record + R"("]}]}])" + c.scripts + "}")
                 .c_str());
        std::string number;
        EXPECT_EQ(read(&number), c.rc) << c.what;
        EXPECT_EQ(number, c.number) << c.what;
    }
}

} // namespace

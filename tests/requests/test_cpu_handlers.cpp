// The replies of the contact CPU card, contactless Type A and bank card
// actions, and what they send, through the request processor.
#include <gtest/gtest.h>

#include "contact_family.h"
#include "processor_fixture.h"

namespace {

// Every test here starts from a deck with one bank card in slot 0C that is also contactless,
// answers a reset with 3B02 and carries the debit number that ReadBankNumber expects back.
class Handlers : public ProcessorTest {
  protected:
    void SetUp() override {
        openWithDeck(R"({"reader":{},"cards":[{"kind":"bank","slot":"0C","contactless":true,
                "atr":"3B02","debit":"6200001234567890123"}]})");
    }
    // A missing key reads as an empty string, so a check on an absent member fails on the text
    // rather than crashing.
    static std::string text(const QJsonObject &o, const char *key) {
        return o.value(QLatin1String(key)).toString().toStdString();
    }
};

// Each case sends cardPowerOff with only that slotNo fragment and checks byte 6 of the one report
// it sends. A number and its string give the same byte (1 and "1", 11 and "11"), "17" lands on the
// same byte as "11", and "15", "255" and a missing slotNo all share 0x8F.
TEST_F(Handlers, SlotSelectorFromSlotNo) {
    const std::pair<const char *, int> cases[] = {
        {R"("slotNo":1)", 0x0C},    {R"("slotNo":11)", 0x0D},   {R"("slotNo":"11")", 0x0D},
        {R"("slotNo":"14")", 0x10}, {R"("slotNo":"17")", 0x0D}, {R"("slotNo":"33")", 0x8D},
        {R"("slotNo":"36")", 0x90}, {R"("slotNo":"15")", 0x8F}, {R"("slotNo":"255")", 0x8F},
        {R"("x":0)", 0x8F},
    };
    for (auto [slotNo, slotByte] : cases) {
        // Clearing the log first means sentReports holds only this case's report, and the size
        // ASSERT keeps the index from reading an empty list.
        sim::device().clearLog();
        ask(QStringLiteral(R"({"_act":"cardPowerOff",%1})").arg(QLatin1String(slotNo)));
        ASSERT_EQ(sim::device().sentReports().size(), 1u);
        EXPECT_EQ(sim::device().sentReports()[0][6], slotByte) << slotNo;
    }
}

TEST_F(Handlers, ContactCardReplies) {
    QJsonObject r = ask(R"({"_act":"cardClodPowerOn","slotNo":"1","_tflag":"t"})");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(text(r, "msg"), "CPU卡冷复位成功");
    EXPECT_EQ(text(r, "data"), "3B02");
    r = ask(R"({"_act":"cardHotPowerOn","slotNo":"1"})");
    EXPECT_EQ(text(r, "msg"), "CPU卡热复位成功");
    EXPECT_EQ(text(r, "data"), "3B02");
    r = ask(R"({"_act":"cardRun","slotNo":"1","apdu":"0084000004"})");
    EXPECT_EQ(text(r, "msg"), "CPU卡执行APDU命令成功");
    // The simulated card's answer comes back as 12 hex characters, six bytes.
    EXPECT_EQ(text(r, "data").size(), 12u);

    // The scripted reply carries an OK status with no answer bytes, so the reset still succeeds,
    // but the reply leaves data out rather than sending it empty.
    sim::device().scriptReply(sim::shortReply(sim::kStatusOk));
    r = ask(R"({"_act":"cardClodPowerOn","slotNo":"1"})");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_FALSE(r.contains("data")) << "an empty answer leaves data out";

    // The deck has a card only at slot 0C, so a reset on socket 12 fails with -4 and no data.
    r = ask(R"({"_act":"cardHotPowerOn","slotNo":"12"})");
    EXPECT_EQ(r.value("success").toInt(), -4) << "no card in that socket";
    EXPECT_EQ(text(r, "msg"), "CPU卡热复位失败");
    EXPECT_FALSE(r.contains("data"));

    sim::device().clearLog();
    // An APDU of 291 bytes (582 hex digits) is refused with -16 before any report is built, so the
    // log stays empty.
    r = ask(QStringLiteral(R"({"_act":"cardRun","slotNo":"1","apdu":"%1"})")
                .arg(QString(2 * 291, QLatin1Char('0'))));
    EXPECT_EQ(r.value("success").toInt(), -16);
    EXPECT_EQ(text(r, "msg"), "CPU卡执行APDU命令失败");
    EXPECT_TRUE(sim::device().log().empty());

    r = ask(R"({"_act":"cardPowerOff","slotNo":"1"})");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(text(r, "msg"), "CPU卡下电成功");
}

TEST_F(Handlers, ContactlessReplies) {
    // Closing the antenna and then clearing the log lets the report count below cover only the
    // power-on chain, which stops after its second report.
    QJsonObject r = ask(R"({"_act":"closeAnt"})");
    EXPECT_EQ(text(r, "msg"), "关闭射频天线成功");
    sim::device().clearLog();
    r = ask(R"({"_act":"mcardPowerOn"})");
    EXPECT_EQ(r.value("success").toInt(), -21);
    EXPECT_EQ(text(r, "msg"), "请求TypeA卡失败");
    EXPECT_EQ(sim::device().sentReports().size(), 2u) << "the chain stops at the request";

    r = ask(R"({"_act":"openAnt"})");
    EXPECT_EQ(text(r, "msg"), "打开射频天线成功");
    EXPECT_FALSE(r.contains("data"));
    r = ask(R"({"_act":"mcardPowerOn"})");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(text(r, "msg"), "TypeA 上电成功");
    EXPECT_EQ(text(r, "data"), "0578807002");

    r = ask(R"({"_act":"mcardRun","apdu":"00a404000e315041592e5359532e4444463031"})");
    EXPECT_EQ(text(r, "msg"), "非接触CPU卡执行APDU命令成功");
    EXPECT_EQ(text(r, "data").substr(text(r, "data").size() - 4), "9000");

    // A contactless answer of only the two bytes 90 00 counts as success, but those bytes are not
    // passed on as data.
    sim::device().scriptReply(sim::piccReply(sim::kStatusOk, {0x90, 0x00}));
    r = ask(R"({"_act":"mcardRun","apdu":"0084000008"})");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_FALSE(r.contains("data")) << "two bytes are the reader's own";

    sim::device().scriptReply(sim::piccReply(sim::kStatusFail, {}));
    r = ask(R"({"_act":"mcardRun","apdu":"0084000008"})");
    EXPECT_EQ(r.value("success").toInt(), -20);
    EXPECT_EQ(text(r, "msg"), "非接触CPU卡执行APDU命令失败");
}

TEST_F(Handlers, ReadBankNumber) {
    QJsonObject r = ask(R"({"_act":"readBankNO","_tflag":"9"})");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(text(r, "msg"), "获取银行卡号成功");
    EXPECT_EQ(text(r, "data"), "6200001234567890123");

    // The empty deck is loaded without reset or reopen, so the same opened session now finds no
    // card and fails with -200.
    ASSERT_TRUE(sim::device().loadDeck(R"({"reader":{},"cards":[]})"));
    r = ask(R"({"_act":"readBankNO"})");
    EXPECT_EQ(r.value("success").toInt(), -200);
    EXPECT_EQ(text(r, "msg"), "获取银行卡号失败");
    EXPECT_FALSE(r.contains("data"));
}

} // namespace

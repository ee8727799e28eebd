// Request parameters that are not what they claim to be, and a reader that
// went away: each must end in a failure reply, never in an operation on
// other numbers or bytes than the page sent, nor in a success.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "processor_fixture.h"

namespace {

// The deck holds one card of each kind the rows below address: a contact CPU card in 0C, a 1K M1
// card with key A for sector 1 and value 100 in block 5, a 28-block 15693 tag, an SLE4442 card and
// a magnetic stripe with a delayed swipe.
constexpr const char *kDeck = R"({"reader":{},"cards":[
    {"kind":"cpu","slot":"0C","atr":"3B02"},
    {"kind":"m1","size":"1K","uid":"A1B2C3D4","keys":{"1":{"A":"FFFFFFFFFFFF"}},
     "values":{"5":100}},
    {"kind":"iso15693","uid":"E004015012345678","blocks":28,"data":{"3":"A1A2A3A4"}},
    {"kind":"sle4442","pin":"FFFFFF","data":{"0":"A2131091"}},
    {"kind":"magstripe","swipeDelayMs":1500,"tracks":{"2":";123?"}}]})";

class Requests : public ProcessorTest {
  protected:
    // Each test starts with the reader opened on kDeck and an empty transfer log.
    void SetUp() override { openWithDeck(kDeck); }
    // The first report that reached the reader.
    static sim::Report firstSent() {
        // An empty Report stands in when nothing was sent, so callers compare against it instead
        // of indexing an empty list.
        const auto sent = sim::device().sentReports();
        return sent.empty() ? sim::Report{} : sent.front();
    }
};

// A request that must be refused, paired with the exact failure text its reply must carry.
struct Refusal {
    const char *request;
    const char *msg;
};

TEST_F(Requests, ParametersThatAreNotWhatTheyClaimAreRefusedBeforeTheReader) {
    // Rows fall into three groups: numbers beyond what their field holds (addr 260, a value of
    // 4294967296, offset 1e308, size 33, outTime -1 and 256, mgNum 258, slotNo 256), text that is
    // no plain decimal integer ("12abc", "0x10", " 5", 0.5, true), and hex with a stray character
    // or an odd digit count.
    const Refusal rows[] = {
        // numbers outside the field that holds them
        {R"({"_act":"cardm1Read","addr":260})", "M1卡读卡失败"},
        {R"({"_act":"cardm1Write","addr":260,"data":"00112233445566778899AABBCCDDEEFF"})",
         "M1卡写卡失败"},
        {R"({"_act":"cardm1Auth","addr":-1,"key":"FFFFFFFFFFFF","keyType":"A"})",
         "M1卡PIN认证失败"},
        {R"({"_act":"cardm1NumInit","addr":5,"numInit":4294967296})", "M1卡初始化值失败"},
        {R"({"_act":"card15693Read","addr":259})", "15693读卡失败"},
        {R"({"_act":"card15693WriteDSFID","afidsiddata":"258"})", "1593写DSFID失败"},
        {R"({"_act":"card44Read","type":"4442","offset":1e308,"size":4})", "4442卡读卡失败"},
        {R"({"_act":"card44ReadePro","type":"4442","offset":0,"size":33})", "4442卡读卡失败"},
        {R"({"_act":"scardRead","outTime":-1})", "磁条卡刷卡失败"},
        {R"({"_act":"scardRead","outTime":256})", "磁条卡刷卡失败"},
        {R"({"_act":"scardSet","outType":0,"mgNum":258,"outInfo":0,"appendEnter":0})",
         "设置磁条卡失败"},
        {R"({"_act":"cardPowerOff","slotNo":256})", "CPU卡下电失败"},
        // numbers that are no decimal integers
        {R"({"_act":"cardm1NumAdd","addr":5,"numValue":"12abc"})", "M1卡增值失败"},
        {R"({"_act":"cardm1NumAdd","addr":5,"numValue":"0x10"})", "M1卡增值失败"},
        {R"({"_act":"cardm1NumAdd","addr":5,"numValue":1e308})", "M1卡增值失败"},
        {R"({"_act":"cardm1NumDe","addr":5,"numValue":0.5})", "M1卡减值失败"},
        {R"({"_act":"cardm1Auth","addr":"abc","key":"FFFFFFFFFFFF","keyType":"A"})",
         "M1卡PIN认证失败"},
        {R"({"_act":"cardm1NumRead","addr":" 5"})", "M1卡读值失败"},
        {R"({"_act":"card15693Lock","addr":true})", "15693锁定块失败"},
        {R"({"_act":"card44Write","type":"4442","offset":"1-","size":1,"data":"00"})",
         "4442卡写卡失败"},
        {R"({"_act":"cardClodPowerOn","slotNo":"x1"})", "CPU卡冷复位失败"},
        {R"({"_act":"scardSet","outType":"active"})", "设置磁条卡失败"},
        // hex text with a character that is no hex digit, or an odd count
        {R"({"_act":"cardm1Write","addr":4,"data":"11 22 33 44 55 66 77 88"})", "M1卡写卡失败"},
        {R"({"_act":"cardm1Write","addr":4,"data":"123"})", "M1卡写卡失败"},
        {R"({"_act":"cardm1Auth","addr":4,"key":"FFFFFFFFFFFZ","keyType":"A"})", "M1卡PIN认证失败"},
        {R"({"_act":"cardRun","slotNo":1,"apdu":"0x84000008"})", "CPU卡执行APDU命令失败"},
        {R"({"_act":"mcardRun","apdu":"008400000"})", "非接触CPU卡执行APDU命令失败"},
        {R"({"_act":"card15693Write","addr":4,"data":"CAFÉ"})", "1593写卡失败"},
        {R"({"_act":"card44Write","type":"4442","offset":0,"size":1,"data":"-1"})",
         "4442卡写卡失败"},
        {R"({"_act":"card44AuthPIN","type":"4442","key":"FFFFF"})", "4442卡认证PIN卡失败"},
        {R"({"_act":"card44EditPIN","type":"4442","key":"12345G"})", "4442卡修改PIN卡失败"},
        {R"({"_act":"card44WritePro","type":"4442","offset":0,"size":1,"data":"1"})",
         "4442卡写卡失败"},
    };
    // Each row must give -14, its own failure text and no data. The log, not just sentReports,
    // must stay empty, so nothing at all reaches the simulated reader.
    for (const Refusal &row : rows) {
        sim::device().clearLog();
        const QJsonObject r = ask(QString::fromUtf8(row.request));
        EXPECT_EQ(r.value("success").toInt(), -14) << row.request;
        EXPECT_EQ(r.value("msg").toString(), QString::fromUtf8(row.msg)) << row.request;
        EXPECT_FALSE(r.contains("data")) << row.request;
        EXPECT_TRUE(sim::device().log().empty()) << "reached the reader: " << row.request;
    }
}

// Every number and hex parameter of every action, in every JSON shape that
// holds no number or bytes: each is refused before the reader, never read as
// absent (which would write to block 0 or byte 0).  In the actions that write
// to a card, an emptied position, size or data is refused the same way.
TEST_F(Requests, EveryShapeThatIsNoNumberOrHexIsRefusedBeforeTheReader) {
    // Keys in typed get every shape below. Keys in emptyRefused must also refuse an empty string.
    // Keys left out of emptyRefused are ones where an empty string reads as absent, as
    // NumbersAndHexInRangeReachTheReaderAsSent shows for addr "" giving 0.
    struct Row {
        const char *request; // valid as it stands
        std::vector<const char *> typed;
        std::vector<const char *> emptyRefused;
    } rows[] = {
        {R"({"_act":"card15693Read","addr":3})", {"addr"}, {}},
        {R"({"_act":"card15693Write","addr":4,"data":"DEADBEEF"})",
         {"addr", "data"},
         {"addr", "data"}},
        {R"({"_act":"card15693WriteAFI","afidsiddata":1})", {"afidsiddata"}, {"afidsiddata"}},
        {R"({"_act":"card15693WriteDSFID","afidsiddata":1})", {"afidsiddata"}, {"afidsiddata"}},
        {R"({"_act":"card15693Lock","addr":4})", {"addr"}, {"addr"}},
        {R"({"_act":"cardm1Read","addr":4})", {"addr"}, {}},
        {R"({"_act":"cardm1Auth","addr":4,"key":"FFFFFFFFFFFF","keyType":"A"})",
         {"addr", "key"},
         {}},
        {R"({"_act":"cardm1Write","addr":4,"data":"00112233445566778899AABBCCDDEEFF"})",
         {"addr", "data"},
         {"addr", "data"}},
        {R"({"_act":"cardm1NumInit","addr":5,"numInit":7})",
         {"addr", "numInit"},
         {"addr", "numInit"}},
        {R"({"_act":"cardm1NumAdd","addr":5,"numValue":7})",
         {"addr", "numValue"},
         {"addr", "numValue"}},
        {R"({"_act":"cardm1NumDe","addr":5,"numValue":7})",
         {"addr", "numValue"},
         {"addr", "numValue"}},
        {R"({"_act":"cardm1NumRead","addr":5})", {"addr"}, {}},
        {R"({"_act":"card44Read","type":"4442","offset":32,"size":4})", {"offset", "size"}, {}},
        {R"({"_act":"card44ReadePro","type":"4442","offset":0,"size":4})", {"offset", "size"}, {}},
        {R"({"_act":"card44Write","type":"4442","offset":32,"size":1,"data":"00"})",
         {"offset", "size", "data"},
         {"offset", "size", "data"}},
        {R"({"_act":"card44WritePro","type":"4442","offset":0,"size":1,"data":"A2"})",
         {"offset", "size", "data"},
         {"offset", "size", "data"}},
        {R"({"_act":"card44AuthPIN","type":"4442","key":"FFFFFF"})", {"key"}, {}},
        {R"({"_act":"card44EditPIN","type":"4442","key":"FFFFFF"})", {"key"}, {"key"}},
        {R"({"_act":"scardRead","outTime":0,"mgNum":2})", {"outTime", "mgNum"}, {}},
        {R"({"_act":"scardSet","outType":0,"mgNum":2,"outInfo":0,"appendEnter":0})",
         {"outType", "mgNum", "outInfo", "appendEnter"},
         {}},
        {R"({"_act":"cardClodPowerOn","slotNo":1})", {"slotNo"}, {}},
        {R"({"_act":"cardPowerOff","slotNo":1})", {"slotNo"}, {}},
        {R"({"_act":"cardRun","slotNo":1,"apdu":"0084000008"})", {"slotNo", "apdu"}, {}},
        {R"({"_act":"mcardRun","apdu":"0084000008"})", {"apdu"}, {}},
    };
    // None of these eight shapes holds a number or hex bytes. card44Write, with three typed keys,
    // gets 24 shaped requests plus three emptied ones.
    const QJsonValue shapes[] = {
        QJsonArray{5}, QJsonArray{QStringLiteral("DEADBEEF")},
        QJsonArray{},  QJsonObject{{QStringLiteral("value"), 5}},
        QJsonObject{}, true,
        false,         QJsonValue(QJsonValue::Null),
    };
    // The mutated object is written back as compact JSON, so the processor parses it as a page
    // would send it. Refusal means -14 with no report sent.
    auto refused = [&](const QJsonObject &request) {
        const QString text =
            QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
        sim::device().clearLog();
        const QJsonObject r = ask(text);
        EXPECT_EQ(r.value("success").toInt(), -14) << text.toStdString();
        EXPECT_TRUE(sim::device().sentReports().empty())
            << "reached the reader: " << text.toStdString();
    };
    for (const Row &row : rows) {
        // fromJson yields an empty object for text it cannot parse, so a mistyped row would
        // otherwise pass by sending requests with only the mutated key.
        const QJsonObject valid = QJsonDocument::fromJson(row.request).object();
        ASSERT_FALSE(valid.isEmpty()) << row.request;
        for (const char *key : row.typed) {
            // The key must already be in the valid request, so insert replaces a working value
            // rather than adding a new member.
            ASSERT_TRUE(valid.contains(QLatin1String(key))) << row.request << " " << key;
            for (const QJsonValue &shape : shapes) {
                QJsonObject request = valid;
                request.insert(QLatin1String(key), shape);
                refused(request);
            }
        }
        for (const char *key : row.emptyRefused) {
            QJsonObject request = valid;
            request.insert(QLatin1String(key), QString(QLatin1String("")));
            refused(request);
        }
    }
}

// offset is where the expected bytes start in the first report sent.
TEST_F(Requests, NumbersAndHexInRangeReachTheReaderAsSent) {
    struct Row {
        const char *request;
        size_t offset; // into the first report sent
        std::vector<uint8_t> bytes;
    } rows[] = {
        {R"({"_act":"cardm1Read","addr":255})", 6, {0xFF}},
        {R"({"_act":"cardm1Read","addr":"4"})", 6, {0x04}},
        {R"({"_act":"cardm1Read","addr":4.0})", 6, {0x04}},
        {R"({"_act":"cardm1Read","addr":"+4"})", 6, {0x04}},
        {R"({"_act":"cardm1Read"})", 6, {0x00}},
        {R"({"_act":"cardm1Read","addr":""})", 6, {0x00}},
        {R"({"_act":"cardm1NumAdd","addr":5,"numValue":4294967295})", 7, {0xFF, 0xFF, 0xFF, 0xFF}},
        {R"({"_act":"cardm1NumAdd","addr":5,"numValue":2000000})", 7, {0x80, 0x84, 0x1E, 0x00}},
        // short even-length hex keeps its padding, either case decodes alike
        {R"({"_act":"cardm1Write","addr":4,"data":"a1B2"})", 7, {0xA1, 0xB2, 0x00, 0x00}},
        // absent data keeps its default (zeros); an emptied one is refused below
        {R"({"_act":"card15693Write","addr":4})", 7, {0x00, 0x00, 0x00, 0x00}},
        {R"({"_act":"card15693WriteAFI","afidsiddata":255})", 7, {0xFF}},
        {R"({"_act":"scardRead","outTime":0,"mgNum":2})", 6, {0x02, 0x00}},
        {R"({"_act":"cardPowerOff","slotNo":"17"})", 6, {0x0D}},
        {R"({"_act":"cardPowerOff"})", 6, {0x8F}},
    };
    // The log is cleared per row, so firstSent returns this row's report. The range compare takes
    // row.bytes.size() bytes from offset.
    for (const Row &row : rows) {
        sim::device().clearLog();
        ask(QString::fromUtf8(row.request));
        const sim::Report sent = firstSent();
        EXPECT_EQ(std::vector<uint8_t>(sent.begin() + long(row.offset),
                                       sent.begin() + long(row.offset + row.bytes.size())),
                  row.bytes)
            << row.request;
    }
}

// A value written as a large JSON number is the value the card gets.
TEST_F(Requests, LargeNumbersKeepTheirValue) {
    // Block 5 lies in sector 1 of a 1K card, which the deck opens with key A FFFFFFFFFFFF, so find
    // and auth must come before the value calls.
    ASSERT_EQ(ask(R"({"_act":"cardm1Find"})").value("success").toInt(), 0);
    ASSERT_EQ(ask(R"({"_act":"cardm1Auth","addr":5,"key":"FFFFFFFFFFFF","keyType":"A"})")["success"]
                  .toInt(),
              0);
    // 2000000 goes in as a JSON number and must come back as the decimal text "2000000", not a
    // rounded or exponent form.
    EXPECT_EQ(ask(R"({"_act":"cardm1NumInit","addr":5,"numInit":2000000})")["success"].toInt(), 0);
    const QJsonObject r = ask(R"({"_act":"cardm1NumRead","addr":5})");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(r.value("data").toString(), QStringLiteral("2000000"));
}

// With the reader pulled out, no action may answer success from a report
// that never arrived.
TEST_F(Requests, ReaderPulledOutFailsEveryAction) {
    // success and msg are the exact failure the reply must carry while the reader is gone.
    struct Row {
        const char *request;
        int success;
        const char *msg;
    } rows[] = {
        {R"({"_act":"beep"})", -15, "蜂鸣器调用失败"},
        {R"({"_act":"version"})", -15, "获取版本信息失败"},
        {R"({"_act":"cardClodPowerOn","slotNo":1})", -15, "CPU卡冷复位失败"},
        {R"({"_act":"cardHotPowerOn","slotNo":1})", -15, "CPU卡热复位失败"},
        {R"({"_act":"cardPowerOff","slotNo":1})", -15, "CPU卡下电失败"},
        {R"({"_act":"cardRun","slotNo":1,"apdu":"0084000008"})", -15, "CPU卡执行APDU命令失败"},
        {R"({"_act":"mcardPowerOn"})", -15, "设置TypeA卡失败"},
        {R"({"_act":"mcardRun","apdu":"0084000008"})", -15, "非接触CPU卡执行APDU命令失败"},
        {R"({"_act":"openAnt"})", -15, "打开射频天线失败"},
        {R"({"_act":"card15693Find"})", -15, "15693卡寻卡失败"},
        {R"({"_act":"card15693Read","addr":3})", -15, "15693读卡失败"},
        {R"({"_act":"cardm1Find"})", -15, "请求M1卡失败"},
        {R"({"_act":"cardm1NumDe","addr":5,"numValue":1})", -15, "M1卡减值失败"},
        {R"({"_act":"card44PowerOn","type":"4442"})", -15, "4442卡上电失败"},
        {R"({"_act":"card44Read","type":"4442","offset":0,"size":4})", -15, "4442卡读卡失败"},
        {R"({"_act":"scardGet"})", -15, "磁条卡读取设置失败"},
        {R"({"_act":"readIDCardUID"})", -15, "获取身份证UID失败"},
        // the swipe read names every failure of the reader -1
        {R"({"_act":"scardRead","outTime":0})", -1, "磁条卡刷卡失败"},
    };
    // The reader is unplugged for the whole loop and plugged back after it. No row uses ASSERT, so
    // the replug always runs before TearDown checks for violations.
    sim::device().unplug();
    for (const Row &row : rows) {
        const QJsonObject r = ask(QString::fromUtf8(row.request));
        EXPECT_EQ(r.value("success").toInt(), row.success) << row.request;
        EXPECT_EQ(r.value("msg").toString(), QString::fromUtf8(row.msg)) << row.request;
        EXPECT_FALSE(r.contains("data")) << row.request;
    }
    sim::device().plug();
}

} // namespace

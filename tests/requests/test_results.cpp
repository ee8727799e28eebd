// The table of reply results against the replies the service really sends:
// each reply must find its own row, by action, value and message.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <functional>

#include "processor.h"
#include "results.h"
#include "simreader.h"

namespace {

using P = CTextMessageProcessor;

// Each results row must name at least one action, and each name must be the wildcard "*" or an
// entry of the processor's action array; a failure names both the row and the bad action.
TEST(Results, RowsNameActionsThatExist) {
    QSet<QString> actions;
    for (size_t i = 0; i < P::kActionCount; ++i)
        actions.insert(QLatin1String(P::kActions[i].name));
    for (const results::Row &r : results::table()) {
        ASSERT_FALSE(r.actions.empty()) << r.name;
        for (const char *a : r.actions)
            EXPECT_TRUE(QLatin1String(a) == QLatin1String("*") ||
                        actions.contains(QLatin1String(a)))
                << r.name << ": " << a;
    }
}

// A handler takes its texts by action and variant; a pair missing from the
// table would reply an empty message, and one named twice would hide a text.
TEST(Results, EveryActionHasItsOwnTextsOnce) {
    // actions holds every known name, withTexts the actions with at least one text row, and pairs
    // each "action/variant" key already seen, so a repeated pair fails on its second appearance.
    QSet<QString> actions, withTexts, pairs;
    for (size_t i = 0; i < P::kActionCount; ++i)
        actions.insert(QLatin1String(P::kActions[i].name));
    for (const results::ActionTexts &t : results::actionTable()) {
        EXPECT_TRUE(actions.contains(QLatin1String(t.action))) << t.action;
        // Joined with a slash, so one action with two variants gives two distinct keys.
        const QString pair = QLatin1String(t.action) + QLatin1Char('/') + QLatin1String(t.variant);
        EXPECT_FALSE(pairs.contains(pair)) << pair.toStdString();
        pairs.insert(pair);
        withTexts.insert(QLatin1String(t.action));
        // A row passes when at least one of its two texts is non-empty.
        EXPECT_TRUE(*t.failure != '\0' || *t.success != '\0') << pair.toStdString();
    }
    // mcardPowerOff never replies.
    actions.remove(QStringLiteral("mcardPowerOff"));
    // With the one silent action removed, any action without a row makes the two sets differ.
    EXPECT_EQ(withTexts, actions);
}

TEST(Results, EveryReplyFindsItsRow) {
    // An identity card, an M1 card with one listed key, and a stripe card whose swipe comes only
    // after 60000 ms, so a read with outTime 0 sees no swipe.
    constexpr const char *kDeck = R"({"reader":{},"cards":[
        {"kind":"idcard"},
        {"kind":"m1","size":"1K","uid":"5A6B7C8D","keys":{"1":{"A":"FFFFFFFFFFFF"}}},
        {"kind":"magstripe","swipeDelayMs":60000,"tracks":{"2":";1?"}}]})";
    // Per row: a label for failure messages, a step run just before the request to change the
    // simulated device, the request, and the results row the reply must find.
    struct Row {
        const char *what;
        std::function<void()> arrange;
        const char *request;
        const char *name;
    } rows[] = {
        {"closed", [] {}, R"({"_act":"beep"})", "READER_NOT_OPEN"},
        {"no reader", [] { sim::device().setPresent(false); }, R"({"_act":"open"})", "OPEN_FAILED"},
        {"open", [] {}, R"({"_act":"open"})", "OK"},
        {"open again", [] {}, R"({"_act":"open"})", "READER_ALREADY_OPEN"},
        {"key type", [] {}, R"({"_act":"cardm1Auth","keyType":"a"})", "BAD_PARAMETER"},
        {"card type", [] {}, R"({"_act":"card44Read","type":"4443"})", "BAD_PARAMETER"},
        {"block 260", [] {}, R"({"_act":"cardm1Read","addr":260})", "BAD_PARAMETER"},
        {"no swipe", [] {}, R"({"_act":"scardRead","outTime":0})", "NO_SWIPE"},
        {"identity card", [] {}, R"({"_act":"readIDCardUID"})", "OK"},
        {"M1 card", [] {}, R"({"_act":"cardm1Find"})", "OK"},
        {"wrong M1 key", [] {},
         R"({"_act":"cardm1Auth","addr":4,"key":"A0A1A2A3A4A5","keyType":"A"})", "AUTH_FAILED"},
        {"no identity card",
         [] { ASSERT_TRUE(sim::device().loadDeck(R"({"reader":{},"cards":[]})")); },
         R"({"_act":"readIDCard"})", "NO_CARD"},
        {"no identity card for its UID", [] {}, R"({"_act":"readIDCardUID"})", "NO_CARD"},
        {"no Mifare card", [] {}, R"({"_act":"cardm1Find"})", "NO_CARD"},
        {"no Type A card", [] {}, R"({"_act":"mcardPowerOn"})", "NO_CARD"},
        {"no tag", [] {}, R"({"_act":"card15693Find"})", "NO_CARD"},
        {"no bank card", [] {}, R"({"_act":"readBankNO"})", "CARD_READ_FAILED"},
        {"reader pulled out", [] { sim::device().unplug(); }, R"({"_act":"readIDCard"})",
         "READER_GONE"},
        {"reader still out", [] {}, R"({"_act":"beep"})", "TRANSFER_FAILED"},
        {"bank card with the reader out", [] {}, R"({"_act":"readBankNO"})", "TRANSFER_FAILED"},
        {"UID with the reader out", [] {}, R"({"_act":"readIDCardUID"})", "TRANSFER_FAILED"},
    };
    // The rows run in order on one device and one processor, so each relies on the state the
    // earlier rows left: "open again" needs the preceding "open", the rows after the empty deck
    // find no cards, and every row after the unplug meets a gone reader.
    sim::device().reset();
    ASSERT_TRUE(sim::device().loadDeck(kDeck));
    P p;
    for (Row &row : rows) {
        row.arrange();
        QStringList replies;
        // Replies come through the callback; collecting them lets the test demand exactly one per
        // request.
        p.Process([&](const QString &r) { replies << r; }, QString::fromUtf8(row.request));
        ASSERT_EQ(replies.size(), 1) << row.what;
        // lookup matches on functionName, success and msg; a reply that is not a JSON object gives
        // an empty object and so empty fields.
        const QJsonObject reply = QJsonDocument::fromJson(replies[0].toUtf8()).object();
        const results::Row *found =
            results::lookup(reply.value("functionName").toString(), reply.value("success").toInt(),
                            reply.value("msg").toString());
        // ASSERT stops at the first unmatched reply, since the later rows depend on the state this
        // one leaves.
        ASSERT_NE(found, nullptr) << row.what << ": " << replies[0].toStdString();
        EXPECT_STREQ(found->name, row.name) << row.what << ": " << replies[0].toStdString();
        // Only this row's change is undone, so the next "open" finds the reader present; the later
        // unplug stays in place for the rows after it.
        if (std::string(row.what) == "no reader")
            sim::device().setPresent(true);
    }
    // Reset again so this test's device state does not reach the tests after it.
    sim::device().reset();
}

// Replies the simulated reader does not readily give, by value and text.
TEST(Results, ValuesAndTextsTellTheMeaningsApart) {
    // Replies as action, success value and message. The value and the action both decide the row:
    // scardRead with the same message is SWIPE_FAILED at -1 and SWIPE_TIMEOUT at -2, and -14 is
    // VALUE_REFUSED for cardm1NumDe but BAD_PARAMETER for cardm1Read.
    const struct {
        const char *action;
        int success;
        const char *msg;
        const char *name; // null: no row, the value varies or is unknown
    } rows[] = {
        {"scardRead", -1, "端口未打开", "READER_NOT_OPEN"},
        {"scardRead", -1, "磁条卡刷卡失败", "SWIPE_FAILED"},
        {"scardRead", -2, "磁条卡刷卡失败", "SWIPE_TIMEOUT"},
        {"cardPowerOff", -1, "CPU卡下电失败", "POWER_OFF_BAD_REPLY"},
        {"cardm1NumDe", -14, "M1卡减值失败", "VALUE_REFUSED"},
        {"cardm1Read", -14, "M1卡读卡失败", "BAD_PARAMETER"},
        {"cardm1Find", -21, "M1防碰撞失败", "READER_STATUS_FAILED"},
        {"mcardPowerOn", -21, "TypeA 上电失败", "READER_STATUS_FAILED"},
        {"mcardPowerOn", -15, "请求TypeA卡失败", "TRANSFER_FAILED"},
        {"readIDCard", -23, "身份证读卡失败，返回值 t_nRe = 100", "CARD_READ_FAILED"},
        {"readIDCardEX", -23, "身份证选卡失败，返回值 t_nRe = -2", "CARD_READ_FAILED"},
        {"readSci", -100, "未检测到社保卡", "NO_CARD"},
        {"version", -100, "获取版本信息失败", "READER_STATUS_FAILED"},
        {"readSci", -15, "00a4020002ef05 执行失败", "TRANSFER_FAILED"},
        {"readSci", -20, "00B2090020 APDU命令执行失败\r\n", "READER_STATUS_FAILED"},
        {"readBankNO", -200, "获取银行卡号失败", "CARD_READ_FAILED"},
        {"beep", -30, "请求已取消", "CANCELLED"},
        {"readSci", -27266, "社保卡状态码:6A82", nullptr},
        {"cardPowerOff", 5, "CPU卡下电失败", nullptr},
        {"beep", -7, "蜂鸣器调用失败", nullptr},
    };
    for (const auto &row : rows) {
        const results::Row *found =
            results::lookup(QLatin1String(row.action), row.success, QString::fromUtf8(row.msg));
        // A null name demands no match: cardPowerOff with 5 instead of -1 must not fall to the row
        // its message alone would suggest.
        if (row.name == nullptr) {
            EXPECT_EQ(found, nullptr) << row.msg;
            continue;
        }
        // ASSERT ends the test here rather than dereferencing null on the next line.
        ASSERT_NE(found, nullptr) << row.msg;
        EXPECT_STREQ(found->name, row.name) << row.msg;
    }
}

} // namespace

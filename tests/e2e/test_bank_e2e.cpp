// A page reads the bank card of the demo deck through the running service.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "service.h"

using testsupport::Client;
using testsupport::Service;

TEST(BankCardE2E, PageReadsTheDemoBankCard) {
    Service service(testsupport::deckPath("../../sim/decks/demo.json"));
    ASSERT_TRUE(service.started()) << service.standardError().toStdString();
    Client page;
    ASSERT_TRUE(page.connectTo());

    EXPECT_EQ(page.request(R"({"_act":"open"})").value("success").toInt(), 0);
    QJsonObject r = page.request(R"({"_act":"readBankNO","_tflag":"bank"})");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("获取银行卡号成功"));
    EXPECT_EQ(r.value("data").toString(), QStringLiteral("6200001234567890123"));
    EXPECT_EQ(r.value("_tflag").toString(), QStringLiteral("bank"));

    // The same card in the RF field answers a page's own APDUs (the demo's
    // contact slot holds the social-security card).
    r = page.request(R"({"_act":"mcardPowerOn"})");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_FALSE(r.value("data").toString().isEmpty());
    r = page.request(R"({"_act":"mcardRun","apdu":"00a4040008a000000333010101"})");
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_TRUE(r.value("data").toString().endsWith(QStringLiteral("9000")));

    EXPECT_EQ(page.request(R"({"_act":"close"})").value("success").toInt(), 0);
    EXPECT_EQ(service.standardError().indexOf("host error"), -1)
        << service.standardError().toStdString();
}

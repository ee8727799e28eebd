// A page reads the social-security card of the demo deck (third generation,
// authenticated with the SAM) through the running service.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QStringList>

#include "service.h"

using testsupport::Client;
using testsupport::Service;

// The deck path climbs two directories up to the simulator's demo deck; the test first shows
// readSci is refused while the port is closed, then opens it, reads every field and closes again.
TEST(SocialSecurityE2E, PageReadsTheDemoCard) {
    Service service(testsupport::deckPath("../../sim/decks/demo.json"));
    ASSERT_TRUE(service.started()) << service.standardError().toStdString();
    Client page;
    ASSERT_TRUE(page.connectTo());

    // Before open, readSci gets success -1 and the same message every gated action gets in the
    // service tests.
    QJsonObject r = page.request(R"({"_act":"readSci","_tflag":"sci"})");
    EXPECT_EQ(r.value("success").toInt(), -1);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("端口未打开"));

    // Opening is required first; without it the next read would get the gated reply again.
    EXPECT_EQ(page.request(R"({"_act":"open"})").value("success").toInt(), 0);
    // Any slotNo reads through the SAM socket of selector 0x11.
    r = page.request(R"({"_act":"readSci","_tflag":"sci","slotNo":"14"})");
    // Every card key, and no "data" or "Base64" since both are empty.
    const QStringList expected = {"_tflag",  "birthday",     "cardnumber", "cardveVrsion",
                                  "city",    "functionName", "idnumber",   "msg",
                                  "name",    "nation",       "sex",        "signdate",
                                  "success", "validterm"};
    // QJsonObject::keys() returns keys sorted, so the list is in that order with "_tflag" first;
    // comparing the whole list also fails on any extra key such as "data" or "Base64", and the
    // keys must be spelt exactly as the reply carries them.
    EXPECT_EQ(r.keys(), expected);
    EXPECT_EQ(r.value("functionName").toString(), QStringLiteral("readSci"));
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("获取社保卡信息成功"));
    EXPECT_EQ(r.value("_tflag").toString(), QStringLiteral("sci"));
    EXPECT_EQ(r.value("name").toString(), QStringLiteral("演示持卡人"));
    EXPECT_EQ(r.value("sex").toString(), QStringLiteral("女"));
    EXPECT_EQ(r.value("nation").toString(), QStringLiteral("汉"));
    EXPECT_EQ(r.value("birthday").toString(), QStringLiteral("19850714"));
    EXPECT_EQ(r.value("signdate").toString(), QStringLiteral("20210315"));
    EXPECT_EQ(r.value("validterm").toString(), QStringLiteral("20310315"));
    EXPECT_EQ(r.value("cardnumber").toString(), QStringLiteral("A01234567"));
    EXPECT_EQ(r.value("idnumber").toString(), QStringLiteral("000000198507140025"));
    EXPECT_EQ(r.value("city").toString(), QStringLiteral("330100"));
    EXPECT_EQ(r.value("cardveVrsion").toString(), QStringLiteral("3.00"));

    EXPECT_EQ(page.request(R"({"_act":"close"})").value("success").toInt(), 0);
    // The virtual reader writes "host error" for a malformed transfer, so its absence means every
    // transfer of the open, read and close was well formed.
    EXPECT_EQ(service.standardError().indexOf("host error"), -1)
        << service.standardError().toStdString();
}

// Without a card, the failure reply carries the driver's message and no
// card keys.
TEST(SocialSecurityE2E, NoCardReply) {
    // The empty deck has a reader but no card, so open succeeds while the read cannot.
    Service service(testsupport::deckPath("empty.json"));
    ASSERT_TRUE(service.started()) << service.standardError().toStdString();
    Client page;
    ASSERT_TRUE(page.connectTo());
    EXPECT_EQ(page.request(R"({"_act":"open"})").value("success").toInt(), 0);
    const QJsonObject r = page.request(R"({"_act":"readSci"})");
    // -100 is a different code from the -1 of the port gate: the port is open, and it is the card
    // read that fails.
    EXPECT_EQ(r.value("success").toInt(), -100);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("未检测到有卡片上电成功"));
    // Two card keys stand for all of them, since a failure reply carries none.
    EXPECT_FALSE(r.contains("name"));
    EXPECT_FALSE(r.contains("cardveVrsion"));
}

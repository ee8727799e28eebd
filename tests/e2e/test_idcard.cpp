// The identity card through the running service with the demo deck: the
// decoded fields, a photo that decodes as a 102 x 126 JPEG, and the two
// composed faces beside the binary.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>

#include "service.h"

using testsupport::Client;
using testsupport::Service;

namespace {

QString demoDeck() {
    return QStringLiteral(CARDSOCKET_SOURCE_DIR "/sim/decks/demo.json");
}

TEST(IdCardService, DemoCardThroughTheService) {
    const QDir app(QStringLiteral(CARDSOCKET_APP_DIR));
    QFile::remove(app.filePath(QStringLiteral("frontNew.jpg")));
    QFile::remove(app.filePath(QStringLiteral("backNew.jpg")));

    Service service(demoDeck());
    ASSERT_TRUE(service.started()) << service.standardError().toStdString();
    Client page;
    ASSERT_TRUE(page.connectTo());
    ASSERT_EQ(page.request(QStringLiteral("{'_act':'open'}")).value("success").toInt(), 0);

    QJsonObject r = page.request(QStringLiteral("{'_act':'readIDCardUID','_tflag':1}"));
    EXPECT_EQ(r.value("success").toInt(-5), 0);
    EXPECT_EQ(r.value("data").toString(), QStringLiteral("5E1A7C0D9B3F2604"));

    r = page.request(QStringLiteral("{'_act':'readIDCard','_tflag':7}"), 15000);
    EXPECT_EQ(r.value("success").toInt(-5), 0);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("获取身份证信息成功"));
    EXPECT_EQ(r.value("_tflag").toString(), QStringLiteral("7"));
    EXPECT_EQ(r.value("name").toString(), QStringLiteral("测试样例"));
    EXPECT_EQ(r.value("sex").toString(), QStringLiteral("男"));
    EXPECT_EQ(r.value("people").toString(), QStringLiteral("汉"));
    EXPECT_EQ(r.value("birthday").toString(), QStringLiteral("19900307"));
    EXPECT_EQ(r.value("number").toString(), QStringLiteral("000000199003070017"));
    EXPECT_EQ(r.value("signdate").toString(), QStringLiteral("20200101"));
    EXPECT_EQ(r.value("validterm").toString(), QStringLiteral("20400101"));
    EXPECT_FALSE(r.contains("figData"));
    QImage photo;
    ASSERT_TRUE(photo.loadFromData(
        QByteArray::fromBase64(r.value("photoBase64").toString().toLatin1()), "JPEG"));
    EXPECT_EQ(photo.size(), QSize(102, 126));

    EXPECT_EQ(QImage(app.filePath(QStringLiteral("frontNew.jpg"))).size(), QSize(856, 540));
    EXPECT_EQ(QImage(app.filePath(QStringLiteral("backNew.jpg"))).size(), QSize(856, 540));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/idCard.jpg")));
    EXPECT_FALSE(service.standardError().contains("host error"));
}

} // namespace

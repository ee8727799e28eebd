// The identity card through the running service: the decoded fields, a photo
// that decodes as a 102 x 126 JPEG, the two composed faces beside the
// binary, the extras a page asks for, the longest texts a card holds, and a
// photo no other local user can swap.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "service.h"

using testsupport::Client;
using testsupport::Service;

namespace {

QString demoDeck() {
    return QStringLiteral(CARDSOCKET_SOURCE_DIR "/sim/decks/demo.json");
}

// The rest of this test process, and the service it starts, get a /tmp of
// their own, sticky and open to all like the real one, whatever the test
// main managed: files planted there must never reach the machine's /tmp.
// Empty on success, else why not.
QString privateTmp() {
    std::string note;
    return testsupport::privateTmp(&note) ? QString() : QString::fromStdString(note);
}

QJsonObject openedRead(Client &page, const QString &request) {
    return page.request(request, 15000);
}

// Where the service writes the composed faces: beside its binary.
QDir appDir() {
    return QFileInfo(testsupport::serviceBinary()).absoluteDir();
}

QImage fromBase64(const QJsonObject &r, const char *key) {
    return QImage::fromData(
        QByteArray::fromBase64(r.value(QLatin1String(key)).toString().toLatin1()), "JPEG");
}

TEST(IdCardService, DemoCardThroughTheService) {
    const QDir app = appDir();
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

    r = openedRead(page, QStringLiteral("{'_act':'readIDCard','_tflag':7}"));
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
    EXPECT_FALSE(r.contains("address"));
    EXPECT_FALSE(r.contains("frontBase64"));
    EXPECT_EQ(fromBase64(r, "photoBase64").size(), QSize(102, 126));

    EXPECT_EQ(QImage(app.filePath(QStringLiteral("frontNew.jpg"))).size(), QSize(856, 540));
    EXPECT_EQ(QImage(app.filePath(QStringLiteral("backNew.jpg"))).size(), QSize(856, 540));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/idCard.jpg")));
    EXPECT_FALSE(service.standardError().contains("host error"));
}

// The longest texts the card holds come back whole, and the extras a page
// asks for come with them: the address, and both faces as they were written.
TEST(IdCardService, LongestCardWithItsExtras) {
    const QString name = QStringLiteral("阿依古丽买买提江艾尔肯热合曼娜");
    const QString authority = QStringLiteral("新疆维吾尔自治区伊犁州公安局分");
    const QString address =
        QStringLiteral("新疆维吾尔自治区伊犁哈萨克自治州伊宁市解放路街道阿合买提江巷十二号院内");
    ASSERT_EQ(name.size(), 15);
    ASSERT_EQ(authority.size(), 15);
    ASSERT_EQ(address.size(), 35);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString deck = dir.filePath(QStringLiteral("longest.json"));
    {
        QFile f(deck);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"({"cards":[{"kind":"idcard","name":"%1","sex":"2","nation":"05",
          "birth":"19900101","address":"%2","number":"650000199001010000","authority":"%3",
          "validFrom":"20200101","validTo":"长期","photo":"portrait"}]})")
                    .arg(name, address, authority)
                    .toUtf8());
    }
    Service service(deck);
    ASSERT_TRUE(service.started()) << service.standardError().toStdString();
    Client page;
    ASSERT_TRUE(page.connectTo());
    ASSERT_EQ(page.request(QStringLiteral("{'_act':'open'}")).value("success").toInt(), 0);

    for (const char *act : {"readIDCard", "readIDCardEX"}) {
        const QJsonObject r = openedRead(
            page, QStringLiteral(R"({"_act":"%1","withAddress":1,"withFaces":1})").arg(act));
        EXPECT_EQ(r.value("success").toInt(-5), 0) << act;
        EXPECT_EQ(r.value("name").toString(), name) << act;
        EXPECT_EQ(r.value("organs").toString(), authority) << act;
        EXPECT_EQ(r.value("address").toString(), address) << act;
        EXPECT_EQ(r.value("people").toString(), QStringLiteral("维吾尔")) << act;
        const QDir app = appDir();
        for (const char *face : {"front", "back"}) {
            const QByteArray jpeg = QByteArray::fromBase64(
                r.value(QLatin1String(face) + "Base64").toString().toLatin1());
            QFile written(app.filePath(QLatin1String(face) + "New.jpg"));
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_EQ(jpeg, written.readAll()) << act << " " << face;
            const QImage picture = QImage::fromData(jpeg, "JPEG");
            EXPECT_EQ(picture.size(), QSize(856, 540)) << act << " " << face;
            const QByteArray keep = qgetenv("CARDSOCKET_SAVE_FACES");
            if (!keep.isEmpty())
                picture.save(QDir(QString::fromLocal8Bit(keep))
                                 .filePath(QStringLiteral("longest-%1.png").arg(face)));
        }
    }
    const QJsonObject plain = openedRead(page, QStringLiteral(R"({"_act":"readIDCard"})"));
    EXPECT_FALSE(plain.contains("address"));
    EXPECT_FALSE(plain.contains("frontBase64"));
    EXPECT_FALSE(plain.contains("backBase64"));
}

// Another local user creates /tmp/idCard.bmp and /tmp/idCard.jpg before a
// read.  Their pictures must not become the card's photo, in the reply or on
// the card's front, and their files stay as they were; the read succeeds
// and the service says on standard error why it did not write there.
TEST(IdCardService, PlantedPhotoFilesAreNeverUsed) {
    const QString why = privateTmp();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    constexpr uid_t kOther = 65534;
    if (::geteuid() == kOther)
        GTEST_SKIP() << "runs as the other user itself";

    Service service(demoDeck());
    ASSERT_TRUE(service.started()) << service.standardError().toStdString();
    Client page;
    ASSERT_TRUE(page.connectTo());
    ASSERT_EQ(page.request(QStringLiteral("{'_act':'open'}")).value("success").toInt(), 0);
    const QJsonObject clean =
        openedRead(page, QStringLiteral(R"({"_act":"readIDCard","withFaces":1})"));
    ASSERT_EQ(clean.value("success").toInt(-5), 0);
    ASSERT_FALSE(clean.value("photoBase64").toString().isEmpty());
    service.standardError();

    // A red picture in each format, as another user's files in the sticky /tmp.
    QImage red(102, 126, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    struct Planted {
        const char *path, *format;
        QByteArray bytes;
    } planted[] = {{"/tmp/idCard.bmp", "BMP", {}}, {"/tmp/idCard.jpg", "JPEG", {}}};
    for (Planted &p : planted) {
        QBuffer buffer(&p.bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(red.save(&buffer, p.format));
        QFile f(QString::fromLatin1(p.path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(p.bytes), p.bytes.size());
        f.close();
        if (::chown(p.path, kOther, kOther) != 0)
            GTEST_SKIP() << "cannot give a file to another user here";
    }

    for (const char *act : {"readIDCard", "readIDCardEX"}) {
        const QJsonObject r =
            openedRead(page, QStringLiteral(R"({"_act":"%1","withFaces":1})").arg(act));
        EXPECT_EQ(r.value("success").toInt(-5), 0) << act;
        EXPECT_EQ(r.value("msg").toString(), QStringLiteral("获取身份证信息成功")) << act;
        EXPECT_EQ(r.value("photoBase64"), clean.value("photoBase64")) << act;
        EXPECT_EQ(r.value("frontBase64"), clean.value("frontBase64")) << act;
        for (const Planted &p : planted) {
            QFile f(QString::fromLatin1(p.path));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << act << " " << p.path;
            EXPECT_EQ(f.readAll(), p.bytes) << act << " " << p.path;
            struct stat st {};
            ASSERT_EQ(::lstat(p.path, &st), 0);
            EXPECT_EQ(st.st_uid, kOther);
        }
    }
    const QByteArray log = service.standardError();
    for (const Planted &p : planted)
        EXPECT_TRUE(
            log.contains(QByteArray("not writing ") + p.path + ": it belongs to another user"))
            << log.toStdString();
    // Nothing but the planted files in /tmp: no temporary file left over.
    EXPECT_EQ(QDir(QStringLiteral("/tmp")).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << QDir(QStringLiteral("/tmp"))
               .entryList(QDir::Files | QDir::Hidden)
               .join(' ')
               .toStdString();
}

} // namespace

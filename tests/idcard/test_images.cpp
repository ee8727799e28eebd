// Card faces (layout rules, photo processing, pixels), the reply builder,
// and the three actions through the request processor.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "cardimages.h"
#include "idcard_family.h"
#include "idreply.h"
#include "processor.h"
#include "simreader.h"

using namespace idcard;

namespace {

// Tests the ID card image and reply code in four layers: the pure layout helpers (splitting a
// birth date, wrapping an address, the validity text, positions scaled to the template), photo
// preparation, which stretches the photo and makes near-white pixels transparent, composing the
// faces onto templates together with the template cache, and the JSON reply builder. The Actions
// fixture then drives the request processor end to end against the simulated reader. Each Actions
// test resets the device, writes fresh templates beside the test binary, loads a card deck and
// sends "open" before any read. Between tests SetUp and TearDown clear the fixed /tmp photo paths,
// and SetUp also clears the composed faces beside the binary, so no test sees another's files. The
// last test pins hashes of the output pixels and runs only under Qt 5.
TEST(Layout, BirthDateParts) {
    // Each row is an input date and the year, month and day it should yield. Leading zeros are
    // dropped, so "19931105" gives month "11" and day "5". A four-character input yields only the
    // year, and an empty input yields three empty parts.
    struct Row {
        const char *in, *year, *month, *day;
    } rows[] = {
        {"19930720", "1993", "7", "20"}, {"19931105", "1993", "11", "5"},
        {"20000101", "2000", "1", "1"},  {"19991231", "1999", "12", "31"},
        {"1993", "1993", "", ""},        {"", "", "", ""},
    };
    // Each failure message carries the row's input, so a failing check names the date it came
    // from.
    for (const Row &r : rows) {
        const BirthParts b = birthParts(QString::fromUtf8(r.in));
        EXPECT_EQ(b.year, QString::fromUtf8(r.year)) << r.in;
        EXPECT_EQ(b.month, QString::fromUtf8(r.month)) << r.in;
        EXPECT_EQ(b.day, QString::fromUtf8(r.day)) << r.in;
    }
}

TEST(Layout, AddressLines) {
    // Thirty distinct characters, so joining the wrapped lines back together also proves that
    // their order is kept.
    const QString a30 =
        QStringLiteral("一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉");
    // Each row gives the input length and the expected length of each line. Lines hold at most 11
    // characters, so 12 characters give 11+1 and 30 give 11+11+8. An empty address still yields
    // one empty line.
    struct Row {
        int length;
        QList<int> lines;
    } rows[] = {{0, {0}},       {8, {8}},          {11, {11}},       {12, {11, 1}},
                {22, {11, 11}}, {23, {11, 11, 1}}, {30, {11, 11, 8}}};
    for (const Row &r : rows) {
        const QStringList lines = addressLines(a30.left(r.length));
        ASSERT_EQ(lines.size(), r.lines.size()) << r.length;
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].size(), r.lines[i]) << r.length << " line " << i;
        // The lines must join back to the input exactly, so wrapping never drops, repeats or
        // reorders characters.
        EXPECT_EQ(lines.join(QString()), a30.left(r.length));
    }
}

TEST(Layout, ValidityText) {
    // Eight-digit dates are dotted, as in 20200101 becoming 2020.01.01. Trailing spaces after "长期"
    // are trimmed, an empty end date leaves the hyphen bare, and a seven-digit start date passes
    // through unformatted.
    struct Row {
        const char *from, *to, *text;
    } rows[] = {
        {"20200101", "20400101", "2020.01.01-2040.01.01"},
        {"20200101", "长期  ", "2020.01.01-长期"},
        {"20200101", "", "2020.01.01-"},
        {"2020010", "20400101", "2020010-2040.01.01"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(validityText(QString::fromUtf8(r.from), QString::fromUtf8(r.to)),
                  QString::fromUtf8(r.text))
            << r.to;
}

// Positions are given for the full 856x540 template. The half-size 428x270 template halves them,
// and the photo's 79/2 = 39.5 lands on 39.
TEST(Layout, PositionsScaleWithTheTemplate) {
    const FrontLayout f = frontLayout(856, 540);
    EXPECT_EQ(f.photo, QPoint(538, 79));
    EXPECT_EQ(f.yName, 69 + 48);
    EXPECT_EQ(f.yAddr0, 280);
    EXPECT_EQ(f.xNumber, 305);
    EXPECT_EQ(frontLayout(428, 270).photo, QPoint(269, 39));
    const BackLayout b = backLayout(856, 540);
    EXPECT_EQ(b.xTitle, 286);
    EXPECT_EQ(b.yValidity, 451 + 40);
}

// A photo-sized picture: white background, one red corner pixel, and a
// pixel that is white except for one channel at 240.
QImage testPhoto() {
    // At 102x126 this picture is the size of a card photo. The white fill is what preparePhoto
    // must turn transparent.
    QImage img(102, 126, QImage::Format_RGB888);
    img.fill(Qt::white);
    img.setPixelColor(0, 0, QColor(255, 0, 0));
    img.setPixelColor(50, 60, QColor(255, 240, 255));
    return img;
}

// preparePhoto stretches to 307x378 and sets RGBA8888 premultiplied. The red corner pixel then
// covers (1,1). The pixel with a 240 channel keeps full alpha, so the background rule needs all
// three channels above kBackgroundLevel, which must be at least 240.
TEST(Photo, BackgroundBecomesTransparent) {
    const QImage p = preparePhoto(testPhoto());
    EXPECT_EQ(p.size(), QSize(307, 378));
    EXPECT_EQ(p.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(p.pixelColor(300, 300).alpha(), 0) << "white background";
    EXPECT_EQ(p.pixelColor(1, 1), QColor(255, 0, 0, 255));
    // Source pixel (50, 60) lands near (151, 180) after stretching.
    EXPECT_EQ(p.pixelColor(152, 181), QColor(255, 240, 255, 255)) << "240 stays opaque";
}

// The photo preparation works on raw scan lines; the rule it implements is
// stated per pixel with QColor.  Both agree on every pixel, opaque or not.
TEST(Photo, ScanLinesAgreeWithThePerPixelRule) {
    // The source is ARGB32 with channels drawn from 230..255, straddling the threshold. Every
    // pixel where (x + y) % 7 == 0 gets a random alpha, so premultiplication changes those values
    // before the threshold is tested.
    QImage img(102, 126, QImage::Format_ARGB32);
    quint32 seed = 12345;
    // A linear congruential generator with a fixed seed draws the same picture on every run.
    // Shifting right by 16 keeps the better-mixed high bits.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // Mostly near the threshold, where a swapped channel would show.
            const int r = 230 + int(next() % 26), g = 230 + int(next() % 26),
                      b = 230 + int(next() % 26);
            const int a = (x + y) % 7 == 0 ? int(next() % 256) : 255;
            img.setPixelColor(x, y, QColor(r, g, b, a));
        }
    // The expected image follows the rule step by step: convert to premultiplied RGBA8888, clear
    // alpha where all three channels exceed kBackgroundLevel, and only then scale with
    // FastTransformation, ignoring the aspect ratio. The threshold is applied before scaling, so
    // preparePhoto must keep that order to match.
    QImage expected =
        img.convertToFormat(QImage::Format_RGBA8888_Premultiplied, Qt::NoFormatConversion);
    for (int x = 0; x < expected.width(); ++x)
        for (int y = 0; y < expected.height(); ++y) {
            const QColor c = expected.pixelColor(x, y);
            if (c.red() > kBackgroundLevel && c.green() > kBackgroundLevel &&
                c.blue() > kBackgroundLevel)
                expected.setPixelColor(x, y, QColor(c.red(), c.green(), c.blue(), 0));
        }
    expected =
        expected.scaled(kPhotoWidth, kPhotoHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    EXPECT_EQ(preparePhoto(img), expected);
}

// Holds a temporary directory for template files and a zeroed IDINFO. Every text field is an empty
// C string until a test copies one in.
class Faces : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        std::memset(&info, 0, sizeof info);
    }
    // A solid green face, 856x540 by default. Any pixel that is not green was drawn by the code
    // under test.
    QImage greenCard(int w = 856, int h = 540) {
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(0, 200, 0));
        return img;
    }
    QTemporaryDir dir;
    IDINFO info;
};

// Both template sizes use the same photo offsets, so the photo is placed unscaled at the layout's
// scaled point. The white background shows the green card through it, while the 240 pixel stays
// visible. The far corner (306,377) is the photo's last, white pixel and is checked only at full
// size, because at 428 wide x = 269 + 306 lies outside the image.
TEST_F(Faces, PhotoPlacedWithItsBackgroundShowingTheCard) {
    for (const QSize size : {QSize(856, 540), QSize(428, 270)}) {
        QImage face = greenCard(size.width(), size.height());
        addMask(face, &info, preparePhoto(testPhoto()));
        const QPoint at = frontLayout(size.width(), size.height()).photo;
        EXPECT_EQ(face.pixelColor(at), QColor(255, 0, 0)) << size.width();
        EXPECT_EQ(face.pixelColor(at - QPoint(1, 1)), QColor(0, 200, 0)) << "outside the photo";
        EXPECT_EQ(face.pixelColor(at + QPoint(100, 150)), QColor(0, 200, 0)) << "transparent";
        EXPECT_EQ(face.pixelColor(at + QPoint(152, 181)), QColor(255, 240, 255));
        if (size.width() == 856) {
            EXPECT_EQ(face.pixelColor(at + QPoint(306, 377)), QColor(0, 200, 0));
        }
    }
}

// Pixels with a gray level below 60 count as dark. More than 200 of them in a box right of the
// label shows that glyphs were drawn, not just a line or a dot.
TEST_F(Faces, TextsAreDrawnAsGlyphs) {
    std::strcpy(info.name, "测试样例");
    std::strcpy(info.organs, "样例市公安局");
    QImage front = greenCard(), back = greenCard();
    addMask(front, &info);
    addMaskBack(back, &info);
    // The name occupies the area right of its label; count dark pixels.
    const FrontLayout l = frontLayout(856, 540);
    int dark = 0;
    for (int x = l.xValue; x < l.xValue + 160; ++x)
        for (int y = l.yName - 35; y < l.yName + 5; ++y)
            dark += qGray(front.pixel(x, y)) < 60;
    EXPECT_GT(dark, 200) << "name glyphs";
    // addMask is called without a photo, so the photo area stays the card's green.
    EXPECT_EQ(front.pixelColor(l.photo + QPoint(10, 10)), QColor(0, 200, 0)) << "no photo";
    dark = 0;
    const BackLayout b = backLayout(856, 540);
    for (int x = b.xValue; x < b.xValue + 160; ++x)
        for (int y = b.yAuthority - 30; y < b.yAuthority + 5; ++y)
            dark += qGray(back.pixel(x, y)) < 60;
    EXPECT_GT(dark, 200) << "authority glyphs";
}

// The longest texts a card holds stay clear of the photo: a 15-character
// name and a 35-character address on the front, a 15-character authority on
// the back inside the card.
TEST_F(Faces, LongestTextsStayInTheirPlace) {
    std::strcpy(info.name, "阿依古丽买买提江艾尔肯热合曼娜");
    std::strcpy(info.address,
                "新疆维吾尔自治区伊犁哈萨克自治州伊宁市解放路街道阿合买提江巷十二号院内");
    std::strcpy(info.organs, "新疆维吾尔自治区伊犁州公安局分");
    std::strcpy(info.number, "650000199001010000");
    QImage front = greenCard(), back = greenCard();
    addMask(front, &info);
    addMaskBack(back, &info);
    const FrontLayout l = frontLayout(856, 540);
    auto darkIn = [](const QImage &img, const QRect &r) {
        int dark = 0;
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                dark += qGray(img.pixel(x, y)) < 100;
        return dark;
    };
    const QRect photo(l.photo, QSize(kPhotoWidth, kPhotoHeight));
    // The photo rectangle is stretched down to 40 pixels above the number's baseline: its bottom
    // becomes photo.bottom() + (yNumber - 40 - photo.bottom()) = yNumber - 40. No dark pixel may
    // fall anywhere in it.
    EXPECT_EQ(darkIn(front, photo.adjusted(0, 0, 0, l.yNumber - 40 - photo.bottom())), 0)
        << "no text over the photo";
    EXPECT_GT(darkIn(front, QRect(l.xValue, l.yName - 35, 100, 40)), 100) << "the name is drawn";
    // Address baselines start 39 below yAddr0 and are 60 pixels apart. Each of the first three
    // lines must carry more than 300 dark pixels.
    const int yAddr = l.yAddr0 + 39;
    for (int line = 0; line < 3; ++line)
        EXPECT_GT(darkIn(front, QRect(l.xValue, yAddr + 60 * line - 28, 300, 32)), 300) << line;
    const BackLayout b = backLayout(856, 540);
    EXPECT_GT(darkIn(back, QRect(b.xValue, b.yAuthority - 30, 400, 35)), 300);
    // A 40-pixel strip at the card's right edge stays clear, so even this long authority ends
    // inside the card.
    EXPECT_EQ(darkIn(back, QRect(815, b.yAuthority - 30, 40, 35)), 0) << "inside the card";
    // Setting this environment variable saves both faces to the working directory for inspection.
    if (qEnvironmentVariableIsSet("CARDSOCKET_SAVE_FACES")) {
        front.save(QStringLiteral("longest-front.png"));
        back.save(QStringLiteral("longest-back.png"));
    }
    // Texts that fit keep their size: a short name draws the same either way.
    IDINFO shortName{};
    std::strcpy(shortName.name, "林小雨");
    QImage a = greenCard(), c = greenCard();
    addMask(a, &shortName);
    addLabels(c);
    addValues(c, &shortName, QImage(), nullptr);
    EXPECT_EQ(a, c);
}

// A decoded template stands for its file until the file changes.
TEST_F(Faces, TemplateKeptWhileItsFileIsUnchanged) {
    const QString path = dir.filePath(QStringLiteral("front.jpg"));
    auto plain = [](QColor colour) {
        QImage img(428, 270, QImage::Format_RGB32);
        img.fill(colour);
        return img;
    };
    FaceTemplate cache(FaceTemplate::Front);
    // get returns a null image while the file does not exist.
    EXPECT_TRUE(cache.get(path).isNull()) << "no file yet";
    ASSERT_TRUE(plain(Qt::white).save(path, "BMP"));
    QImage first = cache.get(path);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.pixelColor(420, 260), QColor(Qt::white));
    QImage labelled = plain(Qt::white).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    addLabels(labelled);
    // The cached image is the decoded template, converted to ARGB32 premultiplied, with the labels
    // already drawn on it.
    EXPECT_EQ(first, labelled) << "with its labels drawn";
    // A second get returns the same pixel buffer, which shows that the file was not decoded again.
    EXPECT_EQ(cache.get(path).constBits(), first.constBits()) << "not decoded again";

    // Replaced by another picture of the same size: the new one counts.
    ASSERT_TRUE(plain(Qt::gray).save(path + QStringLiteral(".new"), "BMP"));
    ASSERT_EQ(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                       QFile::encodeName(path).constData()),
              0);
    EXPECT_EQ(cache.get(path).pixelColor(420, 260), QColor(Qt::gray));
    // Rewritten in place (the same inode) with the same size: the
    // modification time tells.
    const QByteArray gray = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QImage black = plain(Qt::gray);
    black.setPixelColor(420, 260, Qt::black);
    QByteArray blackBmp;
    {
        QBuffer buffer(&blackBmp);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(black.save(&buffer, "BMP"));
    }
    ASSERT_EQ(blackBmp.size(), gray.size());
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    {
        // Opening ReadWrite overwrites the bytes without truncating the file, so the inode and the
        // size both stay the same.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(blackBmp), blackBmp.size());
    }
    // The modification time is set two seconds past the recorded one and the access time is kept.
    // The change then shows even if the write fell within the same timestamp tick.
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_sec += 2;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_EQ(cache.get(path).pixelColor(420, 260), QColor(Qt::black));
    ASSERT_TRUE(QFile::remove(path));
    // Once the file is removed, the cached image is no longer returned.
    EXPECT_TRUE(cache.get(path).isNull()) << "gone means gone";
}

// Texts kept from earlier cards give the same pixels as drawing afresh,
// whichever cards came before and whatever they shared.
TEST_F(Faces, KeptTextsDrawLikeFreshOnes) {
    const QString path = dir.filePath(QStringLiteral("front.jpg"));
    const QString backPath = dir.filePath(QStringLiteral("back.jpg"));
    ASSERT_TRUE(drawFrontTemplate().save(path, "JPEG"));
    ASSERT_TRUE(drawBackTemplate().save(backPath, "JPEG"));
    // Both cards share sex, people, authority and sign date but differ in name, birthday, address
    // and validity. b has the 15-character name and the "长期" validity.
    IDINFO a{}, b{};
    for (IDINFO *i : {&a, &b}) {
        std::strcpy(i->sex, "女");
        std::strcpy(i->people, "汉");
        std::strcpy(i->organs, "示例市公安局");
        std::strcpy(i->signdate, "20200101");
    }
    std::strcpy(a.name, "林小雨");
    std::strcpy(a.birthday, "19930720");
    std::strcpy(a.address, "示例省示例市和平路1号");
    std::strcpy(a.validterm, "20400101");
    std::strcpy(b.name, "阿依古丽买买提江艾尔肯热合曼娜");
    std::strcpy(b.birthday, "19930721");
    std::strcpy(b.address, "示例省示例市和平路1号二单元三楼");
    std::strcpy(b.validterm, "长期");
    FaceTemplate front(FaceTemplate::Front), back(FaceTemplate::Back);
    QImage photo = preparePhoto(testPhoto());
    // The order a, b, a, b, b switches between the cards and also repeats one, so texts kept from
    // every kind of predecessor are tested.
    for (const IDINFO *card : {&a, &b, &a, &b, &b}) {
        // Drawing on kept detaches it from the cached template through QImage's implicit sharing.
        // The cache therefore still holds the clean template for the next iteration.
        QImage kept = front.get(path);
        addValues(kept, card, photo, front.strips());
        QImage fresh;
        // The fresh path decodes the same JPEG file, so compression affects both sides equally and
        // the pixels can be compared exactly.
        ASSERT_TRUE(fresh.load(path));
        fresh = fresh.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        addMask(fresh, card, photo);
        EXPECT_EQ(kept, fresh) << card->name;
        QImage keptBack = back.get(backPath);
        addValuesBack(keptBack, card, back.strips());
        ASSERT_TRUE(fresh.load(backPath));
        fresh = fresh.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        addMaskBack(fresh, card);
        EXPECT_EQ(keptBack, fresh) << card->name;
    }
}

TEST_F(Faces, TemplateToJpeg) {
    const QString templ = dir.filePath(QStringLiteral("front.jpg"));
    const QString out = dir.filePath(QStringLiteral("frontNew.jpg"));
    ASSERT_TRUE(drawFrontTemplate().save(templ, "JPEG"));
    // addMaskByPath composes the front from the template file and writes the result to out at the
    // template's 856x540 size.
    EXPECT_TRUE(addMaskByPath(templ, out, &info, preparePhoto(testPhoto())));
    QImage written(out);
    EXPECT_EQ(written.size(), QSize(856, 540));

    // A missing template leaves an empty output, never the previous card.
    EXPECT_FALSE(addMaskByPathBack(dir.filePath(QStringLiteral("missing.jpg")), out, &info));
    EXPECT_EQ(QFileInfo(out).size(), 0);
}

// A text that is not a JSON object gives an empty object, so later key checks fail rather than
// crash.
QJsonObject parse(const QString &text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The address is set but must not appear in the reply. An empty photo argument yields an empty
// photoBase64.
TEST(Reply, KeysAndFingerprint) {
    IDINFO info;
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.name, "林小雨");
    std::strcpy(info.address, "不在回复里");
    std::strcpy(info.nationality, "XXA");
    std::strcpy(info.certType, " ");
    CTextMessageProcessor processor;
    const QString plain = processor.CreateCardsonidCard(
        QStringLiteral("readIDCard"), 0, QStringLiteral("ok"), {}, {}, info, QString());
    const QJsonObject o = parse(plain);
    // QJsonObject keys come back sorted by their bytes, which is why "ENfullname" and "_tflag"
    // precede the lowercase keys.
    const QStringList keys = {"ENfullname",   "_tflag",  "birthday",    "certType", "certVersion",
                              "functionName", "msg",     "name",        "number",   "organs",
                              "passNu",       "people",  "photoBase64", "sex",      "signCount",
                              "signdate",     "success", "validterm"};
    EXPECT_EQ(o.keys(), keys);
    EXPECT_EQ(o.value("photoBase64").toString(), QString());
    EXPECT_EQ(o.value("success").toInt(-5), 0);
    // The raw text itself starts with the first two keys in sorted order and with empty values.
    EXPECT_TRUE(plain.startsWith(QStringLiteral("{\"ENfullname\":\"\",\"_tflag\":\"\"")));

    // The first byte 'C' (0x43) makes the builder add figData, which is the whole 1024-byte
    // fingerprint as uppercase hex in 2048 characters. The string therefore starts with "43" and
    // ends with the last byte's "AB".
    info.fingerprint[0] = 'C';
    info.fingerprint[1023] = 0xAB;
    QJsonObject f = parse(processor.CreateCardsonidCard(QStringLiteral("readIDCardEX"), 0,
                                                        QStringLiteral("ok"), QStringLiteral("d"),
                                                        QStringLiteral("b"), info, QString()));
    const QString fig = f.value("figData").toString();
    EXPECT_EQ(fig.size(), 2048);
    EXPECT_TRUE(fig.startsWith(QStringLiteral("43")));
    EXPECT_TRUE(fig.endsWith(QStringLiteral("AB")));
    // The data and Base64 arguments appear under the keys "data" and "Base64".
    EXPECT_EQ(f.value("data").toString(), QStringLiteral("d"));
    EXPECT_EQ(f.value("Base64").toString(), QStringLiteral("b"));
    // With 'D' as the first byte, figData is left out altogether.
    info.fingerprint[0] = 'D';
    f = parse(processor.CreateCardsonidCard(QStringLiteral("readIDCardEX"), 0, {}, {}, {}, info,
                                            QString()));
    EXPECT_FALSE(f.contains("figData"));
}

// The actions through the processor against the virtual card.  They use the
// fixed photo file names in /tmp.
class Actions : public ::testing::Test {
  protected:
    // Both templates are written next to the binary because the processor composes the faces from
    // there. Earlier frontNew/backNew files are removed, so each test checks only files it
    // produced itself.
    void SetUp() override {
        sim::device().reset();
        removeTemporaries();
        // The faces are composed from templates beside the binary.
        const QDir app(QCoreApplication::applicationDirPath());
        ASSERT_TRUE(drawFrontTemplate().save(app.filePath(QStringLiteral("front.jpg"))));
        ASSERT_TRUE(drawBackTemplate().save(app.filePath(QStringLiteral("back.jpg"))));
        QFile::remove(app.filePath(QStringLiteral("frontNew.jpg")));
        QFile::remove(app.filePath(QStringLiteral("backNew.jpg")));
    }
    // gtest streams the message only when the expectation fails, so front() is never called on an
    // empty list.
    void TearDown() override {
        removeTemporaries();
        EXPECT_TRUE(sim::device().violations().empty()) << sim::device().violations().front();
    }
    // The result of unlink is ignored, so paths that are already missing cause no failure.
    static void removeTemporaries() {
        ::unlink(kPhotoBmpPath);
        ::unlink(kPhotoJpegPath);
    }
    void load(const char *deck) {
        std::string error;
        ASSERT_TRUE(sim::device().loadDeck(deck, &error)) << error;
    }
    // The callback collects every reply the processor sends for the request. Exactly one is
    // expected, and none gives an empty object so the checks that follow fail cleanly.
    QJsonObject call(const char *act) {
        QStringList replies;
        p.Process([&](const QString &t) { replies << t; },
                  QStringLiteral("{\"_act\":\"%1\",\"_tflag\":3}").arg(QLatin1String(act)));
        EXPECT_EQ(replies.size(), 1) << act;
        return replies.isEmpty() ? QJsonObject() : parse(replies.first());
    }
    // lstat does not follow links, so a planted symbolic link counts as present.
    static bool exists(const char *path) {
        struct stat st {};
        return ::lstat(path, &st) == 0;
    }
    CTextMessageProcessor p;
};

// One ordinary card with a fingerprint. Many tests load this deck before "open".
const char *const kOrdinary = R"({"cards":[{"kind":"idcard","uid":"0A1B2C3D","name":"林小雨",
  "sex":"2","nation":"01","birth":"19930720","address":"示例省示例市和平路1号",
  "number":"990000199307200028","authority":"示例市公安局","validFrom":"20200101",
  "validTo":"20400101","fingerprint":true}]})";

TEST_F(Actions, GateAndUid) {
    load(kOrdinary);
    // Before "open", every read action answers -1 with the "port not open" message.
    for (const char *act : {"readIDCardUID", "readIDCard", "readIDCardEX"}) {
        const QJsonObject r = call(act);
        EXPECT_EQ(r.value("success").toInt(), -1) << act;
        EXPECT_EQ(r.value("msg").toString(), QStringLiteral("端口未打开"));
    }
    ASSERT_EQ(call("open").value("success").toInt(), 0);
    QJsonObject r = call("readIDCardUID");
    EXPECT_EQ(r.value("data").toString(), QStringLiteral("0A1B2C3D"));
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("获取身份证UID信息成功"));
    // A general reply carrying only status OK and 0x90 0x00 still counts as success, but the reply
    // then has no data key.
    sim::device().scriptReply(sim::generalReply(sim::kStatusOk, {0x90, 0x00}));
    r = call("readIDCardUID");
    EXPECT_EQ(r.value("success").toInt(-5), 0);
    EXPECT_FALSE(r.contains("data"));
    // Once the card is taken away, the UID read answers -20 with the UID failure message.
    sim::device().family<sim::IdCardFamily>().card.reset();
    r = call("readIDCardUID");
    EXPECT_EQ(r.value("success").toInt(), -20);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("获取身份证UID失败"));
}

TEST_F(Actions, ReadRemovesItsFilesReadExKeepsThem) {
    load(kOrdinary);
    ASSERT_EQ(call("open").value("success").toInt(), 0);
    // readIDCard returns the photo as a 102x126 JPEG in Base64 and leaves neither /tmp photo file
    // behind. Nationality code "01" shows as "汉".
    QJsonObject r = call("readIDCard");
    EXPECT_EQ(r.value("success").toInt(-5), 0);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("获取身份证信息成功"));
    EXPECT_EQ(r.value("name").toString(), QStringLiteral("林小雨"));
    EXPECT_EQ(r.value("people").toString(), QStringLiteral("汉"));
    EXPECT_EQ(r.value("ENfullname").toString(), QString());
    EXPECT_FALSE(r.contains("figData"));
    EXPECT_FALSE(r.contains("address"));
    QImage photo;
    ASSERT_TRUE(photo.loadFromData(
        QByteArray::fromBase64(r.value("photoBase64").toString().toLatin1()), "JPEG"));
    EXPECT_EQ(photo.size(), QSize(102, 126));
    EXPECT_FALSE(exists(kPhotoBmpPath));
    EXPECT_FALSE(exists(kPhotoJpegPath));

    // readIDCardEX keeps both files. The JPEG is the decoded 102x126 photo and the BMP is the
    // prepared 307x378 one. It also writes both composed 856x540 faces.
    r = call("readIDCardEX");
    EXPECT_EQ(r.value("figData").toString().size(), 2048);
    EXPECT_TRUE(exists(kPhotoBmpPath));
    EXPECT_TRUE(exists(kPhotoJpegPath));
    EXPECT_EQ(QImage(QString::fromLatin1(kPhotoJpegPath)).size(), QSize(102, 126));
    EXPECT_EQ(QImage(QString::fromLatin1(kPhotoBmpPath)).size(), QSize(307, 378));
    const QDir app(QCoreApplication::applicationDirPath());
    EXPECT_EQ(QImage(app.filePath(QStringLiteral("frontNew.jpg"))).size(), QSize(856, 540));
    EXPECT_EQ(QImage(app.filePath(QStringLiteral("backNew.jpg"))).size(), QSize(856, 540));
}

TEST_F(Actions, PhotoThatDoesNotExpandLeavesNoStalePhoto) {
    load(kOrdinary);
    ASSERT_EQ(call("open").value("success").toInt(), 0);
    ASSERT_FALSE(call("readIDCardEX").value("photoBase64").toString().isEmpty());
    ASSERT_TRUE(exists(kPhotoJpegPath));

    // A photo that cannot be expanded still gives success 0 and the other fields, with an empty
    // photoBase64. The files from the previous EX read are removed, so they cannot be mistaken for
    // this card's photo.
    load(R"({"cards":[{"kind":"idcard","name":"林小雨","photo":"broken"}]})");
    const QJsonObject r = call("readIDCardEX");
    EXPECT_EQ(r.value("success").toInt(-5), 0);
    EXPECT_EQ(r.value("photoBase64").toString(), QString());
    EXPECT_EQ(r.value("name").toString(), QStringLiteral("林小雨"));
    EXPECT_FALSE(exists(kPhotoBmpPath));
    EXPECT_FALSE(exists(kPhotoJpegPath));
}

TEST_F(Actions, PlantedLinksAreReplacedNotFollowed) {
    QTemporaryDir dir;
    const QByteArray target = QFile::encodeName(dir.filePath(QStringLiteral("victim")));
    {
        QFile t(QString::fromLocal8Bit(target));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("keep");
    }
    // Both fixed photo paths start out as symbolic links to a file holding "keep".
    ASSERT_EQ(::symlink(target.constData(), kPhotoBmpPath), 0);
    ASSERT_EQ(::symlink(target.constData(), kPhotoJpegPath), 0);
    load(kOrdinary);
    ASSERT_EQ(call("open").value("success").toInt(), 0);
    EXPECT_FALSE(call("readIDCardEX").value("photoBase64").toString().isEmpty());
    QFile t(QString::fromLocal8Bit(target));
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    // The link target still holds "keep", and the JPEG path is now a regular file with mode 0600.
    EXPECT_EQ(t.readAll(), QByteArray("keep"));
    struct stat st {};
    ASSERT_EQ(::lstat(kPhotoJpegPath, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the photo is for the user who read the card";
}

// Extras on request only: the address and the composed faces.
TEST_F(Actions, ExtrasOnRequest) {
    load(kOrdinary);
    ASSERT_EQ(call("open").value("success").toInt(), 0);
    // Sends readIDCard with the extra keys spliced in before "_tflag" and returns the raw first
    // reply, or an empty string if none came.
    auto ask = [&](const char *extras) {
        QStringList replies;
        p.Process(
            [&](const QString &t) { replies << t; },
            QStringLiteral(R"({"_act":"readIDCard",%1"_tflag":3})").arg(QLatin1String(extras)));
        return replies.value(0);
    };
    const QString plain = ask("");
    EXPECT_FALSE(plain.contains(QStringLiteral("address")));
    EXPECT_FALSE(plain.contains(QStringLiteral("frontBase64")));
    // Zero, false-like and empty values add nothing, so the reply text is byte-for-byte the plain
    // one.
    for (const char *off : {R"("withAddress":0,"withFaces":0,)", R"("withAddress":"",)"})
        EXPECT_EQ(ask(off), plain) << off;

    // withAddress adds only the address key, so removing it gives back the plain reply.
    QJsonObject r = parse(ask(R"("withAddress":1,)"));
    EXPECT_EQ(r.value("address").toString(), QStringLiteral("示例省示例市和平路1号"));
    EXPECT_FALSE(r.contains("frontBase64"));
    r.remove(QStringLiteral("address"));
    EXPECT_EQ(r, parse(plain));

    // withFaces adds frontBase64 and backBase64 without the address. Each one decodes to exactly
    // the bytes of the JPEG file written beside the binary.
    r = parse(ask(R"("withFaces":true,)"));
    EXPECT_FALSE(r.contains("address"));
    const QDir app(QCoreApplication::applicationDirPath());
    for (const char *face : {"front", "back"}) {
        const QByteArray jpeg =
            QByteArray::fromBase64(r.value(QLatin1String(face) + "Base64").toString().toLatin1());
        QFile written(app.filePath(QLatin1String(face) + "New.jpg"));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(jpeg, written.readAll()) << face << ": the picture written, as JPEG";
        EXPECT_EQ(QImage::fromData(jpeg, "JPEG").size(), QSize(856, 540)) << face;
    }
}

TEST_F(Actions, ReadFailures) {
    // An empty deck makes the card search fail with -2, which the reply reports as -23 and which
    // the message quotes.
    load(R"({"cards":[]})");
    ASSERT_EQ(call("open").value("success").toInt(), 0);
    QJsonObject r = call("readIDCard");
    EXPECT_EQ(r.value("success").toInt(), -23);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("身份证寻卡失败，返回值 t_nRe = -2"));
    EXPECT_FALSE(r.contains("name")) << "a plain envelope";
}

TEST_F(Actions, VariantsInTheReply) {
    load(R"({"cards":[{"kind":"idcard","variant":"I","enName":"SAMPLE, ALEX","name":"样例",
      "sex":"1","number":"XXA123456789012","nationality":"XXA","validFrom":"20210301",
      "validTo":"20310301","birth":"19800515","version":"01","authority":"1500"}]})");
    ASSERT_EQ(call("open").value("success").toInt(), 0);
    QJsonObject r = call("readIDCard");
    // The English name keeps its padding up to its bound of 39.
    EXPECT_EQ(r.value("ENfullname").toString(), QStringLiteral("SAMPLE, ALEX") + QString(27, ' '));
    EXPECT_EQ(r.value("sex").toString(), QStringLiteral("男"));
    EXPECT_EQ(r.value("number").toString(), QStringLiteral("XXA123456789012"));
    EXPECT_EQ(r.value("certType").toString(), QStringLiteral("I"));
    EXPECT_EQ(r.value("certVersion").toString(), QStringLiteral("01"));

    // Variant J adds a pass number and an issue count, and it has no nationality code, so "people"
    // stays empty.
    load(R"({"cards":[{"kind":"idcard","variant":"J","name":"样例","sex":"2","birth":"19851231",
      "number":"810000198512310012","passNumber":"H00000001","issueCount":"02"}]})");
    r = call("readIDCard");
    EXPECT_EQ(r.value("certType").toString(), QStringLiteral("J"));
    EXPECT_EQ(r.value("passNu").toString(), QStringLiteral("H00000001"));
    EXPECT_EQ(r.value("signCount").toString(), QStringLiteral("02"));
    EXPECT_EQ(r.value("people").toString(), QString());
}

// The composed faces and the reply's photo for a card of each layout, pinned
// as hashes of their decoded pixels (the photo: of its Base64 text).  Text
// rendering depends on Qt's rasteriser and on the installed CJK fonts, so the
// values hold for the Qt major version they were recorded with.
QString pixelHash(const QImage &image) {
    // Each row is hashed as width*4 bytes of RGB32, so any padding at the end of a row never
    // enters the hash. Only the first 16 hex characters are kept.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (int y = 0; y < rgb.height(); ++y)
        h.addData(QByteArray::fromRawData(reinterpret_cast<const char *>(rgb.constScanLine(y)),
                                          rgb.width() * 4));
    return QString::fromLatin1(h.result().toHex().left(16));
}

QString textHash(const QString &text) {
    // Base64 text is ASCII, so converting it to Latin-1 keeps every character as it is.
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Sha1).toHex().left(16));
}

QByteArray demoDeck() {
    // The deck path comes from a compile-time macro. An unreadable file yields an empty array, and
    // the load assertion then fails.
    QFile f(QStringLiteral(CARDSOCKET_DEMO_DECK));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const char *const kForeign = R"({"cards":[{"kind":"idcard","variant":"I","enName":"SAMPLE, ALEX",
  "name":"样例","sex":"1","number":"XXA123456789012","nationality":"XXA","validFrom":"20210301",
  "validTo":"20310301","birth":"19800515","version":"01","authority":"1500"}]})";
const char *const kPermit = R"({"cards":[{"kind":"idcard","variant":"J","name":"样例","sex":"2",
  "birth":"19851231","address":"香港特别行政区示例道8号","number":"810000198512310012",
  "authority":"公安部出入境管理局","validFrom":"20190101","validTo":"20290101",
  "passNumber":"H00000001","issueCount":"02"}]})";

// Each deck is opened, read by both actions and closed, so the next deck starts again with "open".
// Both actions must produce the same faces. All four rows expect one photo hash, so these decks
// give the same reply photo.
TEST_F(Actions, FacesKeepTheirPixels) {
    if (QT_VERSION_MAJOR != 5)
        GTEST_SKIP() << "face pixels are pinned for Qt 5";
    struct Pinned {
        const char *label;
        QByteArray deck;
        const char *front, *back, *photo;
    } cards[] = {
        {"demo", demoDeck(), "41403f927662cc9f", "53fadadc0cfd2a05", "67dc6b8e378cfb7a"},
        {"ordinary", kOrdinary, "4973c453b6df8e2d", "50afb22e1897666a", "67dc6b8e378cfb7a"},
        {"foreign", kForeign, "c5e236ac99b3a766", "cfaaec001ad365e1", "67dc6b8e378cfb7a"},
        {"permit", kPermit, "90e155c51b6d9b8c", "c49d683ae12a97d6", "67dc6b8e378cfb7a"},
    };
    const QDir app(QCoreApplication::applicationDirPath());
    for (const Pinned &c : cards) {
        load(c.deck.constData());
        ASSERT_EQ(call("open").value("success").toInt(), 0);
        for (const char *act : {"readIDCard", "readIDCardEX"}) {
            const QJsonObject r = call(act);
            ASSERT_EQ(r.value("success").toInt(-5), 0) << c.label;
            EXPECT_EQ(pixelHash(QImage(app.filePath(QStringLiteral("frontNew.jpg")))),
                      QLatin1String(c.front))
                << c.label << " front, " << act;
            EXPECT_EQ(pixelHash(QImage(app.filePath(QStringLiteral("backNew.jpg")))),
                      QLatin1String(c.back))
                << c.label << " back, " << act;
            EXPECT_EQ(textHash(r.value("photoBase64").toString()), QLatin1String(c.photo))
                << c.label << " photo, " << act;
        }
        ASSERT_EQ(call("close").value("success").toInt(), 0);
    }
}

} // namespace

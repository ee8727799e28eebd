#include "cardimages.h"
#include "idreply.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace idcard {

namespace {

int scaled(int size, double f) {
    return int(size * f);
}

const QColor kLabelBlue(57, 182, 232, 255);
const QColor kValueBlack(0, 0, 0, 255);

constexpr int kAddressLine = 11;

// The layout's font sizes were set for one point per pixel (72 dots per
// inch); a face carries that density while it is drawn on, whatever its
// file said, so texts keep their size relative to the positions.
constexpr int kDesignDotsPerMeter = 2835;

void setDesignDensity(QImage &face) {
    face.setDotsPerMeterX(kDesignDotsPerMeter);
    face.setDotsPerMeterY(kDesignDotsPerMeter);
}

// Weights are given on the 0-99 scale of Qt 5 (50 normal, 75 bold); Qt 6
// counts 1-1000 (400 normal, 700 bold) and gets the same weights mapped.
constexpr int kWeightNormal = 50;
constexpr int kWeightBold = 75;

QFont::Weight fontWeight(int qt5Weight) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    static const int from[] = {0, 12, 25, 50, 57, 63, 75, 81, 87, 99};
    static const int to[] = {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
    int i = 0;
    while (i < 8 && qt5Weight > from[i + 1])
        ++i;
    const int w = to[i] + (to[i + 1] - to[i]) * (qt5Weight - from[i]) / (from[i + 1] - from[i]);
    return QFont::Weight(qBound(1, w, 1000));
#else
    return QFont::Weight(qt5Weight);
#endif
}

QFont cardFont(const char *family, int points, int weight, qreal spacing = -1) {
    QFont font(QString::fromLatin1(family));
    font.setPointSize(points);
    font.setWeight(fontWeight(weight));
    if (spacing >= 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

// The characters of a text, a surrogate pair kept together.
QStringList characters(const QString &text) {
    QStringList out;
    for (int i = 0; i < text.size(); ++i) {
        const int n = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        out << text.mid(i, n);
        i += n - 1;
    }
    return out;
}

qreal textWidth(const QFontMetricsF &metrics, const QStringList &chars, qreal spacing) {
    qreal width = 0;
    for (const QString &ch : chars)
        width += metrics.horizontalAdvance(ch) + spacing;
    return chars.isEmpty() ? 0 : width - spacing;
}

// A text ready to draw: its outline, colour and, for bold, the pen that
// thickens it.
struct CardText {
    QPainterPath path;
    QColor colour;
    qreal stroke = 0;
};

// Texts are drawn as outlines, one character at a time: the letter spacing
// and the weight then look the same at every size (the glyph cache that
// paints small sizes and the outline path that paints large ones differ in
// both), also with fonts that have no bold face.  A text wider than
// `maxWidth` (when given) is set smaller until it fits, as the card itself
// does with the longest names and addresses; everything else keeps its size.
CardText layoutCardText(const QPaintDevice *device, const QPoint &at, const QFont &font,
                        const QColor &colour, const QString &text, qreal maxWidth = 0) {
    QFont plain = font;
    const qreal spacing =
        font.letterSpacingType() == QFont::AbsoluteSpacing ? font.letterSpacing() : 0;
    plain.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    plain.setWeight(QFont::Normal);
    // Outlines know no device: give the size in the face's pixels.
    if (font.pointSizeF() > 0)
        plain.setPixelSize(qMax(1, qRound(font.pointSizeF() * device->logicalDpiY() / 72.0)));
    const QStringList chars = characters(text);
    // QFontMetricsF wants a non-const device; it only reads its resolution.
    QPaintDevice *dev = const_cast<QPaintDevice *>(device);
    QFontMetricsF metrics(plain, dev);
    if (maxWidth > 0) {
        constexpr int kSmallest = 8;
        while (plain.pixelSize() > kSmallest && textWidth(metrics, chars, spacing) > maxWidth) {
            plain.setPixelSize(plain.pixelSize() - 1);
            metrics = QFontMetricsF(plain, dev);
        }
    }
    CardText t;
    qreal x = at.x();
    for (const QString &ch : chars) {
        t.path.addText(QPointF(x, at.y()), plain, ch);
        x += metrics.horizontalAdvance(ch) + spacing;
    }
    t.colour = colour;
    t.stroke = font.weight() >= QFont::Bold ? metrics.height() / 40.0 : 0;
    return t;
}

// A text to draw on a face, as the layout gives it.
struct TextRequest {
    QPoint at;
    QFont font;
    QColor colour;
    QString text;
    qreal maxWidth = 0;

    // Everything that decides the text's pixels on a given template.
    QString key() const {
        return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|")
                   .arg(font.family())
                   .arg(font.pointSizeF())
                   .arg(int(font.weight()))
                   .arg(font.letterSpacingType() == QFont::AbsoluteSpacing ? font.letterSpacing()
                                                                           : -1)
                   .arg(at.x())
                   .arg(at.y())
                   .arg(colour.rgba())
                   .arg(maxWidth)
                   .arg(text.size()) +
               text;
    }
    CardText layout(const QPaintDevice *device) const {
        return layoutCardText(device, at, font, colour, text, maxWidth);
    }
};

void paintCardText(QPainter &p, const CardText &t) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(t.path, t.colour);
    if (t.stroke > 0)
        p.strokePath(t.path, QPen(t.colour, t.stroke));
    p.restore();
}

void drawCardText(QPainter &p, const QPoint &at, const QFont &font, const QColor &colour,
                  const QString &text, qreal maxWidth = 0) {
    paintCardText(p, layoutCardText(p.device(), at, font, colour, text, maxWidth));
}

void drawTexts(QPainter &p, const QFont &font, const QColor &colour,
               std::initializer_list<std::pair<QPoint, QString>> texts) {
    for (const auto &t : texts)
        drawCardText(p, t.first, font, colour, t.second);
}

// The pixels a text can touch: its outline's control points (which enclose
// every curve), the bold pen and the antialiased edge.
QRect textArea(const CardText &t, const QRect &bounds) {
    if (t.path.isEmpty())
        return QRect();
    const qreal margin = t.stroke + 2;
    return t.path.controlPointRect().adjusted(-margin, -margin, margin, margin).toAlignedRect() &
           bounds;
}

void copyPixels(const QImage &from, const QRect &fromRect, QImage &to, const QPoint &at) {
    const int bytes = from.depth() / 8 * fromRect.width();
    for (int y = 0; y < fromRect.height(); ++y)
        std::memcpy(to.scanLine(at.y() + y) + at.x() * (to.depth() / 8),
                    from.constScanLine(fromRect.y() + y) + fromRect.x() * (from.depth() / 8),
                    size_t(bytes));
}

} // namespace

// Drawn values, each kept as the pixels of its area on the labelled
// template.  Texts that do not overlap can be drawn in any order, so a text
// drawn before onto the same template gives the same pixels again without
// being rasterised: the authority, sex, nation and dates that most cards at
// one counter share, and every text of a card read again.
class TextStrips {
  public:
    void clear() { strips.clear(); }

    // Draws `texts` onto `face` (the template the strips were taken from).
    // A kept text is not even laid out again.
    void paint(QImage &face, const std::vector<TextRequest> &texts) {
        const size_t n = texts.size();
        std::vector<QString> keys(n);
        std::vector<const Strip *> kept(n, nullptr);
        std::vector<CardText> laid(n);
        std::vector<QRect> areas(n);
        bool apart = true;
        for (size_t i = 0; i < n; ++i) {
            keys[i] = texts[i].key();
            const auto it = strips.constFind(keys[i]);
            if (it != strips.constEnd() && it->pixels.format() == face.format()) {
                kept[i] = &*it;
                areas[i] = it->area;
            } else {
                laid[i] = texts[i].layout(&face);
                areas[i] = textArea(laid[i], face.rect());
            }
            for (size_t j = 0; j < i; ++j)
                apart = apart && !areas[i].intersects(areas[j]);
        }
        if (!apart) {
            QPainter p(&face);
            p.setRenderHint(QPainter::TextAntialiasing);
            for (size_t i = 0; i < n; ++i)
                paintCardText(p, kept[i] != nullptr ? texts[i].layout(&face) : laid[i]);
            return;
        }
        for (size_t i = 0; i < n; ++i)
            if (kept[i] != nullptr)
                copyPixels(kept[i]->pixels, kept[i]->pixels.rect(), face, areas[i].topLeft());
        {
            QPainter p(&face);
            p.setRenderHint(QPainter::TextAntialiasing);
            for (size_t i = 0; i < n; ++i)
                if (kept[i] == nullptr)
                    paintCardText(p, laid[i]);
        }
        std::vector<std::pair<QString, Strip>> fresh;
        for (size_t i = 0; i < n; ++i)
            if (kept[i] == nullptr && !areas[i].isEmpty())
                fresh.push_back({keys[i], Strip{areas[i], face.copy(areas[i])}});
        // Pointers into the table end here: it may now grow or be emptied.
        for (auto &f : fresh) {
            if (strips.size() >= kMaxStrips)
                strips.clear();
            strips.insert(f.first, f.second);
        }
    }

  private:
    // A few hundred kilobytes at most: a strip is one line of text.
    static constexpr int kMaxStrips = 64;
    struct Strip {
        QRect area;
        QImage pixels;
    };
    QHash<QString, Strip> strips;
};

namespace {

void paintTexts(QImage &face, const std::vector<TextRequest> &texts, TextStrips *strips) {
    if (strips != nullptr) {
        strips->paint(face, texts);
        return;
    }
    QPainter p(&face);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (const TextRequest &t : texts)
        paintCardText(p, t.layout(&face));
}

// Values end this far before the photo, or before the card's right edge on
// the back.
constexpr int kValueMargin = 8;

// "YYYYMMDD" to "YYYY.MM.DD"; anything else as it is, without padding.
QString dottedDate(const QString &s) {
    const QString t = s.trimmed();
    bool digits = t.size() == 8;
    for (const QChar c : t)
        digits = digits && c.isDigit();
    if (!digits)
        return t;
    return t.left(4) + QLatin1Char('.') + t.mid(4, 2) + QLatin1Char('.') + t.mid(6, 2);
}

// Dates of the file a template was decoded from: while they hold, the
// decoded template stands for the file.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    bool operator==(const FileStamp &o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileStamp stampOf(const struct stat &st) {
    FileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    return s;
}

// A template is a picture of a few hundred kilobytes; anything far larger is
// not one.
constexpr off_t kMaxTemplateBytes = 16 * 1024 * 1024;

// Reads a regular file of at most kMaxTemplateBytes, with the stamp of what
// was read.
bool readTemplateFile(const QString &path, QByteArray *bytes, FileStamp *stamp) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxTemplateBytes;
    if (ok) {
        *stamp = stampOf(st);
        bytes->resize(int(st.st_size));
        qint64 done = 0;
        while (ok && done < st.st_size) {
            const ssize_t n = ::read(fd, bytes->data() + done, size_t(st.st_size - done));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            done += ok ? n : 0;
        }
    }
    ::close(fd);
    return ok;
}

FileStamp currentStamp(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return FileStamp();
    return stampOf(st);
}

QString appFile(const char *name) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(name));
}

// The composed faces go beside the templates when that directory is writable
// (a build tree, a per-user install).  An installed service runs as the
// desktop user under a root-owned application directory; its faces then go
// to the user's private runtime directory ($XDG_RUNTIME_DIR/cardsocket),
// which no other user can read and which the end of the session clears.
} // namespace

QString outputFile(const char *name) {
    const QString appDir = QCoreApplication::applicationDirPath();
    if (QFileInfo(appDir).isWritable())
        return QDir(appDir).filePath(QString::fromLatin1(name));
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                        QStringLiteral("/cardsocket");
    QDir().mkpath(dir);
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QDir(dir).filePath(QString::fromLatin1(name));
}

QString templateFile(const char *name) {
    return appFile(name);
}

QByteArray encodeImage(const QImage &image, const char *format) {
    QByteArray bytes;
    if (image.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, -1))
        bytes.clear();
    return bytes;
}

bool writeOwnFile(const char *path, const QByteArray &bytes) {
    std::string why;
    if (replaceFile(path, bytes.constData(), size_t(bytes.size()), &why))
        return true;
    std::fprintf(stderr, "cardsocket: not writing %s: %s\n", path, why.c_str());
    return false;
}

FrontLayout frontLayout(int w, int h) {
    FrontLayout l{};
    const int rowName = scaled(h, 0.12851110703139343);
    const int rowSex = scaled(h, 0.25702221406278686);
    const int rowBirth = scaled(h, 0.38186157517899766);
    l.yName = rowName + 48;
    l.ySex = rowSex + 48;
    l.yBirthLabel = rowBirth + 45;
    l.yBirthValue = rowBirth + 48;
    l.yAddr0 = scaled(h, 0.5195520469983478);
    l.yNumber = scaled(h, 0.7986047365522306) + 60;
    l.xA = scaled(w, 0.07943925233644861);
    l.xB = scaled(w, 0.1308411214953271);
    l.xC = scaled(w, 0.2990654205607477);
    l.xD = scaled(w, 0.35747663551401876);
    l.xE = scaled(w, 0.3936915887850468);
    l.xF = scaled(w, 0.4906542056074767);
    l.xValue = scaled(w, 0.20093457943925233);
    l.xNation = scaled(w, 0.39719626168224303);
    l.xMonth = scaled(w, 0.34112149532710284);
    l.xDay = scaled(w, 0.4392523364485982);
    l.xNumber = scaled(w, 0.35630841121495327);
    l.photo = QPoint(scaled(w, 0.6285046728971962), scaled(h, 0.14686983660730676));
    return l;
}

BackLayout backLayout(int w, int h) {
    BackLayout l{};
    l.xTitle = scaled(w, 0.33411214953271035);
    l.yTitle = scaled(h, 0.10280888562511474) + 64;
    l.xCard = scaled(w, 0.308411214953271);
    l.yCard = scaled(h, 0.27905268955388285) + 78;
    l.xLabel = scaled(w, 0.2313084112149533);
    l.xValue = scaled(w, 0.4088785046728972);
    l.yAuthority = scaled(h, 0.7068110886726638) + 40;
    l.yValidity = scaled(h, 0.8353221957040573) + 40;
    return l;
}

BirthParts birthParts(const QString &s) {
    BirthParts b;
    b.year = s.left(4);
    b.month = (s.size() > 4 && s.at(4) == QLatin1Char('0')) ? s.mid(5, 1) : s.mid(4, 2);
    b.day = (s.size() > 6 && s.at(6) == QLatin1Char('0')) ? s.mid(7, 1) : s.mid(6, 2);
    return b;
}

QStringList addressLines(const QString &address) {
    const int n = address.size();
    if (n <= kAddressLine)
        return {address};
    if (n <= 2 * kAddressLine)
        return {address.left(kAddressLine), address.mid(kAddressLine)};
    return {address.left(kAddressLine), address.mid(kAddressLine, kAddressLine),
            address.mid(2 * kAddressLine)};
}

QString validityText(const QString &signdate, const QString &validterm) {
    return dottedDate(signdate) + QLatin1Char('-') + dottedDate(validterm);
}

QImage preparePhoto(const QImage &photo) {
    QImage img =
        photo.convertToFormat(QImage::Format_RGBA8888_Premultiplied, Qt::NoFormatConversion);
    // Bytes in memory order R, G, B, A.  An opaque pixel is its own colour;
    // a translucent one is compared unpremultiplied, as QColor gives it.
    for (int y = 0; y < img.height(); ++y) {
        uchar *px = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x, px += 4) {
            if (px[3] == 255) {
                if (px[0] > kBackgroundLevel && px[1] > kBackgroundLevel &&
                    px[2] > kBackgroundLevel)
                    px[0] = px[1] = px[2] = px[3] = 0;
                continue;
            }
            const QColor c = img.pixelColor(x, y);
            if (c.red() > kBackgroundLevel && c.green() > kBackgroundLevel &&
                c.blue() > kBackgroundLevel)
                img.setPixelColor(x, y, QColor(c.red(), c.green(), c.blue(), 0));
        }
    }
    return img.scaled(kPhotoWidth, kPhotoHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void useCardFonts() {
    // Once per process, whichever thread draws first.
    static const bool done = [] {
        QFont::insertSubstitutions(
            QStringLiteral("SimHei"),
            {QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("WenQuanYi Micro Hei"),
             QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
             QStringLiteral("Droid Sans Fallback")});
        QFont::insertSubstitutions(
            QStringLiteral("SimSun"),
            {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN"),
             QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
             QStringLiteral("WenQuanYi Micro Hei")});
        QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans"),
                                                              QStringLiteral("Liberation Sans"),
                                                              QStringLiteral("Noto Sans")});
        return true;
    }();
    (void)done;
}

void addLabels(QImage &face) {
    if (face.isNull())
        return;
    useCardFonts();
    setDesignDensity(face);
    const FrontLayout l = frontLayout(face.width(), face.height());
    QPainter p(&face);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int yAddr = l.yAddr0 + 39;
    drawTexts(p, cardFont("SimHei", 25, 0, 10), kLabelBlue,
              {{{l.xA, l.yName}, QStringLiteral("姓")},
               {{l.xB, l.yName}, QStringLiteral("名")},
               {{l.xA, l.ySex}, QStringLiteral("性")},
               {{l.xB, l.ySex}, QStringLiteral("别")},
               {{l.xC, l.ySex}, QStringLiteral("民")},
               {{l.xD, l.ySex}, QStringLiteral("族")},
               {{l.xA, l.yBirthLabel}, QStringLiteral("出")},
               {{l.xB, l.yBirthLabel}, QStringLiteral("生")},
               {{l.xC, l.yBirthLabel}, QStringLiteral("年")},
               {{l.xE, l.yBirthLabel}, QStringLiteral("月")},
               {{l.xF, l.yBirthLabel}, QStringLiteral("日")},
               {{l.xA, yAddr}, QStringLiteral("住")},
               {{l.xB, yAddr}, QStringLiteral("址")}});
    drawTexts(p, cardFont("SimHei", 27, 0, 0), kLabelBlue,
              {{{l.xA, l.yNumber}, QStringLiteral("公民身份号码")}});
}

void addValues(QImage &face, const IDINFO *info, const QImage &photo, TextStrips *strips) {
    if (face.isNull() || info == nullptr)
        return;
    useCardFonts();
    setDesignDensity(face);
    const FrontLayout l = frontLayout(face.width(), face.height());
    const int yAddr = l.yAddr0 + 39;
    const qreal beforePhoto = l.photo.x() - l.xValue - kValueMargin;
    std::vector<TextRequest> texts;
    auto add = [&](const QPoint &at, const QFont &font, const QString &text, qreal maxWidth = 0) {
        texts.push_back(TextRequest{at, font, kValueBlack, text, maxWidth});
    };
    add(QPoint(l.xValue, l.yName), cardFont("SimHei", 31, 0, 0), fieldText(info->name),
        beforePhoto);
    add(QPoint(l.xValue, l.ySex), cardFont("SimHei", 27, 0, 0), fieldText(info->sex));
    add(QPoint(l.xNation, l.ySex), cardFont("SimHei", 27, 0, 0), fieldText(info->people));
    const BirthParts birth = birthParts(fieldText(info->birthday));
    add(QPoint(l.xValue, l.yBirthValue), cardFont("Tahoma", 27, 0, 0), birth.year);
    add(QPoint(l.xMonth, l.yBirthValue), cardFont("Tahoma", 27, 0, 0), birth.month);
    add(QPoint(l.xDay, l.yBirthValue), cardFont("Tahoma", 27, 0, 0), birth.day);
    const QStringList lines = addressLines(fieldText(info->address));
    for (int i = 0; i < lines.size(); ++i)
        if (!lines.at(i).isEmpty())
            add(QPoint(l.xValue, yAddr + 60 * i), cardFont("SimHei", 27, 0), lines.at(i),
                beforePhoto);
    add(QPoint(l.xNumber, l.yNumber), cardFont("SimHei", 37, 0, 4), fieldText(info->number));
    paintTexts(face, texts, strips);
    if (!photo.isNull()) {
        QPainter p(&face);
        p.drawImage(l.photo, photo);
    }
}

void addMask(QImage &face, const IDINFO *info, const QImage &photo) {
    if (face.isNull() || info == nullptr)
        return;
    addLabels(face);
    addValues(face, info, photo, nullptr);
}

void addLabelsBack(QImage &face) {
    if (face.isNull())
        return;
    useCardFonts();
    setDesignDensity(face);
    const BackLayout l = backLayout(face.width(), face.height());
    QPainter p(&face);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawTexts(p, cardFont("SimSun", 55, kWeightBold, 4), kValueBlack,
              {{{l.xTitle, l.yTitle}, QStringLiteral("中华人民共和国")}});
    drawTexts(p, cardFont("SimSun", 68, kWeightBold, 32), kValueBlack,
              {{{l.xCard, l.yCard}, QStringLiteral("居民身份证")}});
    drawTexts(p, cardFont("SimHei", 24, kWeightBold, 0), kValueBlack,
              {{{l.xLabel, l.yAuthority}, QStringLiteral("签发机关")},
               {{l.xLabel, l.yValidity}, QStringLiteral("有效期限")}});
}

void addValuesBack(QImage &face, const IDINFO *info, TextStrips *strips) {
    if (face.isNull() || info == nullptr)
        return;
    useCardFonts();
    setDesignDensity(face);
    const BackLayout l = backLayout(face.width(), face.height());
    const std::vector<TextRequest> texts = {
        {QPoint(l.xValue, l.yAuthority), cardFont("SimHei", 26, kWeightNormal, 2), kValueBlack,
         fieldText(info->organs), face.width() - l.xValue - face.width() * 0.05 - kValueMargin},
        {QPoint(l.xValue, l.yValidity), cardFont("SimHei", 26, 5, 1), kValueBlack,
         validityText(fieldText(info->signdate), fieldText(info->validterm))}};
    paintTexts(face, texts, strips);
}

void addMaskBack(QImage &face, const IDINFO *info) {
    if (face.isNull() || info == nullptr)
        return;
    addLabelsBack(face);
    addValuesBack(face, info, nullptr);
}

namespace {

QImage loadTemplate(const QByteArray &bytes, bool *opaque = nullptr) {
    QImage face;
    if (!face.loadFromData(bytes))
        return QImage();
    if (opaque != nullptr)
        *opaque = !face.hasAlphaChannel();
    // Painting needs a format with room for the photo's transparency.
    return face.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage loadTemplate(const QString &path) {
    QByteArray bytes;
    FileStamp stamp;
    if (!readTemplateFile(path, &bytes, &stamp))
        return QImage();
    return loadTemplate(bytes);
}

} // namespace

bool addMaskByPath(const QString &templatePath, const QString &outputPath, const IDINFO *info,
                   const QImage &photo) {
    QImage face = loadTemplate(templatePath);
    addMask(face, info, photo);
    return writeOwnFile(QFile::encodeName(outputPath).constData(), encodeImage(face, "JPEG")) &&
           !face.isNull();
}

bool addMaskByPathBack(const QString &templatePath, const QString &outputPath, const IDINFO *info) {
    QImage face = loadTemplate(templatePath);
    addMaskBack(face, info);
    return writeOwnFile(QFile::encodeName(outputPath).constData(), encodeImage(face, "JPEG")) &&
           !face.isNull();
}

struct FaceTemplate::Cached {
    QString path;
    FileStamp stamp;
    QImage image;
    TextStrips strips; // taken from `image`
    bool opaque = false;
};

FaceTemplate::FaceTemplate(Side side) : side(side), cached(std::make_unique<Cached>()) {}
FaceTemplate::~FaceTemplate() = default;

QImage FaceTemplate::get(const QString &path) {
    const FileStamp now = currentStamp(path);
    if (cached->path == path && cached->stamp == now && now.size >= 0)
        return cached->image;
    cached->path.clear();
    cached->strips.clear();
    QByteArray bytes;
    FileStamp read;
    if (!readTemplateFile(path, &bytes, &read))
        return QImage();
    QImage face = loadTemplate(bytes, &cached->opaque);
    if (side == Front)
        addLabels(face);
    else
        addLabelsBack(face);
    // An unreadable picture is not kept: the next read tries the file again.
    if (!face.isNull()) {
        cached->path = path;
        cached->stamp = read;
        cached->image = face;
    }
    return face;
}

bool FaceTemplate::opaque() const {
    return !cached->path.isEmpty() && cached->opaque;
}

TextStrips *FaceTemplate::strips() {
    return cached->path.isEmpty() ? nullptr : &cached->strips;
}

namespace {

// The encoder takes 8-bit RGB; a face drawn on an opaque template stays
// opaque and converts to it exactly, and the encoder then copies its lines
// instead of converting each pixel.
QByteArray encodeFace(const QImage &face, bool opaque) {
    return encodeImage(opaque ? face.convertToFormat(QImage::Format_RGB888) : face, "JPEG");
}

} // namespace

CardFaces::CardFaces(const QString &templateDir) : templateDir(templateDir) {}

Faces CardFaces::compose(const IDINFO &info, const QImage &photo) {
    auto file = [this](const char *name) {
        return templateDir.isEmpty() ? templateFile(name)
                                     : QDir(templateDir).filePath(QString::fromLatin1(name));
    };
    Faces faces;
    QImage front = frontTemplate.get(file(kFrontTemplate));
    addValues(front, &info, photo, frontTemplate.strips());
    faces.front = encodeFace(front, frontTemplate.opaque());
    QImage back = backTemplate.get(file(kBackTemplate));
    addValuesBack(back, &info, backTemplate.strips());
    faces.back = encodeFace(back, backTemplate.opaque());
    return faces;
}

namespace {

// A plain card: soft tinted gradient, rounded white margin, a few faint
// horizontal guilloche-like waves.
QImage blankCard(int w, int h, const QColor &top, const QColor &bottom) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal margin = w * 0.012;
    const QRectF card(margin, margin, w - 2 * margin, h - 2 * margin);
    QLinearGradient g(card.topLeft(), card.bottomRight());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    QPainterPath outline;
    outline.addRoundedRect(card, w * 0.035, w * 0.035);
    p.fillPath(outline, g);
    p.setClipPath(outline);
    QPen wave(QColor(255, 255, 255, 90));
    wave.setWidthF(qMax(1.0, w / 600.0));
    p.setPen(wave);
    for (int k = 0; k < 9; ++k) {
        QPainterPath path;
        const qreal base = h * (0.08 + 0.11 * k);
        path.moveTo(0, base);
        for (int x = 0; x <= w; x += 4)
            path.lineTo(x, base + h * 0.02 * std::sin(x / (w * 0.07) + k));
        p.drawPath(path);
    }
    p.setClipping(false);
    p.setPen(QPen(QColor(150, 170, 185), qMax(1.0, w / 430.0)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    return img;
}

} // namespace

QImage drawFrontTemplate(int w, int h) {
    return blankCard(w, h, QColor(236, 243, 248), QColor(214, 228, 238));
}

QImage drawBackTemplate(int w, int h) {
    return blankCard(w, h, QColor(240, 244, 236), QColor(222, 232, 236));
}

} // namespace idcard

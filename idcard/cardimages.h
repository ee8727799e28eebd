// Pictures of the identity card's two faces, drawn from the decoded card
// onto blank templates: the front with the holder's data and photo, the back
// with the authority and the validity period.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>

#include "idinfo.h"

namespace idcard {

// Fixed files: the photo (kept by readIDCardEX only) and, in the
// application's directory, the templates and the composed faces.
constexpr const char *kPhotoBmpPath = "/tmp/idCard.bmp";
constexpr const char *kPhotoJpegPath = "/tmp/idCard.jpg";
constexpr const char *kFrontTemplate = "front.jpg";
constexpr const char *kBackTemplate = "back.jpg";
constexpr const char *kFrontOutput = "frontNew.jpg";
constexpr const char *kBackOutput = "backNew.jpg";

// The photo as drawn on the front.
constexpr int kPhotoWidth = 307;
constexpr int kPhotoHeight = 378;
// Photo pixels brighter than this in every channel are background.
constexpr int kBackgroundLevel = 240;

// Positions on the front for a template of w x h pixels.
struct FrontLayout {
    int yName, ySex, yBirthLabel, yBirthValue, yAddr0, yNumber;
    int xA, xB, xC, xD, xE, xF, xValue, xNation, xMonth, xDay, xNumber;
    QPoint photo;
};
FrontLayout frontLayout(int w, int h);

struct BackLayout {
    int xTitle, yTitle, xCard, yCard, xLabel, xValue, yAuthority, yValidity;
};
BackLayout backLayout(int w, int h);

// YYYYMMDD as drawn: year, month and day without a leading zero.
struct BirthParts {
    QString year, month, day;
};
BirthParts birthParts(const QString &birthday);

// The address in lines of 11 characters: one, two or three lines (the third
// takes the rest).
QStringList addressLines(const QString &address);

// "YYYY.MM.DD-YYYY.MM.DD"; an end that is not an 8-digit date (a word such as
// 长期) is drawn as it is, without its padding and without dots.
QString validityText(const QString &signdate, const QString &validterm);

// The photo as the front shows it: near-white background transparent,
// stretched to 307 x 378.
QImage preparePhoto(const QImage &photo);

// Maps the font names the faces ask for to installed families.
void useCardFonts();

// Draw onto a face: the labels, the same on every card, then the card's
// values; `photo` is the prepared photo (none when null).  addMask and
// addMaskBack draw both.
class TextStrips;
void addLabels(QImage &face);
// `strips`, when given, holds texts drawn before onto the same labelled
// template (see FaceTemplate).
void addValues(QImage &face, const IDINFO *info, const QImage &photo, TextStrips *strips);
void addMask(QImage &face, const IDINFO *info, const QImage &photo = QImage());
void addLabelsBack(QImage &face);
void addValuesBack(QImage &face, const IDINFO *info, TextStrips *strips);
void addMaskBack(QImage &face, const IDINFO *info);

// Template in, JPEG out.  A missing template leaves an empty output file.
bool addMaskByPath(const QString &templatePath, const QString &outputPath, const IDINFO *info,
                   const QImage &photo = QImage());
bool addMaskByPathBack(const QString &templatePath, const QString &outputPath, const IDINFO *info);

// A face's template decoded and with its labels drawn, kept while the file
// is the same (device, inode, size and modification time), so that a read
// neither decodes it again nor draws the labels again.
class FaceTemplate {
  public:
    enum Side { Front, Back };
    explicit FaceTemplate(Side side);
    ~FaceTemplate();
    FaceTemplate(const FaceTemplate &) = delete;
    FaceTemplate &operator=(const FaceTemplate &) = delete;
    // Null when the file does not load as a picture.
    QImage get(const QString &path);
    // Of the template last returned: drawn texts kept for it (null when
    // none), and whether the file had no transparency.
    TextStrips *strips();
    bool opaque() const;

  private:
    struct Cached;
    Side side;
    std::unique_ptr<Cached> cached;
};

// The composed faces as JPEG (default quality); empty when a template is
// missing.
struct Faces {
    QByteArray front, back;
};

// Composes the faces from the templates in the application's directory.
// One per thread that reads cards: it keeps the decoded templates.
class CardFaces {
  public:
    // Templates from `templateDir`; by default the application's directory.
    explicit CardFaces(const QString &templateDir = QString());
    Faces compose(const IDINFO &info, const QImage &photo);

  private:
    QString templateDir;
    FaceTemplate frontTemplate{FaceTemplate::Front};
    FaceTemplate backTemplate{FaceTemplate::Back};
};

// The templates' and the composed faces' paths.
QString templateFile(const char *name);
QString outputFile(const char *name);

// `image` in `format` (default quality); empty for a null image.
QByteArray encodeImage(const QImage &image, const char *format);

// Writes `bytes` to `path` through a fresh file (see replaceFile); on
// failure, says on standard error why and leaves `path` alone.
bool writeOwnFile(const char *path, const QByteArray &bytes);

// Blank card-shaped templates, plain and neutral.
QImage drawFrontTemplate(int w = 856, int h = 540);
QImage drawBackTemplate(int w = 856, int h = 540);

} // namespace idcard

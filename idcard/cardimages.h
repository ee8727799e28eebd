// Pictures of the identity card's two faces, drawn from the decoded card
// onto blank templates: the front with the holder's data and photo, the back
// with the authority and the validity period.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>

#include "idinfo.h"

namespace idcard {

// Fixed files: the expanded photo and, in the application's directory, the
// templates and the composed faces.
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

// Draw onto a face.  The front reads the photo from `photoPath` and, when it
// loads, rewrites that file with the prepared photo.
void addMask(QImage &face, const IDINFO *info, const char *photoPath = kPhotoBmpPath);
void addMaskBack(QImage &face, const IDINFO *info);

// Template in, JPEG out.  A missing template leaves an empty output file.
bool addMaskByPath(const QString &templatePath, const QString &outputPath, const IDINFO *info,
                   const char *photoPath = kPhotoBmpPath);
bool addMaskByPathBack(const QString &templatePath, const QString &outputPath, const IDINFO *info);

// The two faces, in the application's directory.
void IDCardPicFront(const IDINFO *info);
void IDCardPicBack(const IDINFO *info);

// Blank card-shaped templates, plain and neutral.
QImage drawFrontTemplate(int w = 856, int h = 540);
QImage drawBackTemplate(int w = 856, int h = 540);

} // namespace idcard

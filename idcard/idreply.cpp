#include "idreply.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <cstring>

namespace idcard {

namespace {

// A fixed-size text field of IDINFO as UTF-8, up to its NUL or its end.
QByteArray encodeJpeg(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", -1))
        return QByteArray();
    return bytes;
}

} // namespace

QString photoBase64(const char *path) {
    if (path == nullptr)
        return QString();
    QImage image;
    if (!image.load(QString::fromLocal8Bit(path)))
        return QString();
    return QString::fromLatin1(encodeJpeg(image).toBase64());
}

bool savePhotoJpeg(const char *bmpPath, const char *jpegPath) {
    QImage image;
    QByteArray jpeg;
    if (image.load(QString::fromLocal8Bit(bmpPath)))
        jpeg = encodeJpeg(image);
    if (!jpeg.isEmpty() && replaceFile(jpegPath, jpeg.constData(), size_t(jpeg.size())))
        return true;
    ::unlink(jpegPath);
    return false;
}

QJsonObject cardFields(const IDINFO &info, const char *photoPath) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), fieldText(info.name));
    o.insert(QStringLiteral("ENfullname"), fieldText(info.enName));
    o.insert(QStringLiteral("sex"), fieldText(info.sex));
    o.insert(QStringLiteral("people"), fieldText(info.people));
    o.insert(QStringLiteral("birthday"), fieldText(info.birthday));
    o.insert(QStringLiteral("signdate"), fieldText(info.signdate));
    o.insert(QStringLiteral("validterm"), fieldText(info.validterm));
    o.insert(QStringLiteral("number"), fieldText(info.number));
    o.insert(QStringLiteral("organs"), fieldText(info.organs));
    o.insert(QStringLiteral("certType"), fieldText(info.certType));
    o.insert(QStringLiteral("certVersion"), fieldText(info.certVersion));
    o.insert(QStringLiteral("passNu"), fieldText(info.passNu));
    o.insert(QStringLiteral("signCount"), fieldText(info.signCount));
    o.insert(QStringLiteral("photoBase64"), photoBase64(photoPath));
    if (info.fingerprint[0] == kFingerprintMark) {
        const QByteArray block(reinterpret_cast<const char *>(info.fingerprint),
                               int(sizeof info.fingerprint));
        o.insert(QStringLiteral("figData"), QString::fromLatin1(block.toHex().toUpper()));
    }
    return o;
}

} // namespace idcard

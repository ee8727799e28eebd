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
template <size_t N> QString text(const char (&field)[N]) {
    return QString::fromUtf8(field, int(strnlen(field, N)));
}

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
    o.insert(QStringLiteral("name"), text(info.name));
    o.insert(QStringLiteral("ENfullname"), text(info.enName));
    o.insert(QStringLiteral("sex"), text(info.sex));
    o.insert(QStringLiteral("people"), text(info.people));
    o.insert(QStringLiteral("birthday"), text(info.birthday));
    o.insert(QStringLiteral("signdate"), text(info.signdate));
    o.insert(QStringLiteral("validterm"), text(info.validterm));
    o.insert(QStringLiteral("number"), text(info.number));
    o.insert(QStringLiteral("organs"), text(info.organs));
    o.insert(QStringLiteral("certType"), text(info.certType));
    o.insert(QStringLiteral("certVersion"), text(info.certVersion));
    o.insert(QStringLiteral("passNu"), text(info.passNu));
    o.insert(QStringLiteral("signCount"), text(info.signCount));
    o.insert(QStringLiteral("photoBase64"), photoBase64(photoPath));
    if (info.fingerprint[0] == kFingerprintMark) {
        const QByteArray block(reinterpret_cast<const char *>(info.fingerprint),
                               int(sizeof info.fingerprint));
        o.insert(QStringLiteral("figData"), QString::fromLatin1(block.toHex().toUpper()));
    }
    return o;
}

} // namespace idcard

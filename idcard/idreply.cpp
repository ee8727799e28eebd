/*
 * Expands the card's photo record in memory into a BMP, loads it as an image and encodes it as
 * JPEG, then as Base64 of that JPEG encoded once more. Separately, it turns the decoded card's
 * fixed-width text fields into the reply's JSON keys.
 */
#include "idreply.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>

#include <cstdio>
#include <vector>

#include "cardimages.h"
#include "photodecoder.h"

namespace idcard {

namespace {

// The decoder writes a 102 x 126 BMP (38862 bytes) into a larger buffer.
constexpr size_t kPhotoOutSize = 40960;

} // namespace

CardPhoto decodePhoto(const IDINFO &info) {
    CardPhoto photo;
    unsigned char record[kPhotoRecordSize];
    std::memcpy(record, info.photoRecord, sizeof record);
    std::vector<unsigned char> bmp(kPhotoOutSize, 0);
    int bmpLen = 0;
    PhotoDecoder decoder;
    const int rc = decoder.Unpack_Data(record, int(sizeof record), bmp.data(), &bmpLen);
    // On a decoder failure its code is printed and the photo comes back empty; the same holds for
    // a bad length or a BMP that will not load.
    if (rc != photo::PhotoOk) {
        std::printf("ret = %d\n", rc);
        return photo;
    }
    // The reported length is checked against the buffer before loading, so a length beyond it is
    // never read.
    if (bmpLen <= 0 || size_t(bmpLen) > bmp.size() ||
        !photo.image.loadFromData(bmp.data(), bmpLen, "BMP"))
        return CardPhoto();
    photo.jpeg = encodeImage(photo.image, "JPEG");
    // The reply has always carried the photo file loaded and encoded once
    // more; the same bytes come from the JPEG in memory.
    QImage again;
    // The Base64 text stays empty when the first encoding fails or does not load again.
    if (!photo.jpeg.isEmpty() && again.loadFromData(photo.jpeg))
        photo.base64 = QString::fromLatin1(encodeImage(again, "JPEG").toBase64());
    return photo;
}

QJsonObject cardFields(const IDINFO &info, const QString &photoBase64) {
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
    o.insert(QStringLiteral("photoBase64"), photoBase64);
    // The whole block is sent, each byte as two uppercase hex digits, only when its first byte is
    // the fingerprint mark.
    if (info.fingerprint[0] == kFingerprintMark) {
        const QByteArray block(reinterpret_cast<const char *>(info.fingerprint),
                               int(sizeof info.fingerprint));
        o.insert(QStringLiteral("figData"), QString::fromLatin1(block.toHex().toUpper()));
    }
    return o;
}

} // namespace idcard

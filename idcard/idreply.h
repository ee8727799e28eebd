// The card's part of the identity-card reply: its fields, its photo as
// Base64 JPEG and its fingerprint block.  The service adds the envelope.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <cstring>

#include "idinfo.h"

namespace idcard {

// A fixed-width text field of a decoded card (UTF-8, NUL-terminated when
// shorter than its width) as a string, never reading past the field.
template <size_t N> QString fieldText(const char (&field)[N]) {
    return QString::fromUtf8(field, int(strnlen(field, N)));
}

// The card's photo, expanded from the record the read brought, in memory:
// nothing here comes from a file someone else could have put in its place.
struct CardPhoto {
    QImage image;    // 102 x 126 as expanded; null when the record does not expand
    QByteArray jpeg; // the photo file's content (JPEG, default quality)
    QString base64;  // the reply's "photoBase64": that JPEG decoded and encoded again
};
CardPhoto decodePhoto(const IDINFO &info);

// The card keys of the reply; "figData" only for a fingerprint block.
QJsonObject cardFields(const IDINFO &info, const QString &photoBase64);

} // namespace idcard

// The card's part of the identity-card reply: its fields, its photo as
// Base64 JPEG and its fingerprint block.  The service adds the envelope.
#pragma once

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

// The image file at `path` re-encoded as JPEG and Base64; empty when the
// file cannot be loaded (or `path` is null).
QString photoBase64(const char *path);

// The card keys of the reply; "figData" only for a fingerprint block.
QJsonObject cardFields(const IDINFO &info, const char *photoPath);

// Converts the expanded photo (BMP) to the JPEG file the reply reads, written
// through a fresh file and renamed into place; when the photo cannot be
// loaded the JPEG name is removed so no earlier photo survives.
bool savePhotoJpeg(const char *bmpPath, const char *jpegPath);

} // namespace idcard

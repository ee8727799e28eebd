// The card's part of the identity-card reply: its fields, its photo as
// Base64 JPEG and its fingerprint block.  The service adds the envelope.
#pragma once

#include <QJsonObject>
#include <QString>

#include "idinfo.h"

namespace idcard {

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

// The reply of the identity-card actions: the reply envelope's members plus
// the card's fields, its photo as Base64 JPEG and its fingerprint block.
#pragma once

#include <QString>

#include "idinfo.h"

namespace idcard {

// The image file at `path` re-encoded as JPEG and Base64; empty when the
// file cannot be loaded (or `path` is null).
QString photoBase64(const char *path);

// Compact JSON, keys sorted: the envelope (functionName, success, msg,
// _tflag, and data / Base64 only when not empty) and the card keys.
QString buildReply(const QString &functionName, long success, const QString &msg,
                   const QString &data, const QString &base64, const QString &tflag,
                   const IDINFO &info, const char *photoPath);

// Converts the expanded photo (BMP) to the JPEG file the reply reads, written
// through a fresh file and renamed into place; when the photo cannot be
// loaded the JPEG name is removed so no earlier photo survives.
bool savePhotoJpeg(const char *bmpPath, const char *jpegPath);

} // namespace idcard

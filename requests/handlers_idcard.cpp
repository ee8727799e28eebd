// Identity card actions: UID, and the card read without (readIDCard) and
// with (readIDCardEX) the fingerprint block.
#include <QFile>

#include <cstring>

#include "capacities.h"
#include "cardimages.h"
#include "handlers.h"
#include "idreply.h"

namespace requests::handlers {

namespace {
constexpr int kModePlain = 0;
constexpr int kModeFingerprint = 1;

// A request key that asks for an extra: 1 or true.
bool wants(const Request &rq, const char *key) {
    const QString v = rq.param(key);
    return v == QLatin1String("1") || v == QLatin1String("true");
}
} // namespace

QJsonObject idCardReply(const QJsonObject &envelope, const IDINFO &info, const QString &photoBase64,
                        const QJsonObject &extras) {
    QJsonObject reply = envelope;
    const QJsonObject fields = idcard::cardFields(info, photoBase64);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        reply.insert(it.key(), it.value());
    for (auto it = extras.begin(); it != extras.end(); ++it)
        reply.insert(it.key(), it.value());
    return reply;
}

void onReadIDCardUID(Request &rq) {
    rq.run([&](QString &data) {
        char uid[capacity::kIdCardUidHex] = {};
        const long rc = rq.card.morvek_USB_ReadIDCardUid(uid, sizeof uid);
        if (rc == 0)
            data = QString::fromLatin1(uid);
        return rc;
    });
}

namespace {

// The photo and the faces are built from the card's bytes in memory and
// written out; no file is read back, so a file someone else put under one of
// the fixed names can neither end up in the reply nor be overwritten.
void readIdCard(Request &rq, int mode, bool keepFiles) {
    if (!rq.gate())
        return;
    IDINFO info;
    std::memset(&info, 0, sizeof info);
    using Step = morvekCard::IdReadStep;
    Step failed = Step::None;
    long stepResult = 0;
    const long rc = rq.card.readIdCard(mode, nullptr, &info, &failed, &stepResult);
    if (rc != 0) {
        const char *step = failed == Step::Find     ? "find"
                           : failed == Step::Select ? "select"
                           : failed == Step::Read   ? "read"
                                                    : "";
        // The failure text names the failing step's own result.
        rq.send(
            rq.envelope(int(rc), QString::fromUtf8(results::actionTexts(rq.act, step).failure)
                                     .replace(QLatin1String("%ld"), QString::number(stepResult))));
        return;
    }
    const idcard::CardPhoto photo = idcard::decodePhoto(info);
    const QImage prepared = photo.image.isNull() ? QImage() : idcard::preparePhoto(photo.image);
    const idcard::Faces faces = rq.reader.cardFaces.compose(info, prepared);
    idcard::writeOwnFile(QFile::encodeName(idcard::outputFile(idcard::kFrontOutput)).constData(),
                         faces.front);
    idcard::writeOwnFile(QFile::encodeName(idcard::outputFile(idcard::kBackOutput)).constData(),
                         faces.back);
    // readIDCard removes the photo files once it has replied, so it does not
    // write them at all; readIDCardEX leaves them for the next read.  A file
    // that could not be written must not keep an earlier card's photo.
    const bool keepPhoto = keepFiles && !photo.image.isNull();
    if (keepPhoto) {
        if (!idcard::writeOwnFile(idcard::kPhotoBmpPath, idcard::encodeImage(prepared, "BMP")))
            idcard::removeOwnFile(idcard::kPhotoBmpPath);
        if (!idcard::writeOwnFile(idcard::kPhotoJpegPath, photo.jpeg))
            idcard::removeOwnFile(idcard::kPhotoJpegPath);
    }

    QJsonObject extras;
    if (wants(rq, "withAddress")) {
        extras.insert(QStringLiteral("address"), idcard::fieldText(info.address).trimmed());
    }
    if (wants(rq, "withFaces")) {
        extras.insert(QStringLiteral("frontBase64"), QString::fromLatin1(faces.front.toBase64()));
        extras.insert(QStringLiteral("backBase64"), QString::fromLatin1(faces.back.toBase64()));
    }
    rq.send(idCardReply(rq.envelope(0, QString::fromUtf8(results::actionTexts(rq.act).success)),
                        info, photo.base64, extras));
    if (!keepPhoto) {
        idcard::removeOwnFile(idcard::kPhotoBmpPath);
        idcard::removeOwnFile(idcard::kPhotoJpegPath);
    }
}

} // namespace

void onReadIDCard(Request &rq) {
    readIdCard(rq, kModePlain, false);
}

void onReadIDCardEX(Request &rq) {
    readIdCard(rq, kModeFingerprint, true);
}

} // namespace requests::handlers

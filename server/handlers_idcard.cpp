// Identity card actions: UID, and the card read without (readIDCard) and
// with (readIDCardEX) the fingerprint block.
#include <QFile>

#include <cstring>

#include "cardimages.h"
#include "idreply.h"
#include "processor.h"

namespace {
constexpr int kModePlain = 0;
constexpr int kModeFingerprint = 1;

// A request key that asks for an extra: 1 or true.
bool wants(const CTextMessageProcessor::Request &rq, const char *key) {
    const QString v = rq.param(key);
    return v == QLatin1String("1") || v == QLatin1String("true");
}
} // namespace

QString CTextMessageProcessor::CreateCardsonidCard(const QString &functionName, long success,
                                                   const QString &msg, const QString &data,
                                                   const QString &base64, const IDINFO &info,
                                                   const QString &photoBase64,
                                                   const QJsonObject &extras) const {
    QJsonObject reply = envelope(functionName, int(success), msg, data, base64);
    const QJsonObject fields = idcard::cardFields(info, photoBase64);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        reply.insert(it.key(), it.value());
    for (auto it = extras.begin(); it != extras.end(); ++it)
        reply.insert(it.key(), it.value());
    return replyText(reply);
}

void CTextMessageProcessor::onReadIDCardUID(const Request &rq) {
    run(rq, {"获取身份证UID失败", "获取身份证UID信息成功"}, [&](QString &data) {
        char uid[256] = {};
        const long rc = card.morvek_USB_ReadIDCardUid(uid, sizeof uid);
        if (rc == 0)
            data = QString::fromLatin1(uid);
        return rc;
    });
}

void CTextMessageProcessor::onReadIDCard(const Request &rq) {
    readIdCard(rq, kModePlain, false);
}

void CTextMessageProcessor::onReadIDCardEX(const Request &rq) {
    readIdCard(rq, kModeFingerprint, true);
}

// The photo and the faces are built from the card's bytes in memory and
// written out; no file is read back, so a file someone else put under one of
// the fixed names can neither end up in the reply nor be overwritten.
void CTextMessageProcessor::readIdCard(const Request &rq, int mode, bool keepFiles) {
    if (!gate(rq))
        return;
    IDINFO info;
    std::memset(&info, 0, sizeof info);
    char msg[256] = {};
    const long rc = card.morvek_USB_ReadIDCard(mode, nullptr, &info, msg, sizeof msg);
    if (rc != 0) {
        send(rq, CreateCardson(rq.act, int(rc), QString::fromUtf8(msg), QString(), QString()));
        return;
    }
    const idcard::CardPhoto photo = idcard::decodePhoto(info);
    const QImage prepared = photo.image.isNull() ? QImage() : idcard::preparePhoto(photo.image);
    const idcard::Faces faces = cardFaces.compose(info, prepared);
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
    send(rq, CreateCardsonidCard(rq.act, 0, QStringLiteral("获取身份证信息成功"), QString(),
                                 QString(), info, photo.base64, extras));
    if (!keepPhoto) {
        idcard::removeOwnFile(idcard::kPhotoBmpPath);
        idcard::removeOwnFile(idcard::kPhotoJpegPath);
    }
}

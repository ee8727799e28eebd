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
} // namespace

QString CTextMessageProcessor::CreateCardsonidCard(const QString &functionName, long success,
                                                   const QString &msg, const QString &data,
                                                   const QString &base64, const IDINFO &info,
                                                   const char *photoPath) const {
    QJsonObject reply = envelope(functionName, int(success), msg, data, base64);
    const QJsonObject fields = idcard::cardFields(info, photoPath);
    for (auto it = fields.begin(); it != fields.end(); ++it)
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

void CTextMessageProcessor::readIdCard(const Request &rq, int mode, bool keepFiles) {
    if (!gate(rq))
        return;
    IDINFO info;
    std::memset(&info, 0, sizeof info);
    char msg[256] = {};
    const long rc = card.morvek_USB_ReadIDCard(mode, idcard::kPhotoBmpPath, &info, msg, sizeof msg);
    if (rc != 0) {
        send(rq, CreateCardson(rq.act, int(rc), QString::fromUtf8(msg), QString(), QString()));
        return;
    }
    idcard::savePhotoJpeg(idcard::kPhotoBmpPath, idcard::kPhotoJpegPath);
    idcard::IDCardPicFront(&info);
    idcard::IDCardPicBack(&info);
    send(rq, CreateCardsonidCard(rq.act, 0, QStringLiteral("获取身份证信息成功"), QString(),
                                 QString(), info, idcard::kPhotoJpegPath));
    if (!keepFiles) {
        QFile::remove(QString::fromLatin1(idcard::kPhotoBmpPath));
        QFile::remove(QString::fromLatin1(idcard::kPhotoJpegPath));
    }
}

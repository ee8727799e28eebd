// The social-security card: holder data in one reply.
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

#include "handlers.h"
#include "idreply.h"
#include "sscard.h"

namespace requests::handlers {

QJsonObject sciReply(const QJsonObject &envelope, const SSCard_IDINFO &info) {
    QJsonObject reply = envelope;
    reply.insert(QStringLiteral("name"), idcard::fieldText(info.name));
    reply.insert(QStringLiteral("sex"), idcard::fieldText(info.sex));
    reply.insert(QStringLiteral("nation"), idcard::fieldText(info.nation));
    reply.insert(QStringLiteral("birthday"), idcard::fieldText(info.birthday));
    reply.insert(QStringLiteral("signdate"), idcard::fieldText(info.signdate));
    reply.insert(QStringLiteral("validterm"), idcard::fieldText(info.validterm));
    reply.insert(QStringLiteral("cardnumber"), idcard::fieldText(info.cardNumber));
    reply.insert(QStringLiteral("idnumber"), idcard::fieldText(info.idNumber));
    reply.insert(QStringLiteral("city"), idcard::fieldText(info.city));
    // The key is spelled so in the protocol.
    reply.insert(QStringLiteral("cardveVrsion"), idcard::fieldText(info.cardVersion));
    return reply;
}

void onReadSci(Request &rq) {
    if (!rq.gate())
        return;
    // "slotNo" is accepted and has no effect: the SAM socket is always the
    // one of selector 0x11.
    (void)rq.param("slotNo");
    SSCard_IDINFO info;
    std::memset(&info, 0, sizeof info);
    char msg[sscard::kMessageSize] = {};
    const long rc = rq.card.morvek_USB_ReadSSCard(sscard::kSamSelector, &info, msg, sizeof msg);
    if (rc != 0) {
        rq.send(rq.envelope(int(rc), QString::fromUtf8(msg)));
        return;
    }
    rq.send(
        sciReply(rq.envelope(0, QString::fromUtf8(results::actionTexts(rq.act).success)), info));
}

} // namespace requests::handlers

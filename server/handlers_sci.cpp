// The social-security card: holder data in one reply.
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

#include "idreply.h"
#include "processor.h"
#include "sscard.h"

// Starts from the common envelope, which carries the tag of the request now being handled, then
// adds the card's ten fields as text under the protocol's keys; replyText serialises the object
// compactly and cuts it at the first NUL.
QString CTextMessageProcessor::CreateCardsonSci(const QString &functionName, long success,
                                                const QString &msg, const QString &data,
                                                const QString &base64,
                                                const SSCard_IDINFO &info) const {
    QJsonObject reply = envelope(functionName, int(success), msg, data, base64);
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
    return replyText(reply);
}

void CTextMessageProcessor::onReadSci(const Request &rq) {
    // A closed reader gets the not-open reply and no driver call.
    if (!gate(rq))
        return;
    // "slotNo" is accepted and has no effect: the SAM socket is always the
    // one of selector 0x11.
    (void)rq.param("slotNo");
    // Zeroed so that any field the driver leaves unwritten holds zero bytes rather than stack
    // contents.
    SSCard_IDINFO info;
    std::memset(&info, 0, sizeof info);
    char msg[sscard::kMessageSize] = {};
    const long rc = card.morvek_USB_ReadSSCard(sscard::kSamSelector, &info, msg, sizeof msg);
    // On failure the driver's own message goes out with its code as success, and no card fields.
    if (rc != 0) {
        send(rq, CreateCardson(rq.act, int(rc), QString::fromUtf8(msg), QString(), QString()));
        return;
    }
    // Success always replies 0 with a fixed text; the card fields travel as members of their own,
    // not in data.
    send(rq, CreateCardsonSci(rq.act, 0, QStringLiteral("获取社保卡信息成功"), QString(), QString(),
                              info));
}

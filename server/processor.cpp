#include "processor.h"

#include "jsonguard.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QWebSocket>
#include <QtDebug>

CTextMessageProcessor::CTextMessageProcessor(QObject *parent) : QObject(parent) {}

QString CTextMessageProcessor::jsonText(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QString(QLatin1String(""));
    }
}

namespace {

// The request as an object, or an empty object when it is not one.
bool parseObject(const QString &text, QJsonObject *object) {
    const QByteArray utf8 = text.toUtf8();
    // A repeated key is refused before the parser can lose memory on it; such
    // a text counts as no JSON object.
    if (jsonRepeatsKey(utf8))
        return false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (doc.isNull() || error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *object = doc.object();
    return true;
}

} // namespace

QString CTextMessageProcessor::ParseJson(const QString &text, const QString &key) {
    QJsonObject object;
    if (!parseObject(text, &object) || !object.contains(key))
        return QString();
    return jsonText(object.value(key));
}

QString CTextMessageProcessor::Request::param(const char *key) const {
    const auto it = object.constFind(QLatin1String(key));
    return it == object.constEnd() ? QString() : jsonText(it.value());
}

const char *const CTextMessageProcessor::kCancelledMessage = "请求已取消";

QJsonObject CTextMessageProcessor::envelope(const QString &functionName, int success,
                                            const QString &msg, const QString &data,
                                            const QString &Base64) const {
    return envelopeFor(functionName, tflag, success, msg, data, Base64);
}

QJsonObject CTextMessageProcessor::envelopeFor(const QString &functionName, const QString &tflag,
                                               int success, const QString &msg, const QString &data,
                                               const QString &Base64) {
    QJsonObject reply;
    reply.insert(QStringLiteral("functionName"), functionName);
    reply.insert(QStringLiteral("success"), success);
    // A wait the page gave up ends the same way in every action, whatever
    // failure text the action has for its own failures.
    const bool cancelled = success == morvek::MORVEK_CANCELLED;
    reply.insert(QStringLiteral("msg"), cancelled ? QString::fromUtf8(kCancelledMessage) : msg);
    reply.insert(QStringLiteral("_tflag"), tflag);
    if (cancelled)
        return reply;
    if (!data.isEmpty())
        reply.insert(QStringLiteral("data"), data);
    if (!Base64.isEmpty())
        reply.insert(QStringLiteral("Base64"), Base64);
    return reply;
}

QString CTextMessageProcessor::replyText(const QJsonObject &reply) {
    QByteArray json = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    const int nul = json.indexOf('\0');
    if (nul >= 0)
        json.truncate(nul);
    return QString::fromUtf8(json);
}

QString CTextMessageProcessor::replyFor(const QString &functionName, const QString &tflag,
                                        int success, const QString &msg, const QString &data) {
    return replyText(envelopeFor(functionName, tflag, success, msg, data, QString()));
}

CTextMessageProcessor::Keys CTextMessageProcessor::peek(const QString &message,
                                                        QJsonObject *object) {
    QString text = message;
    text.replace(QLatin1Char('\''), QLatin1Char('"'));
    QJsonObject parsed;
    Keys keys;
    keys.isObject = parseObject(text, &parsed);
    if (keys.isObject) {
        const auto value = [&parsed](const char *key) {
            const auto it = parsed.constFind(QLatin1String(key));
            return it == parsed.constEnd() ? QString() : jsonText(it.value());
        };
        keys.act = value("_act");
        keys.tflag = value("_tflag");
    }
    if (object != nullptr)
        *object = parsed;
    return keys;
}

bool CTextMessageProcessor::isReaderAction(const QString &act) {
    for (size_t i = 0; i < kActionCount; ++i)
        if (act == QLatin1String(kActions[i].name))
            return true;
    return false;
}

QString CTextMessageProcessor::CreateCardson(const QString &functionName, int success,
                                             const QString &msg, const QString &data,
                                             const QString &Base64) const {
    return replyText(envelope(functionName, success, msg, data, Base64));
}

void CTextMessageProcessor::Process(QWebSocket *client, const QString &message) {
    if (client == nullptr) {
        Process(ReplySink(), message);
        return;
    }
    Process([client](const QString &text) { client->sendTextMessage(text); }, message);
}

void CTextMessageProcessor::Process(const ReplySink &send, const QString &message) {
    QString text = message;
    text.replace(QLatin1Char('\''), QLatin1Char('"'));

    // One parse serves every key; values convert exactly as ParseJson does.
    QJsonObject object;
    const bool isObject = parseObject(text, &object);
    Request rq{send, QString(), QString(), object};
    if (isObject) {
        rq.act = rq.param("_act");
        rq.type = rq.param("type");
        tflag = rq.param("_tflag");
    } else {
        tflag = QString();
    }

    for (size_t i = 0; i < kActionCount; ++i) {
        if (rq.act == QLatin1String(kActions[i].name)) {
            (this->*kActions[i].handler)(rq);
            return;
        }
    }
    if (send) {
        qWarning("pClient");
        send(text);
    }
}

void CTextMessageProcessor::send(const Request &rq, const QString &text) const {
    if (rq.send)
        rq.send(text);
}

bool CTextMessageProcessor::gate(const Request &rq) {
    if (portOpen)
        return true;
    send(rq, CreateCardson(rq.act, -1, QStringLiteral("端口未打开"), QString(), QString()));
    return false;
}

void CTextMessageProcessor::replyResult(const Request &rq, long rc, const Messages &m,
                                        const QString &data) {
    if (rc != 0)
        send(rq,
             CreateCardson(rq.act, int(rc), QString::fromUtf8(m.failure), QString(), QString()));
    else
        send(rq, CreateCardson(rq.act, 0, QString::fromUtf8(m.success), data, QString()));
}

void CTextMessageProcessor::notBuilt(const Request &rq) {
    run(rq, {"该功能尚未提供", ""}, [](QString &) { return -1L; });
}

/*
 * Every request passes through peek, which turns apostrophes into double quotes and parses the
 * text once. Process then builds a Request and dispatches on "_act" through the kActions table; a
 * text matching no action is echoed back. Before the handler runs, the request's "_tflag" is
 * stored in the tflag member, and envelope copies it into each reply built while that request is
 * handled. Handlers answer through gate, replyFixed and replyResult, which end in CreateCardson,
 * envelopeFor and replyText, and replies go to the sink held by the request.
 */
#include "processor.h"

#include "jsonguard.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QWebSocket>
#include <QtDebug>

#include <cmath>

CTextMessageProcessor::CTextMessageProcessor(QObject *parent) : QObject(parent) {}

namespace {

// The digits of `value` that read back as the same double, written without
// an exponent: 1e21 becomes 1000000000000000000000 and 1e-7 becomes
// 0.0000001, so that a number read as text is the number the page sent.
QString plainDecimal(double value) {
    // Infinite or NaN values give empty text. Otherwise the shortest round-trip form is taken in
    // exponent notation and its digits are placed around the point: 1234.5 is "1.2345e+03", digits
    // 12345, point 4, giving 1234.5; 1.5e-7 has point -6 and gives 0.00000015.
    if (!std::isfinite(value))
        return QString(QLatin1String(""));
    const QString scientific = QString::number(value, 'e', QLocale::FloatingPointShortest);
    const int e = scientific.indexOf(QLatin1Char('e'));
    QString digits = scientific.left(e);
    const int exponent = scientific.mid(e + 1).toInt();
    const bool negative = digits.startsWith(QLatin1Char('-'));
    if (negative)
        digits.remove(0, 1);
    digits.remove(QLatin1Char('.'));
    // Zero, negative zero included, returns "0" here, since the sign was already stripped.
    if (digits == QLatin1String("0"))
        return digits;

    // The decimal point stands after this many digits.
    const int point = exponent + 1;
    QString text;
    if (point >= digits.size())
        text = digits + QString(point - digits.size(), QLatin1Char('0'));
    else if (point <= 0)
        text = QLatin1String("0.") + QString(-point, QLatin1Char('0')) + digits;
    else
        text = digits.left(point) + QLatin1Char('.') + digits.mid(point);
    return negative ? QLatin1Char('-') + text : text;
}

} // namespace

QString CTextMessageProcessor::jsonText(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return plainDecimal(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        // Null, arrays and objects give empty but non-null text, so ParseJson can still tell a
        // present key from a missing one, which gives null text.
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
    // Valid JSON that is not an object, such as an array, also counts as a failure.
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

namespace {

// A request's key as text, converted like ParseJson; null when missing.
QString keyText(const QJsonObject &object, const char *key) {
    const auto it = object.constFind(QLatin1String(key));
    return it == object.constEnd() ? QString() : CTextMessageProcessor::jsonText(it.value());
}

} // namespace

QString CTextMessageProcessor::Request::param(const char *key) const {
    return keyText(object, key);
}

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
    reply.insert(QStringLiteral("msg"), cancelled ? results::message(results::Id::Cancelled) : msg);
    reply.insert(QStringLiteral("_tflag"), tflag);
    // On cancel, data and Base64 are left out even when given.
    if (cancelled)
        return reply;
    // Empty data or Base64 is omitted rather than sent as an empty member.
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
    Keys keys;
    keys.text = message;
    // Every apostrophe is replaced, inside string values too, so {'_act':'open'} parses as a JSON
    // object; this rewritten text is also what an unknown action gets echoed.
    keys.text.replace(QLatin1Char('\''), QLatin1Char('"'));
    QJsonObject parsed;
    keys.isObject = parseObject(keys.text, &parsed);
    if (keys.isObject) {
        keys.act = keyText(parsed, "_act");
        keys.tflag = keyText(parsed, "_tflag");
    }
    // The object stays empty when the text is no JSON object.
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

CTextMessageProcessor::CardUse CTextMessageProcessor::cardUse(const QString &act) {
    // Linear scan of kActions in which the first entry with the same name decides, as in Process.
    for (size_t i = 0; i < kActionCount; ++i)
        if (act == QLatin1String(kActions[i].name))
            return kActions[i].use;
    return CardUse::None;
}

QString CTextMessageProcessor::CreateCardson(const QString &functionName, int success,
                                             const QString &msg, const QString &data,
                                             const QString &Base64) const {
    return replyText(envelope(functionName, success, msg, data, Base64));
}

void CTextMessageProcessor::Process(QWebSocket *client, const QString &message) {
    if (client == nullptr) {
        // A null client still runs the request, so state such as the open reader changes, but
        // every reply is dropped by the empty sink.
        Process(ReplySink(), message);
        return;
    }
    Process([client](const QString &text) { client->sendTextMessage(text); }, message);
}

void CTextMessageProcessor::Process(const ReplySink &send, const QString &message) {
    // One parse serves every key; values convert exactly as ParseJson does.
    QJsonObject object;
    const Keys keys = peek(message, &object);
    Process(send, keys, object);
}

void CTextMessageProcessor::Process(const ReplySink &send, const Keys &keys,
                                    const QJsonObject &object) {
    // Request keeps a reference to send, which must outlive the handler call; type is read once
    // here for the handlers that need it.
    Request rq{send, keys.act, QString(), object};
    rq.type = rq.param("type");
    // Set before dispatch so that every envelope built while this request runs carries its tag.
    tflag = keys.tflag;

    for (size_t i = 0; i < kActionCount; ++i) {
        if (rq.act == QLatin1String(kActions[i].name)) {
            (this->*kActions[i].handler)(rq);
            return;
        }
    }
    // No matching action: with a sink, a warning is logged and the request text is sent back as
    // peek rewrote it.
    if (send) {
        qWarning("pClient");
        send(keys.text);
    }
}

void CTextMessageProcessor::send(const Request &rq, const QString &text) const {
    if (rq.send)
        rq.send(text);
}

bool CTextMessageProcessor::gate(const Request &rq) {
    if (portOpen)
        return true;
    replyFixed(rq, results::Id::ReaderNotOpen);
    return false;
}

void CTextMessageProcessor::replyFixed(const Request &rq, results::Id id) {
    // A results row without a code replies 0 as its status.
    send(rq, CreateCardson(rq.act, results::row(id).code.value_or(0), results::message(id),
                           QString(), QString()));
}

void CTextMessageProcessor::replyResult(const Request &rq, long rc, const Messages &m,
                                        const QString &data) {
    // The status is narrowed to int for the reply, and data reaches the page only with status 0.
    if (rc != 0)
        send(rq,
             CreateCardson(rq.act, int(rc), QString::fromUtf8(m.failure), QString(), QString()));
    else
        send(rq, CreateCardson(rq.act, 0, QString::fromUtf8(m.success), data, QString()));
}

void CTextMessageProcessor::notBuilt(const Request &rq) {
    // Going through run means a closed reader still answers not-open; an open one always gets -1
    // and the fixed text.
    run(rq, {"该功能尚未提供", ""}, [](QString &) { return -1L; });
}

#include "envelope.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

#include "jsonguard.h"
#include "results.h"

namespace requests {

namespace {

// The digits of `value` that read back as the same double, written without
// an exponent: 1e21 becomes 1000000000000000000000 and 1e-7 becomes
// 0.0000001, so that a number read as text is the number the page sent.
QString plainDecimal(double value) {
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

QString jsonText(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return plainDecimal(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QString(QLatin1String(""));
    }
}

Keys peek(const QString &message, QJsonObject *object) {
    Keys keys;
    keys.text = message;
    keys.text.replace(QLatin1Char('\''), QLatin1Char('"'));
    QJsonObject parsed;
    keys.isObject = parseObject(keys.text, &parsed);
    if (keys.isObject) {
        keys.act = keyText(parsed, "_act");
        keys.tflag = keyText(parsed, "_tflag");
    }
    if (object != nullptr)
        *object = parsed;
    return keys;
}

QJsonObject envelope(const QString &act, const QString &tflag, int success, const QString &msg,
                     const QString &data, const QString &base64) {
    QJsonObject reply;
    reply.insert(QStringLiteral("functionName"), act);
    reply.insert(QStringLiteral("success"), success);
    // A wait the page gave up ends the same way in every action, whatever
    // failure text the action has for its own failures.
    const bool cancelled = success == results::code(results::Id::Cancelled);
    reply.insert(QStringLiteral("msg"), cancelled ? results::message(results::Id::Cancelled) : msg);
    reply.insert(QStringLiteral("_tflag"), tflag);
    if (cancelled)
        return reply;
    if (!data.isEmpty())
        reply.insert(QStringLiteral("data"), data);
    if (!base64.isEmpty())
        reply.insert(QStringLiteral("Base64"), base64);
    return reply;
}

QString replyText(const QJsonObject &reply) {
    QByteArray json = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    const int nul = json.indexOf('\0');
    if (nul >= 0)
        json.truncate(nul);
    return QString::fromUtf8(json);
}

Reply replyFor(const QString &act, const QString &tflag, int success, const QString &msg,
               const QString &data) {
    return {replyText(envelope(act, tflag, success, msg, data)), success};
}

QString keyText(const QJsonObject &object, const char *key) {
    const auto it = object.constFind(QLatin1String(key));
    return it == object.constEnd() ? QString() : jsonText(it.value());
}

} // namespace requests

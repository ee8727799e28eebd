// What a page sends and what it gets back, as text: the action and tag
// read from a request, and the reply envelope every action answers in.  The
// network side and the request side share it; it knows nothing of the
// reader.
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace requests {

// One reply text and, where it is a reply envelope, its `success`: those
// who need the code read it here, never from the text.
struct Reply {
    QString text;
    std::optional<int> success;
};
using ReplySink = std::function<void(const Reply &)>;

// A request's text as the service reads it before running it: the text
// (apostrophes made double quotes, as echoed), its action and tag, both
// null when the text is no JSON object.
struct Keys {
    QString text;
    bool isObject = false;
    QString act;
    QString tflag;
};
// `object` (may be null) receives the whole request.
Keys peek(const QString &message, QJsonObject *object = nullptr);

// A request's key as text, converted like jsonText(); null when missing.
QString keyText(const QJsonObject &object, const char *key);
// `text` as a JSON object; false when it is none, or names a key twice.
bool parseObject(const QString &text, QJsonObject *object);

// A JSON value as request parameters read it as text: strings as they are,
// numbers as plain decimal text (every digit of a whole number, fractions
// without an exponent), booleans as "true"/"false", the rest as empty text.
QString jsonText(const QJsonValue &value);

// The members every reply carries; the card replies add theirs.
QJsonObject envelope(const QString &act, const QString &tflag, int success, const QString &msg,
                     const QString &data = QString(), const QString &base64 = QString());
// Compact JSON with sorted keys, up to its first NUL.
QString replyText(const QJsonObject &reply);
// A reply envelope ready to send.
Reply replyFor(const QString &act, const QString &tflag, int success, const QString &msg,
               const QString &data = QString());

} // namespace requests

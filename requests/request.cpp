/*
 * Builds Request's reply path. Each reply is a JSON envelope of act, tflag, a success code and a
 * message, handed to the sink as text together with its success value, or dropped when the sink is
 * empty. gate refuses work until the port is open, and finish picks the action's success or
 * failure text by rc.
 */
#include "request.h"

#include <QJsonDocument>

namespace requests {

Request::Request(Reader &reader, const ReplySink &sink, quint64 page, const Keys &keys,
                 const QJsonObject &object)
    : act(keys.act), tflag(keys.tflag), page(page), reader(reader), card(reader.card),
      object(object), sink(sink) {}

QString Request::param(const char *key) const {
    return keyText(object, key);
}

QJsonObject Request::envelope(int success, const QString &msg, const QString &data) const {
    return requests::envelope(act, tflag, success, msg, data);
}

void Request::send(const QJsonObject &reply) const {
    if (sink)
        sink({replyText(reply), reply.value(QStringLiteral("success")).toInt()});
}

void Request::echo(const QString &text) const {
    if (sink)
        sink({text, std::nullopt});
}

bool Request::gate() const {
    if (reader.portOpen)
        return true;
    replyFixed(results::Id::ReaderNotOpen);
    return false;
}

void Request::replyFixed(results::Id id) const {
    send(envelope(results::row(id).code.value_or(0), results::message(id)));
}

void Request::finish(long rc, const QString &data, const char *variant) const {
    const results::ActionTexts texts = results::actionTexts(act, variant);
    // Any nonzero rc, negative or positive, becomes the success code, and data is left out.
    if (rc != 0)
        send(envelope(int(rc), QString::fromUtf8(texts.failure)));
    else
        send(envelope(0, QString::fromUtf8(texts.success), data));
}

} // namespace requests

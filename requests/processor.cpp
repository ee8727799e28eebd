/*
 * Forwards CTextMessageProcessor's entry points to the requests namespace: the action table, JSON
 * lookup, reply building and dispatch all live there, while this object holds the reader. Process
 * wraps a web socket or a callback into a reply sink that passes on only reply text. It then peeks
 * the message for its keys and object and runs it against that one reader. The reply builders pass
 * an empty tflag.
 */
#include "processor.h"

#include <QWebSocket>

const CTextMessageProcessor::Action *const CTextMessageProcessor::kActions = requests::kActions;
const size_t CTextMessageProcessor::kActionCount = requests::kActionCount;

QString CTextMessageProcessor::ParseJson(const QString &text, const QString &key) {
    QJsonObject object;
    // A text that is no JSON object and an object without the key both give a null QString, so
    // callers cannot tell the two apart.
    if (!requests::parseObject(text, &object) || !object.contains(key))
        return QString();
    return requests::jsonText(object.value(key));
}

QString CTextMessageProcessor::CreateCardson(const QString &functionName, int success,
                                             const QString &msg, const QString &data,
                                             const QString &Base64) {
    return requests::replyText(
        requests::envelope(functionName, QString(), success, msg, data, Base64));
}

QString CTextMessageProcessor::CreateCardsonidCard(const QString &functionName, long success,
                                                   const QString &msg, const QString &data,
                                                   const QString &base64, const IDINFO &info,
                                                   const QString &photoBase64,
                                                   const QJsonObject &extras) {
    return requests::replyText(requests::handlers::idCardReply(
        requests::envelope(functionName, QString(), int(success), msg, data, base64), info,
        photoBase64, extras));
}

QString CTextMessageProcessor::CreateCardsonSci(const QString &functionName, long success,
                                                const QString &msg, const QString &data,
                                                const QString &base64, const SSCard_IDINFO &info) {
    return requests::replyText(requests::handlers::sciReply(
        requests::envelope(functionName, QString(), int(success), msg, data, base64), info));
}

void CTextMessageProcessor::Process(QWebSocket *client, const QString &message) {
    if (client == nullptr) {
        // With no client the request still runs for its effect on the reader, but its replies go
        // nowhere.
        Process(ReplySink(), message);
        return;
    }
    // This overload leaves page at its default, so every socket request counts as page 0.
    Process([client](const QString &text) { client->sendTextMessage(text); }, message);
}

void CTextMessageProcessor::Process(const ReplySink &send, const QString &message, quint64 page) {
    QJsonObject object;
    const requests::Keys keys = requests::peek(message, &object);
    // An empty send becomes an empty sink, which Request::send and echo test before calling it.
    // Otherwise only r.text is forwarded and the reply's success value is dropped.
    const requests::ReplySink sink =
        send ? requests::ReplySink([&send](const requests::Reply &r) { send(r.text); })
             : requests::ReplySink();
    requests::run(reader, sink, page, keys, object);
}

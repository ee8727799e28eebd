// The request side as one object, for the tests, benchmarks and fuzzers
// that drive it without the network: it owns the reader and runs each
// request through the one table of actions.  Nothing of a request stays in
// it; what stays is the reader's own state.
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

#include "handlers.h"
#include "idinfo.h"
#include "morvekcard.h"
#include "request.h"

class QWebSocket;

class CTextMessageProcessor {
  public:
    using CardUse = requests::CardUse;
    using Keys = requests::Keys;
    using Action = requests::Action;
    using ReplySink = std::function<void(const QString &)>;

    // Handles one request completely; replies go to `client` only (none for
    // a null client).
    void Process(QWebSocket *client, const QString &message);
    // The same, with replies handed to `send` (may be empty), as from page
    // `page`.
    void Process(const ReplySink &send, const QString &message, quint64 page = 0);

    // Value of `key` in the JSON object `text` as text; a null text when the
    // text is no JSON object or lacks the key.
    static QString ParseJson(const QString &text, const QString &key);
    static QString jsonText(const QJsonValue &value) { return requests::jsonText(value); }
    static Keys peek(const QString &message, QJsonObject *object = nullptr) {
        return requests::peek(message, object);
    }

    // Reply texts with an empty `_tflag`.
    static QString CreateCardson(const QString &functionName, int success, const QString &msg,
                                 const QString &data, const QString &Base64);
    static QString CreateCardsonidCard(const QString &functionName, long success,
                                       const QString &msg, const QString &data,
                                       const QString &base64, const IDINFO &info,
                                       const QString &photoBase64,
                                       const QJsonObject &extras = QJsonObject());
    static QString CreateCardsonSci(const QString &functionName, long success, const QString &msg,
                                    const QString &data, const QString &base64,
                                    const SSCard_IDINFO &info);

    static bool isReaderAction(const QString &act) { return requests::isReaderAction(act); }
    static CardUse cardUse(const QString &act) { return requests::cardUse(act); }
    static const Action *const kActions;
    static const size_t kActionCount;

    bool isPortOpen() const { return reader.portOpen; }
    void releasePage(quint64 page) { requests::releasePage(reader, page); }
    void readerLeft() { reader.linkLost = true; }
    morvekCard &driver() { return reader.card; }

  private:
    requests::Reader reader;
};

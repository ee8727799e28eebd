// One request from a page as its handler sees it: the action and `_tflag`,
// the parameters (checked where they are read), the reader, and the replies
// it builds.  Nothing of a request outlives its handler; what stays between
// requests is the reader's own state.
#pragma once

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "cardimages.h"
#include "envelope.h"
#include "morvekcard.h"
#include "reporttrace.h"
#include "results.h"

namespace requests {

// What outlives a request: the driver, the pages that opened the reader,
// the card templates.
struct Reader {
    morvekCard card;
    bool portOpen = false;
    // Pages share the reader: each `open` that succeeds gives its page a
    // hold, each `close` takes it back, and the reader is closed once no
    // page holds it.
    std::set<quint64> holders;
    // The reader was pulled out: the next `open` opens it afresh, whichever
    // page sends it, though other pages still hold it.
    bool linkLost = false;
    // Decoded once while their files stay the same.
    idcard::CardFaces cardFaces;
    // Set when the service was started with a trace of the reader's reports.
    std::unique_ptr<morvek::ReportTrace> trace;
};

class Request {
  public:
    Request(Reader &reader, const ReplySink &sink, quint64 page, const Keys &keys,
            const QJsonObject &object);

    const QString act;
    const QString tflag;
    // The page the request came from.
    const quint64 page;
    Reader &reader;
    morvekCard &card;

    /* parameters */
    // A parameter as text, converted like jsonText(); null when missing.
    QString param(const char *key) const;
    // What an empty text means for a number or hex parameter: its default,
    // or (where a position, size or data written to a card is meant) a
    // refusal, since writing at the default is data lost.  An absent
    // parameter keeps its default either way.
    enum class Empty { Default, Refused };
    // An integer parameter in [min, max], as a JSON number or decimal text;
    // an absent or empty one reads as `fallback`.  False for anything else:
    // a fraction, a value out of range, or a JSON value that is neither text
    // nor number is refused rather than read as something the page did not
    // ask for.
    bool intParam(const char *key, long long min, long long max, long long fallback, long long *out,
                  Empty empty = Empty::Default) const;
    // The same for a field of one byte (0-255), 0 when absent.
    bool byteParam(const char *key, uint8_t *out, Empty empty = Empty::Default) const;
    // A hex-text parameter as its Latin-1 digits; an absent one is empty.
    // False when it holds a character that is no hex digit or an odd number
    // of digits, which would otherwise decode into other bytes, and for a
    // JSON value that is no text.
    bool hexParam(const char *key, QByteArray *out, Empty empty = Empty::Default) const;

    /* replies */
    void send(const QJsonObject &reply) const;
    // Sends the request's own text back unchanged (no reply envelope).
    void echo(const QString &text) const;
    // The value and the one message of a row of the results table.
    void replyFixed(results::Id id) const;
    // `rc` and the action's failure text, or 0, its success text and
    // `data`; `variant` picks the texts where the action has several.
    void finish(long rc, const QString &data = QString(), const char *variant = "") const;
    QJsonObject envelope(int success, const QString &msg, const QString &data = QString()) const;
    // Replies -1 "端口未打开" and returns false while the reader is closed.
    bool gate() const;
    // The shape of nearly every handler: gate, one driver call that writes
    // its data text, reply.
    template <typename Call> void run(Call call, const char *variant = "") const {
        if (!gate())
            return;
        QString data;
        const long rc = call(data);
        finish(rc, data, variant);
    }

  private:
    // The parameter's text (null when absent); false when it is present as
    // neither text nor number, or empty where that is refused.
    bool scalarParam(const char *key, Empty empty, QString *text) const;

    const QJsonObject object;
    const ReplySink &sink;
};

} // namespace requests

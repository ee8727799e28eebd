// Turns one JSON request from a page into one reader operation and one JSON
// reply on the socket the request came from.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <set>

#include "cardimages.h"
#include "idinfo.h"
#include "morvekcard.h"
#include "results.h"

class QWebSocket;

class CTextMessageProcessor : public QObject {
    Q_OBJECT

  public:
    // What a request does with the cards, which decides when the field may
    // be probed for cards coming and going without breaking a page's work.
    enum class CardUse {
        None,        // the reader itself and its settings: no card
        Single,      // a whole card dialogue within the one request
        Session,     // a step of a contactless dialogue over several requests
        EndsSession, // leaves the contactless card alone again
    };

    using ReplySink = std::function<void(const QString &)>;

    explicit CTextMessageProcessor(QObject *parent = nullptr);

    // Handles one request completely; replies go to `client` only (none for
    // a null client).
    void Process(QWebSocket *client, const QString &message);
    // The same, with replies handed to `send` (may be empty).
    void Process(const ReplySink &send, const QString &message);

    // Value of `key` in the JSON object `text` as text; a null text when the
    // text is no JSON object or lacks the key.
    static QString ParseJson(const QString &text, const QString &key);
    // A JSON value as request parameters read it: strings as they are,
    // numbers as plain decimal text (every digit of a whole number, fractions
    // without an exponent), booleans as "true"/"false", the rest as empty
    // text.
    static QString jsonText(const QJsonValue &value);

    QString CreateCardson(const QString &functionName, int success, const QString &msg,
                          const QString &data, const QString &Base64) const;
    // The same envelope for a request answered outside a handler, which
    // names its own `_tflag`.
    static QString replyFor(const QString &functionName, const QString &tflag, int success,
                            const QString &msg, const QString &data = QString());

    // What the processor will read from a request before running it: the
    // text as it reads it (apostrophes made double quotes, as echoed), its
    // action and tag, both null when the text is no JSON object.  `object`
    // (may be null) receives the whole request.
    struct Keys {
        QString text;
        bool isObject = false;
        QString act;
        QString tflag;
    };
    static Keys peek(const QString &message, QJsonObject *object = nullptr);
    // Handles a request peek() has read already.
    void Process(const ReplySink &send, const Keys &keys, const QJsonObject &object);

    // The identity-card reply: the envelope's members, the card's fields,
    // its photo (Base64 JPEG) and the extras a request asked for.
    QString CreateCardsonidCard(const QString &functionName, long success, const QString &msg,
                                const QString &data, const QString &base64, const IDINFO &info,
                                const QString &photoBase64,
                                const QJsonObject &extras = QJsonObject()) const;

    bool isPortOpen() const { return portOpen; }
    // True when `act` names one of the reader actions.
    static bool isReaderAction(const QString &act);
    // The action's use of the cards; None for a text that names no action.
    static CardUse cardUse(const QString &act);

    // The page whose requests are handled from now on.  Pages share the
    // reader: each `open` that succeeds gives its page a hold, each `close`
    // takes it back, and the reader is closed once no page holds it.
    void setPage(quint64 id) { page = id; }
    // A page that left gives up its hold.
    void releasePage(quint64 id);
    // The reader was pulled out: the next `open` opens it afresh, whichever
    // page sends it, though other pages still hold it.
    void readerLeft() { linkLost = true; }
    morvekCard &driver() { return card; }

    // What a handler sees of its request.
    struct Request {
        const ReplySink &send;
        QString act;
        QString type;
        QJsonObject object;
        // A parameter as text, converted like ParseJson; empty when missing.
        QString param(const char *key) const;
        // A decimal integer parameter in [min, max]; an absent or empty one
        // reads as `fallback`.  False for any other text: such a number is
        // refused rather than read as something the page did not ask for.
        bool intParam(const char *key, long long min, long long max, long long fallback,
                      long long *out) const;
        // The same for a field of one byte (0-255), 0 when absent.
        bool byteParam(const char *key, uint8_t *out) const;
        // A hex-text parameter as its Latin-1 bytes; an absent one is empty.
        // False when it holds a character that is no hex digit or an odd
        // number of digits, which would otherwise decode into other bytes.
        bool hexParam(const char *key, QByteArray *out) const;
    };
    // An action's two fixed reply texts.
    struct Messages {
        const char *failure;
        const char *success;
    };
    using Handler = void (CTextMessageProcessor::*)(const Request &);
    struct Action {
        const char *name;
        Handler handler;
        CardUse use;
    };
    // Every action in the order requests are matched against them.
    static const Action kActions[];
    static const size_t kActionCount;

  private:
    // The members every reply carries; the card replies add theirs.
    QJsonObject envelope(const QString &functionName, int success, const QString &msg,
                         const QString &data, const QString &Base64) const;
    static QJsonObject envelopeFor(const QString &functionName, const QString &tflag, int success,
                                   const QString &msg, const QString &data, const QString &Base64);
    // Compact JSON with sorted keys, up to its first NUL.
    static QString replyText(const QJsonObject &reply);

    // Replies -1 "端口未打开" and returns false while the reader is closed.
    bool gate(const Request &rq);
    void send(const Request &rq, const QString &text) const;
    // Reply with the value and the one message of a row of the results table.
    void replyFixed(const Request &rq, results::Id id);
    // Reply with `rc` and the failure text, or 0, the success text and data.
    void replyResult(const Request &rq, long rc, const Messages &m, const QString &data = {});
    // The shape of nearly every handler: gate, one driver call that writes
    // its data text, reply.
    template <typename Call> void run(const Request &rq, const Messages &m, Call call) {
        if (!gate(rq))
            return;
        QString data;
        const long rc = call(data);
        replyResult(rq, rc, m, data);
    }

    /* port commands (handlers_port.cpp) */
    void onOpen(const Request &rq);
    void onBeep(const Request &rq);
    void onClose(const Request &rq);
    void onVersion(const Request &rq);

    /* contact CPU card (handlers_cpu.cpp) */
    void onCardColdPowerOn(const Request &rq);
    void onCardHotPowerOn(const Request &rq);
    void onCardPowerOff(const Request &rq);
    void onCardRun(const Request &rq);

    /* contactless Type A (handlers_typea.cpp) */
    void onMcardPowerOff(const Request &rq);
    void onMcardPowerOn(const Request &rq);
    void onMcardRun(const Request &rq);
    void onOpenAnt(const Request &rq);
    void onCloseAnt(const Request &rq);

    /* ISO 15693 (handlers_15693.cpp) */
    void onCard15693Find(const Request &rq);
    void onCard15693Read(const Request &rq);
    void onCard15693Write(const Request &rq);
    void onCard15693WriteAFI(const Request &rq);
    void onCard15693LockAFI(const Request &rq);
    void onCard15693WriteDSFID(const Request &rq);
    void onCard15693LockDSFID(const Request &rq);
    void onCard15693Lock(const Request &rq);
    void onCard15693Info(const Request &rq);

    /* identity card (handlers_idcard.cpp) */
    void onReadIDCardUID(const Request &rq);
    void onReadIDCard(const Request &rq);
    void onReadIDCardEX(const Request &rq);
    void readIdCard(const Request &rq, int mode, bool keepFiles);
    // The card templates, decoded once while their files stay the same.
    idcard::CardFaces cardFaces;

    /* bank card number (handlers_bank.cpp) */
    void onReadBankNo(const Request &rq);

    /* social-security card (handlers_sci.cpp) */
    void onReadSci(const Request &rq);

  public:
    // The reply envelope with the card's fields added.
    QString CreateCardsonSci(const QString &functionName, long success, const QString &msg,
                             const QString &data, const QString &base64,
                             const SSCard_IDINFO &info) const;

  private:
    /* SLE4442 / SLE4428 (handlers_sle44.cpp) */
    void onCard44PowerOn(const Request &rq);
    void onCard44PowerOff(const Request &rq);
    void onCard44Read(const Request &rq);
    void onCard44Write(const Request &rq);
    void onCard44AuthPIN(const Request &rq);
    void onCard44EditPIN(const Request &rq);
    void onCard44AuthNum(const Request &rq);
    void onCard44ReadePro(const Request &rq);
    void onCard44WritePro(const Request &rq);
    // The card type named by "type"; false after replying the type error.
    bool sle44Type(const Request &rq, bool *is4428);

    /* Mifare Classic (handlers_m1.cpp) */
    void onCardm1Find(const Request &rq);
    void onCardm1Auth(const Request &rq);
    void onCardm1Read(const Request &rq);
    void onCardm1Write(const Request &rq);
    void onCardm1NumInit(const Request &rq);
    void onCardm1NumAdd(const Request &rq);
    void onCardm1NumDe(const Request &rq);
    void onCardm1NumRead(const Request &rq);

    /* magnetic stripe (handlers_magstripe.cpp) */
    void onScardSet(const Request &rq);
    void onScardGet(const Request &rq);
    void onScardRead(const Request &rq);

    // Actions whose card family is not available in this build.
    void notBuilt(const Request &rq);

    morvekCard card;
    QString tflag;
    bool portOpen = false;
    quint64 page = 0;
    std::set<quint64> holders;
    bool linkLost = false;
};

// Actions the service answers itself, on the network side and at once:
// they never wait for the reader, so a page can ask while another page's
// request holds it.  Their replies come ahead of the page's earlier reader
// replies; pages match them by `_tflag`.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include "echoserver.h"
#include "envelope.h"
#include "readermonitor.h"
#include "readerqueue.h"
#include "results.h"

namespace {

const QString kServiceInfo = QStringLiteral("serviceInfo");
const QString kCancel = QStringLiteral("cancel");
const QString kSubscribe = QStringLiteral("subscribe");
const QString kUnsubscribe = QStringLiteral("unsubscribe");

// The event groups named by a request's "events" array; false when it is
// missing, not an array of known names, or empty.
bool eventGroups(const QJsonObject &request, bool *reader, bool *card) {
    const QJsonValue value = request.value(QStringLiteral("events"));
    if (!value.isArray() || value.toArray().isEmpty())
        return false;
    *reader = *card = false;
    for (const QJsonValue &v : value.toArray()) {
        if (v == QLatin1String("reader"))
            *reader = true;
        else if (v == QLatin1String("card"))
            *card = true;
        else
            return false;
    }
    return true;
}

} // namespace

QString EchoServer::serviceInfo(quint64 page) const {
    QString reader = QStringLiteral("absent");
    if (monitor->present())
        reader = queue->portOpen() ? QStringLiteral("open") : QStringLiteral("present");
    // Who holds the reader, so that a page waiting for it can say why.
    const ReaderQueue::Busy busy = queue->busy();
    const QJsonValue busyValue =
        busy.running ? QJsonValue(QJsonObject{{QStringLiteral("action"), busy.act},
                                              {QStringLiteral("forMs"), double(busy.forMs)},
                                              {QStringLiteral("ownPage"), busy.page == page}})
                     : QJsonValue(QJsonValue::Null);
    const QJsonObject info{
        {QStringLiteral("service"), QStringLiteral("cardsocket")},
        {QStringLiteral("version"), QStringLiteral(CARDSOCKET_VERSION)},
        {QStringLiteral("extensions"), QJsonArray{kServiceInfo, kCancel, QStringLiteral("events")}},
        {QStringLiteral("reader"), reader},
        {QStringLiteral("busy"), busyValue},
        {QStringLiteral("queued"), queue->queued()}};
    return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
}

bool EchoServer::answerDirectly(Page &page, const QString &act, const QString &tflag,
                                const QJsonObject &request) {
    QWebSocket *client = page.socket;
    auto reply = [&](int success, const char *msg, const QString &data = QString()) {
        client->sendTextMessage(
            requests::replyFor(act, tflag, success, QString::fromUtf8(msg), data).text);
    };

    if (act == kServiceInfo) {
        reply(0, "获取服务信息成功", serviceInfo(page.id));
        return true;
    }
    if (act == kCancel) {
        const auto target = request.constFind(QStringLiteral("target"));
        const QString tag =
            target == request.constEnd() ? QString() : requests::jsonText(target.value());
        // Answered once the count is known: at once, or when the running
        // request has ended.  The page may have closed by then.
        const quint64 id = page.id;
        queue->cancel(id, tag, [this, id, act, tflag](int count) {
            sendToPage(id, requests::replyFor(act, tflag, 0, QString::fromUtf8("取消请求成功"),
                                              QString::number(count))
                               .text);
        });
        return true;
    }
    if (act == kSubscribe || act == kUnsubscribe) {
        bool reader = true, card = true;
        const bool named = request.contains(QStringLiteral("events"));
        if ((named || act == kSubscribe) && !eventGroups(request, &reader, &card)) {
            reply(results::code(results::Id::BadParameter),
                  act == kSubscribe ? "订阅失败" : "取消订阅失败");
            return true;
        }
        const bool on = act == kSubscribe;
        const bool newCardSubscriber = on && card && !page.cardEvents;
        if (reader)
            page.readerEvents = on;
        if (card)
            page.cardEvents = on;
        recountCardSubscribers();
        reply(0, on ? "订阅成功" : "取消订阅成功");
        // A page that starts listening hears of the cards already there.
        if (newCardSubscriber)
            for (const auto &card : std::as_const(cardsPresent))
                client->sendTextMessage(eventText(cardEvent(card.first, true, card.second)));
        return true;
    }
    return false;
}

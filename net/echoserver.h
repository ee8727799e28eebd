// The WebSocket endpoint: accepts pages, queues their text messages for the
// reader thread, answers the service's own actions and echoes binary
// messages.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "policy.h"

class ClientListener;
class ClientSocket;
class QWebSocket;
class QWebSocketServer;
class AccessGate;
class MemoryBudget;
class ReaderMonitor;
class ReaderQueue;

class EchoServer : public QObject {
    Q_OBJECT

  public:
    explicit EchoServer(quint16 port, bool debug = false, QObject *parent = nullptr);
    // The same under an administrator's access policy.
    EchoServer(quint16 port, bool debug, const AccessPolicy &policy, QObject *parent = nullptr);
    ~EchoServer() override;

    // False when the port could not be taken; `errorString` says why.
    bool isListening() const;
    QString errorString() const;
    AccessGate *accessGate() const { return gate; }

    // Stops for good: takes no more connections, gives every waiting
    // request its reply (-30 for those that had not run or gave up), and
    // once the reader thread has released and closed the reader, closes
    // every page with 1001 (going away).  stopped() follows when the pages
    // are gone, or at kStopDeadlineMs whatever still runs.
    void stop();
    // A stop ends within this much, stuck reader or not.
    static constexpr int kStopDeadlineMs = 1600;
    // Pages closed at the stop get this long to answer the close frame.
    static constexpr int kStopCloseGraceMs = 300;

    static constexpr quint64 kMaxIncomingMessageSize = 1024 * 1024;
    // Open pages; one more is told to try again later.
    static constexpr int kMaxClients = 256;
    // Connections still in their handshake, besides the pages; one more
    // makes the oldest of them go, so that connections that never finish
    // cannot keep a page out.
    static constexpr int kMaxHandshaking = 256;
    // A handshake not done within this is dropped.
    static constexpr int kHandshakeTimeoutMs = 5000;
    // A page being closed for cause gets this long to take the close frame.
    static constexpr int kCloseGraceMs = 1000;
    // Not among Qt's named close codes.
    static constexpr int kCloseTryAgainLater = 1013;
    // Freed heap goes back to the system this long after a page leaves.
    static constexpr int kHeapTrimDelayMs = 1000;
    static constexpr int kHeapSettledMs = 2000;
    static constexpr int kHeapSettledTrims = 3;
    // Allocations this large get memory of their own from the system.
    static constexpr int kMapAbove = 128 * 1024;
    // Tighter limits than these defaults may be set for the service, never
    // looser: CARDSOCKET_MEMORY_BUDGET (bytes all pages may hold together),
    // CARDSOCKET_BUDGET_EVICT_MS (how long over it before the pages holding
    // the most are closed) and CARDSOCKET_HANDSHAKE_TIMEOUT_MS.

  Q_SIGNALS:
    void closed();
    // `clean`: the reader was released and closed before the end.
    void stopped(bool clean);

  private Q_SLOTS:
    void onTcpConnection(ClientSocket *tcp);
    void onNewConnection();

  private:
    // Everything the service keeps of one page, from its handshake to its
    // disconnection.
    struct Page {
        quint64 id = 0;
        QWebSocket *socket = nullptr;
        // The connection under it, braked while the page's requests waiting
        // for the reader are at their bound; null when it was not seen.
        QPointer<ClientSocket> connection;
        // Admitted by the access gate: its messages reach the reader queue.
        bool admitted = false;
        bool readerEvents = false;
        bool cardEvents = false;
    };

    void processTextMessage(Page &page, const QString &message);
    void processBinaryMessage(Page &page, const QByteArray &message);
    void socketDisconnected(quint64 id);
    // The admitted page `id`, or null.
    Page *admittedPage(quint64 id);
    Page *pageOf(const QWebSocket *socket);

    void sendToPage(quint64 id, const QString &text);
    // The event of a card placed in or taken from the field, as presence
    // change `seq`.
    static QJsonObject cardEvent(const QString &kind, bool present, quint64 seq);
    static QString eventText(const QJsonObject &event);
    // An event with the latest presence change's `seq` added, to the pages
    // listening for its group but the page `except`.
    void sendEvent(bool cardEvent, QJsonObject event, quint64 except = 0);
    void recountCardSubscribers();
    void closePagesForStop();
    void finishStop();

    /* actions the service answers itself, at once (extensions.cpp) */
    // True when `act` is one; the reply has been sent then.
    bool answerDirectly(Page &page, const QString &act, const QString &tflag,
                        const QJsonObject &request);
    QString serviceInfo(quint64 page) const;

    // Lets an admitted socket's messages through to the reader queue.
    void attach(quint64 id);
    void closeClient(QWebSocket *socket, int code, const QString &reason);
    ClientSocket *adoptConnection(QWebSocket *socket);
    // Takes [::1] beside 127.0.0.1; false (with the reason kept) when
    // someone else holds it.
    bool listenOnIPv6Loopback(quint16 port);
    int openConnections() const;
    void dropHandshake(ClientSocket *tcp);

    MemoryBudget *budget;
    int handshakeTimeoutMs;
    ClientListener *listener;
    // [::1] under a "loopback" policy, where the machine has IPv6.
    ClientListener *loopback6 = nullptr;
    QString listenProblem;
    QWebSocketServer *webSocketServer;
    // Connections in their handshake; a page takes its own along.
    QList<QPointer<ClientSocket>> handshaking;
    QTimer heapTrimTimer;
    QTimer settledTrimTimer;
    int settledTrimsLeft = 0;
    bool debug;
    // Made once the server listens.
    ReaderQueue *queue = nullptr;
    ReaderMonitor *monitor = nullptr;
    // Open pages by their number.
    QHash<quint64, Page> pages;
    // A page has its connection's number; one without (never seen so far)
    // a number beyond theirs.
    quint64 nextPageId = quint64(1) << 62;
    // Card kinds the probe last reported in the field, each with the
    // presence change that brought it.
    QList<QPair<QString, quint64>> cardsPresent;
    // Counts every change of presence the service saw (cards, the reader),
    // so a page can tell that what it read is no longer what is there.
    quint64 presenceSeq = 0;
    AccessPolicy policy;
    AccessGate *gate;
    bool stopping = false;
    bool readerClosed = false;
    bool pagesClosing = false;
    bool stopDone = false;
};

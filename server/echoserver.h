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

    static constexpr quint64 kMaxIncomingMessageSize = 1024 * 1024;
    // Open pages; one more is told to try again later.
    static constexpr int kMaxClients = 256;
    // Connections still in their handshake, besides the pages; beyond that
    // a connection is dropped at once, before it costs more than a descriptor.
    static constexpr int kMaxHandshaking = 256;
    // A page being closed for cause gets this long to take the close frame.
    static constexpr int kCloseGraceMs = 1000;
    // Not among Qt's named close codes.
    static constexpr int kCloseTryAgainLater = 1013;
    // Freed heap goes back to the system this long after a page leaves.
    static constexpr int kHeapTrimDelayMs = 1000;

  Q_SIGNALS:
    void closed();

  private Q_SLOTS:
    void onTcpConnection(ClientSocket *tcp);
    void onNewConnection();
    void processTextMessage(QString message);
    void processBinaryMessage(QByteArray message);
    void socketDisconnected();

  private:
    // What the service keeps of one page besides its socket.
    struct Page {
        quint64 id;
        bool readerEvents = false;
        bool cardEvents = false;
    };

    void sendToPage(quint64 id, const QString &text);
    // The event message of a card placed in or taken from the field, as
    // presence change `seq`.
    static QString cardEventText(const QString &kind, bool present, quint64 seq);
    // An event with the latest presence change's `seq` added, to the pages
    // listening for its group but the page `except`.
    void sendEvent(bool cardEvent, QJsonObject event, quint64 except = 0);
    void recountCardSubscribers();

    /* actions the service answers itself, at once (extensions.cpp) */
    // True when `act` is one; the reply has been sent then.
    bool answerDirectly(QWebSocket *client, const QString &act, const QString &tflag,
                        const QJsonObject &request);
    QString serviceInfo(quint64 page) const;

    // Lets an admitted socket's messages through to the reader queue.
    void attach(QWebSocket *socket);
    void closeClient(QWebSocket *socket, int code, const QString &reason);
    ClientSocket *adoptConnection(QWebSocket *socket);

    ClientListener *listener;
    QWebSocketServer *webSocketServer;
    // Connections in their handshake; a page takes its own along.
    QList<QPointer<ClientSocket>> handshaking;
    QTimer heapTrimTimer;
    QList<QWebSocket *> clients;
    bool debug;
    // Made once the server listens.
    ReaderQueue *queue = nullptr;
    ReaderMonitor *monitor = nullptr;
    QHash<QWebSocket *, Page> pages;
    QHash<quint64, QWebSocket *> pageSockets;
    // The connection under each page, braked while the page's requests
    // waiting for the reader are at their bound.
    QHash<QWebSocket *, QPointer<ClientSocket>> connections;
    quint64 nextPageId = 1;
    // Card kinds the probe last reported in the field, each with the
    // presence change that brought it.
    QList<QPair<QString, quint64>> cardsPresent;
    // Counts every change of presence the service saw (cards, the reader),
    // so a page can tell that what it read is no longer what is there.
    quint64 presenceSeq = 0;
    AccessPolicy policy;
    AccessGate *gate;
};

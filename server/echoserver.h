// The WebSocket endpoint: accepts pages, hands their text messages to the
// request processor and echoes binary messages.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "policy.h"

class ClientListener;
class ClientSocket;
class QWebSocket;
class QWebSocketServer;
class AccessGate;
class CTextMessageProcessor;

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
    // Lets an admitted socket's messages through to the processor.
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
    CTextMessageProcessor *processor;
    AccessPolicy policy;
    AccessGate *gate;
};

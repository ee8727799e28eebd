// The WebSocket endpoint: accepts pages, hands their text messages to the
// request processor and echoes binary messages.
#pragma once

#include <QList>
#include <QObject>

#include "policy.h"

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

  Q_SIGNALS:
    void closed();

  private Q_SLOTS:
    void onNewConnection();
    void processTextMessage(QString message);
    void processBinaryMessage(QByteArray message);
    void socketDisconnected();

  private:
    // Lets an admitted socket's messages through to the processor.
    void attach(QWebSocket *socket);

    QWebSocketServer *webSocketServer;
    QList<QWebSocket *> clients;
    bool debug;
    CTextMessageProcessor *processor;
    AccessPolicy policy;
    AccessGate *gate;
};

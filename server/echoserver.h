// The WebSocket endpoint: accepts pages, hands their text messages to the
// request processor and echoes binary messages.
#pragma once

#include <QList>
#include <QObject>

#include "policy.h"

class QWebSocket;
class QWebSocketServer;
class CTextMessageProcessor;

class EchoServer : public QObject {
    Q_OBJECT

  public:
    explicit EchoServer(quint16 port, bool debug = false, QObject *parent = nullptr);
    // The same under an administrator's access policy.
    EchoServer(quint16 port, bool debug, const AccessPolicy &policy, QObject *parent = nullptr);
    ~EchoServer() override;

    static constexpr quint64 kMaxIncomingMessageSize = 1024 * 1024;

  Q_SIGNALS:
    void closed();

  private Q_SLOTS:
    void onNewConnection();
    void processTextMessage(QString message);
    void processBinaryMessage(QByteArray message);
    void socketDisconnected();

  private:
    QWebSocketServer *webSocketServer;
    QList<QWebSocket *> clients;
    bool debug;
    CTextMessageProcessor *processor;
    AccessPolicy policy;
};

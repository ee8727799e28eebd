#include "echoserver.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <QtDebug>

#include "processor.h"

EchoServer::EchoServer(quint16 port, bool debug, QObject *parent)
    : EchoServer(port, debug, AccessPolicy(), parent) {}

EchoServer::EchoServer(quint16 port, bool debug, const AccessPolicy &policy, QObject *parent)
    : QObject(parent), webSocketServer(new QWebSocketServer(QStringLiteral("Echo Server"),
                                                            QWebSocketServer::NonSecureMode, this)),
      debug(debug),
      // Lives as long as the process; never deleted.
      processor(new CTextMessageProcessor), policy(policy) {
    if (!policy.origins.isEmpty()) {
        // Refused origins are turned away in the handshake, before any
        // request can reach the reader.
        connect(webSocketServer, &QWebSocketServer::originAuthenticationRequired, this,
                [this](QWebSocketCorsAuthenticator *auth) {
                    auth->setAllowed(this->policy.originAllowed(auth->origin()));
                });
    }
    if (!webSocketServer->listen(policy.listenAddress, port))
        return;
    if (debug)
        qDebug() << "Echoserver listening on port" << port;
    connect(webSocketServer, &QWebSocketServer::newConnection, this, &EchoServer::onNewConnection);
    connect(webSocketServer, &QWebSocketServer::closed, this, &EchoServer::closed);
}

EchoServer::~EchoServer() {
    webSocketServer->close();
    qDeleteAll(clients.begin(), clients.end());
    clients.clear();
}

void EchoServer::onNewConnection() {
    QWebSocket *socket = webSocketServer->nextPendingConnection();
    if (socket == nullptr)
        return;
    // No action needs more than a few kilobytes; a larger message closes the
    // connection (close code 1009) before it can fill the service's memory.
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageSize);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageSize);
    connect(socket, &QWebSocket::textMessageReceived, this, &EchoServer::processTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &EchoServer::processBinaryMessage);
    connect(socket, &QWebSocket::disconnected, this, &EchoServer::socketDisconnected);
    clients << socket;
}

void EchoServer::processTextMessage(QString message) {
    auto *client = qobject_cast<QWebSocket *>(sender());
    if (debug)
        qDebug() << "Message received:" << message;
    processor->Process(client, message);
}

void EchoServer::processBinaryMessage(QByteArray message) {
    auto *client = qobject_cast<QWebSocket *>(sender());
    if (debug)
        qDebug() << "Binary Message received:" << message;
    if (client != nullptr)
        client->sendBinaryMessage(message);
}

void EchoServer::socketDisconnected() {
    auto *client = qobject_cast<QWebSocket *>(sender());
    if (debug)
        qDebug() << "socketDisconnected:" << client;
    if (client != nullptr) {
        clients.removeAll(client);
        client->deleteLater();
    }
}

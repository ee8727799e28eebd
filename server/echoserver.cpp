#include "echoserver.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <QtDebug>

#include "accessgate.h"
#include "processor.h"

EchoServer::EchoServer(quint16 port, bool debug, QObject *parent)
    : EchoServer(port, debug, AccessPolicy(), parent) {}

EchoServer::EchoServer(quint16 port, bool debug, const AccessPolicy &policy, QObject *parent)
    : QObject(parent), webSocketServer(new QWebSocketServer(QStringLiteral("Echo Server"),
                                                            QWebSocketServer::NonSecureMode, this)),
      debug(debug),
      // Lives as long as the process; never deleted.
      processor(new CTextMessageProcessor), policy(policy),
      gate(new AccessGate(policy, port, this)) {
    if (policy.originRule == AccessPolicy::OriginRule::Listed) {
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
    connect(socket, &QWebSocket::disconnected, this, &EchoServer::socketDisconnected);
    clients << socket;
    // The handshake alone cannot see the Host, nor wait for the person at
    // the desktop; until the gate admits the socket, nothing it sends is read
    // as a request.
    gate->admit(socket, [this](QWebSocket *admitted) { attach(admitted); });
}

void EchoServer::attach(QWebSocket *socket) {
    connect(socket, &QWebSocket::textMessageReceived, this, &EchoServer::processTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &EchoServer::processBinaryMessage);
}

bool EchoServer::isListening() const {
    return webSocketServer->isListening();
}

QString EchoServer::errorString() const {
    return webSocketServer->errorString();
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

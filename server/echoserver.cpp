#include "echoserver.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <QtDebug>

#include "accessgate.h"
#include "clientsocket.h"
#include "processor.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

EchoServer::EchoServer(quint16 port, bool debug, QObject *parent)
    : EchoServer(port, debug, AccessPolicy(), parent) {}

EchoServer::EchoServer(quint16 port, bool debug, const AccessPolicy &policy, QObject *parent)
    : QObject(parent), listener(new ClientListener(this)),
      webSocketServer(new QWebSocketServer(QStringLiteral("Echo Server"),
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
    heapTrimTimer.setSingleShot(true);
    heapTrimTimer.setInterval(kHeapTrimDelayMs);
#ifdef __GLIBC__
    // A page that sent or was sent large messages leaves freed heap behind
    // that the allocator would otherwise keep resident.
    connect(&heapTrimTimer, &QTimer::timeout, [] { malloc_trim(0); });
#endif
    // The service owns the TCP side so it can count connections and stop
    // reading from a page; the WebSocket server only does the handshake.
    if (!listener->start(policy.listenAddress, port))
        return;
    if (debug)
        qDebug() << "Echoserver listening on port" << port;
    connect(listener, &ClientListener::accepted, this, &EchoServer::onTcpConnection);
    // Once per burst of departures, not postponed by a steady trickle.
    connect(listener, &ClientListener::connectionClosed, this, [this] {
        if (!heapTrimTimer.isActive())
            heapTrimTimer.start();
    });
    connect(webSocketServer, &QWebSocketServer::newConnection, this, &EchoServer::onNewConnection);
    connect(webSocketServer, &QWebSocketServer::closed, this, &EchoServer::closed);
}

EchoServer::~EchoServer() {
    listener->stop();
    webSocketServer->close();
    qDeleteAll(clients.begin(), clients.end());
    clients.clear();
    // Its connections report their end to it; before the timer they start
    // is gone.
    delete listener;
}

void EchoServer::onTcpConnection(ClientSocket *tcp) {
    // This one is counted already.
    if (listener->openConnections() > kMaxClients + kMaxHandshaking) {
        tcp->abort();
        tcp->deleteLater();
        return;
    }
    handshaking.removeAll(nullptr);
    handshaking.append(tcp);
    // A connection that ends before its handshake is done belongs to no page.
    connect(tcp, &QTcpSocket::disconnected, this, [this, tcp] {
        if (handshaking.contains(tcp))
            tcp->deleteLater();
    });
    webSocketServer->handleConnection(tcp);
}

// The WebSocket does not say which connection it was made from; the peer's
// address and port tell. The connection goes when the page goes.
ClientSocket *EchoServer::adoptConnection(QWebSocket *socket) {
    for (int i = 0; i < handshaking.size(); ++i) {
        ClientSocket *tcp = handshaking.at(i);
        if (tcp != nullptr && tcp->peerPort() == socket->peerPort() &&
            tcp->peerAddress() == socket->peerAddress()) {
            handshaking.removeAt(i);
            connect(socket, &QObject::destroyed, tcp, &QObject::deleteLater);
            return tcp;
        }
    }
    return nullptr;
}

void EchoServer::closeClient(QWebSocket *socket, int code, const QString &reason) {
    socket->close(QWebSocketProtocol::CloseCode(code), reason);
    // A page that does not answer the close frame (or cannot take it,
    // behind everything it left unread) is cut off.
    QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
}

void EchoServer::onNewConnection() {
    QWebSocket *socket = webSocketServer->nextPendingConnection();
    if (socket == nullptr)
        return;
    ClientSocket *tcp = adoptConnection(socket);
    if (clients.size() >= kMaxClients) {
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        closeClient(socket, kCloseTryAgainLater, QStringLiteral("too many connections"));
        return;
    }
    if (tcp != nullptr) {
        connect(tcp, &ClientSocket::drainTimedOut, socket, [this, socket] {
            closeClient(socket, QWebSocketProtocol::CloseCodePolicyViolated,
                        QStringLiteral("replies not read"));
        });
    }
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
    return listener->isListening();
}

QString EchoServer::errorString() const {
    return listener->errorString();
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

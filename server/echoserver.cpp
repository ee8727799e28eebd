#include "echoserver.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <QtDebug>

#include <cstdio>
#include <utility>

#include "accessgate.h"
#include "clientsocket.h"
#include "processor.h"
#include "readermonitor.h"
#include "readerqueue.h"
#include "resultcodes.h"
#include "results.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

EchoServer::EchoServer(quint16 port, bool debug, QObject *parent)
    : EchoServer(port, debug, AccessPolicy(), parent) {}

EchoServer::EchoServer(quint16 port, bool debug, const AccessPolicy &policy, QObject *parent)
    : QObject(parent), listener(new ClientListener(this)),
      webSocketServer(new QWebSocketServer(QStringLiteral("Echo Server"),
                                           QWebSocketServer::NonSecureMode, this)),
      debug(debug), policy(policy), gate(new AccessGate(policy, port, this)) {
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
    // The reader and bus threads start only for a service that will run.
    queue = new ReaderQueue(this);
    monitor = new ReaderMonitor(this);
    connect(queue, &ReaderQueue::reply, this, &EchoServer::sendToPage);
    connect(queue, &ReaderQueue::binaryReply, this, [this](quint64 id, const QByteArray &bytes) {
        if (QWebSocket *socket = pageSockets.value(id))
            socket->sendBinaryMessage(bytes);
    });
    connect(queue, &ReaderQueue::backlog, this, [this](quint64 id, bool full) {
        const QPointer<ClientSocket> tcp = connections.value(pageSockets.value(id));
        if (tcp)
            tcp->holdInput(full);
    });
    connect(queue, &ReaderQueue::cardChanged, this, [this](const QString &kind, bool present) {
        ++presenceSeq;
        for (int i = cardsPresent.size() - 1; i >= 0; --i)
            if (cardsPresent.at(i).first == kind)
                cardsPresent.removeAt(i);
        if (present)
            cardsPresent.append({kind, presenceSeq});
        sendEvent(
            true,
            QJsonDocument::fromJson(cardEventText(kind, present, presenceSeq).toUtf8()).object());
    });
    connect(queue, &ReaderQueue::cardsForgotten, this, [this] { cardsPresent.clear(); });
    connect(monitor, &ReaderMonitor::attached, this, [this] {
        ++presenceSeq;
        sendEvent(false, {{QStringLiteral("event"), QStringLiteral("readerAttached")}});
    });
    connect(monitor, &ReaderMonitor::detached, this, [this] {
        ++presenceSeq;
        queue->readerDetached();
        sendEvent(false, {{QStringLiteral("event"), QStringLiteral("readerDetached")}});
    });
    // Told to the other pages: the page whose request it is knows.
    connect(queue, &ReaderQueue::readerBusy, this, [this](quint64 id, const QString &act) {
        sendEvent(false,
                  {{QStringLiteral("event"), QStringLiteral("readerBusy")},
                   {QStringLiteral("action"), act},
                   {QStringLiteral("ownPage"), false}},
                  id);
    });
    connect(queue, &ReaderQueue::readerIdle, this, [this](quint64 id) {
        sendEvent(false, {{QStringLiteral("event"), QStringLiteral("readerIdle")}}, id);
    });
    connect(listener, &ClientListener::accepted, this, &EchoServer::onTcpConnection);
    // Once per burst of departures, not postponed by a steady trickle.
    connect(listener, &ClientListener::connectionClosed, this, [this] {
        if (!heapTrimTimer.isActive())
            heapTrimTimer.start();
    });
    connect(webSocketServer, &QWebSocketServer::newConnection, this, &EchoServer::onNewConnection);
    connect(webSocketServer, &QWebSocketServer::closed, this, &EchoServer::closed);
}

static_assert(ClientSocket::kReadAhead > qint64(EchoServer::kMaxIncomingMessageSize) + 14,
              "the largest frame a page may send fits in what is read ahead");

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
    connections.insert(socket, tcp);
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
    const quint64 id = nextPageId++;
    pages.insert(socket, Page{id});
    pageSockets.insert(id, socket);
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
    const auto page = pages.constFind(client);
    if (page == pages.constEnd())
        return;
    QJsonObject request;
    const CTextMessageProcessor::Keys keys = CTextMessageProcessor::peek(message, &request);
    if (keys.isObject && answerDirectly(client, keys.act, keys.tflag, request))
        return;
    if (!queue->submit(page->id, keys, request)) {
        // Answered at once, ahead of the page's earlier requests: holding it
        // back would take the memory the bound is there to save.
        std::fprintf(stderr, "cardsocket: a page has too many requests waiting; refused one\n");
        client->sendTextMessage(
            CTextMessageProcessor::replyFor(keys.act, keys.tflag, morvek::MORVEK_TOO_MANY,
                                            results::message(results::Id::TooManyRequests)));
    }
}

QString EchoServer::cardEventText(const QString &kind, bool present, quint64 seq) {
    return QStringLiteral("{\"event\":\"%1\",\"field\":\"contactless\",\"kind\":\"%2\",\"seq\":%3}")
        .arg(present ? QLatin1String("cardInserted") : QLatin1String("cardRemoved"), kind,
             QString::number(seq));
}

void EchoServer::sendToPage(quint64 id, const QString &text) {
    QWebSocket *socket = pageSockets.value(id);
    if (socket != nullptr)
        socket->sendTextMessage(text);
}

void EchoServer::sendEvent(bool cardEvent, QJsonObject event, quint64 except) {
    event.insert(QStringLiteral("seq"), double(presenceSeq));
    const QString text = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    for (auto it = pages.constBegin(); it != pages.constEnd(); ++it)
        if ((cardEvent ? it->cardEvents : it->readerEvents) && it->id != except)
            it.key()->sendTextMessage(text);
}

void EchoServer::recountCardSubscribers() {
    int count = 0;
    for (const Page &p : std::as_const(pages))
        count += p.cardEvents ? 1 : 0;
    queue->setCardSubscribers(count);
}

void EchoServer::processBinaryMessage(QByteArray message) {
    auto *client = qobject_cast<QWebSocket *>(sender());
    if (debug)
        qDebug() << "Binary Message received:" << message;
    // Echoed in its place among the page's replies.
    const auto page = pages.constFind(client);
    if (page != pages.constEnd())
        queue->echo(page->id, message);
    else if (client != nullptr)
        client->sendBinaryMessage(message);
}

void EchoServer::socketDisconnected() {
    auto *client = qobject_cast<QWebSocket *>(sender());
    if (debug)
        qDebug() << "socketDisconnected:" << client;
    if (client != nullptr) {
        clients.removeAll(client);
        connections.remove(client);
        const auto page = pages.constFind(client);
        if (page != pages.constEnd()) {
            queue->dropPage(page->id);
            pageSockets.remove(page->id);
            pages.erase(page);
            recountCardSubscribers();
        }
        client->deleteLater();
    }
}

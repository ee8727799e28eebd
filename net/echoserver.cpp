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
#include "envelope.h"
#include "memorybudget.h"
#include "readermonitor.h"
#include "readerqueue.h"
#include "results.h"
#include "stderrlog.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// A limit from the environment when it is a positive number below the
// default; the default otherwise.
qint64 tighterLimit(const char *name, qint64 fallback) {
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 && value < fallback ? value : fallback;
}

} // namespace

EchoServer::EchoServer(quint16 port, bool debug, QObject *parent)
    : EchoServer(port, debug, AccessPolicy(), parent) {}

EchoServer::EchoServer(quint16 port, bool debug, const AccessPolicy &policy, QObject *parent)
    : QObject(parent),
      budget(new MemoryBudget(
          tighterLimit("CARDSOCKET_MEMORY_BUDGET", MemoryBudget::kDefaultLimit),
          int(tighterLimit("CARDSOCKET_BUDGET_EVICT_MS", MemoryBudget::kDefaultEvictAfterMs)),
          this)),
      handshakeTimeoutMs(int(tighterLimit("CARDSOCKET_HANDSHAKE_TIMEOUT_MS", kHandshakeTimeoutMs))),
      listener(new ClientListener(this)),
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
    settledTrimTimer.setSingleShot(true);
    settledTrimTimer.setInterval(kHeapSettledMs);
#ifdef __GLIBC__
    // A page that sent or was sent large messages leaves freed heap behind
    // that the allocator would otherwise keep resident.
    connect(&heapTrimTimer, &QTimer::timeout, [] { malloc_trim(0); });
    // Some of what departed pages held is freed a while after they left
    // (objects deleted later, buffers of their last events): a few more
    // trims catch it.
    connect(&settledTrimTimer, &QTimer::timeout, this, [this] {
        malloc_trim(0);
        if (--settledTrimsLeft > 0)
            settledTrimTimer.start();
    });
    // Messages, frames and their copies of a megabyte or so come and go with
    // every large message.  Left to itself the allocator soon serves them
    // from the heap, where freed ones stay resident between trims; mapped
    // each on its own, they go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, kMapAbove);
#endif
    // So do pages that held much while they were braked.
    connect(budget, &MemoryBudget::relieved, this, [this] {
        if (!heapTrimTimer.isActive())
            heapTrimTimer.start();
    });
    listener->setBudget(budget);
    QPointer<EchoServer> self(this);
    gate->setHeldBytesReport([self](QWebSocket *socket, qint64 bytes) {
        const Page *page = self ? self->pageOf(socket) : nullptr;
        if (page != nullptr && page->connection)
            self->budget->set(page->connection->id(), MemoryBudget::Account::Consent, bytes);
    });
    // The service owns the TCP side so it can count connections and stop
    // reading from a page; the WebSocket server only does the handshake.
    if (!listener->start(policy.listenAddress, port))
        return;
    if (policy.listenLoopback && !listenOnIPv6Loopback(port))
        return;
    if (debug)
        qDebug() << "Echoserver listening on port" << port;
    // The reader and bus threads start only for a service that will run.
    queue = new ReaderQueue(this);
    queue->setHeldBytesReport([this](quint64 page, qint64 bytes) {
        budget->set(page, MemoryBudget::Account::Queue, bytes);
    });
    monitor = new ReaderMonitor(this);
    connect(queue, &ReaderQueue::reply, this, &EchoServer::sendToPage);
    connect(queue, &ReaderQueue::binaryReply, this, [this](quint64 id, const QByteArray &bytes) {
        if (const Page *page = admittedPage(id))
            page->socket->sendBinaryMessage(bytes);
    });
    connect(queue, &ReaderQueue::backlog, this, [this](quint64 id, bool full) {
        const Page *page = admittedPage(id);
        if (page != nullptr && page->connection)
            page->connection->holdInput(full);
    });
    connect(queue, &ReaderQueue::cardChanged, this, [this](const QString &kind, bool present) {
        ++presenceSeq;
        for (int i = cardsPresent.size() - 1; i >= 0; --i)
            if (cardsPresent.at(i).first == kind)
                cardsPresent.removeAt(i);
        if (present)
            cardsPresent.append({kind, presenceSeq});
        sendEvent(true, cardEvent(kind, present, presenceSeq));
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
    for (ClientListener *l : {listener, loopback6}) {
        if (l == nullptr)
            continue;
        connect(l, &ClientListener::accepted, this, &EchoServer::onTcpConnection);
        // Once per burst of departures, not postponed by a steady trickle;
        // and once more when the departures have stopped, for what the
        // last of them freed after the first trim.
        connect(l, &ClientListener::connectionClosed, this, [this] {
            if (!heapTrimTimer.isActive())
                heapTrimTimer.start();
            settledTrimsLeft = kHeapSettledTrims;
            settledTrimTimer.start();
        });
    }
    connect(webSocketServer, &QWebSocketServer::newConnection, this, &EchoServer::onNewConnection);
    connect(webSocketServer, &QWebSocketServer::closed, this, &EchoServer::closed);
}

static_assert(ClientSocket::kReadAhead > qint64(EchoServer::kMaxIncomingMessageSize) + 14,
              "the largest frame a page may send fits in what is read ahead");

bool EchoServer::listenOnIPv6Loopback(quint16 port) {
    auto *second = new ClientListener(this);
    second->setBudget(budget);
    if (second->start(QHostAddress(QHostAddress::LocalHostIPv6), port)) {
        loopback6 = second;
        return true;
    }
    const QAbstractSocket::SocketError error = second->serverError();
    const QString reason = second->errorString();
    delete second;
    // Without IPv6 nobody can hold [::1] either: 127.0.0.1 is enough.
    if (error == QAbstractSocket::UnsupportedSocketOperationError ||
        error == QAbstractSocket::SocketAddressNotAvailableError) {
        std::fprintf(stderr,
                     "cardsocket: no IPv6 loopback here (%s); listening on 127.0.0.1 only\n",
                     qUtf8Printable(reason));
        return true;
    }
    // Serving on 127.0.0.1 alone would leave "localhost" to whoever holds
    // [::1]: pages would talk to it, believing it is this service.
    listenProblem = QStringLiteral("[::1]: %1 (while another program holds it, pages that ask "
                                   "for localhost could reach it instead of this service)")
                        .arg(reason);
    listener->stop();
    return false;
}

int EchoServer::openConnections() const {
    return listener->openConnections() + (loopback6 ? loopback6->openConnections() : 0);
}

EchoServer::~EchoServer() {
    if (loopback6 != nullptr)
        loopback6->stop();
    listener->stop();
    webSocketServer->close();
    // A socket that says it disconnected while deleted finds no page.
    const QHash<quint64, Page> open = std::exchange(pages, {});
    for (const Page &page : open)
        delete page.socket;
    // Its connections report their end to it; before the timer they start
    // is gone.
    delete loopback6;
    delete listener;
}

void EchoServer::stop() {
    if (stopping)
        return;
    stopping = true;
    listener->stop();
    for (const QPointer<ClientSocket> &tcp : std::as_const(handshaking))
        if (tcp)
            tcp->abort();
    // A reader that does not let go in time does not hold the pages.
    QTimer::singleShot(kStopDeadlineMs - kStopCloseGraceMs, this, &EchoServer::closePagesForStop);
    QTimer::singleShot(kStopDeadlineMs, this, &EchoServer::finishStop);
    if (queue == nullptr) {
        readerClosed = true;
        closePagesForStop();
        return;
    }
    connect(queue, &ReaderQueue::stopped, this, [this] {
        readerClosed = true;
        closePagesForStop();
    });
    queue->shutdown();
}

void EchoServer::closePagesForStop() {
    if (pagesClosing)
        return;
    pagesClosing = true;
    // The replies were queued on the sockets before: they go out ahead of
    // the close frame.
    QList<QWebSocket *> open;
    for (const Page &page : std::as_const(pages))
        open << page.socket;
    for (QWebSocket *socket : open)
        closeClient(socket, QWebSocketProtocol::CloseCodeGoingAway,
                    QStringLiteral("service stopping"));
    if (pages.isEmpty())
        finishStop();
    else
        QTimer::singleShot(kStopCloseGraceMs, this, &EchoServer::finishStop);
}

void EchoServer::finishStop() {
    if (stopDone)
        return;
    stopDone = true;
    emit stopped(readerClosed);
}

void EchoServer::onTcpConnection(ClientSocket *tcp) {
    handshaking.removeAll(nullptr);
    // The oldest waiting handshake makes room: connections that are opened
    // and never finish cannot keep a fresh page out.  It is gone at once,
    // though counted until deleted.
    int dropped = 0;
    if (handshaking.size() >= kMaxHandshaking) {
        dropHandshake(handshaking.constFirst());
        dropped = 1;
    }
    // This one is counted already.
    if (openConnections() - dropped > kMaxClients + kMaxHandshaking) {
        tcp->abort();
        tcp->deleteLater();
        return;
    }
    handshaking.append(tcp);
    // A connection that ends before its handshake is done belongs to no page.
    connect(tcp, &QTcpSocket::disconnected, this, [this, tcp] {
        if (handshaking.contains(tcp))
            tcp->deleteLater();
    });
    QTimer::singleShot(handshakeTimeoutMs, tcp, [this, tcp] {
        if (handshaking.contains(tcp))
            dropHandshake(tcp);
    });
    webSocketServer->handleConnection(tcp);
}

void EchoServer::dropHandshake(ClientSocket *tcp) {
    handshaking.removeAll(tcp);
    tcp->abort();
    tcp->deleteLater();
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
    if (pages.size() >= kMaxClients) {
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        closeClient(socket, kCloseTryAgainLater, QStringLiteral("too many connections"));
        return;
    }
    // A page has its connection's number; one without (never seen so far) a
    // number beyond theirs.
    const quint64 id = tcp != nullptr ? tcp->id() : nextPageId++;
    Page &page = pages[id];
    page.id = id;
    page.socket = socket;
    page.connection = tcp;
    if (tcp != nullptr) {
        connect(tcp, &ClientSocket::drainTimedOut, socket, [this, socket] {
            closeClient(socket, QWebSocketProtocol::CloseCodePolicyViolated,
                        QStringLiteral("replies not read"));
        });
        connect(tcp, &ClientSocket::evicted, socket, [this, socket] {
            closeClient(socket, QWebSocketProtocol::CloseCodePolicyViolated,
                        QStringLiteral("holding too much"));
        });
        connect(tcp, &ClientSocket::stillThere, socket, [socket] { socket->ping(); });
        // The parts of a message the WebSocket layer keeps until its last
        // frame count as the page's input.
        connect(socket, &QWebSocket::textFrameReceived, tcp,
                [tcp](const QString &frame, bool last) { tcp->noteFrame(2 * frame.size(), last); });
        connect(socket, &QWebSocket::binaryFrameReceived, tcp,
                [tcp](const QByteArray &frame, bool last) { tcp->noteFrame(frame.size(), last); });
        // What came in the same packets as the handshake has waited for it.
        tcp->endHandshake();
    }
    // No action needs more than a few kilobytes; a larger message closes the
    // connection (close code 1009) before it can fill the service's memory.
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageSize);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageSize);
    connect(socket, &QWebSocket::disconnected, this, [this, id] { socketDisconnected(id); });
    // The handshake alone cannot see the Host, nor wait for the person at
    // the desktop; until the gate admits the socket, nothing it sends is read
    // as a request.
    gate->admit(socket, [this, id](QWebSocket *) { attach(id); });
}

void EchoServer::attach(quint64 id) {
    const auto it = pages.find(id);
    if (it == pages.end())
        return;
    it->admitted = true;
    QWebSocket *socket = it->socket;
    connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString &message) {
        if (Page *page = admittedPage(id))
            processTextMessage(*page, message);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, id](const QByteArray &message) {
                if (Page *page = admittedPage(id))
                    processBinaryMessage(*page, message);
            });
}

EchoServer::Page *EchoServer::admittedPage(quint64 id) {
    const auto it = pages.find(id);
    return it != pages.end() && it->admitted ? &*it : nullptr;
}

EchoServer::Page *EchoServer::pageOf(const QWebSocket *socket) {
    for (Page &page : pages)
        if (page.socket == socket)
            return &page;
    return nullptr;
}

bool EchoServer::isListening() const {
    return listener->isListening() && listenProblem.isEmpty();
}

QString EchoServer::errorString() const {
    return listenProblem.isEmpty() ? listener->errorString() : listenProblem;
}

void EchoServer::processTextMessage(Page &page, const QString &message) {
    QWebSocket *client = page.socket;
    if (debug)
        qDebug() << "Message received:" << message;
    QJsonObject request;
    const requests::Keys keys = requests::peek(message, &request);
    if (keys.isObject && answerDirectly(page, keys.act, keys.tflag, request))
        return;
    // Between the stop and the page's close frame, the queue answers.
    if (!queue->submit(page.id, keys, request, 2 * qint64(message.size()))) {
        // Answered at once, ahead of the page's earlier requests: holding it
        // back would take the memory the bound is there to save.
        stderrlog::write("too many requests",
                         QStringLiteral("a page has too many requests waiting; refused one"));
        client->sendTextMessage(requests::replyFor(keys.act, keys.tflag,
                                                   results::code(results::Id::TooManyRequests),
                                                   results::message(results::Id::TooManyRequests))
                                    .text);
    }
}

QJsonObject EchoServer::cardEvent(const QString &kind, bool present, quint64 seq) {
    return {{QStringLiteral("event"),
             present ? QStringLiteral("cardInserted") : QStringLiteral("cardRemoved")},
            {QStringLiteral("field"), QStringLiteral("contactless")},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("seq"), double(seq)}};
}

QString EchoServer::eventText(const QJsonObject &event) {
    return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

void EchoServer::sendToPage(quint64 id, const QString &text) {
    if (const Page *page = admittedPage(id))
        page->socket->sendTextMessage(text);
}

void EchoServer::sendEvent(bool isCardEvent, QJsonObject event, quint64 except) {
    event.insert(QStringLiteral("seq"), double(presenceSeq));
    const QString text = eventText(event);
    for (const Page &page : std::as_const(pages))
        if (page.admitted && (isCardEvent ? page.cardEvents : page.readerEvents) &&
            page.id != except)
            page.socket->sendTextMessage(text);
}

void EchoServer::recountCardSubscribers() {
    int count = 0;
    for (const Page &p : std::as_const(pages))
        count += p.admitted && p.cardEvents ? 1 : 0;
    queue->setCardSubscribers(count);
}

void EchoServer::processBinaryMessage(Page &page, const QByteArray &message) {
    if (debug)
        qDebug() << "Binary Message received:" << message;
    // Echoed in its place among the page's replies.
    queue->echo(page.id, message);
}

void EchoServer::socketDisconnected(quint64 id) {
    const auto page = pages.find(id);
    if (page != pages.end()) {
        if (debug)
            qDebug() << "socketDisconnected:" << page->socket;
        QWebSocket *socket = page->socket;
        if (page->admitted) {
            queue->dropPage(id);
            pages.erase(page);
            recountCardSubscribers();
        } else {
            pages.erase(page);
        }
        socket->deleteLater();
    }
    if (pagesClosing && pages.isEmpty())
        finishStop();
}

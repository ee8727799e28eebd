// The WebSocket endpoint: accepts pages, hands their text messages to the
// request processor and echoes binary messages.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include "policy.h"

class QJsonObject;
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

  Q_SIGNALS:
    void closed();

  private Q_SLOTS:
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
    void sendEvent(bool cardEvent, const QString &text);
    void recountCardSubscribers();

    /* actions the service answers itself, at once (extensions.cpp) */
    // True when `act` is one; the reply has been sent then.
    bool answerDirectly(QWebSocket *client, const QString &act, const QString &tflag,
                        const QJsonObject &request);
    QString serviceInfo() const;
    // Lets an admitted socket's messages through to the reader queue.
    void attach(QWebSocket *socket);

    QWebSocketServer *webSocketServer;
    QList<QWebSocket *> clients;
    bool debug;
    // Made once the server listens.
    ReaderQueue *queue = nullptr;
    ReaderMonitor *monitor = nullptr;
    QHash<QWebSocket *, Page> pages;
    QHash<quint64, QWebSocket *> pageSockets;
    quint64 nextPageId = 1;
    // Card kinds the probe last reported in the field.
    QStringList cardsPresent;
    AccessPolicy policy;
    AccessGate *gate;
};

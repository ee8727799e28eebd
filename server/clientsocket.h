// The TCP side of one page's connection, with a brake: while too much of what
// the service sent is still unsent, the page's input is left in the kernel,
// so TCP pushes back on a page that sends without reading.
#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class ClientListener;

class ClientSocket : public QTcpSocket {
    Q_OBJECT

  public:
    // Replies, echoes and pongs waiting for the page beyond this stop reading.
    static constexpr qint64 kMaxUnsent = 1024 * 1024;
    // Reading resumes once the page has taken this much of it; the margin
    // keeps a page that reads slowly from toggling the brake every reply.
    static constexpr qint64 kResumeAt = kMaxUnsent / 2;
    // Input read ahead of the frame reader, unbraked: room for the largest
    // frame a page may send (1 MiB and its header).  Unbounded, every
    // release of a brake would pull all the kernel holds into memory while
    // only a few requests are taken from it, and a page that keeps sending
    // would pile up its input here.
    static constexpr qint64 kReadAhead = 1024 * 1024 + 64 * 1024;
    // A page that has not drained below the limit for this long is closed.
    static constexpr int kDrainTimeoutMs = 30000;

    explicit ClientSocket(ClientListener *listener);
    ~ClientSocket() override;

    // Input buffered while braked is hidden from the frame reader, so no
    // request is taken (and no reply made) until the page drains.
    qint64 bytesAvailable() const override;

    // While on, the page's input is left in the kernel as well: its requests
    // already waiting for the reader are at their bound.  No drain timeout
    // runs for this: the reader, not the page, is slow.
    void holdInput(bool on);

  Q_SIGNALS:
    void drainTimedOut();

  protected:
    qint64 writeData(const char *data, qint64 len) override;

  private:
    void onBytesWritten();
    void setBrake(bool on);
    void applyBrake();

    QPointer<ClientListener> listener;
    bool brakeOn = false;
    bool unsentOver = false;
    bool held = false;
    QTimer drainTimer;
};

// Listens through QTcpServer but accepts by itself: Qt's own accept loop
// retries at once when the process is out of descriptors and spins. Here
// accepting pauses for a moment instead, until a descriptor is free again.
class ClientListener : public QTcpServer {
    Q_OBJECT

  public:
    static constexpr int kAcceptPauseMs = 250;
    // Connections taken per wake-up, so one flood cannot hold the loop.
    static constexpr int kAcceptBatch = 32;

    explicit ClientListener(QObject *parent = nullptr);
    ~ClientListener() override;

    // As QTcpServer::listen; each accepted connection comes as accepted().
    // QTcpServer's queue of pending connections is not used: taking from it
    // would switch Qt's own accepting back on.
    bool start(const QHostAddress &address, quint16 port);
    void stop();

    // Accepted connections not yet deleted. Counted by the sockets
    // themselves: the WebSocket layer disconnects every signal of a
    // connection it wraps, destroyed() included.
    int openConnections() const { return open; }

  Q_SIGNALS:
    void accepted(ClientSocket *socket);
    void connectionClosed();

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    friend class ClientSocket;
    void acceptReady();
    bool adopt(qintptr descriptor);

    QSocketNotifier *notifier = nullptr;
    QTimer resumeTimer;
    bool reportedAcceptError = false;
    int open = 0;
};

// Raises the soft limit of open files to the hard limit; returns the limit in
// effect.
long raiseOpenFileLimit();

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

#include "memorybudget.h"

class ClientListener;

class ClientSocket : public QTcpSocket, public MemoryBudget::Holder {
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
    // Read ahead while all pages together hold more than their budget: a
    // small request still gets through, a large message waits.
    static constexpr qint64 kLeanReadAhead = MemoryBudget::kSmallPage;
    // A page that has not drained below the limit for this long is closed.
    static constexpr int kDrainTimeoutMs = 30000;
    // How often a braked connection is checked for a peer that has gone:
    // nothing is read from it, so its end would not be seen otherwise.
    static constexpr int kPeerCheckMs = 1000;
    // The most of a handshake looked at to find where its header ends.
    static constexpr int kMaxHandshakePeek = 16 * 1024;

    explicit ClientSocket(ClientListener *listener);
    ~ClientSocket() override;

    // Input buffered while braked is hidden from the frame reader, so no
    // request is taken (and no reply made) until the page drains.
    qint64 bytesAvailable() const override;

    // While on, the page's input is left in the kernel as well: its requests
    // already waiting for the reader are at their bound.  No drain timeout
    // runs for this: the reader, not the page, is slow.
    void holdInput(bool on);

    // The connection's number, under which the budget counts what the
    // service holds for it.
    quint64 id() const { return number; }
    // The WebSocket layer took a data frame of `bytes` (in memory) from the
    // input; until the message's last frame it keeps them.
    void noteFrame(qint64 bytes, bool last);
    // The handshake is done: input is read ahead as for any page from now
    // on, and what came right behind the handshake is announced.
    void endHandshake();

    void restrain(MemoryBudget::Restraint restraint) override;
    void evict() override;

  Q_SIGNALS:
    void drainTimedOut();
    // The page held much while all pages held more than their budget, too
    // long.
    void evicted();
    // Stopped by the budget: send the peer something, to learn whether it is still
    // there.
    void stillThere();

  protected:
    qint64 writeData(const char *data, qint64 len) override;

  private:
    void onBytesWritten();
    void setBrake(bool on);
    void applyBrake();
    void reportInput();
    void checkPeer();
    void limitToHandshake();
    qint64 readAhead() const;
    void announceBuffered();

    QPointer<ClientListener> listener;
    QPointer<MemoryBudget> budget;
    quint64 number;
    bool brakeOn = false;
    bool unsentOver = false;
    bool held = false;
    MemoryBudget::Restraint restraint = MemoryBudget::Restraint::None;
    // Frames of an unfinished message the WebSocket layer holds.
    qint64 fragments = 0;
    // What the WebSocket layer has taken since the buffer was last empty.
    qint64 taken = 0;
    // While the handshake is not done, the bytes that may be read from the
    // connection: up to the end of the handshake's header, not beyond.
    // Some Qt versions take all that is buffered with the handshake and
    // drop what followed it (requests sent without waiting for the answer).
    qint64 handshakeLimit = 1;
    QTimer drainTimer;
    QTimer peerTimer;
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
    // Connections the system may hold for the service before it accepts
    // them.  Qt asks for few; while connections that never finish are
    // opened and dropped in a steady stream, a fresh page's would find the
    // queue full and try again only a second later.
    static constexpr int kBacklog = 1024;
    // Kernel buffers of each connection, each way.  Left to grow by
    // themselves they take megabytes from a page that does not read, and
    // the service keeps moving its data until they are full.
    static constexpr int kSocketBuffer = 256 * 1024;

    explicit ClientListener(QObject *parent = nullptr);
    ~ClientListener() override;

    // As QTcpServer::listen; each accepted connection comes as accepted().
    // QTcpServer's queue of pending connections is not used: taking from it
    // would switch Qt's own accepting back on.
    bool start(const QHostAddress &address, quint16 port);
    void stop();
    // Every connection from now on is counted in `budget`.
    void setBudget(MemoryBudget *budget) { memoryBudget = budget; }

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
    // Shared by every listener: a page's number names it across the
    // addresses the service listens on.
    static quint64 lastNumber;
    QPointer<MemoryBudget> memoryBudget;
};

// Raises the soft limit of open files to the hard limit; returns the limit in
// effect.
long raiseOpenFileLimit();

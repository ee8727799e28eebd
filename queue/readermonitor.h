// Watches whether the reader is plugged in, in a thread of its own so that
// neither the network side nor a long reader request delays the news.
#pragma once

#include <QObject>
#include <QThread>

#include <memory>

class ReaderPresence;

class PresenceWatcher : public QObject {
    Q_OBJECT

  public:
    // Hot-plug notifications are taken up this often; without them the bus
    // is enumerated once a second.
    static constexpr int kHotplugPollMs = 200;
    static constexpr int kEnumeratePollMs = 1000;

    PresenceWatcher();
    ~PresenceWatcher() override;

  public Q_SLOTS:
    void start();

  Q_SIGNALS:
    void changed(bool present);

  private:
    void poll();

    std::unique_ptr<ReaderPresence> presence;
    int known = -1; // unknown until the first look
};

class ReaderMonitor : public QObject {
    Q_OBJECT

  public:
    explicit ReaderMonitor(QObject *parent = nullptr);
    ~ReaderMonitor() override;

    // Unknown (false) until the first look has been taken.
    bool known() const { return isKnown; }
    bool present() const { return isPresent; }

  Q_SIGNALS:
    // Only real changes after the first look.
    void attached();
    void detached();

  private:
    void onChanged(bool present);

    QThread thread;
    bool isKnown = false;
    bool isPresent = false;
};

// SIGTERM, SIGINT and SIGHUP as a Qt signal on the main thread, so that the
// service can stop cleanly instead of dying in the middle of a transfer.
#pragma once

#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT

  public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    static const char *name(int signal);

  Q_SIGNALS:
    void received(int signal);

  private:
    void readPending();

    QSocketNotifier *notifier = nullptr;
};

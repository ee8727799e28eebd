// Admission of accepted connections under the access policy: the Host check
// against DNS rebinding, the origin rule, and under "ask" the answer of the
// person at the desktop.  Nothing a page sends reaches the request processor
// before its connection is admitted.
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>

#include "grants.h"
#include "policy.h"

class QWebSocket;

class AccessGate : public QObject {
    Q_OBJECT

  public:
    enum class Answer { AllowOnce, AlwaysAllow, Deny };
    using AnswerFn = std::function<void(Answer)>;
    // Puts the question about `origin` to the person and calls the function
    // with the answer.  Returns the question (deleting it withdraws it), or
    // null when there is nobody to ask.
    using Asker = std::function<QObject *(const QString &origin, AnswerFn answer)>;
    using Attach = std::function<void(QWebSocket *)>;
    // Told how many bytes a waiting page has sent so far (0 once they are
    // handed on or dropped).
    using HeldBytes = std::function<void(QWebSocket *, qint64)>;

    static constexpr int kAnswerTimeoutMs = 60 * 1000;
    // Questions on screen at once; a program inventing origins must not
    // bury the desktop in dialogs.
    static constexpr int kMaxOpenQuestions = 4;
    // What one waiting page may send before it is answered.
    static constexpr int kMaxHeldMessages = 64;
    static constexpr qint64 kMaxHeldBytes = 1024 * 1024;
    // No host name is longer; a longer one is no site the person could
    // check, and is refused without asking.
    static constexpr int kMaxHostLength = 253;

    AccessGate(const AccessPolicy &policy, quint16 port, QObject *parent = nullptr);
    ~AccessGate() override;

    void setAsker(Asker ask) { asker = std::move(ask); }
    void setAnswerTimeout(int ms) { answerTimeoutMs = ms; }
    void setHeldBytesReport(HeldBytes report) { heldBytes = std::move(report); }
    const GrantStore &grants() const { return grantStore; }

    // Calls `attach` for an admitted socket, at once or when the person
    // allows its origin, and then replays in order what the page sent while
    // it waited.  A refused socket is closed with 1008 and `attach` is never
    // called for it.
    void admit(QWebSocket *socket, const Attach &attach);

  private:
    struct Question;
    void hold(QWebSocket *socket, const QString &origin, const Attach &attach);
    void settle(const QString &origin, Answer answer, const char *why);
    void refuse(QWebSocket *socket, const QString &why);

    AccessPolicy policy;
    quint16 port;
    GrantStore grantStore;
    Asker asker;
    HeldBytes heldBytes;
    int answerTimeoutMs = kAnswerTimeoutMs;
    QHash<QString, Question *> questions;
    quint64 lastSerial = 0;
    // Denied by the person for as long as the service runs.
    QSet<QString> denied;
};

#include "accessgate.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <cstdio>

#include "stderrlog.h"

namespace {

// A page that waits for the person's answer.  What it sends meanwhile is
// kept here, not handed on; it lives as a child of its socket, so a page
// that leaves takes its queue with it.
class HeldPage : public QObject {
  public:
    HeldPage(QWebSocket *socket, AccessGate::Attach attach,
             std::function<void(HeldPage *)> overflow)
        : QObject(socket), socket(socket), attach(std::move(attach)) {
        auto keep = [this, overflow](bool isText, const QString &t, const QByteArray &b) {
            if (dropped)
                return;
            bytes += isText ? t.size() * 2 : b.size();
            if (held.size() >= AccessGate::kMaxHeldMessages || bytes > AccessGate::kMaxHeldBytes) {
                dropped = true;
                held.clear();
                tell(0);
                overflow(this);
                return;
            }
            held.append(Message{isText, t, b});
            tell(bytes);
        };
        connect(socket, &QWebSocket::textMessageReceived, this,
                [keep](const QString &m) { keep(true, m, QByteArray()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [keep](const QByteArray &m) { keep(false, QString(), m); });
    }

    // Hands the socket on and replays what it sent, through the socket's
    // own signals, so the held messages take exactly the road of live ones.
    void release() {
        QPointer<QWebSocket> s = socket;
        const QList<Message> queue = std::move(held);
        const AccessGate::Attach handOn = std::move(attach);
        // From here on they are counted where the live ones are.
        tell(0);
        delete this; // ends the queueing connections before the replay
        handOn(s);
        for (const Message &m : queue) {
            if (s.isNull())
                return;
            if (m.isText)
                Q_EMIT s->textMessageReceived(m.text);
            else
                Q_EMIT s->binaryMessageReceived(m.binary);
        }
    }

    ~HeldPage() override { tell(0); }

    QWebSocket *const socket;
    // Refused for sending too much while it waited; never released.
    bool dropped = false;
    // Told what the page holds here.
    AccessGate::HeldBytes report;

  private:
    struct Message {
        bool isText;
        QString text;
        QByteArray binary;
    };
    void tell(qint64 now) {
        if (report && now != told)
            report(socket, now);
        told = now;
    }

    AccessGate::Attach attach;
    QList<Message> held;
    qint64 bytes = 0;
    qint64 told = 0;
};

QString peerOf(const QWebSocket *socket) {
    return socket->peerAddress().toString() + QLatin1Char(':') +
           QString::number(socket->peerPort());
}

} // namespace

struct AccessGate::Question {
    quint64 serial = 0;
    QPointer<QObject> prompt;
    QPointer<QTimer> timer;
    QList<QPointer<HeldPage>> pages;

    // Its timer or its prompt may be the very sender of the signal that
    // ends the question, so they go once control is back in the event loop.
    ~Question() {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        if (prompt)
            prompt->deleteLater();
    }
};

AccessGate::AccessGate(const AccessPolicy &policy, quint16 port, QObject *parent)
    : QObject(parent), policy(policy), port(port), grantStore(defaultGrantsPath()) {}

AccessGate::~AccessGate() {
    qDeleteAll(questions);
}

// `why` may quote what the page sent; it is escaped on the way out, and a
// page that reconnects without end gets a bounded number of lines.
void AccessGate::refuse(QWebSocket *socket, const QString &why) {
    stderrlog::write("refused the connection", QStringLiteral("refused the connection from %1: %2")
                                                   .arg(peerOf(socket), stderrlog::printable(why)));
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not allowed"));
}

void AccessGate::admit(QWebSocket *socket, const Attach &attach) {
    const QString host = QString::fromLatin1(socket->request().rawHeader("Host"));
    if (!policy.hostAllowed(host, socket->localAddress(), port)) {
        refuse(socket, QStringLiteral("Host \"%1\" does not name this service").arg(host));
        return;
    }
    const QString origin = socket->origin();
    switch (policy.admission(origin)) {
    case AccessPolicy::Admission::Admit:
        attach(socket);
        return;
    case AccessPolicy::Admission::Refuse:
        refuse(socket, QStringLiteral("origin \"%1\" is not allowed").arg(origin));
        return;
    case AccessPolicy::Admission::Ask:
        break;
    }
    const QString normal = AccessPolicy::normalizeOrigin(origin);
    QStringList granted;
    QString problem;
    if (!grantStore.load(&granted, &problem))
        std::fprintf(stderr, "cardsocket: not trusting the grants in %s\n",
                     qUtf8Printable(problem));
    if (granted.contains(normal)) {
        attach(socket);
        return;
    }
    if (QUrl(normal).host(QUrl::EncodeUnicode).size() > kMaxHostLength) {
        refuse(socket, QStringLiteral("origin %1 has a host longer than %2 characters")
                           .arg(normal.left(80) + QStringLiteral("..."))
                           .arg(kMaxHostLength));
        return;
    }
    if (denied.contains(normal)) {
        refuse(socket, QStringLiteral("origin %1 was denied at the desktop").arg(normal));
        return;
    }
    hold(socket, normal, attach);
}

void AccessGate::hold(QWebSocket *socket, const QString &origin, const Attach &attach) {
    Question *q = questions.value(origin);
    const bool fresh = q == nullptr;
    if (fresh) {
        if (questions.size() >= kMaxOpenQuestions) {
            refuse(socket, QStringLiteral("%1 questions are already waiting at the desktop")
                               .arg(kMaxOpenQuestions));
            return;
        }
        q = new Question;
        q->serial = ++lastSerial;
        questions.insert(origin, q);
    }
    const quint64 serial = q->serial;
    auto current = [this, origin, serial] {
        Question *now = questions.value(origin);
        return now != nullptr && now->serial == serial;
    };
    // When the last page still waiting leaves, the question is moot.
    auto leave = [this, origin, current](const HeldPage *gone) {
        if (!current())
            return;
        Question *now = questions.value(origin);
        bool anyone = false;
        for (const QPointer<HeldPage> &p : qAsConst(now->pages))
            anyone = anyone || (p && p.data() != gone && !p->dropped);
        if (!anyone)
            delete questions.take(origin);
    };
    // The page is its socket's child and may outlive the gate.
    QPointer<AccessGate> gate(this);
    auto *page = new HeldPage(socket, attach, [gate, origin, leave](HeldPage *self) {
        if (gate.isNull())
            return;
        gate->refuse(self->socket,
                     QStringLiteral("page from %1 sent too much while waiting").arg(origin));
        leave(self);
    });
    page->report = heldBytes;
    q->pages << page;
    connect(page, &QObject::destroyed, this, [leave, page] { leave(page); });
    if (!fresh)
        return;
    std::fprintf(stderr, "cardsocket: asking at the desktop whether %s may use the reader\n",
                 qUtf8Printable(stderrlog::printable(origin)));
    q->timer = new QTimer(this);
    q->timer->setSingleShot(true);
    connect(q->timer, &QTimer::timeout, this,
            [this, origin] { settle(origin, Answer::Deny, "no answer within the time allowed"); });
    q->timer->start(answerTimeoutMs);
    QPointer<AccessGate> self(this);
    QObject *prompt = asker ? asker(origin,
                                    [self, origin, current](Answer a) {
                                        if (self && current())
                                            self->settle(origin, a, nullptr);
                                    })
                            : nullptr;
    if (!current()) {
        if (prompt != nullptr)
            prompt->deleteLater(); // answered before it was even shown
        return;
    }
    if (prompt == nullptr) {
        settle(origin, Answer::Deny, "nobody at a display to ask");
        return;
    }
    q->prompt = prompt;
}

void AccessGate::settle(const QString &origin, Answer answer, const char *why) {
    Question *q = questions.take(origin);
    if (q == nullptr)
        return;
    const QList<QPointer<HeldPage>> pages = q->pages;
    delete q;
    switch (answer) {
    case Answer::AlwaysAllow: {
        QString problem;
        if (!grantStore.add(origin, &problem))
            std::fprintf(stderr, "cardsocket: allowed %s, but cannot remember it: %s\n",
                         qUtf8Printable(stderrlog::printable(origin)), qUtf8Printable(problem));
        else
            std::fprintf(stderr, "cardsocket: %s allowed always (%s)\n",
                         qUtf8Printable(stderrlog::printable(origin)),
                         qUtf8Printable(grantStore.path()));
        break;
    }
    case Answer::AllowOnce:
        std::fprintf(stderr, "cardsocket: %s allowed once\n",
                     qUtf8Printable(stderrlog::printable(origin)));
        break;
    case Answer::Deny:
        if (why == nullptr)
            denied.insert(origin);
        break;
    }
    const QString reason =
        QStringLiteral("%1 denied: %2")
            .arg(origin, QLatin1String(why ? why : "by the person at the desktop"));
    for (const QPointer<HeldPage> &page : pages) {
        if (page.isNull() || page->dropped)
            continue;
        if (answer != Answer::Deny) {
            page->release();
            continue;
        }
        QWebSocket *socket = page->socket;
        delete page.data(); // what it sent is dropped unread
        refuse(socket, reason);
    }
}

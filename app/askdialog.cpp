#include "askdialog.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace askdialog {

QString registrableDomain(const QString &host) {
    QHostAddress address;
    if (host.startsWith(QLatin1Char('[')) || address.setAddress(host))
        return host;
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() <= 2)
        return host;
    static const QStringList generic = {
        QStringLiteral("com"), QStringLiteral("org"), QStringLiteral("net"), QStringLiteral("gov"),
        QStringLiteral("edu"), QStringLiteral("ac"),  QStringLiteral("co")};
    const int keep = generic.contains(labels.at(labels.size() - 2)) ? 3 : 2;
    return labels.mid(labels.size() - keep).join(QLatin1Char('.'));
}

namespace {

// `text` broken into lines of at most kLineChars, after a dot where one is
// near enough; no character is dropped.
QStringList wrapHost(const QString &text) {
    QStringList lines;
    QString rest = text;
    while (rest.size() > kLineChars) {
        int cut = rest.lastIndexOf(QLatin1Char('.'), kLineChars - 1) + 1;
        if (cut <= 0)
            cut = kLineChars;
        lines << rest.left(cut);
        rest = rest.mid(cut);
    }
    lines << rest;
    return lines;
}

} // namespace

QString originMarkup(const QString &origin) {
    const QUrl url(origin, QUrl::StrictMode);
    // Kept as the page's browser sent it: punycode stays punycode, so a
    // look-alike letter of another script cannot pass for a Latin one.
    QString host = url.host(QUrl::EncodeUnicode);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString domain = registrableDomain(host);
    const QString prefix = host.left(host.size() - domain.size());
    // The markup is built from escaped pieces only: the origin comes from
    // the page.
    QStringList out;
    out << url.scheme().toHtmlEscaped() + QStringLiteral("://");
    const QStringList prefixLines = wrapHost(prefix);
    for (const QString &line : prefixLines)
        if (!line.isEmpty())
            out << line.toHtmlEscaped();
    const QStringList domainLines = wrapHost(domain);
    for (int i = 0; i < domainLines.size(); ++i) {
        QString line = QStringLiteral("<b>%1</b>").arg(domainLines.at(i).toHtmlEscaped());
        if (i == domainLines.size() - 1 && url.port() >= 0)
            line += QStringLiteral(":%1").arg(url.port());
        out << line;
    }
    return QStringLiteral("<tt>%1</tt>").arg(out.join(QStringLiteral("<br>")));
}

} // namespace askdialog

namespace {

// Swallows keys and clicks meant for the dialog until it has been on screen
// for the quiet time.
class QuietStart : public QObject {
  public:
    explicit QuietStart(QDialog *dialog) : QObject(dialog), dialog(dialog) {
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == dialog && event->type() == QEvent::Show)
            shown.start();
        if (!isInput(event->type()))
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget == nullptr || (widget != dialog && !dialog->isAncestorOf(widget)))
            return false;
        // Not shown yet counts as just shown.
        return !shown.isValid() || shown.elapsed() < askdialog::kQuietMs;
    }

  private:
    static bool isInput(QEvent::Type type) {
        switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            return false;
        }
    }

    QDialog *dialog;
    QElapsedTimer shown;
};

enum Result { kDenied = QDialog::Rejected, kAllowedOnce = 100, kAllowedAlways };

} // namespace

QObject *askAtDesktop(const QString &origin, AccessGate::AnswerFn answer) {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return nullptr;
    // A service without windows of its own: closing its one dialog must
    // not end it (and with it every page, the allowed ones too).
    QGuiApplication::setQuitOnLastWindowClosed(false);

    auto *dialog = new QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint |
                                            Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog->setWindowTitle(QStringLiteral("cardsocket"));
    auto *layout = new QVBoxLayout(dialog);
    auto *intro = new QLabel(
        QStringLiteral("A web page wants to use the card reader and read the cards in it:"),
        dialog);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    auto *site = new QLabel(askdialog::originMarkup(origin), dialog);
    site->setObjectName(QStringLiteral("origin"));
    site->setTextFormat(Qt::RichText);
    site->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *question = new QLabel(QStringLiteral("Allow this page?"), dialog);
    layout->addWidget(intro);
    layout->addWidget(site);
    layout->addWidget(question);

    auto *deny = new QPushButton(QStringLiteral("Deny"), dialog);
    auto *once = new QPushButton(QStringLiteral("Allow once"), dialog);
    auto *always = new QPushButton(QStringLiteral("Always allow"), dialog);
    deny->setObjectName(QStringLiteral("deny"));
    once->setObjectName(QStringLiteral("allowOnce"));
    always->setObjectName(QStringLiteral("allowAlways"));
    // Return and Space mean Deny, whichever Qt and style: only Deny is a
    // default button, and it has the focus.
    once->setAutoDefault(false);
    always->setAutoDefault(false);
    deny->setAutoDefault(true);
    deny->setDefault(true);
    // A click gives focus before any filter sees it: a click swallowed in
    // the quiet time must not leave Space pointing at an Allow button.
    once->setFocusPolicy(Qt::TabFocus);
    always->setFocusPolicy(Qt::TabFocus);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(deny);
    buttons->addWidget(once);
    buttons->addWidget(always);
    layout->addLayout(buttons);
    QObject::connect(deny, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(once, &QPushButton::clicked, dialog, [dialog] { dialog->done(kAllowedOnce); });
    QObject::connect(always, &QPushButton::clicked, dialog,
                     [dialog] { dialog->done(kAllowedAlways); });
    new QuietStart(dialog);

    // Escape and closing the window reject: Deny.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) {
        answer(result == kAllowedOnce     ? AccessGate::Answer::AllowOnce
               : result == kAllowedAlways ? AccessGate::Answer::AlwaysAllow
                                          : AccessGate::Answer::Deny);
    });
    dialog->show();
    deny->setFocus(Qt::OtherFocusReason);
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

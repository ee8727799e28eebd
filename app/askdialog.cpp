#include "askdialog.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

QObject *askAtDesktop(const QString &origin, AccessGate::AnswerFn answer) {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return nullptr;
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("cardsocket"),
                                QStringLiteral("A web page wants to use the card reader and "
                                               "read the cards in it:\n\n%1\n\n"
                                               "Allow this page?")
                                    .arg(origin));
    // The origin comes from the page; it must never be read as markup.
    box->setTextFormat(Qt::PlainText);
    QPushButton *once = box->addButton(QStringLiteral("Allow once"), QMessageBox::AcceptRole);
    QPushButton *always = box->addButton(QStringLiteral("Always allow"), QMessageBox::YesRole);
    QPushButton *deny = box->addButton(QStringLiteral("Deny"), QMessageBox::RejectRole);
    box->setDefaultButton(deny);
    box->setEscapeButton(deny);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    QObject::connect(box, &QMessageBox::finished, box, [box, once, always, answer](int) {
        const QAbstractButton *clicked = box->clickedButton();
        answer(clicked == once     ? AccessGate::Answer::AllowOnce
               : clicked == always ? AccessGate::Answer::AlwaysAllow
                                   : AccessGate::Answer::Deny);
    });
    box->open();
    return box;
}

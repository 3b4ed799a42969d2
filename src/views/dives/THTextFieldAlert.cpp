/*
 * Builds a modal dialog around one text field and offers a static call that shows it and returns
 * what was typed. The constructor lays out the widgets and ties the two buttons to the dialog's
 * accept and reject. The static call then waits for the result and reads the field before the
 * dialog goes away.
 */
#include "THTextFieldAlert.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

THTextFieldAlert::THTextFieldAlert(QWidget *parent, const QString &message, const QString &informative,
                                   const QString &accept, const QString &reject, const QString &placeholder)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("textFieldAlert"));
    setWindowTitle(message);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    // Widgets made without a parent here get the dialog as theirs when the layout takes them, and
    // are deleted with it.
    auto *title = new QLabel(message);
    title->setObjectName(QStringLiteral("alertMessage"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    if (!informative.isEmpty()) {
        auto *text = new QLabel(informative);
        text->setObjectName(QStringLiteral("alertInformative"));
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("alertField"));
    m_field->setFixedSize(200, 24);
    m_field->setPlaceholderText(placeholder);
    layout->addWidget(m_field);
    auto *buttons = new QDialogButtonBox;
    m_accept = buttons->addButton(accept, QDialogButtonBox::AcceptRole);
    m_accept->setObjectName(QStringLiteral("alertAccept"));
    m_accept->setDefault(true);
    m_reject = buttons->addButton(reject, QDialogButtonBox::RejectRole);
    m_reject->setObjectName(QStringLiteral("alertReject"));
    // The box emits accepted or rejected by the role each button was added with, whatever its
    // text.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_field->setFocus();
}

std::optional<QString> THTextFieldAlert::run(QWidget *parent, const QString &message, const QString &informative,
                                             const QString &accept, const QString &reject, const QString &placeholder)
{
    THTextFieldAlert alert(parent, message, informative, accept, reject, placeholder);
    // Escape or closing the window also ends here with nothing. Accepting an empty field returns
    // an empty string instead, so callers can tell the two apart.
    if (alert.exec() != QDialog::Accepted)
        return std::nullopt;
    return alert.field()->text();
}

#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// A small modal alert that asks for one line of text: a message in bold, an optional
// informative text, a 200 × 24 text field with the keyboard focus, and two buttons, the first
// of which is the default. Used by the dive list's tag and go-to commands.
class THTextFieldAlert : public QDialog {
    Q_OBJECT
public:
    THTextFieldAlert(QWidget *parent, const QString &message, const QString &informative, const QString &accept,
                     const QString &reject, const QString &placeholder = QString());

    QLineEdit *field() const { return m_field; }
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *rejectButton() const { return m_reject; }

    // Runs the alert; the text when the first button was pressed, nothing otherwise.
    static std::optional<QString> run(QWidget *parent, const QString &message, const QString &informative,
                                      const QString &accept, const QString &reject,
                                      const QString &placeholder = QString());

private:
    QLineEdit *m_field = nullptr;
    QPushButton *m_accept = nullptr;
    QPushButton *m_reject = nullptr;
};

#pragma once

#include <QLineEdit>

// A text field that offers completions of the word being typed after each key, except tab,
// return, delete and the left and right arrows. Its completions come from its QCompleter.
class THTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit THTextField(QWidget *parent = nullptr);
    // The word being typed: the text from the last blank before the cursor.
    QString wordBeingTyped() const;

protected:
    void keyReleaseEvent(QKeyEvent *event) override;
};

#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

// A table cell view holding one text field.
class THSimpleCell : public QWidget {
    Q_OBJECT
public:
    explicit THSimpleCell(QWidget *parent = nullptr);
    QLabel *textFieldValue() const { return m_textFieldValue; }
    void setTextFieldValue(QLabel *field);

private:
    QPointer<QLabel> m_textFieldValue;
};

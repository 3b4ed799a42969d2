/*
 * Keeps one label in a narrow horizontal layout and deletes it when another takes its place.
 */
#include "THSimpleCell.h"

#include <QHBoxLayout>

THSimpleCell::THSimpleCell(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    setTextFieldValue(new QLabel);
}

void THSimpleCell::setTextFieldValue(QLabel *field)
{
    // Without this, setting the same label again would delete it and then add it.
    if (field == m_textFieldValue)
        return;
    delete m_textFieldValue.data();
    m_textFieldValue = field;
    if (field)
        layout()->addWidget(field);
}

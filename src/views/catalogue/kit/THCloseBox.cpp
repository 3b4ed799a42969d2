#include "THCloseBox.h"

#include <QIcon>
#include <QPainter>

THCloseBox::THCloseBox(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("closeBox"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setGeometry(0, 0, 30, 30);
}

void THCloseBox::paintEvent(QPaintEvent *)
{
    static const QIcon normal(QStringLiteral(":/icons/closebox.svg"));
    static const QIcon pressed(QStringLiteral(":/icons/closebox_pressed.svg"));
    QPainter painter(this);
    (isDown() ? pressed : normal).paint(&painter, rect());
}

/*
 * Paints a rectangle in a colour set from outside, with a one-pixel translucent line down its left
 * and right sides, and lets mouse events pass to the widget beneath it.
 */
#include "THSelectionArea.h"

#include <QPainter>

THSelectionArea::THSelectionArea(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("selectionShade"));
    setProperty("thTag", kTag);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    hide();
}

void THSelectionArea::setBackgroundColour(const QColor &colour)
{
    m_background = colour;
    update();
}

void THSelectionArea::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    const QColor edge = QColor::fromRgbF(0.290196f, 0.403922f, 0.652f, 0.2f);
    painter.fillRect(QRect(0, 0, 1, height()), edge);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), edge);
}

#include "THStyledBox.h"

#include "util/THUtilitiesAppearance.h"

#include <QPainter>
#include <QPainterPath>

THStyledBox::THStyledBox(QWidget *parent) : QFrame(parent) {}

QColor THStyledBox::fillColour(bool dark)
{
    return dark ? QColor(56, 56, 56) : QColor(227, 227, 227);
}

QColor THStyledBox::borderColour(bool dark)
{
    return dark ? QColor(76, 76, 76) : QColor(207, 207, 207);
}

void THStyledBox::paintEvent(QPaintEvent *)
{
    // The colours are chosen at each paint, so an appearance change shows at the next repaint.
    const bool dark = THUtilities::isDarkMode();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter.fillPath(path, fillColour(dark));
    painter.setPen(QPen(borderColour(dark), 1));
    painter.drawPath(path);
}

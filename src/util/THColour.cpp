#include "THColour.h"

#include "THUtilities+Appearance.h"

#include <QPaintDevice>
#include <QPainter>
#include <cmath>

namespace {
QColor rgb(int r, int g, int b, qreal alpha = 1.0)
{
    QColor c(r, g, b);
    c.setAlphaF(alpha);
    return c;
}
}

QColor THColour::overlayAirColour()
{
    return rgb(227, 123, 0);
}
QColor THColour::overlayAir2Colour()
{
    return rgb(255, 190, 114);
}
QColor THColour::overlayBPMColour()
{
    return rgb(193, 5, 0);
}
QColor THColour::overlayPPO2Colour()
{
    return rgb(100, 0, 118);
}
QColor THColour::overlayNDTColour()
{
    return rgb(97, 118, 0);
}
QColor THColour::overlayTempColour()
{
    return rgb(0, 154, 0);
}
QColor THColour::overlaySACColour()
{
    return rgb(73, 101, 162);
}
QColor THColour::overlayDecoColour()
{
    return rgb(192, 104, 183);
}
QColor THColour::profileDecoColour()
{
    return rgb(200, 135, 147, 0.5);
}
QColor THColour::overlayTTSColour()
{
    return rgb(143, 183, 47);
}

QColor THColour::defaultProfileFillColour()
{
    return rgb(206, 217, 238);
}
// The blue component saturates: the lightened fill is as blue as a colour can be.
QColor THColour::defaultProfileFillColourHover()
{
    return rgb(226, 237, 255);
}

QColor THColour::profileFillColour(bool dark)
{
    return dark ? rgb(119, 151, 192) : defaultProfileFillColour();
}
QColor THColour::profileFillColourHover(bool dark)
{
    return dark ? rgb(117, 144, 179) : defaultProfileFillColourHover();
}
QColor THColour::profileKeylineColour(bool dark)
{
    return dark ? rgb(69, 69, 69) : QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
}
QColor THColour::profileStroke(bool dark)
{
    return dark ? rgb(142, 150, 161) : rgb(156, 156, 156);
}
QColor THColour::barGraphStroke(bool dark)
{
    return dark ? rgb(61, 74, 98) : rgb(166, 177, 208);
}
QColor THColour::barGraphFillColour(bool dark)
{
    return dark ? rgb(97, 124, 159) : defaultProfileFillColour();
}
QColor THColour::barGraphFillColourHover(bool dark)
{
    return dark ? rgb(117, 144, 179) : defaultProfileFillColourHover();
}
QColor THColour::barGraphStrokeHover(bool dark)
{
    return dark ? rgb(71, 84, 108) : rgb(186, 197, 228);
}
QColor THColour::attachedWindowBackgroundColour(bool dark)
{
    return dark ? rgb(56, 56, 56) : rgb(224, 224, 224);
}

QColor THColour::profileFillColour()
{
    return profileFillColour(THUtilities::isDarkMode());
}
QColor THColour::profileFillColourHover()
{
    return profileFillColourHover(THUtilities::isDarkMode());
}
QColor THColour::profileKeylineColour()
{
    return profileKeylineColour(THUtilities::isDarkMode());
}
QColor THColour::profileStroke()
{
    return profileStroke(THUtilities::isDarkMode());
}
QColor THColour::barGraphStroke()
{
    return barGraphStroke(THUtilities::isDarkMode());
}
QColor THColour::barGraphFillColour()
{
    return barGraphFillColour(THUtilities::isDarkMode());
}
QColor THColour::barGraphFillColourHover()
{
    return barGraphFillColourHover(THUtilities::isDarkMode());
}
QColor THColour::barGraphStrokeHover()
{
    return barGraphStrokeHover(THUtilities::isDarkMode());
}
QColor THColour::attachedWindowBackgroundColour()
{
    return attachedWindowBackgroundColour(THUtilities::isDarkMode());
}

void THColour::drawPixelThickLineAtPosition(QPainter &painter, const QColor &colour, int position, int inset,
                                            const QRectF &rect, bool horizontal, bool flip)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The rectangle in whole device pixels, rounded outwards.
    const qreal left = std::floor(rect.left() * ratio);
    const qreal top = std::floor(rect.top() * ratio);
    const qreal right = std::ceil(rect.right() * ratio);
    const qreal bottom = std::ceil(rect.bottom() * ratio);
    const qreal pixels = horizontal ? bottom - top : right - left;
    const qreal p = flip ? pixels - position - 1 : position;

    // Through the centres of the pixels of that row or column.
    QPointF from, to;
    if (horizontal) {
        const qreal y = top + p + 0.5;
        from = QPointF(left + inset, y);
        to = QPointF(right - inset, y);
    } else {
        const qreal x = left + p + 0.5;
        from = QPointF(x, top + inset);
        to = QPointF(x, bottom - inset);
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(colour);
    pen.setWidth(0);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(from / ratio, to / ratio);
    painter.restore();
}

/*
 * Paints a checkable button by hand, as a title or as an icon, depending on whether an active icon
 * has been set. The setters store their value and call update(), and paintEvent then reads the
 * stored values together with the checked and focus states.
 */
#include "THColouredCheckBox.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

THColouredCheckBox::THColouredCheckBox(const QString &title, const QString &defaultKey, QWidget *parent)
    : QAbstractButton(parent), m_defaultKey(defaultKey)
{
    setText(title);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    // An untitled button is announced by its settings key, so it still has an accessible name.
    setAccessibleName(title.isEmpty() ? defaultKey : title);
    resize(sizeHint());
}

void THColouredCheckBox::setColour(const QColor &colour)
{
    m_colour = colour;
    update();
}

void THColouredCheckBox::setIcons(const QIcon &active, const QIcon &inactive)
{
    m_iconActive = active;
    m_iconInactive = inactive;
    update();
}

QSize THColouredCheckBox::sizeHint() const
{
    return text().isEmpty() ? QSize(20, 20) : QSize(50, 20);
}

void THColouredCheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_iconActive.isNull()) {
        const QIcon &icon = isChecked() ? m_iconActive : m_iconInactive;
        const int side = std::min(width(), height());
        const QPixmap pixmap = icon.pixmap(QSize(side, side));
        const QSizeF size = pixmap.deviceIndependentSize();
        // The icon may yield a pixmap smaller than asked for: 16 wide in a 20 x 20 button, it is
        // drawn at (2, 2).
        const double offset = (width() - size.width()) / 2;
        painter.drawPixmap(QPointF(offset, offset), pixmap);
    } else {
        if (isChecked()) {
            QPainterPath border;
            // The half pixel puts the 1-wide pen on pixel centres, which keeps the straight edges
            // sharp; a 20 x 20 button gets a 15 x 15 frame.
            border.addRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 3, 3);
            painter.setPen(QPen(m_colour, 1));
            painter.drawPath(border);
        }
        painter.setPen(m_colour);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

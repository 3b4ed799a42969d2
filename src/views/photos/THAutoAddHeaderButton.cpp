/*
 * Draws a header button from stored state and reports its activation to a delegate. The setters
 * store a value and ask for a repaint, and paintEvent later reads the fields. An activation leaves
 * the selected flag as it is: the flag changes through setSelected alone.
 */
#include "THAutoAddHeaderButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

THAutoAddHeaderButton::THAutoAddHeaderButton(QWidget *parent) : QWidget(parent)
{
    // Lets both Tab and a click give the button the keyboard, which keyPressEvent depends on.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(120, 40);
}

void THAutoAddHeaderButton::setIcon(const QImage &icon)
{
    m_icon = icon;
    update();
}

void THAutoAddHeaderButton::setBaseTitle(const QString &title)
{
    m_baseTitle = title;
    update();
}

void THAutoAddHeaderButton::setCount(unsigned long count)
{
    m_count = count;
    update();
}

void THAutoAddHeaderButton::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

QString THAutoAddHeaderButton::text() const
{
    return QStringLiteral("%1 (%2)").arg(m_baseTitle).arg(m_count);
}

void THAutoAddHeaderButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Dark grey text, a grey fill when selected and a light grey border on a light window; the
    // same roles turned round on a dark one.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QColor ink = dark ? QColor(215, 215, 215) : QColor(Qt::darkGray).darker(130);
    const QColor fill = dark ? QColor(80, 80, 80) : QColor::fromRgbF(0.85, 0.85, 0.85);
    const QColor border = dark ? QColor(110, 110, 110) : QColor(Qt::lightGray);
    QPainterPath path;
    // The inset leaves room for the antialiased outline: a 150 x 40 button gets a 146 x 36 path.
    path.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 3, 3);
    if (m_selected)
        painter.fillPath(path, fill);
    painter.setPen(QPen(hasFocus() ? palette().color(QPalette::Highlight) : border, 1));
    painter.drawPath(path);
    if (!m_icon.isNull())
        painter.drawImage(QRectF(7, 5, 30, 30), m_icon);
    painter.setPen(ink);
    painter.setFont(font());
    // Starts 5 pixels past the icon's right edge (7 + 30 = 37), whether or not there is an icon.
    const QRect textArea(42, 0, width() - 46, height());
    painter.drawText(textArea, Qt::AlignHCenter | Qt::AlignVCenter, text());
}

void THAutoAddHeaderButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the button and released outside it does not count.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_delegate)
        m_delegate->buttonWasClicked(this);
}

void THAutoAddHeaderButton::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && m_delegate) {
        m_delegate->buttonWasClicked(this);
        return;
    }
    // Without a delegate the activation keys also come here, so the base class decides what
    // becomes of them.
    QWidget::keyPressEvent(event);
}

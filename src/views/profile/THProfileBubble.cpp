/*
 * Sizes a popup window around one content widget, gives it the shape of a rounded box with an
 * arrow, and places it above a spot on the screen. outline supplies the shape both for the
 * window's mask and for painting, so the two agree. Presses outside come to the popup itself,
 * which decides whether the widget below may see them before the base class closes it.
 */
#include "THProfileBubble.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

THProfileBubble::THProfileBubble(QWidget *content, QWidget *owner, const Style &style)
    : QWidget(owner ? owner->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      m_content(content),
      m_owner(owner),
      m_style(style)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing only hides the window, so it can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("attachedWindow"));
    content->setParent(this);
    const int inset = style.margin + style.borderWidth;
    content->move(inset, inset);
    content->show();
    // With the default style the inset is 6, so content of 100 by 50 gives a window of 112 by 72,
    // the arrow's 10 included.
    setFixedSize(content->width() + 2 * inset, content->height() + 2 * inset + style.arrowHeight);
}

QPainterPath THProfileBubble::outline() const
{
    // A pen paints half its width on either side of the path; moving the path in by that half
    // keeps the border inside the window.
    const qreal half = m_style.borderWidth / 2.0;
    const QRectF body(half, half, width() - 2 * half, height() - m_style.arrowHeight - 2 * half);
    QPainterPath path;
    path.addRoundedRect(body, m_style.cornerRadius, m_style.cornerRadius);
    // The arrow under the middle, its tip at the bottom edge.
    QPainterPath arrow;
    const qreal middle = width() / 2.0;
    // The arrow's base begins slightly inside the body, so that united merges both into one
    // outline with no line between them.
    arrow.moveTo(middle - m_style.arrowBaseWidth / 2.0, body.bottom() - half);
    arrow.lineTo(middle, height() - half);
    arrow.lineTo(middle + m_style.arrowBaseWidth / 2.0, body.bottom() - half);
    arrow.closeSubpath();
    return path.united(arrow);
}

void THProfileBubble::showPointingAt(const QPoint &globalSpot)
{
    // Without a compositor a translucent window shows black where it is clear: the window
    // takes the bubble's shape.
    QPainterPathStroker edge;
    edge.setWidth(m_style.borderWidth + 1);
    // The stroked edge is added because the outline runs along the middle of the border, and a
    // mask of the outline alone would cut off its outer half.
    setMask(QRegion(outline().united(edge.createStroke(outline())).toFillPolygon().toPolygon()));
    m_spot = globalSpot;
    move(globalSpot.x() - width() / 2, globalSpot.y() - m_style.distance - height());
    // The fade needs a compositing platform; elsewhere the window simply appears.
    const bool fades = QGuiApplication::platformName() != QLatin1String("offscreen");
    // Set before show, or the bubble would flash at full opacity before the fade begins.
    if (fades)
        setWindowOpacity(0);
    show();
    raise();
    if (fades) {
        auto *fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(150);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void THProfileBubble::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_style.border, m_style.borderWidth));
    painter.setBrush(m_style.background);
    painter.drawPath(outline());
}

void THProfileBubble::mousePressEvent(QMouseEvent *event)
{
    if (!rect().contains(event->position().toPoint())) {
        // A click on the owner closes the window and ends there.
        const QPoint global = event->globalPosition().toPoint();
        // Qt would otherwise replay the closing press to the owner, which would open the bubble
        // again.
        if (m_owner && m_owner->rect().contains(m_owner->mapFromGlobal(global)))
            setAttribute(Qt::WA_NoMouseReplay);
    }
    QWidget::mousePressEvent(event);
}

void THProfileBubble::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    Q_EMIT closed();
}

/*
 * Draws a bubble around a borrowed view and keeps its arrow on a point of the parent window.
 * Setters such as setPoint and setViewMargin store their value and call layOut, which sizes the
 * window, places it on the screen, works out m_arrowX and cuts the mask. bubblePath builds the
 * outline for both the mask and paintEvent from the current size and m_arrowX, so layOut has to
 * settle those two first.
 */
#include "THAttachedWindow.h"

#include <QPainter>
#include <QPropertyAnimation>
#include <QRegion>
#include <QScreen>

#include <cmath>

// setView comes last because it runs the first layout, which reads the point, side and distance. A
// side other than Above counts as Below.
THAttachedWindow::THAttachedWindow(QWidget *view, QWidget *window, const QPoint &point, int side, qreal distance)
    : QWidget(window, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      m_point(point),
      m_side(side == Above ? Above : Below),
      m_distance(distance)
{
    setObjectName(QStringLiteral("attachedWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_fade = new QPropertyAnimation(this, "windowOpacity", this);
    m_fade->setDuration(150);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    setView(view);
}

THAttachedWindow::~THAttachedWindow()
{
    // The view belongs to whoever made it: hand it back rather than destroying it with us.
    if (m_view && m_view->parentWidget() == this) {
        m_view->hide();
        m_view->setParent(nullptr);
    }
}

// The layout reads the view's size at this moment, so the view needs its size beforehand; passing
// the same view again lays the window out anew.
void THAttachedWindow::setView(QWidget *view)
{
    if (m_view && m_view != view && m_view->parentWidget() == this) {
        m_view->hide();
        m_view->setParent(nullptr);
    }
    m_view = view;
    if (m_view && m_view->parentWidget() != this)
        m_view->setParent(this);
    // setParent hides the widget it moves, hence the explicit show.
    if (m_view)
        m_view->show();
    layOut();
}

void THAttachedWindow::setPoint(const QPoint &point, int side)
{
    m_point = point;
    m_side = side == Above ? Above : Below;
    layOut();
}

void THAttachedWindow::setBorderColour(const QColor &colour)
{
    m_border = colour;
    update();
}

void THAttachedWindow::setBackgroundColour(const QColor &colour)
{
    m_background = colour;
    update();
}

void THAttachedWindow::setBorderWidth(qreal width)
{
    m_borderWidth = width;
    layOut();
}

void THAttachedWindow::setViewMargin(qreal margin)
{
    m_viewMargin = margin;
    layOut();
}

void THAttachedWindow::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    layOut();
}

void THAttachedWindow::setHasArrow(bool arrow)
{
    m_hasArrow = arrow;
    layOut();
}

void THAttachedWindow::setDrawsRoundCornerBesideArrow(bool round)
{
    m_roundBesideArrow = round;
    update();
}

void THAttachedWindow::setArrowBaseWidth(qreal width)
{
    m_arrowBaseWidth = width;
    layOut();
}

void THAttachedWindow::setArrowHeight(qreal height)
{
    m_arrowHeight = height;
    layOut();
}

// With the default look and a view of 200 by 100 hung below, inset is 3, the window becomes 206 by
// 126 and the view sits at (3, 23), under the arrow.
void THAttachedWindow::layOut()
{
    const qreal arrow = m_hasArrow ? m_arrowHeight : 0;
    const int inset = int(std::ceil(m_borderWidth + m_viewMargin));
    const QSize viewSize = m_view ? m_view->size() : QSize(0, 0);
    const QSize size(viewSize.width() + 2 * inset, viewSize.height() + 2 * inset + int(std::ceil(arrow)));
    resize(size);
    if (m_view)
        m_view->move(inset, inset + (m_side == Below ? int(std::ceil(arrow)) : 0));

    // The arrow's tip lies `distance` from the point, the body centred on it.
    QWidget *window = parentWidget();
    const QPoint tip = m_side == Below ? m_point + QPoint(0, int(std::lround(m_distance)))
                                       : m_point - QPoint(0, int(std::lround(m_distance)));
    QPoint topLeft(tip.x() - size.width() / 2, m_side == Below ? tip.y() : tip.y() - size.height());
    if (window)
        topLeft = window->mapToGlobal(topLeft);
    // Kept on the screen sideways; the arrow still points at the point.
    const QScreen *screen = window ? window->screen() : nullptr;
    // Taken before the sideways shift, so that the arrow moves within the window by as much as the
    // window is shifted.
    const int tipX = topLeft.x() + size.width() / 2;
    if (screen) {
        const QRect room = screen->availableGeometry();
        // right() is the last column inside the rectangle, hence the + 1. The left edge is tested
        // second and wins when the window is wider than the screen.
        if (topLeft.x() + size.width() > room.right() + 1)
            topLeft.setX(room.right() + 1 - size.width());
        if (topLeft.x() < room.left())
            topLeft.setX(room.left());
    }
    // Leaves room for the corner, half the arrow's base and a join of up to 4: 21.5 by default, so
    // at width 206 the arrow stays within 21.5 to 184.5. At width 30 both bounds become 15, since
    // std::clamp needs its lower bound not to exceed the upper.
    const qreal edge = m_cornerRadius + m_arrowBaseWidth / 2 + 4;
    m_arrowX = std::clamp<qreal>(tipX - topLeft.x(), std::min(edge, size.width() / 2.0),
                                 std::max(size.width() - edge, size.width() / 2.0));
    move(topLeft);
    setMask(QRegion(bubblePath().toFillPolygon().toPolygon()));
    update();
}

QPainterPath THAttachedWindow::bubblePath() const
{
    const qreal arrow = m_hasArrow ? m_arrowHeight : 0;
    const qreal half = m_borderWidth / 2;
    // Inset by half the border because the pen is centred on the path; the outer half would
    // otherwise fall outside the window.
    QRectF body(half, half, width() - m_borderWidth, height() - arrow - m_borderWidth);
    if (m_side == Below)
        body.translate(0, arrow);
    const qreal r = std::min({m_cornerRadius, body.width() / 2, body.height() / 2});
    const qreal midX = m_arrowX;
    const qreal base = m_arrowBaseWidth / 2;
    // Rounded joins beside the arrow: a short curve from the body's edge into the arrow's side.
    const qreal join = m_roundBesideArrow ? std::min<qreal>(4, base) : 0;

    QPainterPath path;
    // Clockwise from the left end of the top edge.
    path.moveTo(body.left() + r, body.top());
    // With base 7.5 and join 4 the curve runs from 11.5 left of the tip to 5.5 left and 4 up. A
    // join of 0 shrinks it to a point, leaving a sharp corner.
    if (m_hasArrow && m_side == Below) {
        path.lineTo(midX - base - join, body.top());
        path.quadTo(midX - base, body.top(), midX - base + join / 2, body.top() - join);
        path.lineTo(midX, body.top() - arrow);
        path.lineTo(midX + base - join / 2, body.top() - join);
        path.quadTo(midX + base, body.top(), midX + base + join, body.top());
    }
    path.lineTo(body.right() - r, body.top());
    // Qt counts angles anticlockwise from three o'clock, so a sweep of -90 keeps the path
    // clockwise.
    path.arcTo(QRectF(body.right() - 2 * r, body.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(body.right(), body.bottom() - r);
    path.arcTo(QRectF(body.right() - 2 * r, body.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
    if (m_hasArrow && m_side == Above) {
        path.lineTo(midX + base + join, body.bottom());
        path.quadTo(midX + base, body.bottom(), midX + base - join / 2, body.bottom() + join);
        path.lineTo(midX, body.bottom() + arrow);
        path.lineTo(midX - base + join / 2, body.bottom() + join);
        path.quadTo(midX - base, body.bottom(), midX - base - join, body.bottom());
    }
    path.lineTo(body.left() + r, body.bottom());
    path.arcTo(QRectF(body.left(), body.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    path.lineTo(body.left(), body.top() + r);
    path.arcTo(QRectF(body.left(), body.top(), 2 * r, 2 * r), 180, -90);
    path.closeSubpath();
    return path;
}

void THAttachedWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = bubblePath();
    painter.fillPath(path, m_background);
    // A QPen of width 0 still draws a one pixel line, so no border means no stroke.
    if (m_borderWidth > 0) {
        QPen pen(m_border, m_borderWidth);
        painter.strokePath(path, pen);
    }
}

void THAttachedWindow::orderFrontWithFade()
{
    // Starting a running animation does nothing, so it is stopped first to begin again from 0. The
    // opacity is cleared before show() to avoid a flash at the old value.
    m_fade->stop();
    setWindowOpacity(0.0);
    show();
    raise();
    m_fade->start();
}

void THAttachedWindow::orderOut()
{
    m_fade->stop();
    hide();
}

/*
 * Turns pointer positions into a hexadecimal text of pen points and draws that text back as
 * strokes. The free functions hold the format and the geometry, so the widget, its off-screen
 * image and a report page all draw through the same code. In the widget a press or drag is mapped
 * to the grid, encoded and appended to m_signature, which setSignature stores and announces.
 * Painting decodes the whole text again, with m_style supplying the colours and switches.
 */
#include "THSignatureView.h"

#include "util/THUtilities+Appearance.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace THSignature {

namespace {

// Writes value only on success, so a caller must not use it after false.
bool readHexPair(const QString &text, int offset, int *value)
{
    bool ok = false;
    const int v = QStringView(text).mid(offset, 2).toInt(&ok, 16);
    // toInt accepts a sign; a pen position never has one.
    if (!ok || text.at(offset) == QLatin1Char('+') || text.at(offset) == QLatin1Char('-'))
        return false;
    *value = v;
    return true;
}

}

std::optional<std::vector<Point>> decode(const QString &signature)
{
    std::vector<Point> points;
    if (signature.size() < 8)
        return points;
    // Only whole groups are read: 10 characters give two points and the last two characters are
    // dropped. One bad pair rejects the whole text.
    for (int offset = 0; offset + 4 <= signature.size(); offset += 4) {
        int x = 0;
        int y = 0;
        if (!readHexPair(signature, offset, &x) || !readHexPair(signature, offset + 2, &y))
            return std::nullopt;
        Point p;
        p.x = x;
        // Heights end at 100, below 0x80, which leaves the top bit free as the stroke mark: "0A85"
        // gives x 10 and y 133, so a stroke starts at height 5.
        p.startsStroke = y >= 0x80;
        p.y = p.startsStroke ? y - 0x80 : y;
        points.push_back(p);
    }
    return points;
}

QString encodePoint(const Point &point)
{
    // Needs x and y within the grid so that each fits two digits: x 210 and y 100 at a stroke
    // start give 100 + 128 = 228, hence "D2E4".
    const int y = point.y + (point.startsStroke ? 0x80 : 0);
    return QStringLiteral("%1%2").arg(point.x, 2, 16, QLatin1Char('0')).arg(y, 2, 16, QLatin1Char('0')).toUpper();
}

QRectF signatureArea(const QRectF &bounds)
{
    return QRectF(bounds.x() + inset, bounds.y() + inset, bounds.width() - 2 * inset, bounds.height() - 2 * inset);
}

QPointF toGrid(const QRectF &bounds, const QPointF &viewPoint)
{
    const QRectF area = signatureArea(bounds);
    // Bounds no more than 10 wide or high leave no area to divide by, so the grid origin is
    // returned.
    if (area.width() <= 0 || area.height() <= 0)
        return {};
    return {(viewPoint.x() - area.x()) * gridWidth / area.width(),
            (viewPoint.y() - area.y()) * gridHeight / area.height()};
}

Point capturePoint(const QRectF &bounds, const QPointF &viewPoint, bool startsStroke)
{
    // Bounds of 220 by 110 at the origin have an area of 210 by 100, so a pointer at (110, 55)
    // becomes (105, 50); one at x 300 gives 295 and is held at 210.
    const QPointF grid = toGrid(bounds, viewPoint);
    Point p;
    p.x = int(std::floor(qBound(0.0, grid.x(), gridWidth)));
    p.y = int(std::floor(qBound(0.0, grid.y(), gridHeight)));
    p.startsStroke = startsStroke;
    return p;
}

void draw(QPainter &painter, const QRectF &bounds, const QString &signature, const Style &style)
{
    painter.save();
    painter.setClipRect(bounds);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (style.fill.isValid())
        painter.fillRect(bounds, style.fill);
    if (style.frame) {
        painter.setPen(QPen(QColor(43, 43, 43), 1));
        painter.setBrush(Qt::NoBrush);
        // Half a unit inwards, the one-wide line falls inside the bounds instead of being cut by
        // the clip.
        painter.drawRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (style.drawSigLines) {
        painter.setPen(QPen(style.highlighted ? Qt::white : Qt::black, 1));
        const double y = bounds.bottom() - inset;
        painter.drawLine(QPointF(bounds.left() + inset, y), QPointF(bounds.right() - inset, y));
    }
    // A text that cannot be decoded still gets its fill, frame and signing line, only no strokes.
    const std::optional<std::vector<Point>> points = decode(signature);
    const QRectF area = signatureArea(bounds);
    if (points && !points->empty() && area.width() > 0 && area.height() > 0) {
        QPainterPath path;
        for (const Point &p : *points) {
            // The first point moves the pen even without a stroke mark; a lineTo on an empty path
            // would draw a line from the grid's origin.
            if (p.startsStroke || path.elementCount() == 0)
                path.moveTo(p.x, p.y);
            else
                path.lineTo(p.x, p.y);
        }
        // The strokes are drawn on the pen grid, mapped onto the area.
        painter.translate(area.topLeft());
        // The pen is scaled as well, so strokes thicken with the view: an area of 420 by 200
        // doubles the width of 1.
        painter.scale(area.width() / gridWidth, area.height() / gridHeight);
        QPen pen(style.highlighted ? QColor(Qt::white) : style.stroke, 1);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.restore();
}

void drawForReport(QPainter &painter, const QRectF &bounds, const QString &signature)
{
    Style style;
    style.frame = false;
    draw(painter, bounds, signature, style);
}

}

THSignatureView::THSignatureView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("signatureView"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    applyAppearance();
}

void THSignatureView::setSignature(const QString &signature)
{
    if (signature == m_signature || (signature.isEmpty() && m_signature.isEmpty()))
        return;
    // Stored before the signal, so a slot that calls signature() reads the new text. Texts set by
    // code are announced just like drawn ones.
    m_signature = signature;
    requestRepaint();
    Q_EMIT signatureChanged(m_signature);
}

void THSignatureView::setHighlighted(bool highlighted)
{
    if (highlighted == m_style.highlighted)
        return;
    m_style.highlighted = highlighted;
    requestRepaint();
}

void THSignatureView::setDrawSigLines(bool draw)
{
    if (draw == m_style.drawSigLines)
        return;
    m_style.drawSigLines = draw;
    requestRepaint();
}

QImage THSignatureView::signatureImage() const
{
    // A null image cannot be painted on, so a view without a size yields one transparent pixel.
    QImage image(size().isEmpty() ? QSize(1, 1) : size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    THSignature::draw(painter, QRectF(QPointF(0, 0), QSizeF(size())), m_signature, m_style);
    return image;
}

void THSignatureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    THSignature::draw(painter, QRectF(rect()), m_signature, m_style);
}

void THSignatureView::append(const THSignature::Point &point)
{
    setSignature(m_signature + THSignature::encodePoint(point));
}

void THSignatureView::mousePressEvent(QMouseEvent *event)
{
    if (!m_editable || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A press starts a new stroke, so it is not joined to the previous one.
    append(THSignature::capturePoint(QRectF(rect()), event->position(), true));
    m_moved = false;
    m_drawingBegan = true;
    requestRepaint();
}

void THSignatureView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_editable || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    // The point continues the stroke if an earlier press or move has set m_drawingBegan; otherwise
    // it starts one itself.
    append(THSignature::capturePoint(QRectF(rect()), event->position(), !m_drawingBegan));
    m_drawingBegan = true;
    m_moved = false;
    requestRepaint();
}

void THSignatureView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_editable) {
        event->ignore();
        return;
    }
    Q_EMIT signatureStrokeCompleted();
}

void THSignatureView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyAppearance();
    QWidget::changeEvent(event);
}

void THSignatureView::applyAppearance()
{
    m_style.stroke = QColor(58, 101, 196);
    m_style.fill = THUtilities::isDarkMode() ? QColor(62, 62, 62) : palette().color(QPalette::Base);
    update();
}

void THSignatureView::requestRepaint()
{
    // Counts requests, not paint events: update() may merge several into one paint, and
    // applyAppearance calls update() without counting.
    ++m_repaintRequests;
    update();
}

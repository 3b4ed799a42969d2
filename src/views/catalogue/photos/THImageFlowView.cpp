/*
 * Draws the photo strip and turns mouse, wheel and keys into a chosen index. m_selected changes at
 * once, while m_position, a fractional index, follows it on a timer. itemRect derives each box
 * from m_position, and both painting and hit testing use it, so clicks match what is on screen
 * during a glide. Pictures come from the shared thumbnail loader: painting asks for those in view,
 * and each answer only triggers another paint, which finds the picture in the cache.
 */
#include "THImageFlowView.h"

#include "THViewControllerPhotoBrowser.h"

#include "model/THDiveImage.h"
#include "model/THEntityKeys.h"
#include "util/THImageUtils.h"
#include "views/catalogue/kit/THThumbnailLoader.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {

// Pictures are read once at this size and fitted to the strip when drawn.
constexpr int flowPictureSide = 512;
// The title line and 16 pixels of margin are taken off the strip's height: at 220 high the middle
// picture gets 180, from 8 to 188, and the title runs from 192 to 216.
constexpr qreal titleHeight = 24;

}

// A null photo gives an empty item, which the strip draws as the missing-photo picture because its
// path is empty.
THImageFlowItem THImageFlowItem::fromDiveImage(THDiveImage *image)
{
    if (!image)
        return {};
    return {image->valueForKey(THDiveImageKeys::imageUID).toString(), image->fullPath(), image->imageTitle()};
}

THImageFlowView::THImageFlowView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("imageFlow"));
    setFocusPolicy(Qt::StrongFocus);
    m_glide = new QTimer(this);
    m_glide->setInterval(16);
    connect(m_glide, &QTimer::timeout, this, &THImageFlowView::glide);
}

// Cancelling lets the loader drop files no worker has taken up yet; the completions also capture
// this.
THImageFlowView::~THImageFlowView()
{
    THThumbnailLoader::shared().cancelAll(this);
}

// Jumps to the first picture without gliding and emits selectionChanged even when the index stays
// the same. An empty list gives index -1, while m_position stays at 0.
void THImageFlowView::setItems(const QList<THImageFlowItem> &items)
{
    THThumbnailLoader::shared().cancelAll(this);
    m_items = items;
    m_selected = m_items.isEmpty() ? -1 : 0;
    m_position = std::max(0, m_selected);
    m_glide->stop();
    update();
    Q_EMIT selectionChanged(m_selected);
}

void THImageFlowView::setSelectedIndex(int index)
{
    // Must come before the clamp, which needs an upper bound that is not below 0.
    if (m_items.isEmpty())
        return;
    index = std::clamp(index, 0, int(m_items.size()) - 1);
    if (index == m_selected)
        return;
    m_selected = index;
    // A running glide just turns towards the new index from wherever it is.
    if (!m_glide->isActive())
        m_glide->start();
    update();
    Q_EMIT selectionChanged(m_selected);
}

void THImageFlowView::glide()
{
    const qreal step = (m_selected - m_position) * 0.25;
    if (std::abs(m_selected - m_position) < 0.01) {
        m_position = m_selected;
        m_glide->stop();
    } else {
        m_position += step;
    }
    update();
}

// The distance d from the middle is split in two: near covers the first step, far the rest. With
// side 180, d = 0 gives size 180 in the centre, d = 1 gives 126 at offset 153, and d = 3 gives
// 104.4 at offset 369. Sizes stop shrinking at 0.4 of the side, reached at d = 6. The index is not
// checked, as this is arithmetic only.
QRectF THImageFlowView::itemRect(int index) const
{
    const qreal side = std::max<qreal>(16, height() - titleHeight - 16);
    const qreal d = index - m_position;
    const qreal near = std::min<qreal>(std::abs(d), 1);
    const qreal far = std::max<qreal>(std::abs(d) - 1, 0);
    const qreal size = side * std::max<qreal>(0.4, 1.0 - 0.3 * near - 0.06 * far);
    const qreal offset = (near * side * 0.85 + far * side * 0.6) * (d < 0 ? -1 : 1);
    const QPointF centre(width() / 2.0 + offset, 8 + side / 2);
    return QRectF(centre.x() - size / 2, centre.y() - size / 2, size, size);
}

int THImageFlowView::indexAt(const QPoint &point) const
{
    // The nearest to the middle wins where pictures overlap (it is drawn on top).
    int best = -1;
    qreal bestDistance = 0;
    for (int i = 0; i < m_items.size(); ++i) {
        // Tests the whole square box, so a point beside a narrow picture still counts as on it.
        if (!itemRect(i).contains(point))
            continue;
        const qreal distance = std::abs(i - m_position);
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Returns a null image only while the file is still being read. An empty path or an unreadable
// file gives the missing-photo picture instead, so paintEvent can take null to mean waiting. The
// index must be valid.
QImage THImageFlowView::pictureOf(int index)
{
    const QString path = m_items.at(index).imageRepresentation;
    if (path.isEmpty())
        return THViewControllerPhotoBrowser::missingPhotoImage(QSize(flowPictureSide / 2, flowPictureSide / 2));
    // The prefix and side keep this shape apart from others of the same file in the shared cache.
    const QString key = QStringLiteral("flow|%1|%2").arg(flowPictureSide).arg(path);
    QImage image;
    if (THThumbnailLoader::shared().cachedImage(key, &image))
        return image.isNull()
                   ? THViewControllerPhotoBrowser::missingPhotoImage(QSize(flowPictureSide / 2, flowPictureSide / 2))
                   : image;
    THThumbnailLoader::shared().request(
        key, path,
        [](const QString &file) {
            const QImage whole = THImageUtils::imageWithContentsOfFile(file);
            return THImageUtils::imageScaledToFitSize(whole, QSize(flowPictureSide, flowPictureSide));
        },
        this, [this](const QImage &) { update(); });
    return {};
}

void THImageFlowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (m_items.isEmpty())
        return;
    // Far pictures first, the middle one last (on top).
    QList<int> order;
    for (int i = 0; i < m_items.size(); ++i) {
        const QRectF r = itemRect(i);
        // Boxes outside the strip are left out before pictureOf runs, so their files are not
        // requested.
        if (r.right() >= 0 && r.left() <= width())
            order.append(i);
    }
    std::sort(order.begin(), order.end(),
              [this](int a, int b) { return std::abs(a - m_position) > std::abs(b - m_position); });
    for (int i : order) {
        const QRectF box = itemRect(i);
        const QImage picture = pictureOf(i);
        QRectF place = box;
        if (!picture.isNull()) {
            QSizeF size = picture.deviceIndependentSize();
            size.scale(box.size(), Qt::KeepAspectRatio);
            // Pictures stand on the bottom of their box: a 512 by 256 picture in a 180 box is
            // drawn 180 by 90 in its lower half.
            place = QRectF(QPointF(box.center().x() - size.width() / 2, box.bottom() - size.height()), size);
            painter.drawImage(place, picture);
        } else {
            painter.fillRect(box.adjusted(box.width() * 0.1, box.height() * 0.1, -box.width() * 0.1, 0),
                             palette().color(QPalette::AlternateBase));
        }
        if (i == m_selected && hasFocus())
            painter.strokePath(
                [&] {
                    QPainterPath p;
                    p.addRoundedRect(place.adjusted(-2, -2, 2, 2), 3, 3);
                    return p;
                }(),
                QPen(palette().color(QPalette::Highlight), 2));
    }
    if (m_selected >= 0) {
        const QString title = m_items.at(m_selected).imageTitle;
        if (!title.isEmpty()) {
            const QRectF line(0, height() - titleHeight - 4, width(), titleHeight);
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(line, Qt::AlignCenter | Qt::TextSingleLine,
                             fontMetrics().elidedText(title, Qt::ElideMiddle, width() - 20));
        }
    }
}

// Any button chooses the picture under the pointer first, so the delegate gets the new index. A
// right click beside the pictures reports the one already chosen.
void THImageFlowView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    const int index = indexAt(event->position().toPoint());
    if (index >= 0)
        setSelectedIndex(index);
    const bool rightClick = event->button() == Qt::RightButton
                            || (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ControlModifier));
    if (rightClick && m_delegate && m_selected >= 0)
        m_delegate->imageFlowRightClickedIndex(this, m_selected);
}

void THImageFlowView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index >= 0)
        Q_EMIT itemActivated(index);
}

// Left and Right may pass an index just outside the list, since setSelectedIndex clamps it and
// does nothing at the ends. Unhandled keys go on to QWidget.
void THImageFlowView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        setSelectedIndex(m_selected - 1);
        return;
    case Qt::Key_Right:
        setSelectedIndex(m_selected + 1);
        return;
    case Qt::Key_Home:
        setSelectedIndex(0);
        return;
    case Qt::Key_End:
        setSelectedIndex(int(m_items.size()) - 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_selected >= 0)
            Q_EMIT itemActivated(m_selected);
        return;
    case Qt::Key_Menu:
        if (m_delegate && m_selected >= 0)
            m_delegate->imageFlowRightClickedIndex(this, m_selected);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void THImageFlowView::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // The larger axis counts, and 120 is one notch of an ordinary wheel. Smaller deltas add up
    // across events: three of -50 make 150, which moves one picture on and keeps 30.
    m_wheel += std::abs(delta.x()) > std::abs(delta.y()) ? -delta.x() : -delta.y();
    while (m_wheel >= 120) {
        setSelectedIndex(m_selected + 1);
        m_wheel -= 120;
    }
    while (m_wheel <= -120) {
        setSelectedIndex(m_selected - 1);
        m_wheel += 120;
    }
    event->accept();
}

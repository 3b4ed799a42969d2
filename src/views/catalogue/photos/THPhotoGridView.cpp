/*
 * Lays out the photo grid and passes clicks, drags and drops to the browser, which decides what
 * they do. During a drag, dropIndexAt turns the pointer into a row, setDropRow stores it and
 * paintEvent draws the bar there. Scrolling and resizing tell the browser to cancel requests for
 * cells out of view. The browser is held by a QPointer and checked before use.
 */
#include "THPhotoGridView.h"

#include "THViewControllerPhotoBrowser.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

THPhotoGridView::THPhotoGridView(THViewControllerPhotoBrowser *browser, QWidget *parent)
    : THImageCollectionView(parent), m_browser(browser)
{
    setObjectName(QStringLiteral("photoGrid"));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    // Relies on the delegate giving every cell the same size, so the view need not measure each
    // one.
    setUniformItemSizes(true);
    setSpacing(0);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Must follow setViewMode and setMovement, because QListView changes its own drag and drop
    // settings in both.
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
}

// In a grid of three columns with 180 by 140 cells, the point (550, 50) lies right of the first
// line. Cells 0 to 2 start left of it, and cell 3 is the first whose top is below it, so the drop
// goes before row 3.
int THPhotoGridView::dropIndexAt(const QPoint &point) const
{
    const int count = model() ? model()->rowCount() : 0;
    const QModelIndex under = indexAt(point);
    if (under.isValid())
        return under.row();
    // Between cells: the first photo after the point in reading order (left to right, top to
    // bottom), among those on screen; past them all, after the last.
    const QRect visible = viewport()->rect();
    // Starting at the first cell on screen spares a walk through everything scrolled past.
    const QModelIndex first = indexAt(QPoint(1, 1));
    for (int row = first.isValid() ? first.row() : 0; row < count; ++row) {
        const QRect cell = visualRect(model()->index(row, 0));
        if (cell.top() > visible.bottom())
            break;
        if (cell.top() > point.y() || (cell.bottom() >= point.y() && cell.left() >= point.x()))
            return row;
    }
    return count;
}

void THPhotoGridView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // The browser hears of the click before the base class handles it.
    if (event->button() == Qt::RightButton && index.isValid() && m_browser)
        m_browser->didRightClickPhotoItem(index.row(), event->globalPosition().toPoint());
    THImageCollectionView::mousePressEvent(event);
}

void THPhotoGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() && m_browser) {
        m_browser->didDoubleClickPhotoItem(index.row());
        return;
    }
    THImageCollectionView::mouseDoubleClickEvent(event);
}

void THPhotoGridView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu key: as a right click on the current photo.
    if (event->reason() != QContextMenuEvent::Keyboard || !m_browser)
        return;
    const QModelIndex index = currentIndex();
    if (index.isValid())
        m_browser->didRightClickPhotoItem(index.row(), viewport()->mapToGlobal(visualRect(index).center()));
}

void THPhotoGridView::startDrag(Qt::DropActions)
{
    if (!m_browser || !m_browser->enableDragging())
        return;
    QList<int> rows = m_browser->selectedRows();
    if (rows.isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(m_browser->dragData(rows));
    const QImage thumbnail = m_browser->thumbnailForRow(rows.first());
    if (!thumbnail.isNull()) {
        // Scaled to device pixels and then marked with the ratio: at ratio 2 the picture is 192
        // pixels across and shows as 96.
        QPixmap pixmap = QPixmap::fromImage(
            thumbnail.scaled(QSize(96, 96) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        drag->setPixmap(pixmap);
    }
    // Has to be set before exec, which returns only when the drag is over; a drop on this grid is
    // handled in the meantime.
    m_browser->setDraggedIndexes(rows);
    // Other programs get copies of the files, never the files themselves; inside the grid the
    // drop reorders.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    // Checked again because the browser may have gone while exec ran its event loop.
    if (m_browser)
        m_browser->setDraggedIndexes({});
    setDropRow(-1);
}

void THPhotoGridView::dragEnterEvent(QDragEnterEvent *event)
{
    const Qt::DropAction action =
        m_browser ? m_browser->validateDrop(event->mimeData(), event->source()) : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // Whatever action the browser allowed, the event is answered as a copy, the only action
    // startDrag offers.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setDropRow(dropIndexAt(event->position().toPoint()));
}

void THPhotoGridView::dragMoveEvent(QDragMoveEvent *event)
{
    const Qt::DropAction action =
        m_browser ? m_browser->validateDrop(event->mimeData(), event->source()) : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        // Takes the bar away while the drag cannot be dropped here.
        setDropRow(-1);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setDropRow(dropIndexAt(event->position().toPoint()));
}

void THPhotoGridView::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropRow(-1);
    event->accept();
}

void THPhotoGridView::dropEvent(QDropEvent *event)
{
    const int row = dropIndexAt(event->position().toPoint());
    // A drop is not followed by a leave event, so the bar is cleared here. The row was worked out
    // from the drop point beforehand.
    setDropRow(-1);
    if (m_browser && m_browser->acceptDrop(event->mimeData(), event->source(), row)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Move events come in quick succession, so the viewport is repainted only when the row changes.
void THPhotoGridView::setDropRow(int row)
{
    if (m_dropRow == row)
        return;
    m_dropRow = row;
    viewport()->update();
}

void THPhotoGridView::paintEvent(QPaintEvent *event)
{
    THImageCollectionView::paintEvent(event);
    const int count = model() ? model()->rowCount() : 0;
    if (m_dropRow < 0 || count == 0)
        return;
    // A bar at the left edge of the photo the drop goes before, or after the last one.
    QRect cell = visualRect(model()->index(std::min(m_dropRow, count - 1), 0));
    const int x = m_dropRow < count ? cell.left() : cell.right();
    QPainter painter(viewport());
    painter.fillRect(QRect(x - 1, cell.top() + 4, 3, cell.height() - 8), palette().color(QPalette::Highlight));
}

void THPhotoGridView::scrollContentsBy(int dx, int dy)
{
    // The base class moves the cells first, so the browser judges visibility by their new places.
    THImageCollectionView::scrollContentsBy(dx, dy);
    if (m_browser)
        m_browser->cancelInvisibleRequests();
}

// A new size can put cells out of view without any scrolling.
void THPhotoGridView::resizeEvent(QResizeEvent *event)
{
    THImageCollectionView::resizeEvent(event);
    if (m_browser)
        m_browser->cancelInvisibleRequests();
}

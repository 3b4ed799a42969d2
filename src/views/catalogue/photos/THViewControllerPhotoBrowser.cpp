/*
 * Sits between a grid of dive photos and everything around it: the model that holds the list, the
 * shared thumbnail loader, the preview panel and the embedding delegate. A picture travels from
 * displayThumbnailForRow through thumbnailForRow to the loader, whose callback stamps the arrival,
 * starts the fade timer and repaints the cell. m_requested and m_arrived share one key made of
 * thumbnail size and path, so code that cancels a request must also drop its entry. The grid
 * exists once loadView has run; before that, settings are kept in members and applied there.
 */
#include "THViewControllerPhotoBrowser.h"

#include "THCollectionViewItemPhoto.h"
#include "THPhotoBrowserModel.h"
#include "THPhotoGridView.h"

#include "model/THDiveImage.h"
#include "model/THEntityKeys.h"
#include "platform/THLog.h"
#include "util/THImageUtils.h"
#include "util/THUtilities.h"
#include "views/catalogue/kit/THCatalogueFiles.h"
#include "views/catalogue/kit/THPreviewPanelControl.h"
#include "views/catalogue/kit/THThumbnailLoader.h"

#include <QCoreApplication>
#include <QHash>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

THViewControllerPhotoBrowser::THViewControllerPhotoBrowser(QObject *parent) : THViewController(parent)
{
    setObjectName(QStringLiteral("photoBrowser"));
    m_model = new THPhotoBrowserModel(this);
    // Costs are counted in bytes, matching the sizeInBytes passed on insert. At four bytes per
    // pixel a 340x220 picture costs 299,200, so about 84 of them fit before the least recently
    // used are dropped.
    m_display.setMaxCost(24 * 1024 * 1024);
    // Arrival stamps and fade ages are both read from this clock, so it has to run before the
    // first thumbnail arrives.
    m_clock.start();
    m_fadeTimer = new QTimer(this);
    // About 60 repaints a second while something fades. The timer is started by an arriving
    // thumbnail and stopped by fadeTick, so an idle grid costs nothing.
    m_fadeTimer->setInterval(16);
    connect(m_fadeTimer, &QTimer::timeout, this, &THViewControllerPhotoBrowser::fadeTick);
}

THViewControllerPhotoBrowser::~THViewControllerPhotoBrowser()
{
    // Requests are registered with this object as their owner, so they are withdrawn before it
    // goes.
    THThumbnailLoader::shared().cancelAll(this);
}

QWidget *THViewControllerPhotoBrowser::loadView()
{
    auto *container = new QWidget;
    container->setObjectName(QStringLiteral("photoBrowserView"));
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    m_grid = new THPhotoGridView(this, container);
    // The model must be set before the selectionModel() connection below, because setting a model
    // on a Qt item view gives the view a new selection model.
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(new THCollectionViewItemPhoto(this, m_grid));
    m_grid->setGridSize(m_cellSize);
    m_grid->setDragEnabled(m_enableDragging);
    m_grid->setGridDelegate(this);
    m_grid->setPreviewSource(this);
    layout->addWidget(m_grid);
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &THViewControllerPhotoBrowser::selectionDidChange);
    THPreviewPanelControl *preview = m_grid->previewControl();
    preview->keyFilter = [this](QKeyEvent *event) { return previewKey(event); };
    connect(preview, &THPreviewPanelControl::controlBegan, this, &THViewControllerPhotoBrowser::previewControlBegan);
    return container;
}

THImageCollectionView *THViewControllerPhotoBrowser::collectionView()
{
    // Called for its side effect: loadView sets m_grid, which is null until the view has been
    // made.
    view();
    return m_grid;
}

QAbstractScrollArea *THViewControllerPhotoBrowser::scrollView()
{
    view();
    return m_grid;
}

// ---- Photos and selection ---------------------------------------------------------------------

const QList<THDiveImage *> &THViewControllerPhotoBrowser::images() const
{
    return m_model->images();
}

void THViewControllerPhotoBrowser::setImages(const QList<THDiveImage *> &images)
{
    THThumbnailLoader::shared().cancelAll(this);
    // Must go together with cancelAll. A key left here would make thumbnailForRow believe its
    // thumbnail is still on the way and return a null image without asking again.
    m_requested.clear();
    m_arrived.clear();
    THPreviewPanel *panel = previewPanel();
    // Read before the model changes, so that the panel can go back to the same position in the new
    // list.
    const int shown = panel ? panel->currentIndex() : -1;
    m_model->setImages(images);
    if (panel && m_grid) {
        m_grid->previewControl()->reload(this);
        // The panel is fetched again after the reload instead of trusting the earlier pointer.
        if (THPreviewPanel *again = previewPanel()) {
            // Keeps the position inside the new list: position 5 with three photos becomes 2, and
            // -1 becomes 0. An empty list gives -1, and the check below then leaves the selection
            // alone.
            again->setCurrentIndex(std::min(std::max(shown, 0), int(images.size()) - 1));
            if (again->currentIndex() >= 0)
                setSelectedRows({again->currentIndex()});
        }
    }
}

QList<int> THViewControllerPhotoBrowser::selectedRows() const
{
    QList<int> rows;
    if (!m_grid)
        return rows;
    for (const QModelIndex &index : m_grid->selectionModel()->selectedIndexes())
        rows.append(index.row());
    // Qt promises no order for selectedIndexes, while callers take first() as the topmost photo
    // and list the selected images in grid order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Rows outside the model are skipped, and an empty list clears the selection. The view is made
// first if need be, since the selection lives in the grid.
void THViewControllerPhotoBrowser::setSelectedRows(const QList<int> &rows)
{
    collectionView();
    QItemSelection selection;
    for (int row : rows)
        if (row >= 0 && row < m_model->rowCount())
            selection.select(m_model->index(row), m_model->index(row));
    m_grid->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the keyboard position without disturbing the selection just made. The
    // position goes to the first valid row in the order passed, which need not be the lowest.
    if (!selection.isEmpty())
        m_grid->selectionModel()->setCurrentIndex(selection.indexes().first(), QItemSelectionModel::NoUpdate);
}

QList<THDiveImage *> THViewControllerPhotoBrowser::selectedImages() const
{
    QList<THDiveImage *> selected;
    for (int row : selectedRows())
        if (THDiveImage *image = m_model->imageAt(row))
            selected.append(image);
    return selected;
}

void THViewControllerPhotoBrowser::refreshSelectedImages()
{
    const QList<int> rows = selectedRows();
    for (int row : rows) {
        const QString path = m_model->pathAt(row);
        const QString key = thumbnailKey(path);
        // The old request, the loader's memory of the file and both local entries go before
        // refreshRows. Otherwise the repaint could find the old picture, or a request entry that
        // nothing will complete.
        THThumbnailLoader::shared().cancel(key, this);
        THThumbnailLoader::shared().forgetPath(path);
        m_requested.remove(key);
        m_arrived.remove(key);
    }
    m_model->refreshRows(rows);
    if (THPreviewPanel *panel = previewPanel()) {
        const int shown = panel->currentIndex();
        m_grid->previewControl()->reload(this);
        if (THPreviewPanel *again = previewPanel())
            again->setCurrentIndex(shown);
    }
}

// ---- Settings ---------------------------------------------------------------------------------

void THViewControllerPhotoBrowser::setEnableDragging(bool enable)
{
    m_enableDragging = enable;
    if (m_grid)
        m_grid->setDragEnabled(enable);
}

void THViewControllerPhotoBrowser::setCellSize(const QSize &size)
{
    if (size.isEmpty())
        return;
    m_cellSize = size;
    // Thumbnail keys contain the size, so pending requests would deliver pictures that no cell
    // looks up any more. m_arrived can stay, as fadeTick expires its entries by age.
    THThumbnailLoader::shared().cancelAll(this);
    m_requested.clear();
    if (m_grid) {
        m_grid->setGridSize(size);
        m_grid->doItemsLayout();
    }
}

void THViewControllerPhotoBrowser::setShowsCaptions(bool shows)
{
    m_showsCaptions = shows;
    if (m_grid)
        m_grid->viewport()->update();
}

// ---- Dragging ---------------------------------------------------------------------------------

QList<int> THViewControllerPhotoBrowser::rearrangedOrder(int count, const QList<int> &moved, int dropIndex)
{
    // Out-of-range and repeated rows are dropped. For example, count 5, moved {3, 1} and dropIndex
    // 4 give block {1, 3} and remaining rows {0, 2, 4}; row 4 is at position 2 there, so the
    // result is {0, 2, 1, 3, 4}.
    QList<int> block;
    for (int row : moved)
        if (row >= 0 && row < count && !block.contains(row))
            block.append(row);
    // The moved photos keep the order they had.
    std::sort(block.begin(), block.end());
    QList<int> order;
    order.reserve(count);
    for (int row = 0; row < count; ++row)
        if (!block.contains(row))
            order.append(row);
    // The drop row is looked up among the remaining rows, so it must exist and not be moving
    // itself. In the same example dropIndex 3 is part of the block, which then goes to the end:
    // {0, 2, 4, 1, 3}.
    const bool target = dropIndex >= 0 && dropIndex < count && !block.contains(dropIndex);
    const qsizetype at = target ? order.indexOf(dropIndex) : order.size();
    for (qsizetype i = 0; i < block.size(); ++i)
        order.insert(at + i, block.at(i));
    return order;
}

Qt::DropAction THViewControllerPhotoBrowser::validateDrop(const QMimeData *mime, const QObject *source) const
{
    if (!m_enableDragging || !mime)
        return Qt::IgnoreAction;
    // Tested before the URLs because dragData puts file URLs on the grid's own drags too; in the
    // other order a rearrangement would count as a copy.
    if (!m_draggedIndexes.isEmpty() && source && source == m_grid)
        return Qt::MoveAction;
    return mime->hasUrls() ? Qt::CopyAction : Qt::IgnoreAction;
}

bool THViewControllerPhotoBrowser::acceptDrop(const QMimeData *mime, const QObject *source, int dropIndex)
{
    const Qt::DropAction action = validateDrop(mime, source);
    if (action == Qt::IgnoreAction)
        return false;
    if (action == Qt::MoveAction) {
        const QList<int> order = rearrangedOrder(int(images().size()), m_draggedIndexes, dropIndex);
        // The photos are collected while the row numbers still refer to the old order; setImages
        // makes those numbers stale.
        QList<THDiveImage *> moved;
        for (int row : m_draggedIndexes)
            moved.append(m_model->imageAt(row));
        QList<THDiveImage *> reordered;
        reordered.reserve(order.size());
        for (int row : order)
            reordered.append(m_model->imageAt(row));
        setImages(reordered);
        // The moved photos are found again by pointer in the new order, so the selection follows
        // them to their new rows.
        QList<int> rows;
        for (THDiveImage *image : moved)
            rows.append(int(reordered.indexOf(image)));
        setSelectedRows(rows);
        if (m_delegate)
            m_delegate->photoBrowserDidRearrangeImages(this);
        return true;
    }
    QList<QUrl> files;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            files.append(url);
    // A negative index becomes 0 and one past the end becomes the count, so the delegate gets a
    // valid insertion position.
    if (m_delegate)
        m_delegate->photoBrowserDidDropImages(this, files, std::clamp(dropIndex, 0, int(images().size())));
    return true;
}

// Rows without a path add no URL, so the list can be shorter than rows. The new object is handed
// to the caller.
QMimeData *THViewControllerPhotoBrowser::dragData(const QList<int> &rows) const
{
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (int row : rows) {
        const QString path = m_model->pathAt(row);
        if (!path.isEmpty())
            urls.append(QUrl::fromLocalFile(path));
    }
    mime->setUrls(urls);
    return mime;
}

// ---- Clicks and keys --------------------------------------------------------------------------

void THViewControllerPhotoBrowser::didDoubleClickPhotoItem(int row)
{
    THDiveImage *image = m_model->imageAt(row);
    if (!image)
        return;
    if (m_delegate && m_delegate->photoBrowserDidDoubleClickImage(this, image))
        return;
    // Only a photo file inside the photo folder is handed to the desktop.
    THCatalogueFiles::openConfinedFile(image->fullPath(), THUtilities::diveImageFolder(), m_opener);
}

void THViewControllerPhotoBrowser::didRightClickPhotoItem(int row, const QPoint &globalPos)
{
    THDiveImage *image = m_model->imageAt(row);
    if (!image)
        return;
    // A click inside the selection keeps all of it, so a menu can act on several photos; a click
    // outside selects that photo alone.
    if (!selectedRows().contains(row))
        setSelectedRows({row});
    if (m_delegate)
        m_delegate->photoBrowserDidRightClickImage(this, image, globalPos);
}

bool THViewControllerPhotoBrowser::deleteKeyPressed(THImageCollectionView *)
{
    // The key counts as handled whatever the delegate answers, even with no delegate.
    if (m_delegate)
        m_delegate->photoBrowserDidPressDelete(this);
    return true;
}

// ---- Thumbnails -------------------------------------------------------------------------------

QRect THViewControllerPhotoBrowser::imageRectInCell(const QRect &cell) const
{
    // The picture box above a caption line; the same whether or not captions are shown.
    return QRect(cell.left() + 5, cell.top() + 5, cell.width() - 10, cell.height() - 30);
}

QSize THViewControllerPhotoBrowser::thumbnailSize() const
{
    // With the default 180x140 cell the picture box is 170x110, so thumbnails are requested at
    // 340x220.
    return imageRectInCell(QRect(QPoint(0, 0), m_cellSize)).size() * 2;
}

QString THViewControllerPhotoBrowser::thumbnailKey(const QString &path) const
{
    const QSize size = thumbnailSize();
    // The path is filled in last, so a percent sequence in a file name is not taken for a
    // placeholder.
    return QStringLiteral("photo|%1x%2|%3").arg(size.width()).arg(size.height()).arg(path);
}

QImage THViewControllerPhotoBrowser::missingPhotoImage(const QSize &size)
{
    static QHash<quint64, QImage> made;
    // Width goes in the upper 32 bits and height in the lower, giving each size its own entry. The
    // picture itself is square: 170x110 yields one of side 110. Entries stay for the life of the
    // program.
    const quint64 key = (quint64(quint32(size.width())) << 32) | quint32(size.height());
    auto it = made.constFind(key);
    if (it != made.constEnd())
        return *it;
    static const QIcon icon(QStringLiteral(":/icons/missing_photo.svg"));
    const int side = std::max(1, std::min(size.width(), size.height()));
    const QImage image = icon.pixmap(QSize(side, side)).toImage();
    made.insert(key, image);
    return image;
}

QImage THViewControllerPhotoBrowser::thumbnailForRow(int row, qreal *opacity)
{
    if (opacity)
        *opacity = 1;
    const QString path = m_model->pathAt(row);
    const QSize size = thumbnailSize();
    if (path.isEmpty())
        return missingPhotoImage(size / 2);
    const QString key = thumbnailKey(path);
    QImage image;
    if (THThumbnailLoader::shared().cachedImage(key, &image)) {
        // A null image in the cache stands for a file that was tried and gave no picture, unlike a
        // cache miss, which leads to a request.
        if (image.isNull())
            return missingPhotoImage(size / 2);
        const auto arrived = m_arrived.constFind(key);
        // The fade lasts 200 ms: 100 ms after arrival the opacity is 0.5. Without an arrival entry
        // it stays at 1.
        if (arrived != m_arrived.constEnd() && opacity)
            *opacity = std::clamp(qreal(m_clock.elapsed() - *arrived) / 200.0, 0.0, 1.0);
        return image;
    }
    if (m_requested.contains(key))
        return {};
    // Repaints are frequent, and this entry keeps them from asking again. Two rows showing the
    // same file share a key, so just the row that asked first is recorded.
    m_requested.insert(key, row);
    QPointer<THViewControllerPhotoBrowser> self(this);
    THThumbnailLoader::shared().request(
        key, path,
        // The box's rounded corners (3 points) are cut into the thumbnail here, once, rather
        // than clipped at every frame.
        [size](const QString &file) { return THImageUtils::thumbnailForFile(file, size, 6); }, this,
        [self, key, row](const QImage &) {
            if (!self)
                return;
            // The image argument is not needed: the repaint finds the thumbnail in the loader's
            // cache. Dropping the entry also takes the row out of pendingRows.
            self->m_requested.remove(key);
            self->m_arrived.insert(key, self->m_clock.elapsed());
            if (!self->m_fadeTimer->isActive())
                self->m_fadeTimer->start();
            if (self->m_grid)
                self->m_grid->viewport()->update(self->m_grid->visualRect(self->m_model->index(row)));
            Q_EMIT self->thumbnailArrived(row);
        });
    return {};
}

QList<int> THViewControllerPhotoBrowser::pendingRows() const
{
    QList<int> rows = m_requested.values();
    std::sort(rows.begin(), rows.end());
    return rows;
}

QImage THViewControllerPhotoBrowser::displayThumbnailForRow(int row, const QSize &pixels, qreal *opacity)
{
    const QImage thumbnail = thumbnailForRow(row, opacity);
    if (thumbnail.isNull() || pixels.isEmpty() || thumbnail.size() == pixels)
        return thumbnail;
    // The thumbnail's cacheKey identifies its content, so a reloaded photo does not match the
    // scaled copy of its old picture.
    const QString key = QStringLiteral("%1x%2|%3").arg(pixels.width()).arg(pixels.height()).arg(thumbnail.cacheKey());
    if (QImage *made = m_display.object(key))
        return *made;
    // The aspect ratio is kept, so the result may be smaller than the box: 300x220 into 170x110
    // gives 150x110.
    QImage scaled = thumbnail.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // QCache owns the inserted copy and may delete it at once if it exceeds the limit, which is
    // why the local image is returned.
    m_display.insert(key, new QImage(scaled), std::max<qint64>(scaled.sizeInBytes(), 1));
    return scaled;
}

void THViewControllerPhotoBrowser::cancelInvisibleRequests()
{
    if (!m_grid || m_requested.isEmpty())
        return;
    const QRect visible = m_grid->viewport()->rect();
    for (auto it = m_requested.begin(); it != m_requested.end();) {
        // A partly visible cell keeps its request. An erased row is simply asked for again when
        // thumbnailForRow next runs for it.
        if (!m_grid->visualRect(m_model->index(it.value())).intersects(visible)) {
            THThumbnailLoader::shared().cancel(it.key(), this);
            it = m_requested.erase(it);
        } else {
            ++it;
        }
    }
}

void THViewControllerPhotoBrowser::fadeTick()
{
    const qint64 now = m_clock.elapsed();
    // Entries outlive the 200 ms fade by 50 ms, leaving time for a repaint at full opacity. The
    // update below also runs on the tick that stops the timer, so the last frame is drawn.
    for (auto it = m_arrived.begin(); it != m_arrived.end();)
        if (now - *it > 250)
            it = m_arrived.erase(it);
        else
            ++it;
    if (m_arrived.isEmpty())
        m_fadeTimer->stop();
    if (m_grid)
        m_grid->viewport()->update();
}

// ---- Preview panel ----------------------------------------------------------------------------

int THViewControllerPhotoBrowser::numberOfPreviewItemsInPreviewPanel() const
{
    return int(images().size());
}

THQuickLookItem THViewControllerPhotoBrowser::previewItemAtIndex(int index) const
{
    THDiveImage *image = m_model->imageAt(index);
    if (!image)
        return {};
    return THQuickLookItem(image->previewItemURL(), image->valueForKey(THDiveImageKeys::previewItemTitle).toString());
}

THPreviewPanel *THViewControllerPhotoBrowser::previewPanel() const
{
    // Null means there is no panel to steer, either because the grid is not made yet or because
    // its control has none; callers test for it.
    return m_grid ? m_grid->previewControl()->panel() : nullptr;
}

void THViewControllerPhotoBrowser::previewControlBegan()
{
    const QList<int> rows = selectedRows();
    if (THPreviewPanel *panel = previewPanel(); panel && !rows.isEmpty())
        panel->setCurrentIndex(rows.first());
}

// Also runs in the middle of setSelectedRows, before the current index moves. With row 2 current
// and row 4 newly selected, the current row is not in the selection, so the panel goes to row 4.
void THViewControllerPhotoBrowser::selectionDidChange()
{
    THPreviewPanel *panel = previewPanel();
    if (!panel || !m_grid)
        return;
    // The panel follows the grid: the photo the keyboard moved to, else the first selected.
    const QModelIndex current = m_grid->currentIndex();
    const QList<int> rows = selectedRows();
    if (current.isValid() && rows.contains(current.row()))
        panel->setCurrentIndex(current.row());
    else if (!rows.isEmpty())
        panel->setCurrentIndex(rows.first());
}

bool THViewControllerPhotoBrowser::previewKey(QKeyEvent *event)
{
    if (!m_grid)
        return false;
    const int key = event->key();
    const bool press = event->type() == QEvent::KeyPress;
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down;
    const bool horizontal = key == Qt::Key_Left || key == Qt::Key_Right;
    if (!vertical && !horizontal)
        return false;
    // The arrows move the grid's selection, which the panel follows: up and down as they go
    // down, left and right as they come up.
    if (vertical || !press) {
        // A Down press and release pass through as they are. A Left press sends nothing, and its
        // release reaches the grid as a key press. The event can live on the stack because
        // sendEvent delivers it before returning.
        QKeyEvent forwarded(vertical && !press ? QEvent::KeyRelease : QEvent::KeyPress, key, event->modifiers());
        QCoreApplication::sendEvent(m_grid, &forwarded);
    }
    // The arrows count as handled even when nothing was forwarded, as for a Left press.
    return true;
}

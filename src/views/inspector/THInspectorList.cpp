/*
 * Rows are cell widgets laid over plain list items, and a drag between two lists travels as text
 * of row indexes. Every drop event goes through canDrop(), which ties a drop to one source widget
 * and one MIME type, so setDragSource() and setDropTarget() must be called before rows can move.
 * The second half makes picture thumbnails: the caller gets a cached picture or a placeholder at
 * once, a worker fills the mutex-guarded cache, and a hand-over to the GUI thread lets the caller
 * ask again.
 */
#include "THInspectorList.h"

#include "platform/THThreadHandOver.h"
#include "util/THImageUtils.h"
#include "views/inspector/THInspectorCell.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMutex>
#include <QPointer>
#include <QSet>

THInspectorList::THInspectorList(const QString &name, QWidget *parent) : QListWidget(parent)
{
    setObjectName(name);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Headers are 24 pixels high and other rows 48, so the view must ask each item for its own
    // size.
    setUniformItemSizes(false);
}

THInspectorCell *THInspectorList::addRow(const QString &identifier, bool header)
{
    auto *item = new QListWidgetItem(this);
    auto *cell = new THInspectorCell(identifier);
    if (header) {
        // Without ItemIsSelectable and ItemIsDragEnabled a header stays out of selectedRows() and
        // cannot start a drag.
        item->setFlags(Qt::ItemIsEnabled);
        QFont bold = cell->textFieldLine1()->font();
        bold.setBold(true);
        cell->textFieldLine1()->setFont(bold);
        cell->imageView()->hide();
    }
    item->setSizeHint(QSize(0, header ? 24 : 48));
    setItemWidget(item, cell);
    return cell;
}

// A row out of range gives null, so callers that are not sure of the row must test the result.
THInspectorCell *THInspectorList::cellAt(int row) const
{
    return qobject_cast<THInspectorCell *>(itemWidget(item(row)));
}

void THInspectorList::clearRows()
{
    // The cells go with their items, so pointers from addRow() or cellAt() must not be used after
    // this.
    clear();
}

QList<int> THInspectorList::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model reports rows in the order they were selected; callers get them
    // ascending.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void THInspectorList::setDragSource(const QString &mimeType, std::function<QList<int>(const QList<int> &)> draggable)
{
    m_dragType = mimeType;
    m_draggable = std::move(draggable);
    setDragEnabled(true);
    // The mode is one value for the whole view: a later setDropTarget() would turn dragging off
    // again.
    setDragDropMode(QAbstractItemView::DragOnly);
}

void THInspectorList::setDropTarget(const QString &mimeType, QListWidget *source,
                                    std::function<bool(const QList<int> &)> accept)
{
    m_dropType = mimeType;
    m_dropSource = source;
    m_accept = std::move(accept);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

QByteArray THInspectorList::encodeRows(const QList<int> &rows)
{
    QStringList parts;
    for (int row : rows)
        parts << QString::number(row);
    return parts.join(QLatin1Char(',')).toLatin1();
}

std::optional<QList<int>> THInspectorList::decodeRows(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > 100000)
        return std::nullopt;
    QList<int> rows;
    // One bad part refuses the whole list, so a caller never acts on half of it: "3,5" gives 3 and
    // 5, while "3,,5" has an empty middle part and gives nothing. A number too large for int fails
    // the same way.
    for (const QByteArray &part : data.split(',')) {
        bool ok = false;
        const int row = part.toInt(&ok);
        // Plain digits only: no sign, blanks or other text.
        if (!ok || part.isEmpty()
            || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        rows.append(row);
    }
    return rows;
}

// Null makes the view give up the drag before it starts. Otherwise the caller takes ownership of
// the new object.
QMimeData *THInspectorList::mimeDataForRows(const QList<int> &rows) const
{
    if (m_dragType.isEmpty() || !m_draggable)
        return nullptr;
    const QList<int> kept = m_draggable(rows);
    if (kept.isEmpty())
        return nullptr;
    auto *mime = new QMimeData;
    mime->setData(m_dragType, encodeRows(kept));
    return mime;
}

QMimeData *THInspectorList::mimeData(const QList<QListWidgetItem *> &items) const
{
    QList<int> rows;
    for (QListWidgetItem *item : items)
        rows.append(row(item));
    std::sort(rows.begin(), rows.end());
    return mimeDataForRows(rows);
}

QStringList THInspectorList::mimeTypes() const
{
    return {m_dropType.isEmpty() ? m_dragType : m_dropType};
}

// A drag from another application has no source object, so it is refused even when it carries the
// right MIME type.
bool THInspectorList::canDrop(const QMimeData *mime, QObject *source) const
{
    return mime && !m_dropType.isEmpty() && m_accept && source && source == m_dropSource && mime->hasFormat(m_dropType)
           && decodeRows(mime->data(m_dropType)).has_value();
}

bool THInspectorList::drop(const QMimeData *mime, QObject *source)
{
    if (!canDrop(mime, source))
        return false;
    // The optional can be dereferenced because canDrop() has just decoded the same bytes.
    return m_accept(*decodeRows(mime->data(m_dropType)));
}

void THInspectorList::dragEnterEvent(QDragEnterEvent *event)
{
    if (canDrop(event->mimeData(), event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void THInspectorList::dragMoveEvent(QDragMoveEvent *event)
{
    if (canDrop(event->mimeData(), event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void THInspectorList::dropEvent(QDropEvent *event)
{
    if (drop(event->mimeData(), event->source())) {
        // Copy is forced because an item view removes the dragged rows from the source list after
        // a move.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void THInspectorList::keyPressEvent(QKeyEvent *event)
{
    // With a handler set, both keys are used up here even when no row is selected; without one
    // they go on to the base class.
    if (m_delete && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        if (!selectedRows().isEmpty())
            m_delete();
        return;
    }
    QListWidget::keyPressEvent(event);
}

namespace THInspectorThumbnails {

namespace {
// The thumbnails made, kept for the run, and the files being read.
struct Cache {
    // Guards both containers, which the GUI thread and the workers use.
    QMutex mutex;
    // Held as QImage because workers fill this, and a QPixmap belongs to the GUI thread.
    QHash<QString, QImage> images;
    QSet<QString> pending;
};
Cache &cache()
{
    static Cache c;
    return c;
}

// The threads of thumbnails asked for outside any inspector list; the application object's
// going deletes them, which drops what is queued and waits for a file being read.
THStoreWorkerPool *sharedWorkers = nullptr;
void deleteSharedWorkers()
{
    delete sharedWorkers;
    // Lets a later request make a new pool and register this routine again.
    sharedWorkers = nullptr;
}

// The owner of a thumbnail's worker: the inspector list the receiver is shown in, or else the
// shared threads.
THStoreWorkerPool &ownerFor(QObject *receiver)
{
    // A cell is found to be in a list only after addRow() has placed it there; a cell with no
    // parent yet would get the shared threads.
    for (QObject *object = receiver; object; object = object->parent())
        if (auto *list = qobject_cast<THInspectorList *>(object))
            return list->thumbnailWorkers();
    if (!sharedWorkers) {
        sharedWorkers = new THStoreWorkerPool(2);
        qAddPostRoutine(deleteSharedWorkers);
    }
    return *sharedWorkers;
}
}

QPixmap noImage()
{
    return QIcon(QStringLiteral(":/icons/no_image_available.svg")).pixmap(100, 100);
}

QPixmap thumbnail(const QString &path, QObject *receiver, const std::function<void()> &ready)
{
    if (path.isEmpty())
        return noImage();
    Cache &c = cache();
    {
        // The lookup and the entry in pending happen under one lock, so two requests for a path
        // cannot both start a worker.
        QMutexLocker lock(&c.mutex);
        if (auto it = c.images.constFind(path); it != c.images.constEnd())
            return QPixmap::fromImage(*it);
        if (c.pending.contains(path) || !QFileInfo::exists(path))
            return noImage();
        c.pending.insert(path);
    }
    THStoreWorkerPool &owner = ownerFor(receiver);
    auto cancelled = owner.cancelFlag();
    // However the work ends (made, or dropped as its owner goes), the file is no longer being
    // read, so a later request tries it again.
    std::shared_ptr<void> settled(nullptr, [path](void *) {
        // A shared_ptr made from nullptr and a deleter still runs the deleter when its last copy
        // goes, and the worker's closure holds a copy.
        Cache &cc = cache();
        QMutexLocker lock(&cc.mutex);
        cc.pending.remove(path);
    });
    // The receiver is looked at only on the GUI thread, where it lives.
    QPointer<QObject> target(receiver);
    // The flag is read before the file is opened, again before the hand-over and once more on the
    // GUI thread, so a cancel at any of these stages keeps ready from running.
    owner.start([path, target, ready, cancelled, settled] {
        if (cancelled->load())
            return;
        const QImage image = THImageUtils::thumbnailForFile(path, QSize(100, 100), 50);
        if (image.isNull())
            return;
        {
            // Stored before the next look at the flag, so a finished picture is kept even if its
            // owner is going.
            Cache &cc = cache();
            QMutexLocker lock(&cc.mutex);
            cc.images.insert(path, image);
        }
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || cancelled->load())
            return;
        THThreadHandOver::invoke(app, [target, ready, cancelled] {
            if (!cancelled->load() && target && ready)
                ready();
        });
    });
    return noImage();
}

void showInCell(THInspectorCell *cell, const QString &path)
{
    // The second request finds the picture in the cache and so needs no callback. The lambda may
    // hold the bare cell pointer because the cell is also the receiver, and ready is not called
    // once the receiver is gone.
    cell->setImage(thumbnail(path, cell, [cell, path] { cell->setImage(thumbnail(path, cell, {})); }));
}

// Covers the shared pool alone; the pools of the lists are not waited for.
void waitForWorkers()
{
    if (sharedWorkers)
        sharedWorkers->waitForDone();
}

}

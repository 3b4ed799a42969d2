#pragma once

#include "model/THStoreWorkerPool.h"

#include <QHash>
#include <QList>
#include <QListWidget>
#include <QPixmap>
#include <QString>
#include <functional>

class THInspectorCell;

// A list of the inspector's tabs whose rows are THInspectorCell widgets: header rows that cannot be
// selected, drags of the chosen rows as a list of row indexes under one MIME type, drops checked
// by the owner, and the Delete key passed to the owner.
class THInspectorList : public QListWidget {
    Q_OBJECT
public:
    explicit THInspectorList(const QString &name, QWidget *parent = nullptr);

    // A row with its cell; header rows are not selectable.
    THInspectorCell *addRow(const QString &identifier, bool header);
    THInspectorCell *cellAt(int row) const;
    void clearRows();

    // Dragging: the rows a drag may carry (headers and create rows removed; empty refuses the
    // drag) and the MIME type the drag is written under.
    void setDragSource(const QString &mimeType, std::function<QList<int>(const QList<int> &)> draggable);
    // Dropping: accepted only from source under that MIME type, then handed the indexes read
    // back; accept answers whether the drop was taken.
    void setDropTarget(const QString &mimeType, QListWidget *source, std::function<bool(const QList<int> &)> accept);
    // The Delete or Backspace key with rows selected.
    void setDeleteHandler(std::function<void()> handler) { m_delete = std::move(handler); }

    QList<int> selectedRows() const;

    // The threads that make the thumbnails of this list's cells. The list's going drops those
    // not begun and waits for a file being read; no result reaches a cell after it.
    THStoreWorkerPool &thumbnailWorkers() { return m_thumbnailWorkers; }

    // The index list a drag carries ("3,5,8") and its strict reading: nothing for anything but
    // comma-separated row numbers.
    static QByteArray encodeRows(const QList<int> &rows);
    static std::optional<QList<int>> decodeRows(const QByteArray &data);
    // The MIME data of a drag of these rows (null when the drag is refused).
    QMimeData *mimeDataForRows(const QList<int> &rows) const;
    // Whether a drop would be taken, and taking it (tests use these as the drop events do).
    bool canDrop(const QMimeData *mime, QObject *source) const;
    bool drop(const QMimeData *mime, QObject *source);

protected:
    QMimeData *mimeData(const QList<QListWidgetItem *> &items) const override;
    QStringList mimeTypes() const override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_dragType;
    std::function<QList<int>(const QList<int> &)> m_draggable;
    QString m_dropType;
    QListWidget *m_dropSource = nullptr;
    std::function<bool(const QList<int> &)> m_accept;
    std::function<void()> m_delete;
    // Last, so it goes first (see thumbnailWorkers()).
    THStoreWorkerPool m_thumbnailWorkers{2};
};

// Round 100×100 thumbnails of picture files, made through the bounded image reader on the
// threads of the inspector list the receiver is shown in (other receivers: shared threads that the
// application object's going waits for) and kept by full path for the life of the program; a
// missing file or one that cannot be read gives "no_image_available" (not kept, so it is tried
// again next time).
namespace THInspectorThumbnails {

// The thumbnail when it is ready; otherwise "no_image_available" now, and ready is called on the
// GUI thread (with receiver alive) once a worker has made it.
QPixmap thumbnail(const QString &path, QObject *receiver, const std::function<void()> &ready);
QPixmap noImage();
// Shows the thumbnail of path in the cell now or once it is made.
void showInCell(THInspectorCell *cell, const QString &path);
// Waits for the thumbnails being made on the shared threads (tests).
void waitForWorkers();

}

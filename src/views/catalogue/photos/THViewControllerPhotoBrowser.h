#pragma once

#include "app/THPreviewPanel.h"
#include "app/THViewController.h"
#include "views/catalogue/kit/THImageCollectionView.h"

#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <functional>

class QAbstractScrollArea;
class QMimeData;
class QTimer;
class THDiveImage;
class THPhotoBrowserModel;
class THPhotoGridView;
class THViewControllerPhotoBrowser;

// What the view that embeds a photo browser hears from it. Every call is optional: a delegate
// answers false for what it does not handle (the browser then does its own default, where it has
// one).
class THViewControllerPhotoBrowserDelegate {
public:
    virtual ~THViewControllerPhotoBrowserDelegate() = default;
    // A photo was double-clicked (unanswered: the photo opens in its default application).
    virtual bool photoBrowserDidDoubleClickImage(THViewControllerPhotoBrowser *browser, THDiveImage *image)
    {
        return false;
    }
    // A photo was right-clicked (it is selected by then); globalPos is where.
    virtual bool photoBrowserDidRightClickImage(THViewControllerPhotoBrowser *browser, THDiveImage *image,
                                                const QPoint &globalPos)
    {
        return false;
    }
    // Delete or Backspace was pressed in the grid.
    virtual bool photoBrowserDidPressDelete(THViewControllerPhotoBrowser *browser) { return false; }
    // Files from elsewhere were dropped before the photo at index (the count: after the last).
    // urls holds the dropped local files in drop order (empty when nothing dropped was a file).
    virtual bool photoBrowserDidDropImages(THViewControllerPhotoBrowser *browser, const QList<QUrl> &urls, int index)
    {
        return false;
    }
    // The photos were reordered by a drag inside the grid (images() has the new order).
    virtual bool photoBrowserDidRearrangeImages(THViewControllerPhotoBrowser *browser) { return false; }
};

// The photo grid that the dive inspector, the sites view and the critters view embed: a grid of
// thumbnails of the dive photos it is given, with optional captions (the photos' critters), a
// selection, reordering by dragging inside the grid, dropping of files from elsewhere, the preview
// panel on the space bar, the delete keys, double and right clicks, each reported to its delegate.
//
// Thumbnails are made off the GUI thread at twice the cell's picture size and fade in when they
// arrive; a file that cannot be read shows "missing_photo". Only the cells on screen ask for
// thumbnails, and a cell that scrolls away before its thumbnail was started no longer costs a
// read. The grid never reads a file on the GUI thread.
class THViewControllerPhotoBrowser : public THViewController,
                                     public THPreviewPanelDataSource,
                                     public THImageCollectionViewDelegate {
    Q_OBJECT
public:
    using FileOpener = std::function<bool(const QString &path)>;

    explicit THViewControllerPhotoBrowser(QObject *parent = nullptr);
    ~THViewControllerPhotoBrowser() override;

    // ---- Photos and selection ------------------------------------------------------------------
    const QList<THDiveImage *> &images() const;
    // Shows these photos (in this order). While the browser controls the preview panel, the
    // panel shows them too and the grid selects the photo the panel shows.
    void setImages(const QList<THDiveImage *> &images);
    // The selected photos, in grid order.
    QList<THDiveImage *> selectedImages() const;
    QList<int> selectedRows() const;
    void setSelectedRows(const QList<int> &rows);
    // Reads the selected photos again (thumbnails and captions), keeping them selected.
    void refreshSelectedImages();

    // ---- Settings made by the embedding view -------------------------------------------------------
    bool enableDragging() const { return m_enableDragging; }
    void setEnableDragging(bool enable);
    QSize cellSize() const { return m_cellSize; }
    void setCellSize(const QSize &size);
    bool showsCaptions() const { return m_showsCaptions; }
    void setShowsCaptions(bool shows);
    THViewControllerPhotoBrowserDelegate *delegate() const { return m_delegate; }
    void setDelegate(THViewControllerPhotoBrowserDelegate *delegate) { m_delegate = delegate; }
    // How a double-clicked photo is opened when the delegate does not answer (the desktop's
    // default application unless replaced).
    void setFileOpener(FileOpener opener) { m_opener = std::move(opener); }

    // The grid (made with the view) and its scroll area.
    THImageCollectionView *collectionView();
    QAbstractScrollArea *scrollView();
    THPhotoBrowserModel *model() const { return m_model; }

    // ---- Dragging -------------------------------------------------------------------------------
    // The rows of a drag that started in this grid, while it lasts.
    const QList<int> &draggedIndexes() const { return m_draggedIndexes; }
    void setDraggedIndexes(const QList<int> &rows) { m_draggedIndexes = rows; }
    // The order after moving the rows `moved` as a block before the row at dropIndex: the other
    // rows keep their order, the moved ones theirs; without a row there, or when it is one of
    // the moved rows, the block goes to the end.
    static QList<int> rearrangedOrder(int count, const QList<int> &moved, int dropIndex);
    // What a drop of mime from source would do (none with dragging off; a move of the grid's
    // own photos; a copy from elsewhere), and doing it before the row at dropIndex.
    Qt::DropAction validateDrop(const QMimeData *mime, const QObject *source) const;
    bool acceptDrop(const QMimeData *mime, const QObject *source, int dropIndex);
    // The drag data of the rows: the photos' files.
    QMimeData *dragData(const QList<int> &rows) const;

    // ---- Clicks and keys from the grid ----------------------------------------------------------
    void didDoubleClickPhotoItem(int row);
    void didRightClickPhotoItem(int row, const QPoint &globalPos);
    bool deleteKeyPressed(THImageCollectionView *grid) override;

    // ---- Thumbnails -------------------------------------------------------------------------------
    // The picture area of a cell, and the thumbnail size asked for (twice it).
    QRect imageRectInCell(const QRect &cell) const;
    QSize thumbnailSize() const;
    // The thumbnail of a row as far as it is there (null while on its way; the missing-photo
    // picture for an unreadable file), with the opacity of its fade-in. Asks for it when it is
    // not there.
    QImage thumbnailForRow(int row, qreal *opacity = nullptr);
    // The same scaled once to pixels (for drawing into a box of that many device pixels without
    // scaling at every frame); kept for the pages around the one shown.
    QImage displayThumbnailForRow(int row, const QSize &pixels, qreal *opacity = nullptr);
    // Drops the requests of rows no longer on screen.
    void cancelInvisibleRequests();
    bool thumbnailsPending() const { return !m_requested.isEmpty(); }
    // The rows whose thumbnails are asked for and not yet there, in order.
    QList<int> pendingRows() const;
    static QImage missingPhotoImage(const QSize &size);

    // ---- Preview panel ------------------------------------------------------------------------------
    int numberOfPreviewItemsInPreviewPanel() const override;
    THQuickLookItem previewItemAtIndex(int index) const override;
    THPreviewPanel *previewPanel() const;

Q_SIGNALS:
    // A thumbnail arrived (tests wait for it).
    void thumbnailArrived(int row);

protected:
    QWidget *loadView() override;

private:
    QString thumbnailKey(const QString &path) const;
    void selectionDidChange();
    void previewControlBegan();
    bool previewKey(QKeyEvent *event);
    void fadeTick();

    THPhotoBrowserModel *m_model = nullptr;
    QPointer<THPhotoGridView> m_grid;
    bool m_enableDragging = true;
    QSize m_cellSize{180, 140};
    bool m_showsCaptions = true;
    THViewControllerPhotoBrowserDelegate *m_delegate = nullptr;
    FileOpener m_opener;
    QList<int> m_draggedIndexes;
    QHash<QString, int> m_requested; // thumbnail key -> row asked for
    QHash<QString, qint64> m_arrived; // key -> when it arrived (fade-in)
    QCache<QString, QImage> m_display; // thumbnails scaled to the screen's pixels
    QElapsedTimer m_clock;
    QTimer *m_fadeTimer = nullptr;
    QTimer *m_cancelTimer = nullptr;
};

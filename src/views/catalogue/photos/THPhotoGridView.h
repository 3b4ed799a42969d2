#pragma once

#include "views/catalogue/kit/THImageCollectionView.h"

#include <QPointer>

class THViewControllerPhotoBrowser;

// The grid of the photo browser: the image grid of the item view kit with the browser's clicks,
// drags and drops. A drag offers the selected photos' files; a drop shows where it goes with a
// bar before the photo it lands before.
class THPhotoGridView : public THImageCollectionView {
    Q_OBJECT
public:
    explicit THPhotoGridView(THViewControllerPhotoBrowser *browser, QWidget *parent = nullptr);

    // The row a drop at a point of the viewport goes before: the photo under the point, else
    // the first photo after it in reading order, else the count (after the last).
    int dropIndexAt(const QPoint &viewportPoint) const;
    // The row under the drop bar while a drag is over the grid (-1: none).
    int dropIndicatorRow() const { return m_dropRow; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setDropRow(int row);

    QPointer<THViewControllerPhotoBrowser> m_browser;
    int m_dropRow = -1;
};

#pragma once

#include <QColor>
#include <QPointer>
#include <QStyledItemDelegate>

class THViewControllerPhotoBrowser;

// One cell of the photo grid: the photo's thumbnail in a picture box with rounded corners
// (fading in when it arrives), and below it the caption when the photo has one and the browser
// shows captions. A selected cell's box gets a grey background and a 2-pixel blue border.
class THCollectionViewItemPhoto : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit THCollectionViewItemPhoto(THViewControllerPhotoBrowser *browser, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The selected box's colours: background grey 56 (dark) or 227, border (92, 172, 255).
    static QColor selectedBackgroundColour(bool dark);
    static QColor selectedBorderColour();
    // The caption's rectangle in a cell.
    static QRect captionRectInCell(const QRect &cell);

private:
    QPointer<THViewControllerPhotoBrowser> m_browser;
};

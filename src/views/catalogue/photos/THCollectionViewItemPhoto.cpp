/*
 * Paints one cell of the photo grid in layers: selection background, thumbnail, selection border,
 * caption, then the keyboard outline. Geometry, thumbnail and opacity come from the browser, and
 * the caption comes from the model through CaptionRole. Nothing about a cell is stored here, so
 * each paint works from its option and index alone. Once the browser is gone, cells stay blank.
 */
#include "THCollectionViewItemPhoto.h"

#include "THPhotoBrowserModel.h"
#include "THViewControllerPhotoBrowser.h"

#include "util/THUtilities+Appearance.h"

#include <QPainter>
#include <QPainterPath>

THCollectionViewItemPhoto::THCollectionViewItemPhoto(THViewControllerPhotoBrowser *browser, QObject *parent)
    : QStyledItemDelegate(parent), m_browser(browser)
{
}

QColor THCollectionViewItemPhoto::selectedBackgroundColour(bool dark)
{
    return dark ? QColor(56, 56, 56) : QColor(227, 227, 227);
}

QColor THCollectionViewItemPhoto::selectedBorderColour()
{
    return QColor(92, 172, 255);
}

QRect THCollectionViewItemPhoto::captionRectInCell(const QRect &cell)
{
    // QRect::bottom() is the last row inside the cell. In a 180 by 140 cell at the origin it is
    // 139, so the caption starts at (5, 117), is 170 wide and leaves 5 rows free below it.
    return QRect(cell.left() + 5, cell.bottom() - 22, cell.width() - 10, 18);
}

QSize THCollectionViewItemPhoto::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return m_browser ? m_browser->cellSize() : QSize(180, 140);
}

void THCollectionViewItemPhoto::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    if (!m_browser)
        return;
    const QRect box = m_browser->imageRectInCell(option.rect);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(box), 3, 3);
    if (selected)
        painter->fillPath(rounded, selectedBackgroundColour(THUtilities::isDarkMode()));

    qreal opacity = 1;
    // Drawn unscaled from a copy made for the screen's pixels (scaling every cell at every frame
    // would cost most of a frame).
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The size asked for is in device pixels: a 160 by 120 box at ratio 2 asks for 320 by 240.
    // Dividing by the ratio below brings it back to 160 by 120.
    QImage thumbnail = m_browser->displayThumbnailForRow(index.row(), box.size() * ratio, &opacity);
    if (!thumbnail.isNull()) {
        // The thumbnail fills the box (it was cropped to its shape); the missing-photo picture
        // keeps its own proportions.
        QSizeF size = QSizeF(thumbnail.size()) / ratio;
        size.scale(QSizeF(box.size()), Qt::KeepAspectRatio);
        // QRect::center() is a whole pixel, and 0.5 moves to that pixel's middle.
        const QRectF place(
            QPointF(box.center().x() + 0.5 - size.width() / 2, box.center().y() + 0.5 - size.height() / 2), size);
        painter->setOpacity(opacity);
        painter->drawImage(place, thumbnail);
        // The border and the caption must not fade with the thumbnail.
        painter->setOpacity(1);
    }
    if (selected)
        painter->strokePath(rounded, QPen(selectedBorderColour(), 2));

    if (m_browser->showsCaptions()) {
        const QString caption = index.data(THPhotoBrowserModel::CaptionRole).toString();
        if (!caption.isEmpty()) {
            const QRect place = captionRectInCell(option.rect);
            painter->setPen(option.palette.color(QPalette::Text));
            painter->setFont(option.font);
            painter->drawText(place, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                              option.fontMetrics.elidedText(caption, Qt::ElideRight, place.width()));
        }
    }
    if (option.state.testFlag(QStyle::State_HasFocus) && selected) {
        // The keyboard's place among several selected photos.
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1, Qt::DotLine));
        painter->drawRoundedRect(QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    }
    painter->restore();
}

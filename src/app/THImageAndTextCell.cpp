/*
 * Draws list rows as an icon strip followed by elided text, and separator rows as two thin lines.
 * For a list row, paint has the style draw only the background, then paintImage draws the icon and
 * returns the rectangle that paintText fills. That rectangle comes from titleRect, which also
 * places the editor, so text and editor stay aligned. Whether imageOf finds an icon decides
 * between the ordinary layout and the group layout.
 */
#include "THImageAndTextCell.h"

#include <QApplication>
#include <QPainter>
#include <cmath>

THImageAndTextCell::THImageAndTextCell(QObject *parent) : QStyledItemDelegate(parent) {}

QIcon THImageAndTextCell::imageOf(const QModelIndex &index)
{
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.canConvert<QIcon>())
        return decoration.value<QIcon>();
    if (decoration.canConvert<QPixmap>())
        return QIcon(decoration.value<QPixmap>());
    // Any other decoration, or none, gives a null icon, which the callers take as a row without
    // image.
    return QIcon();
}

bool THImageAndTextCell::isGroupCell(const QModelIndex &index)
{
    return imageOf(index).isNull() && !index.data(Qt::DisplayRole).toString().isEmpty();
}

QRect THImageAndTextCell::titleRect(const QRect &rect, bool hasImage)
{
    // For a 200 by 20 row at 0,0 with an image, the strip is 16 + 3 = 19 pixels and the title
    // lands at 21,2 with a size of 179 by 16. Without an image the strip is 3 and the title starts
    // at x 5.
    const int strip = hasImage ? kImageSize + kImageGap : kImageGap;
    QRect title = rect.adjusted(strip, 0, 0, 0);
    // Moved right and down by 2 and 4 pixels lower, as the text is drawn.
    return QRect(title.x() + 2, title.y() + 2, title.width() - 2, title.height() - 4);
}

QPixmap THImageAndTextCell::tinted(const QIcon &icon, const QSize &size, qreal ratio, const QColor &colour)
{
    QPixmap pixmap = icon.pixmap(size, ratio);
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha of what is already in the pixmap and replaces its colour, so the
    // transparent parts of the icon stay transparent under the fill.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    return pixmap;
}

QRect THImageAndTextCell::paintImage(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const QIcon image = imageOf(index);
    if (image.isNull())
        return titleRect(option.rect, false);
    const QSize size(kImageSize, kImageSize);
    // The pixmap is requested at the device's density (up to 32 by 32 pixels at ratio 2), while
    // the layout below stays in logical pixels.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const bool selected = option.state & QStyle::State_Selected;
    QPixmap pixmap;
    if (index.data(TemplateImageRole).toBool()) {
        // The Active colour group is named outright, so the tint stays the same when the window
        // loses focus.
        const QColor colour =
            option.palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Highlight);
        pixmap = tinted(image, size, ratio, colour);
    } else {
        pixmap = image.pixmap(size, ratio);
    }
    // Centred in the strip, aspect kept (a wide maker badge is shown whole).
    QSizeF shown = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    // This enlarges as well as shrinks: an 8 by 8 pixmap is drawn at 16 by 16. A 16 by 8 badge
    // keeps its size and, in a row 24 high, is drawn 8 pixels below the top.
    shown.scale(QSizeF(size), Qt::KeepAspectRatio);
    const qreal x = option.rect.x() + kImageGap + (kImageSize - shown.width()) / 2;
    const qreal y = option.rect.y() + std::ceil((option.rect.height() - shown.height()) / 2);
    painter->drawPixmap(QRectF(QPointF(x, y), shown), pixmap, QRectF(pixmap.rect()));
    return titleRect(option.rect, true);
}

void THImageAndTextCell::paintText(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect,
                                   const QString &text, bool group) const
{
    if (text.isEmpty())
        return;
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QString shown = option.fontMetrics.elidedText(text, Qt::ElideRight, rect.width());
    if (group) {
        // Centred vertically: the rectangle shortened by twice half the spare height.
        const int offset = qMax(0, (option.rect.height() - option.fontMetrics.height()) / 2);
        // In a row 21 high with a font 14 high, the offset is 3 and the rectangle 15 high. The
        // qMax above keeps the offset at 0 when the font is taller than the row.
        const QRect centred(rect.x(), option.rect.y() + offset, rect.width(), option.rect.height() - 2 * offset);
        painter->drawText(centred, Qt::AlignLeft | Qt::AlignVCenter, shown);
    } else {
        painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    painter->restore();
}

void THImageAndTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = index.data(Qt::DisplayRole).toString();
    const bool hasImage = !imageOf(index).isNull();
    // Returning before the style is called leaves out the selection background too.
    if (!hasImage && text.isEmpty())
        return;
    // The selection background, without the style's own text and icon.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    // Both helpers get the view's option, not the copy filled by initStyleOption, so the text is
    // drawn with the font and palette the caller passed in.
    const QRect textRect = paintImage(painter, option, index);
    paintText(painter, option, textRect, text, !hasImage);
}

QSize THImageAndTextCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += kImageSize + kImageGap;
    // At least 22 pixels, which leaves 3 above and 3 below the icon.
    size.setHeight(qMax(size.height(), kImageSize + 6));
    return size;
}

void THImageAndTextCell::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const
{
    // The editor takes back the 2 pixels titleRect adds on the left: in the 200 by 20 row with an
    // image it starts at x 19 and is 181 wide.
    const QRect rect = titleRect(option.rect, !imageOf(index).isNull());
    // The editor needs the row's full height for its frame.
    editor->setGeometry(QRect(rect.x() - 2, option.rect.y(), rect.width() + 2, option.rect.height()));
}

THSeparatorCell::THSeparatorCell(QObject *parent) : QStyledItemDelegate(parent) {}

void THSeparatorCell::drawSeparator(QPainter *painter, const QRect &rect)
{
    painter->save();
    // Centres the pair of lines: in a row 20 high they lie 9 and 10 pixels below its top.
    const qreal y = rect.y() + (rect.height() - 2) / 2.0;
    QColor first = QColor::fromRgbF(0.349f, 0.6f, 0.898f);
    first.setAlphaF(0.6f);
    painter->fillRect(QRectF(rect.x(), y, rect.width(), 1), first);
    painter->fillRect(QRectF(rect.x(), y + 1, rect.width(), 1), QColor::fromRgbF(0.976f, 1.0f, 1.0f));
    painter->restore();
}

// The index is ignored and no selection background is drawn, so the row looks the same whatever
// the model or the selection says.
void THSeparatorCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    drawSeparator(painter, option.rect);
}

/*
 * Draws a list row as an icon beside up to three lines of text. For each row, paint first settles
 * on the row's data, then asks the data delegate for the texts, the disabled state and the icon,
 * handing it that data and the cell itself. Unless another delegate is set, the cell answers from
 * its own key paths, which valueAtKeyPath looks up in a map or an object. Nothing is cached here,
 * so a row asks again at every repaint.
 */
#include "THIconAndTextCell.h"

#include "platform/store/THKeyValueCoding.h"

#include <QApplication>
#include <QPainter>

QIcon THIconAndTextCellDataDelegate::iconForCell(const THIconAndTextCell &cell, const QVariant &data) const
{
    const QVariant value = THIconAndTextCell::valueAtKeyPath(data, cell.iconKeyPath());
    // A string is held back from this test and the next so that it reaches the end, where it is
    // taken as a file name.
    if (value.canConvert<QIcon>() && value.typeId() != QMetaType::QString)
        return value.value<QIcon>();
    if (value.canConvert<QPixmap>() && value.typeId() != QMetaType::QString)
        return QIcon(value.value<QPixmap>());
    if (value.typeId() == QMetaType::QImage)
        return QIcon(QPixmap::fromImage(value.value<QImage>()));
    const QString path = value.toString();
    return path.isEmpty() ? QIcon() : QIcon(path);
}

QString THIconAndTextCellDataDelegate::primaryTextForCell(const THIconAndTextCell &cell, const QVariant &data) const
{
    return THIconAndTextCell::valueAtKeyPath(data, cell.primaryTextKeyPath()).toString();
}

QString THIconAndTextCellDataDelegate::secondaryTextForCell(const THIconAndTextCell &cell, const QVariant &data) const
{
    return THIconAndTextCell::valueAtKeyPath(data, cell.secondaryTextKeyPath()).toString();
}

QString THIconAndTextCellDataDelegate::tertiaryTextForCell(const THIconAndTextCell &cell, const QVariant &data) const
{
    return THIconAndTextCell::valueAtKeyPath(data, cell.tertiaryTextKeyPath()).toString();
}

THIconAndTextCell::THIconAndTextCell(QObject *parent) : QStyledItemDelegate(parent) {}

QVariant THIconAndTextCell::valueAtKeyPath(const QVariant &data, const QString &keyPath)
{
    if (keyPath.isEmpty())
        return QVariant();
    // In a map the whole path is one key: "a.b" looks for an entry of that name, not for b inside
    // a. A missing key gives an invalid value, which the text methods above turn into an empty
    // string.
    if (data.typeId() == QMetaType::QVariantMap)
        return data.toMap().value(keyPath);
    if (THKVC::objectFromValue(data))
        return THKeyValueCoding::valueForKeyPath(data, keyPath);
    return QVariant();
}

THIconAndTextCell::Layout THIconAndTextCell::layout(const QRectF &frame, bool hasTertiary)
{
    // A frame at (0, 0) of height 40 gives an icon square of side 39 at (1, 1) and text from x =
    // 50, with the second line at y = 20, or at 15 when a third follows at 29.
    const qreal h = frame.height();
    const qreal textX = frame.x() + h + 10;
    Layout l;
    l.iconSquare = QRectF(frame.x() + 1, frame.y() + 1, h - 1, h - 1);
    l.primary = QPointF(textX, frame.y());
    l.secondary = QPointF(textX, frame.y() + h / 2 - (hasTertiary ? 5 : 0));
    l.tertiary = QPointF(textX, frame.y() + h / 2 + 9);
    return l;
}

void THIconAndTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const THIconAndTextCellDataDelegate *source = dataDelegate();
    QVariant data;
    // An answer from the delegate wins even if the value inside it is invalid; only an empty
    // optional falls back to the model.
    if (const std::optional<QVariant> element = source->dataElementForCell(*this, index))
        data = *element;
    else
        data = index.data(Qt::UserRole).isValid() ? index.data(Qt::UserRole) : index.data(Qt::DisplayRole);

    // Only this copy takes up the model's roles, for the background panel. The text below uses the
    // font and palette of the option as passed in, so a font or foreground role of the index does
    // not reach it.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, option.widget);

    const bool highlighted = option.state & QStyle::State_Selected;
    const bool disabled = source->disabledForCell(*this, data).value_or(false);
    const QPalette &palette = option.palette;
    const QColor selectedText = palette.color(QPalette::HighlightedText);
    const QColor disabledText = palette.color(QPalette::Disabled, QPalette::Text);
    // Selection outranks the disabled state here. The smaller lines use the disabled colour in
    // either case.
    const QColor primaryColour = highlighted ? selectedText : (disabled ? disabledText : palette.color(QPalette::Text));
    const QColor secondaryColour = highlighted ? selectedText : disabledText;

    QString primary = source->primaryTextForCell(*this, data);
    if (primary.isEmpty())
        primary = QStringLiteral("h");
    const QString secondary = source->secondaryTextForCell(*this, data);
    const QString tertiary = source->tertiaryTextForCell(*this, data);
    const Layout l = layout(QRectF(option.rect), !tertiary.isEmpty());

    painter->save();
    QFont large = option.font;
    large.setPointSizeF(13);
    QFont small = option.font;
    small.setPointSizeF(10);
    auto drawLine = [painter, &option](const QFont &font, const QColor &colour, const QPointF &topLeft,
                                       const QString &text) {
        painter->setFont(font);
        painter->setPen(colour);
        const QFontMetricsF metrics(font);
        // In a row 200 wide at x = 0 with text from x = 50, right() is 199 and leaves 149 for the
        // text. A row too narrow for any text gives a negative width, hence the limits at 0.
        const qreal width = option.rect.right() - topLeft.x();
        painter->drawText(QRectF(topLeft, QSizeF(qMax<qreal>(0, width), metrics.height())),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          metrics.elidedText(text, Qt::ElideRight, qMax<qreal>(0, width)));
    };
    drawLine(large, primaryColour, l.primary, primary);
    drawLine(small, secondaryColour, l.secondary, secondary);
    if (!tertiary.isEmpty())
        drawLine(small, secondaryColour, l.tertiary, tertiary);

    const QIcon icon = source->iconForCell(*this, data);
    if (!icon.isNull()) {
        const qreal side = l.iconSquare.width();
        QSizeF natural = QSizeF(icon.actualSize(QSize(512, 512)));
        // An icon that reports no size is treated as a square, so that the scaling has proportions
        // to keep.
        if (natural.isEmpty())
            natural = QSizeF(side, side);
        // With a side of 39, an icon of 512 by 256 becomes 39 by 19.5 and is centred 9.75 below
        // the top of the square.
        natural.scale(side, side, Qt::KeepAspectRatio);
        const QRectF target(l.iconSquare.x() + (side - natural.width()) / 2,
                            l.iconSquare.y() + (side - natural.height()) / 2, natural.width(), natural.height());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // The pixmap is requested for the device's pixel ratio to stay sharp on dense screens; the
        // empty source rectangle means the whole pixmap.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(target, icon.pixmap(target.size().toSize(), ratio), QRectF());
    }
    painter->restore();
}

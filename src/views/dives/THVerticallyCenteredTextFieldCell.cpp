/*
 * Draws an item in two passes: the style paints the cell without its text, then the text is drawn
 * in a rectangle moved down to centre it.
 */
#include "THVerticallyCenteredTextFieldCell.h"

#include <QApplication>
#include <QPainter>

THVerticallyCenteredTextFieldCell::THVerticallyCenteredTextFieldCell(QObject *parent) : QStyledItemDelegate(parent) {}

QRect THVerticallyCenteredTextFieldCell::titleRect(const QRect &bounds, int textHeight)
{
    // A row 30 high at y 10 with text 16 high has 7 to spare, giving y 17 and height 23. Text
    // taller than the row starts at its top.
    const int spare = qMax(0, (bounds.height() - textHeight) / 2);
    return QRect(bounds.x(), bounds.y() + spare, bounds.width(), bounds.height() - spare);
}

void THVerticallyCenteredTextFieldCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // Cleared so that the style draws the background and selection only; otherwise the text would
    // appear twice.
    opt.text.clear();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, option.widget);
    const QRect rect = titleRect(option.rect, option.fontMetrics.height());
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    // The 2 pixels kept free on each side are the 4 taken off the width for eliding.
    painter->drawText(rect.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(text, Qt::ElideRight, rect.width() - 4));
    painter->restore();
}

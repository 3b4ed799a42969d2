#pragma once

#include <QStyledItemDelegate>

// A text cell whose text sits in the vertical middle of its row.
class THVerticallyCenteredTextFieldCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit THVerticallyCenteredTextFieldCell(QObject *parent = nullptr);
    // The text's rectangle: its top at the bounds' top plus half the spare height, shortened by
    // as much.
    static QRect titleRect(const QRect &bounds, int textHeight);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

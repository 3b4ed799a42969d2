#pragma once

#include "app/THImageAndTextCell.h"

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QItemSelectionModel>
#include <QTreeView>

class THSourceListModel;

// Draws the source list's rows: section rows as small grey capitals, separators as lines,
// entries as an image and a title with, for smart logbooks and tags, a badge with the number of
// their dives at the right.
class THSourceListDelegate : public THImageAndTextCell {
    Q_OBJECT
public:
    explicit THSourceListDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    // The badge's background: grey (132, 132, 132) in the dark appearance, the list's own badge
    // colour in the light one; white on a selected row.
    static QColor badgeColour(bool dark, bool selected, const QPalette &palette);
    // The badge's rectangle at the right of a row (empty without a badge).
    static QRect badgeRect(const QStyleOptionViewItem &option, const QModelIndex &index);

protected:
    // An empty title cannot be committed: Return leaves the editor open.
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    THSeparatorCell m_separator;
};

// The source list: one column of sections and entries, a single selection, section rows that
// cannot be chosen, drags of sections and smart logbooks, renaming of smart logbooks and tags.
class THSourceListView : public QTreeView {
    Q_OBJECT
public:
    explicit THSourceListView(QWidget *parent = nullptr);
    THSourceListModel *sourceListModel() const;

    // Where a drop at a point of the viewport goes: the parent (invalid: the top level) and the
    // row (-1: onto the parent), for the dragged nodes' kind.
    void dropTarget(const QPoint &position, bool draggingSections, QModelIndex *parent, int *row) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    // The arrow keys pass over section rows and separators, which cannot be chosen.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    // A click on a section row leaves the chosen entry chosen.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Draws the drop line of a drag, and a focus ring while the list has the keyboard.
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool draggingSections() const;
    QPersistentModelIndex m_pressed;
    QList<QPersistentModelIndex> m_dragged;
    QRect m_dropLine;
};

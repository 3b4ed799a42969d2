/*
 * Draws the source list and handles its mouse, keyboard and drag behaviour on top of QTreeView.
 * The delegate paints a row as a separator, a section title or an entry with an optional badge,
 * choosing by the model's roles. A press remembers its row, startDrag turns that row or the
 * selection into a drag and blocks until it ends, and meanwhile the drag events use the remembered
 * indexes to tell sections from entries. dropTarget turns the pointer into a parent and row for
 * both the move and the drop event, the model accepts or refuses, and paintEvent lays the drop
 * line and focus ring over the rows.
 */
#include "THSourceListView.h"

#include "app/THSourceListModel.h"
#include "util/THUtilities+Appearance.h"

#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace {
const int kBadgeHeight = 16;
const int kBadgeMinWidth = 22;
const int kBadgePadding = 6;
const int kBadgeMargin = 6;
const int kFocusRingWidth = 2;

QFont badgeFont(const QFont &base)
{
    QFont font = base;
    font.setBold(true);
    // Badge text is 85% of the list's size but at least 7 points: 10 gives 8.5, while 8 would give
    // 6.8 and becomes 7.
    font.setPointSizeF(qMax(7.0, base.pointSizeF() * 0.85));
    return font;
}
}

THSourceListDelegate::THSourceListDelegate(QObject *parent) : THImageAndTextCell(parent) {}

// The colour behind the number. White on a selected row goes with the highlight-coloured digits
// that paint() chooses for the same state.
QColor THSourceListDelegate::badgeColour(bool dark, bool selected, const QPalette &palette)
{
    if (selected)
        return Qt::white;
    if (dark)
        return QColor::fromRgbF(0.5176470588235295f, 0.5176470588235295f, 0.5176470588235295f, 1.0f);
    Q_UNUSED(palette);
    return QColor(152, 168, 194);
}

QRect THSourceListDelegate::badgeRect(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // The null rectangle means no badge; paint() tests for it both when it shortens the title and
    // when it draws the pill.
    if (!index.data(THSourceListModel::HasBadgeRole).toBool())
        return QRect();
    const QString text = QString::number(index.data(THSourceListModel::BadgeRole).toLongLong());
    const QFontMetrics metrics(badgeFont(option.font));
    // Short numbers share the minimum width: digits 8 wide need 8 + 12 = 20 and get 22, digits 20
    // wide get 32.
    const int width = qMax(kBadgeMinWidth, metrics.horizontalAdvance(text) + 2 * kBadgePadding);
    const int height = qMin(kBadgeHeight, option.rect.height() - 2);
    // QRect::right() is x + width - 1, hence the + 1. In a row from 0 to 199, a badge 22 wide
    // starts at 172 and ends at 193, 6 short of the edge.
    return QRect(option.rect.right() - kBadgeMargin - width + 1, option.rect.y() + (option.rect.height() - height) / 2,
                 width, height);
}

void THSourceListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Separator and section rows are drawn completely here and return early, so they get no
    // selection background, image or badge.
    if (index.data(THSourceListModel::SeparatorRole).toBool()) {
        m_separator.paint(painter, option, index);
        return;
    }
    if (index.data(THSourceListModel::IsGroupRole).toBool()) {
        painter->save();
        QFont font = option.font;
        font.setBold(true);
        font.setPointSizeF(qMax(7.0, option.font.pointSizeF() * 0.85));
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        const QRect rect = option.rect.adjusted(kImageGap, 0, -kImageGap, 0);
        painter->drawText(rect, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                          QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, rect.width()));
        painter->restore();
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = index.data(Qt::DisplayRole).toString();
    // With text and icon cleared, the style is left to draw the row's background; image and title
    // follow separately, so that the title can make room for the badge.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    QRect textRect = paintImage(painter, option, index);
    const QRect badge = badgeRect(option, index);
    if (!badge.isNull())
        textRect.setRight(badge.left() - kBadgeMargin);
    paintText(painter, option, textRect, text, imageOf(index).isNull());

    if (!badge.isNull()) {
        const bool selected = option.state & QStyle::State_Selected;
        const QColor background = badgeColour(THUtilities::isDarkMode(), selected, option.palette);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath pill;
        // A radius of half the height makes the ends semicircles: 8 for a badge 16 high.
        pill.addRoundedRect(QRectF(badge), badge.height() / 2.0, badge.height() / 2.0);
        painter->fillPath(pill, background);
        painter->setFont(badgeFont(option.font));
        painter->setPen(selected ? option.palette.color(QPalette::Highlight) : QColor(Qt::white));
        painter->drawText(badge, Qt::AlignCenter,
                          QString::number(index.data(THSourceListModel::BadgeRole).toLongLong()));
        painter->restore();
    }
}

QSize THSourceListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = THImageAndTextCell::sizeHint(option, index);
    // The section title is drawn at the bottom of its row, so the additional height becomes space
    // above it, setting the section off from the entries before.
    if (index.data(THSourceListModel::IsGroupRole).toBool())
        size.setHeight(size.height() + 6);
    return size;
}

void THSourceListDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                const QModelIndex &index) const
{
    THImageAndTextCell::updateEditorGeometry(editor, option, index);
}

bool THSourceListDelegate::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *line = qobject_cast<QLineEdit *>(object);
        // Swallowing the key keeps the editor open while its text is empty. Passed on, it would
        // end the edit with a title that the model's setData refuses.
        if (line && (key == Qt::Key_Return || key == Qt::Key_Enter) && line->text().isEmpty())
            return true;
    }
    return THImageAndTextCell::eventFilter(object, event);
}

THSourceListView::THSourceListView(QWidget *parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("sourceList"));
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setIndentation(14);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::DoubleClicked);
    setDragEnabled(true);
    setAcceptDrops(true);
    // Qt's own indicator is off because paintEvent draws m_dropLine instead.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setItemDelegate(new THSourceListDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    viewport()->setBackgroundRole(QPalette::Window);
}

THSourceListModel *THSourceListView::sourceListModel() const
{
    // Null when no model is set or it is of another class; the drag and drop handlers check for
    // that.
    return qobject_cast<THSourceListModel *>(model());
}

void THSourceListView::mousePressEvent(QMouseEvent *event)
{
    // Remembered before the base class handles the press, because a section row is never selected
    // and startDrag could not otherwise tell which one was grabbed.
    m_pressed = indexAt(event->position().toPoint());
    QTreeView::mousePressEvent(event);
}

QModelIndex THSourceListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex start = currentIndex();
    QModelIndex next = QTreeView::moveCursor(action, modifiers);
    if (action != MoveUp && action != MoveDown)
        return next;
    // Step on while the row cannot be chosen; stay where the cursor was at either end.
    QModelIndex previous;
    // The base class moves from the current index, so the current index is advanced over each row
    // that cannot be chosen, without touching the selection. From entry 2 with a section at 3, the
    // first move gives 3, the second gives 4, and 4 is returned. A move that yields the same row
    // again means the end of the list and stops the loop.
    while (next.isValid() && next != previous && !(next.flags() & Qt::ItemIsSelectable)) {
        previous = next;
        selectionModel()->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
        next = QTreeView::moveCursor(action, modifiers);
    }
    // The caller expects to make the move itself, so the current index is put back first.
    selectionModel()->setCurrentIndex(start, QItemSelectionModel::NoUpdate);
    return (next.isValid() && (next.flags() & Qt::ItemIsSelectable)) ? next : start;
}

QItemSelectionModel::SelectionFlags THSourceListView::selectionCommand(const QModelIndex &index,
                                                                       const QEvent *event) const
{
    // Pressing a section or separator leaves the present selection standing instead of clearing
    // it.
    if (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
        return QItemSelectionModel::NoUpdate;
    return QTreeView::selectionCommand(index, event);
}

bool THSourceListView::draggingSections() const
{
    // An empty list means that no drag of this view is under way, and the rules for entries apply.
    if (m_dragged.isEmpty())
        return false;
    for (const QPersistentModelIndex &index : m_dragged)
        if (index.parent().isValid())
            return false;
    return true;
}

void THSourceListView::startDrag(Qt::DropActions)
{
    THSourceListModel *list = sourceListModel();
    if (!list)
        return;
    // A section row cannot be selected, so the row under the press is dragged when it is not
    // part of the selection.
    QModelIndexList indexes;
    if (m_pressed.isValid() && !selectionModel()->isSelected(m_pressed))
        indexes.append(m_pressed);
    else
        indexes = selectionModel()->selectedRows();
    if (indexes.isEmpty())
        return;
    // This call also tells the model's dragStarted function about the nodes, so it is made once
    // for each drag.
    QMimeData *mime = list->mimeData(indexes);
    if (!mime)
        return;
    m_dragged.clear();
    // Filled before exec(), which blocks while the drag and drop events arrive and ask
    // draggingSections().
    for (const QModelIndex &index : indexes)
        m_dragged.append(index);
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    const QRect rect = visualRect(indexes.first());
    // The pixmap is sized in device pixels and then told its ratio, so it stays sharp: a row of
    // 200 by 20 at ratio 2 gives 400 by 40.
    QPixmap pixmap(rect.size() * devicePixelRatioF());
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    viewport()->render(&pixmap, QPoint(), QRegion(rect));
    drag->setPixmap(pixmap);
    // The base class's startDrag is not used, since it would remove the dragged rows after a move.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    // The window moved the nodes itself; nothing is removed here.
    m_dragged.clear();
    m_dropLine = QRect();
    viewport()->update();
}

void THSourceListView::dropTarget(const QPoint &position, bool sections, QModelIndex *parent, int *row) const
{
    *parent = QModelIndex();
    *row = -1;
    // Until a branch below sets something else, the answer is the root with row -1, meaning onto
    // the parent and not between rows.
    const QModelIndex at = indexAt(position);
    if (sections) {
        // A section goes before or after the section under the pointer, whichever half of it
        // (its row and its entries) the pointer is in.
        if (!at.isValid()) {
            *row = model() ? model()->rowCount() : 0;
            return;
        }
        QModelIndex section = at;
        while (section.parent().isValid())
            section = section.parent();
        // For an expanded section the span reaches to its last entry. A row from 0 to 19 with four
        // entries of 20 spans 0 to 99 with its centre at 49, so a pointer at 60 means after the
        // section.
        QRect span = visualRect(section);
        const int children = model()->rowCount(section);
        if (isExpanded(section) && children > 0)
            span = span.united(visualRect(model()->index(children - 1, 0, section)));
        *row = position.y() < span.center().y() ? section.row() : section.row() + 1;
        return;
    }
    if (!at.isValid())
        return;
    // Entry rows split at the middle. A section row splits lower: from 0 to 19 the centre is 9 and
    // a quarter of the height 5, so 14 and below means before the first entry and anything higher
    // means onto the section.
    const QRect rect = visualRect(at);
    if (!at.parent().isValid()) {
        // Over a section row: onto the section, or before its first entry in its lower part.
        *parent = at;
        *row = position.y() >= rect.center().y() + rect.height() / 4 ? 0 : -1;
        return;
    }
    *parent = at.parent();
    *row = position.y() < rect.center().y() ? at.row() : at.row() + 1;
}

void THSourceListView::dragEnterEvent(QDragEnterEvent *event)
{
    // Drags without this list's format are refused on entry.
    if (event->mimeData()->hasFormat(THSourceListModel::nodesMimeType()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void THSourceListView::dragMoveEvent(QDragMoveEvent *event)
{
    THSourceListModel *list = sourceListModel();
    QModelIndex parent;
    int row = -1;
    dropTarget(event->position().toPoint(), draggingSections(), &parent, &row);
    // The model is asked at each move, so the line appears only where a drop would be accepted.
    const bool ok = list && list->canDropMimeData(event->mimeData(), Qt::MoveAction, row, 0, parent);
    m_dropLine = QRect();
    if (ok) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        const int count = list->rowCount(parent);
        QRect rect;
        int y = 0;
        if (row < count) {
            rect = visualRect(list->index(row, 0, parent));
            y = rect.top();
        } else if (count > 0) {
            QModelIndex last = list->index(count - 1, 0, parent);
            // After the last row, the line belongs below everything that row shows, so the walk
            // goes down through expanded last children to the lowest visible one.
            while (isExpanded(last) && list->rowCount(last) > 0)
                last = list->index(list->rowCount(last) - 1, 0, last);
            rect = visualRect(last);
            y = rect.bottom() + 1;
        }
        // The line starts one indentation inside the parent, or at the left edge for the top
        // level, so its start shows the level of the drop.
        const int left = parent.isValid() ? visualRect(parent).left() + indentation() : 0;
        // Two pixels astride the boundary: after a row ending at 59, y is 60 and the line covers
        // 59 and 60.
        m_dropLine = QRect(left, y - 1, viewport()->width() - left, 2);
    } else {
        event->ignore();
    }
    viewport()->update();
}

void THSourceListView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_dropLine = QRect();
    viewport()->update();
    QTreeView::dragLeaveEvent(event);
}

void THSourceListView::dropEvent(QDropEvent *event)
{
    THSourceListModel *list = sourceListModel();
    QModelIndex parent;
    int row = -1;
    // Worked out afresh from the drop position. m_dragged is still filled, because startDrag
    // clears it after exec() returns.
    dropTarget(event->position().toPoint(), draggingSections(), &parent, &row);
    // The line goes before the model is asked, since an accepted drop may move the rows it was
    // placed by.
    m_dropLine = QRect();
    viewport()->update();
    if (list && list->dropMimeData(event->mimeData(), Qt::MoveAction, row, 0, parent)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void THSourceListView::paintEvent(QPaintEvent *event)
{
    // The rows are painted first, so that the line and the ring drawn afterwards lie on top.
    QTreeView::paintEvent(event);
    QPainter painter(viewport());
    if (!m_dropLine.isNull())
        painter.fillRect(m_dropLine, palette().color(QPalette::Highlight));
    if (hasFocus()) {
        // The list has no frame of its own: a ring of the highlight colour inside its edge shows
        // that the keys go to it.
        QPen ring(palette().color(QPalette::Active, QPalette::Highlight), kFocusRingWidth);
        ring.setJoinStyle(Qt::MiterJoin);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so a ring 2 wide is moved in by 1 to keep its outer half
        // from being clipped at the viewport's edge.
        const qreal inset = kFocusRingWidth / 2.0;
        painter.drawRect(QRectF(viewport()->rect()).adjusted(inset, inset, -inset, -inset));
    }
}

void THSourceListView::focusInEvent(QFocusEvent *event)
{
    QTreeView::focusInEvent(event);
    // The ring runs along all four edges, so the whole viewport is repainted, not just the current
    // row.
    viewport()->update();
}

void THSourceListView::focusOutEvent(QFocusEvent *event)
{
    QTreeView::focusOutEvent(event);
    // Repaints without focus, which takes the ring away.
    viewport()->update();
}

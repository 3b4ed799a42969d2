/*
 * Extends the plain table in three ways: a message drawn in place of empty content, a watch on
 * typed keys, and row selection held in few ranges. Each key press is first translated to a key
 * code and collected with its time, then goes to the delete delegate or on to the base table.
 * Painting is left to the base class unless the table is empty and there is a message to show.
 */
#include "THTableView.h"

#include "platform/THLocalization.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace {
const QList<int> bonusSequence{126, 126, 125, 125, 123, 124, 123, 124, 11, 0};
constexpr qint64 keyPauseMs = 2000;
}

THTableView::THTableView(QWidget *parent) : QTableView(parent)
{
    // Tab and Shift+Tab leave the table for the window's next and previous views (the search
    // field, the source list, the inspector) rather than walking its cells; the arrow keys move
    // within it.
    setTabKeyNavigation(false);
    // keyPressEvent times the keys by this clock, whose elapsed time is undefined until it is
    // started.
    m_clock.start();
}

void THTableView::setEmptyMessage(const QString &message)
{
    m_emptyMessage = message;
    viewport()->update();
}

void THTableView::setAllowsMultipleObjects(bool multiple)
{
    m_multipleObjects = multiple;
    viewport()->update();
}

QString THTableView::shownEmptyMessage() const
{
    if (!m_emptyMessage.isEmpty())
        return m_emptyMessage;
    return m_multipleObjects ? THLocalized(QStringLiteral("SelectOneDive")) : QString();
}

int THTableView::virtualKeyCode(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Up:
        return 126;
    case Qt::Key_Down:
        return 125;
    case Qt::Key_Left:
        return 123;
    case Qt::Key_Right:
        return 124;
    case Qt::Key_B:
        return 11;
    case Qt::Key_A:
        return 0;
    default:
        // Any other key: a code outside the sequence.
        return 1000 + (qtKey & 0xffff);
    }
}

bool THTableView::collectKey(int keyCode, qint64 msecs)
{
    // A pause of exactly 2000 ms already starts afresh, while 1999 ms continues. The time is -1
    // until the first key.
    if (m_lastKey >= 0 && msecs - m_lastKey >= keyPauseMs)
        m_keys.clear();
    m_keys.append(keyCode);
    m_lastKey = msecs;
    return m_keys.size() == bonusSequence.size() && checkBonusKeySequence();
}

bool THTableView::checkBonusKeySequence()
{
    if (m_keys.size() < bonusSequence.size())
        return false;
    // The collected keys act as a sliding window. A full match empties it; otherwise only the
    // oldest key is dropped, so an extra Up typed before the sequence does not spoil it: the
    // eleventh key completes the match.
    if (m_keys == bonusSequence) {
        m_keys.clear();
        return true;
    }
    m_keys.removeFirst();
    return false;
}

int THTableView::selectedRow() const
{
    if (!selectionModel() || !selectionModel()->hasSelection())
        return -1;
    const QModelIndex current = currentIndex();
    // The current index can be on a row that is not selected, so it is checked first. The fallback
    // takes wholly selected rows only, so a few selected cells without the current row give -1.
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return current.row();
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QItemSelection THTableView::rowRanges(const QAbstractItemModel *model, QList<int> rows)
{
    QItemSelection ranges;
    if (!model || model->columnCount() == 0)
        return ranges;
    std::sort(rows.begin(), rows.end());
    const int count = model->rowCount();
    const int lastColumn = model->columnCount() - 1;
    for (qsizetype i = 0; i < rows.size();) {
        const int first = rows[i];
        int last = first;
        // After sorting, a repeat or a direct neighbour extends the run. In a model of 8 rows, {5,
        // 3, 4, 4, 9} becomes the single range 3 to 5, and 9 is dropped as being past the end.
        while (++i < rows.size() && rows[i] <= last + 1)
            last = rows[i];
        if (last < 0 || first >= count)
            continue;
        ranges.append(
            QItemSelectionRange(model->index(qMax(0, first), 0), model->index(qMin(last, count - 1), lastColumn)));
    }
    return ranges;
}

void THTableView::selectRows(const QList<int> &rows)
{
    if (selectionModel())
        selectionModel()->select(rowRanges(model(), rows), QItemSelectionModel::ClearAndSelect);
}

void THTableView::keyPressEvent(QKeyEvent *event)
{
    // collectKey stands first in the condition so that the key is recorded even when no bonus
    // handler is set.
    if (collectKey(virtualKeyCode(event->key()), m_clock.elapsed()) && m_bonus)
        m_bonus();
    if (m_deleteDelegate && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        // The row is read once, before either call, so both get the same number even if the first
        // one changes the selection.
        const int row = selectedRow();
        m_deleteDelegate->deleteKeyPressed(this, row);
        m_deleteDelegate->tableViewPressedDeleteOnRow(this, row);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void THTableView::paintEvent(QPaintEvent *event)
{
    const bool empty = !model() || model()->rowCount(rootIndex()) == 0;
    const QString message = empty ? shownEmptyMessage() : QString();
    if (message.isEmpty()) {
        QTableView::paintEvent(event);
        return;
    }
    // A scroll area's content is painted on its viewport, not on the widget itself.
    QPainter painter(viewport());
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(20);
    painter.setFont(font);
    painter.setPen(Qt::gray);
    const QFontMetrics metrics(font);
    const QRect bounds = viewport()->rect();
    const int width = metrics.horizontalAdvance(message);
    // The text's top sits one text height above the middle.
    const QPoint origin(bounds.center().x() - width / 2, bounds.center().y() - metrics.height() + metrics.ascent());
    // Drawing at a point sets the text's baseline there, which is why the ascent was added to the
    // wanted top.
    painter.drawText(origin, message);
}

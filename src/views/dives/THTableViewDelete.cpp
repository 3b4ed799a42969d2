/*
 * On Backspace or Delete, hands the first wholly selected row, or -1, to both delegate calls in
 * turn; without a delegate these keys reach the base table like the others.
 */
#include "THTableViewDelete.h"

#include <QKeyEvent>

void THTableViewDelete::keyPressEvent(QKeyEvent *event)
{
    if (m_delegate && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
        const int row = rows.isEmpty() ? -1 : rows.first().row();
        m_delegate->deleteKeyPressed(this, row);
        m_delegate->tableViewPressedDeleteOnRow(this, row);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

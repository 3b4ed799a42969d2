/*
 * Presents an array controller's arranged objects as a flat table, asking the controller for rows
 * on each call and holding only column keys and titles itself. When the arrangement changes, the
 * model resets, then selects the controller's rows again if its parent is a table view.
 * isResetting() is true during both steps, so selection listeners can tell them from the diver's
 * choices.
 */
#include "THControllerTableModel.h"

#include "app/THArrayController.h"
#include "platform/THLocalization.h"

#include <QItemSelectionModel>
#include <QTableView>

THControllerTableModel::THControllerTableModel(THArrayController *controller, const QList<Column> &columns,
                                               QObject *parent)
    : QAbstractTableModel(parent), m_controller(controller), m_keys(keysOf(columns))
{
    for (const Column &column : columns)
        m_titles << column.title;
    connect(controller, &THArrayController::arrangedObjectsChanged, this, [this] {
        m_resetting = true;
        beginResetModel();
        endResetModel();
        m_resetting = false;
        if (auto *table = qobject_cast<QTableView *>(this->parent()))
            syncSelection(table);
    });
}

QStringList THControllerTableModel::keysOf(const QList<Column> &columns)
{
    QStringList keys;
    for (const Column &column : columns)
        keys << column.key;
    return keys;
}

QList<THControllerTableModel::Column> THControllerTableModel::columnsOf(
    std::initializer_list<const char *> keysAndTitles)
{
    QList<Column> columns;
    // Steps by pairs and stops at a key without a title: "a", "A", "b" gives one column.
    for (auto it = keysAndTitles.begin(); it != keysAndTitles.end() && it + 1 != keysAndTitles.end(); it += 2)
        columns.append({QString::fromUtf8(*it), QString::fromUtf8(*(it + 1))});
    return columns;
}

int THControllerTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, which has no children; m_controller turns null once the controller
    // is destroyed.
    return parent.isValid() || !m_controller ? 0 : m_controller->count();
}

int THControllerTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_keys.size());
}

QVariant THControllerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return THLocalized(m_titles.value(section));
}

THManagedObject *THControllerTableModel::objectAt(const QModelIndex &index) const
{
    // An index kept from before the rows shrank can lie past the end.
    if (!m_controller || !index.isValid() || index.row() >= m_controller->count())
        return nullptr;
    return m_controller->arrangedObjects().at(index.row());
}

void THControllerTableModel::syncSelection(QTableView *table)
{
    if (!m_controller || !table || !table->selectionModel())
        return;
    QItemSelection selection;
    // Each range spans the whole row: with four columns, row 2 gives (2, 0) to (2, 3).
    for (int row : m_controller->selectionIndexes())
        selection.select(index(row, 0), index(row, columnCount() - 1));
    m_resetting = true;
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_resetting = false;
}

void THControllerTableModel::refresh()
{
    // Without rows there is no valid index to report.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

/*
 * Keeps a table view, an array controller and a stored sort order in step. A header click goes
 * through setSort, which orders the controller, writes the setting and marks the column; showSort
 * does the same without writing, so an order from storedSort can be applied as it is. Selection
 * travels from the table to the controller as row numbers and back through the model's
 * syncSelection. The table, model and controller are held as guarded pointers, which turn null
 * when the object is destroyed.
 */
#include "THCatalogueTable.h"

#include "THControllerTableModel.h"

#include "app/THArrayController.h"
#include "platform/THSettings.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <algorithm>

THCatalogueTable::THCatalogueTable(THArrayController *controller, QStringList keys, QString sortSetting)
    : m_controller(controller), m_keys(std::move(keys)), m_sortSetting(std::move(sortSetting))
{
}

QTableView *THCatalogueTable::create(const QString &objectName)
{
    m_table = new QTableView;
    m_table->setObjectName(objectName);
    return m_table;
}

void THCatalogueTable::connectTable(THControllerTableModel *model, QObject *owner, std::function<void()> open)
{
    m_model = model;
    QTableView *table = m_table;
    // The model is set before the selection is connected below, because setModel gives the view a
    // new selection model.
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSortingEnabled(false);
    table->verticalHeader()->hide();
    QHeaderView *header = table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setStretchLastSection(true);
    // This follows setSortingEnabled(false), which hides the sort indicator.
    header->setSortIndicatorShown(true);
    THArrayController *controller = m_controller;
    // The lambda holds this and the bare controller pointer, so owner, which ends the connection,
    // must not outlive either.
    QObject::connect(header, &QHeaderView::sectionClicked, owner, [this, controller](int column) {
        const QString key = m_keys.value(column);
        const QList<THSortDescriptor> &sort = controller->sortDescriptors();
        // Only a column that already leads in ascending order turns descending: the first click on
        // a key gives ascending, the second descending, the third ascending again.
        setSort(key, sort.isEmpty() || sort.first().keyPath() != key || !sort.first().ascending());
    });
    QObject::connect(table, &QTableView::doubleClicked, owner, [open = std::move(open)] { open(); });
    // The table's selection is the controller's.
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, owner,
                     [table, model, controller] {
                         // Selection changes during a model reset come from the reset and not from
                         // the user; passed on, they would overwrite the controller's selection.
                         if (model->isResetting())
                             return;
                         QList<int> rows;
                         for (const QModelIndex &index : table->selectionModel()->selectedRows())
                             rows << index.row();
                         std::sort(rows.begin(), rows.end());
                         controller->setSelectionIndexes(rows);
                     });
    QObject::connect(controller, &THArrayController::selectionChanged, table,
                     [table, model] { model->syncSelection(table); });
}

void THCatalogueTable::setSort(const QString &key, bool ascending)
{
    if (!m_keys.contains(key) || !m_controller)
        return;
    // The whole descriptor list is replaced, so earlier secondary keys are dropped.
    m_controller->setSortDescriptors({THSortDescriptor(key, ascending)});
    THSettings::shared().setValue(
        m_sortSetting, QStringLiteral("%1 %2").arg(key, ascending ? QStringLiteral("asc") : QStringLiteral("desc")));
    markColumn(key, ascending);
}

QList<THSortDescriptor> THCatalogueTable::storedSort(bool exactDirections) const
{
    QList<THSortDescriptor> sort;
    for (const QString &line :
         THSettings::shared().stringValue(m_sortSetting).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A line must split into exactly two parts, so a key containing a space could not be read
        // back.
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() != 2 || !m_keys.contains(parts.at(0)))
            continue;
        const bool ascending = parts.at(1) == QLatin1String("asc");
        if (exactDirections && !ascending && parts.at(1) != QLatin1String("desc"))
            continue;
        // For "key up" the direction is neither word: by default it gives ascending, while
        // exactDirections has already skipped the line above. "key desc" gives descending either
        // way.
        sort << THSortDescriptor(parts.at(0), ascending || (!exactDirections && parts.at(1) != QLatin1String("desc")));
    }
    return sort;
}

void THCatalogueTable::showSort(const QList<THSortDescriptor> &sort)
{
    if (!m_controller || sort.isEmpty())
        return;
    m_controller->setSortDescriptors(sort);
    // The header has a single sort indicator, so further keys order the rows without showing.
    markColumn(sort.first().keyPath(), sort.first().ascending());
}

void THCatalogueTable::clearSortMark()
{
    if (m_table)
        m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

void THCatalogueTable::markColumn(const QString &key, bool ascending)
{
    // The position in m_keys serves as the column number, so the model's columns must follow the
    // same order. An unknown key gives -1, which clears the mark.
    if (m_table)
        m_table->horizontalHeader()->setSortIndicator(int(m_keys.indexOf(key)),
                                                      ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

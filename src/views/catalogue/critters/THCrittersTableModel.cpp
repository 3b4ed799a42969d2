#include "THCrittersTableModel.h"

#include "app/THArrayController.h"
#include "model/THCritter.h"
#include "platform/THLocalization.h"

#include <QItemSelectionModel>
#include <QTableView>

THCrittersTableModel::THCrittersTableModel(THArrayController *controller, QObject *parent)
    : QAbstractTableModel(parent), m_controller(controller)
{
    connect(controller, &THArrayController::arrangedObjectsChanged, this, [this] {
        m_resetting = true;
        beginResetModel();
        endResetModel();
        m_resetting = false;
        if (auto *table = qobject_cast<QTableView *>(this->parent()))
            syncSelection(table);
    });
}

QStringList THCrittersTableModel::columnKeys()
{
    return {QStringLiteral("name"), QStringLiteral("species"), QStringLiteral("relationshipCritterToCritterCategory.name"),
            QStringLiteral("size"), QStringLiteral("diveCount")};
}

int THCrittersTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_controller ? 0 : m_controller->count();
}

int THCrittersTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columnKeys().size());
}

QVariant THCrittersTableModel::data(const QModelIndex &index, int role) const
{
    if (!m_controller || !index.isValid() || index.row() >= m_controller->count())
        return {};
    auto *critter = static_cast<THCritter *>(m_controller->arrangedObjects().at(index.row()));
    const QString key = columnKeys().value(index.column());
    if (role == Qt::TextAlignmentRole && (key == QLatin1String("size") || key == QLatin1String("diveCount")))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    if (key == QLatin1String("name"))
        return critter->displayName();
    if (key == QLatin1String("species"))
        return critter->valueForKey(key);
    if (key == QLatin1String("size")) {
        const QVariant size = critter->valueForKey(key);
        return size.isNull() ? QVariant() : QVariant(QString::number(size.toDouble(), 'g', 6));
    }
    return critter->valueForKeyPath(key);
}

QVariant THCrittersTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QStringList titles{QStringLiteral("Name"), QStringLiteral("Species"), QStringLiteral("Category"),
                                    QStringLiteral("Size"), QStringLiteral("Dives")};
    return THLocalized(titles.value(section));
}

void THCrittersTableModel::syncSelection(QTableView *table)
{
    if (!m_controller || !table || !table->selectionModel())
        return;
    QItemSelection selection;
    for (int row : m_controller->selectionIndexes())
        selection.select(index(row, 0), index(row, columnCount() - 1));
    m_resetting = true;
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_resetting = false;
}

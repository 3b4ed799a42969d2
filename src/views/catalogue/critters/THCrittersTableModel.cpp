/*
 * Feeds the critter table. The key of a cell's column decides how the critter's value is shown,
 * and a key without a case of its own is read as a key path, which is how the category's name is
 * reached through the relationship.
 */
#include "THCrittersTableModel.h"

#include "model/THCritter.h"

QList<THControllerTableModel::Column> THCrittersTableModel::columns()
{
    return columnsOf({"name", "Name", "species", "Species", "relationshipCritterToCritterCategory.name", "Category",
                      "size", "Size", "diveCount", "Dives"});
}

QVariant THCrittersTableModel::data(const QModelIndex &index, int role) const
{
    auto *critter = static_cast<THCritter *>(objectAt(index));
    if (!critter)
        return {};
    const QString key = keyAt(index);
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
        // An unset size stays blank instead of showing 0. Six significant digits drop trailing
        // zeros, so 12.50 shows as 12.5.
        return size.isNull() ? QVariant() : QVariant(QString::number(size.toDouble(), 'g', 6));
    }
    return critter->valueForKeyPath(key);
}

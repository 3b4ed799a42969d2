/*
 * Serves the gear table its cells: the row gives the object, the column gives the key, and the
 * role decides whether text or a check state comes back.
 */
#include "THGearTableModel.h"

#include "model/THGearItem.h"

#include <QLocale>

QList<THControllerTableModel::Column> THGearTableModel::columns()
{
    return columnsOf({"manufacturer", "Manufacturer", "name", "Name", "type", "Type", "serial", "Serial", "diveCount",
                      "Dives", "datePurchase", "Purchased", "dateNextService", "Next Service", "disabled", "Retired"});
}

QVariant THGearTableModel::data(const QModelIndex &index, int role) const
{
    THManagedObject *item = objectAt(index);
    if (!item)
        return {};
    const QString key = keyAt(index);
    const QVariant value = item->valueForKey(key);
    // A check box column: it answers the check state role alone, so no "true" or "false" is
    // written beside the box. A missing value reads as unchecked.
    if (key == QLatin1String("disabled")) {
        if (role == Qt::CheckStateRole)
            return value.toBool() ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    // Dates show the day without the time, in the short form of the user's locale.
    if (value.typeId() == QMetaType::QDateTime)
        return QLocale().toString(value.toDateTime().date(), QLocale::ShortFormat);
    return value;
}

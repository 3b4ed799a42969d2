#include "THGearTableModel.h"

#include "model/THGearItem.h"

#include <QLocale>

THGearTableModel::THGearTableModel(THArrayController *controller, QObject *parent)
    : THControllerTableModel(controller, columnKeys(),
                             {QStringLiteral("Manufacturer"), QStringLiteral("Name"), QStringLiteral("Type"),
                              QStringLiteral("Serial"), QStringLiteral("Dives"), QStringLiteral("Purchased"),
                              QStringLiteral("Next Service"), QStringLiteral("Retired")},
                             parent)
{
}

QStringList THGearTableModel::columnKeys()
{
    return {QStringLiteral("manufacturer"),    QStringLiteral("name"),      QStringLiteral("type"),
            QStringLiteral("serial"),          QStringLiteral("diveCount"), QStringLiteral("datePurchase"),
            QStringLiteral("dateNextService"), QStringLiteral("disabled")};
}

QVariant THGearTableModel::data(const QModelIndex &index, int role) const
{
    THManagedObject *item = objectAt(index);
    if (!item)
        return {};
    const QString key = keyAt(index);
    const QVariant value = item->valueForKey(key);
    if (key == QLatin1String("disabled")) {
        if (role == Qt::CheckStateRole)
            return value.toBool() ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return QLocale().toString(value.toDateTime().date(), QLocale::ShortFormat);
    return value;
}

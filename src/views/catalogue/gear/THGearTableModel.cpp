#include "THGearTableModel.h"

#include "app/THArrayController.h"
#include "model/THGearItem.h"
#include "platform/THLocalization.h"

#include <QItemSelectionModel>
#include <QLocale>
#include <QTableView>

THGearTableModel::THGearTableModel(THArrayController *controller, QObject *parent)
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

QStringList THGearTableModel::columnKeys()
{
    return {QStringLiteral("manufacturer"), QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("serial"),
            QStringLiteral("diveCount"), QStringLiteral("datePurchase"), QStringLiteral("dateNextService"),
            QStringLiteral("disabled")};
}

int THGearTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_controller ? 0 : m_controller->count();
}

int THGearTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columnKeys().size());
}

QVariant THGearTableModel::data(const QModelIndex &index, int role) const
{
    if (!m_controller || !index.isValid() || index.row() >= m_controller->count())
        return {};
    THManagedObject *item = m_controller->arrangedObjects().at(index.row());
    const QString key = columnKeys().value(index.column());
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

QVariant THGearTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QStringList titles{QStringLiteral("Manufacturer"), QStringLiteral("Name"), QStringLiteral("Type"),
                                    QStringLiteral("Serial"), QStringLiteral("Dives"), QStringLiteral("Purchased"),
                                    QStringLiteral("Next Service"), QStringLiteral("Retired")};
    return THLocalized(titles.value(section));
}

void THGearTableModel::syncSelection(QTableView *table)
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

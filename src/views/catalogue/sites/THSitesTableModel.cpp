#include "THSitesTableModel.h"

#include "app/THArrayController.h"
#include "model/THDiveSite.h"
#include "platform/THLocalization.h"

#include <QItemSelectionModel>
#include <QTableView>

THSitesTableModel::THSitesTableModel(THArrayController *controller, QObject *parent)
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

QStringList THSitesTableModel::columnKeys()
{
    return {QStringLiteral("country"), QStringLiteral("location"), QStringLiteral("name"), QStringLiteral("diveCount"),
            QStringLiteral("averageRating"), QStringLiteral("bodyOfWater"), QStringLiteral("waterType"),
            QStringLiteral("difficulty")};
}

int THSitesTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_controller ? 0 : m_controller->count();
}

int THSitesTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columnKeys().size());
}

QVariant THSitesTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !m_controller || !index.isValid() || index.row() >= m_controller->count())
        return {};
    auto *site = static_cast<THDiveSite *>(m_controller->arrangedObjects().at(index.row()));
    const QString key = columnKeys().value(index.column());
    if (key == QLatin1String("averageRating"))
        return site->averageRatingString();
    return site->valueForKey(key);
}

QVariant THSitesTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QStringList titles{QStringLiteral("Country"), QStringLiteral("Location"), QStringLiteral("Site"),
                                    QStringLiteral("Dives"), QStringLiteral("Rating"), QStringLiteral("Body of Water"),
                                    QStringLiteral("Water Type"), QStringLiteral("Difficulty")};
    return THLocalized(titles.value(section));
}

void THSitesTableModel::syncSelection(QTableView *table)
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

void THSitesTableModel::refresh()
{
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

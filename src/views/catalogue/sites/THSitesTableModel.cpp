#include "THSitesTableModel.h"

#include "model/THDiveSite.h"

THSitesTableModel::THSitesTableModel(THArrayController *controller, QObject *parent)
    : THControllerTableModel(controller, columnKeys(),
                             {QStringLiteral("Country"), QStringLiteral("Location"), QStringLiteral("Site"),
                              QStringLiteral("Dives"), QStringLiteral("Rating"), QStringLiteral("Body of Water"),
                              QStringLiteral("Water Type"), QStringLiteral("Difficulty")},
                             parent)
{
}

QStringList THSitesTableModel::columnKeys()
{
    return {QStringLiteral("country"),   QStringLiteral("location"),      QStringLiteral("name"),
            QStringLiteral("diveCount"), QStringLiteral("averageRating"), QStringLiteral("bodyOfWater"),
            QStringLiteral("waterType"), QStringLiteral("difficulty")};
}

QVariant THSitesTableModel::data(const QModelIndex &index, int role) const
{
    auto *site = static_cast<THDiveSite *>(objectAt(index));
    if (role != Qt::DisplayRole || !site)
        return {};
    const QString key = keyAt(index);
    if (key == QLatin1String("averageRating"))
        return site->averageRatingString();
    return site->valueForKey(key);
}

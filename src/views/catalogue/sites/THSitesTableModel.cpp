/*
 * Gives the sites table its columns and cell texts, reading each cell from the site behind the row
 * by the column's key.
 */
#include "THSitesTableModel.h"

#include "model/THDiveSite.h"

QList<THControllerTableModel::Column> THSitesTableModel::columns()
{
    return columnsOf({"country", "Country", "location", "Location", "name", "Site", "diveCount", "Dives",
                      "averageRating", "Rating", "bodyOfWater", "Body of Water", "waterType", "Water Type",
                      "difficulty", "Difficulty"});
}

QVariant THSitesTableModel::data(const QModelIndex &index, int role) const
{
    auto *site = static_cast<THDiveSite *>(objectAt(index));
    if (role != Qt::DisplayRole || !site)
        return {};
    const QString key = keyAt(index);
    // The rating shows the text the site makes for it; other columns show the value under their
    // key.
    if (key == QLatin1String("averageRating"))
        return site->averageRatingString();
    return site->valueForKey(key);
}

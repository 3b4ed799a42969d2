#pragma once

#include "platform/store/THPredicate.h"
#include "views/statistics/THStatsDive.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

// The statistics of a list of dives, worked out from plain dive rows (THStatsDive): the general
// figures, the bars of a statistics mode with their filter, and the trends. Pure functions of
// their arguments and of the settings "units" and "THPreferencePreferShortTimes" (read at the
// call); any thread.
namespace THStatistics {

// ---- General figures ----------------------------------------------------------------------

// The figure fields by name ("statsTotalDives" ... "statsFavouriteManufacturer"), 28 texts.
QMap<QString, QString> figures(const THStatsRows &dives);
// The names of the figure fields, in the order the pane shows them.
const QStringList &figureFields();
// "<key> (<n> <unit>)" for the key with the highest count (the first in key order among equals);
// the localised "None" for no keys. itemType is "Dive" or "Item".
QString favouriteKeyStringFromDictionary(const QHash<QString, int> &counts, const QString &itemType);

// ---- Bars -----------------------------------------------------------------------------------

// The statistics modes: the index of the mode control's segment.
enum Mode { General = 0, Year, Month, Buddy, Country, Rating, Depth, Type, Tag, Gas, ModeCount };
// The value saved under "THStatsViewDefaultView" for a mode (empty for the gas mode).
QString savedValueForMode(int mode);
// The mode of a saved value; the general figures for any other text.
int modeForSavedValue(const QString &value);
// The bar width of a mode.
double barWidthForMode(int mode);

// One bar: how many entries fell into it, its description and the dives it stands for.
struct THStatsBucket {
    int count = 0;
    QString extra;
    THPredicatePtr predicate;
};
using Buckets = QMap<QString, THStatsBucket>;

// The bars of a graph ("year", "month", "gas", "buddy", "country", "rating", "type", "tag").
Buckets dataForGraph(const THStatsRows &dives, const QString &graph);
// The depth bars: 10 m or 33 ft wide.
Buckets dataForDepthGraph(const THStatsRows &dives);
// The bars of a mode (none for the general figures).
Buckets bucketsForMode(const THStatsRows &dives, int mode);

// The filter ("statsGraphFilterType", "statsGraphFilterValue"): 0 none, 1 hide the bars below
// the value, anything else the value's number of bars with the highest counts. Returns the
// filter's text (empty without a filter).
QString applyFilter(Buckets &buckets, int type, qint64 value);

// The labels in bar order: "statsGraphFilterSort" 1 by count highest first, 2 lowest first,
// otherwise by label (calendar order for months, numbers by value).
QStringList orderedLabels(const Buckets &buckets, int sort, bool sortByMonth);

// ---- Trends ---------------------------------------------------------------------------------

struct Trends {
    std::vector<double> duration; // running mean of the dive duration in minutes
    std::vector<double> rmv; // running mean of the RMV of the dives with RMV data
    double durationLow = 0, durationHigh = 0;
    double rmvLow = 0, rmvHigh = 0;
    QString overallRMV;
    QString overallSac;
    QString firstDate, lastDate; // medium dates of the first and last dive
    int diveCount = 0;
};
Trends trends(const THStatsRows &dives);

// The month names of the current locale, January first.
QStringList monthNames();

// The same of rows held by value.
inline THStatsRows rowsOf(const QList<THStatsDive> &rows)
{
    THStatsRows pointers;
    pointers.reserve(rows.size());
    for (const THStatsDive &row : rows)
        pointers.append(&row);
    return pointers;
}
inline QMap<QString, QString> figures(const QList<THStatsDive> &dives)
{
    return figures(rowsOf(dives));
}
inline Buckets bucketsForMode(const QList<THStatsDive> &dives, int mode)
{
    return bucketsForMode(rowsOf(dives), mode);
}
inline Trends trends(const QList<THStatsDive> &dives)
{
    return trends(rowsOf(dives));
}
inline Buckets dataForGraph(const QList<THStatsDive> &dives, const QString &graph)
{
    return dataForGraph(rowsOf(dives), graph);
}
inline Buckets dataForDepthGraph(const QList<THStatsDive> &dives)
{
    return dataForDepthGraph(rowsOf(dives));
}

}

#pragma once

#include "model/THDiveFigures.h"
#include "platform/THError.h"
#include "platform/store/THManagedObjectID.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <vector>

class THDive;
class THManagedObject;
class THManagedObjectContext;

// Everything the statistics pane reads of one dive, as plain values: what a dive's figures,
// bars and trends need, read once (profile included) so that the pane can work on thousands of
// dives without touching the store again. Values are in store units (metres, seconds, psi,
// degrees Celsius; `surfaceInterval` in minutes), except the rates, which are read in the
// display units of both unit systems, so a change of units reads nothing again.
struct THStatsDive {
    THManagedObjectID id;
    bool gone = false; // the store no longer holds the dive, or cannot give it
    bool unreadable = false; // the store holds the dive but a damaged file cannot give it (gone too)
    QString uuid;
    QDateTime rawDate; // the instant, for the date order
    // The day the dive started: the site's wall-clock date as this machine's calendar reads it
    // (invalid without a start). What the bars by year and month and the trends' dates show.
    QDate day;
    std::optional<double> averageDepth; // absent when the dive holds none
    std::optional<double> maxDepth; // absent when the dive holds none
    double totalDuration = 0;
    double bottomTime = 0;
    // Whole minutes since the previous dive of the series; 0 for the first dive of a series,
    // absent when the dive holds none.
    std::optional<int> surfaceInterval;
    int repetitiveDiveNumber = 0;
    int imageCount = 0;
    // The first cylinder's start pressure and the last one's end pressure; 0 without a tank row or
    // a reading (computers without a pressure reading store 0).
    double airStart = 0;
    double airEnd = 0;
    std::optional<double> tempHigh;
    std::optional<double> tempLow;
    QString diveOperator;
    std::optional<THManagedObjectID> site;
    QString country; // the site's, null when the dive has no site or the site none
    QString location;
    QString siteName;
    QStringList buddies; // names; a null entry for a buddy without a name
    struct Gear {
        THManagedObjectID id;
        QString displayValue;
        QString manufacturer; // null when the item has none
    };
    QList<Gear> gear;
    QStringList types;
    QStringList tags;
    std::optional<int> rating;
    struct Gas {
        QString name;
        double duration = 0;
    };
    QList<Gas> gases; // the tank rows that have a gas, in row order
    int tankRows = 0;
    double rmv = 0; // litres per minute
    double sac = 0; // bar per minute
    double rmvImperial = 0; // cubic feet per minute
    double sacImperial = 0; // psi per minute
    // The rates in the display units of the setting "units" value given.
    double rmvIn(int units) const { return units == 0 ? rmv : rmvImperial; }
    double sacIn(int units) const { return units == 0 ? sac : sacImperial; }
};

// Rows looked at in place, in the order of a list of dives (the rows stay where they are kept).
using THStatsRows = QList<const THStatsDive *>;

namespace THStatsReader {

// Reads one dive (on its context's thread).
THStatsDive read(const THDive *dive);
// Reads the dives of ids straight from the store's tables (any thread): a few SQL queries over
// the dives, their sites, tank rows, photos and many-to-many links, run for runs of a few
// thousand dives, so no dive object is made and the work grows with the number of dives. Rows
// come in ascending key order, one for each dive of ids the store holds. The profiles' figures
// are those the store keeps beside the dives (THDiveFigures); those it lacks are worked out and
// kept first (THDiveFigures::fillMissing), or worked out for this read alone where the store
// cannot keep them (progress tells how far that has come). A dive whose record a damaged file
// cannot give (its own record, or that of one of its links or tank rows) is left out, logged and
// named in *unreadable (ascending), every other dive read. False (with *error, and no rows) when
// the store cannot be read otherwise, or when cancel is set meanwhile.
bool readFromStore(const THPersistentStoreCoordinatorPtr &coordinator, const QList<THManagedObjectID> &ids,
                   QList<THStatsDive> *rows, THError *error = nullptr, const std::atomic_bool *cancel = nullptr,
                   const THDiveFigures::Progress &progress = {}, std::vector<qint64> *unreadable = nullptr);
// The same for the dives of the store's primary keys (in any order, repeats allowed).
bool readFromStore(const THPersistentStoreCoordinatorPtr &coordinator, std::vector<qint64> keys,
                   QList<THStatsDive> *rows, THError *error = nullptr, const std::atomic_bool *cancel = nullptr,
                   const THDiveFigures::Progress &progress = {}, std::vector<qint64> *unreadable = nullptr);
// The dives of context whose figures its unsaved changes alter: dives inserted or changed, and
// dives linked to a changed or inserted object (a tank row, a site, a buddy ...).
QList<THManagedObject *> divesWithUnsavedChanges(THManagedObjectContext *context);

}

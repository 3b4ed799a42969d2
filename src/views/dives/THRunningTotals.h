#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <vector>

class THManagedObject;
class THManagedObjectContext;

// The running totals of dive time that printed dive pages show. Per diver name, for each listed
// dive taken in date order (undated dives first, equal dates in list order): the time logged
// before this logbook (that of the first diver of the name met) plus the durations of the name's
// dives up to and including this one, in seconds, by the path of the dive's object id. A dive
// without a diver counts for nobody.
//
// Dives unchanged since they were read (or not read yet) are taken from one read of the store's
// rows, without reading each dive; changed ones are asked themselves.
namespace THRunningTotals {

// The totals of the listed dives; with wanted, only the entries of those dives (every listed
// dive still counts towards them).
QHash<QString, QVariantMap> forDives(THManagedObjectContext *context, const QList<THManagedObject *> &listed,
                                     const QSet<const THManagedObject *> *wanted = nullptr);

// The same for dives given by their primary keys, as context (of any thread) reads them: a
// report works them out on its own thread from the list's keys, once the window has saved.
QHash<QString, QVariantMap> forKeys(THManagedObjectContext *context, const std::vector<qint64> &listed,
                                    const QSet<qint64> *wanted = nullptr);

}

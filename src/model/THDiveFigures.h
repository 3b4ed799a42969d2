#pragma once

#include "platform/THError.h"
#include "platform/store/THDerivedTable.h"
#include "platform/store/THManagedObjectID.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class THDive;

// The figures of a dive that come from its whole profile and its tank rows: the bottom time and
// the air consumption (SAC and RMV) in the display units of both unit systems. Working them out
// means decoding the profile, so they are kept in the store beside the dive (a derived table,
// see THDerivedTable.h): computed when a save writes the dive's profile, duration or tank rows,
// dropped by any write of their inputs (a tank's size included) and computed again when next
// read. Lists and statistics over many dives read them with one query instead of decoding every
// profile. Each value equals what the dive's own accessors answer (bottomTime(), sacRate(units),
// rmvRate(units)).
struct THDiveFigures {
    double bottomTime = 0; // seconds
    double rmvMetric = 0; // litres per minute
    double sacMetric = 0; // bar per minute
    double rmvImperial = 0; // cubic feet per minute
    double sacImperial = 0; // psi per minute
    // Whether the dive shows its rates in each unit system (THDive::showsConsumption): a rate of
    // 0 may be one worked out or none at all.
    bool rmvShownMetric = false;
    bool sacShownMetric = false;
    bool rmvShownImperial = false;
    bool sacShownImperial = false;

    // The rates in the display units of the setting "units" value given (0 metric).
    double rmvIn(int units) const { return units == 0 ? rmvMetric : rmvImperial; }
    double sacIn(int units) const { return units == 0 ? sacMetric : sacImperial; }
    bool rmvShownIn(int units) const { return units == 0 ? rmvShownMetric : rmvShownImperial; }
    bool sacShownIn(int units) const { return units == 0 ? sacShownMetric : sacShownImperial; }
    // What the dive list shows of them in the current display units, as the dive's own
    // displayRMVRateWithUnits, displaySACRateWithUnits and bottomTimeStr give it.
    QString displayRMVRateWithUnits() const;
    QString displaySACRateWithUnits() const;
    QString bottomTimeStr() const;
    // The value of a dive key ("bottomTime", "sacRate", "rmvRate") in those units.
    double valueForKey(const QString &key, int units) const;
    // True for the keys valueForKey answers.
    static bool isFigureKey(const QString &key);

    bool operator==(const THDiveFigures &other) const = default;

    // Worked out from the dive as its context holds it.
    static THDiveFigures compute(const THDive *dive);

    // The table's description, declared on the Dive entity.
    static THDerivedTableDescription tableDescription();

    // Progress of a long read: dives done of total.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // The figures of every dive of the store by the dive's primary key (any thread; reads in
    // contexts and through connections of its own, never the coordinator's, which stays free
    // for its thread). Kept figures are read with one query; missing ones (an older logbook, dives whose
    // inputs changed) are computed from the dives, in batches with progress, and kept for the
    // next reader. Only one caller computes at a time; another waits and then reads what it
    // kept. False (with *error) when the store cannot be read, or when cancel was set.
    static bool figuresOfAllDives(const THPersistentStoreCoordinatorPtr &coordinator,
                                  QHash<qint64, THDiveFigures> *figures, const Progress &progress = {},
                                  const std::atomic_bool *cancel = nullptr, THError *error = nullptr);
    // Computes and keeps the figures the store lacks, and nothing else: read and written through
    // connections of its own to the file, in one short transaction per batch. How many dives lacked
    // them in *computed (when given).
    static bool fillMissing(const THPersistentStoreCoordinatorPtr &coordinator, const Progress &progress = {},
                            const std::atomic_bool *cancel = nullptr, THError *error = nullptr,
                            qint64 *computed = nullptr);
    // How many dives of the store have no kept figures (-1 when it cannot be read).
    static qint64 countMissing(const THPersistentStoreCoordinatorPtr &coordinator);
};

// Numbering of downloaded dives: dive numbers that continue the logbook, repetitive numbers
// within a day's series and surface intervals, set only where the dive has none yet.

#include "THWindowController.h"

#include "model/THDive.h"
#include "model/THGearItem.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "model/THEntityKeys.h"

#include <QSet>
#include <algorithm>

namespace {

// A gap of this many seconds or more between one dive's end and the next dive's start begins a
// new repetitive series.
constexpr qint64 newSeriesGap = 86401;

const QString &diveNumberKey = THDiveKeys::diveNumber;

// The largest dive number among the dives of a relationship; 0 without numbered dives.
int highestDiveNumber(const THManagedObject *owner, const QString &relationship)
{
    if (!owner)
        return 0;
    // Starting from 0 means absent, zero and negative numbers never win: dives numbered 4, none
    // and 9 give 9. The callers add 1 to get the next free number.
    int highest = 0;
    for (const THManagedObject *dive : owner->objectsForKey(relationship))
        highest = std::max(highest, dive->valueForKey(diveNumberKey).toInt());
    return highest;
}

// True when an integer attribute is absent or below 1.
bool unset(const THManagedObject *object, const QString &key)
{
    const QVariant value = object->valueForKey(key);
    // A stored 0 counts as unset and gets filled in, while a stored 1 is kept.
    return !value.isValid() || value.isNull() || value.toLongLong() < 1;
}

}

// Only reads numbers and sets none, so a caller with several dives must count up from the result
// itself. The setting decides whose dives are searched: the diver's or the computer's. Without a
// dive, a diver or a computer to look at, the result is 1.
int THWindowController::startingNumberForDownloadedDive(THDive *dive)
{
    if (!dive)
        return 1;
    if (THSettings::shared().boolValue(QStringLiteral("numberBasedOnDiver"))) {
        const THManagedObject *diver = dive->objectForKey(THDiveKeys::relationshipDiver);
        return highestDiveNumber(diver, THDiverKeys::relationshipDives) + 1;
    }
    const THGearItem *computer = dive->computerItem();
    if (!computer)
        return 1;
    const int highest = highestDiveNumber(computer, THGearItemKeys::relationshipGearToDives);
    const int starting = computer->valueForKey(THGearItemKeys::startingDiveNumber).toInt();
    // The computer's starting number counts only while it lies above every number its dives hold.
    // A start of 100 with a highest of 40 gives 100; with a highest of 100 it gives 101.
    return starting > highest ? starting : highest + 1;
}

// Walks the computer's whole history in time order, because earlier dives decide where a new dive
// stands in its series. Only the new dives are written to, and the changes are not saved here.
void THWindowController::postProcessDives(const QList<THManagedObjectID> &objectIDs)
{
    if (objectIDs.isEmpty())
        return;
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;

    QList<THDive *> newDives;
    QSet<THManagedObject *> isNew;
    for (const THManagedObjectID &id : objectIDs) {
        THError error;
        auto *dive = dynamic_cast<THDive *>(context->existingObjectWithID(id, &error));
        if (!dive) {
            THLog(QStringLiteral("[Import] A new dive is not in the logbook: %1").arg(id.URIRepresentation()));
            continue;
        }
        // An ID given twice yields one entry. The list keeps the order of the IDs, and the set
        // answers quickly during the walk whether a dive is new.
        if (!isNew.contains(dive)) {
            newDives.append(dive);
            isNew.insert(dive);
        }
    }
    if (newDives.isEmpty())
        return;

    THDive *first = newDives.first();
    THGearItem *computer = first->computerItem();
    if (!computer)
        return; // a download without its computer gear item stays unnumbered

    // The computer's dives and the new ones, oldest first.
    QList<THDive *> walk;
    QSet<THManagedObject *> seen;
    for (THManagedObject *object : computer->objectsForKey(THGearItemKeys::relationshipGearToDives)) {
        if (auto *dive = dynamic_cast<THDive *>(object); dive && !seen.contains(dive)) {
            walk.append(dive);
            seen.insert(dive);
        }
    }
    // New dives the computer's relationship does not hold still have to be numbered. A dive walked
    // twice would raise the repetitive count twice, hence the check against seen.
    for (THDive *dive : std::as_const(newDives)) {
        if (!seen.contains(dive)) {
            walk.append(dive);
            seen.insert(dive);
        }
    }
    std::stable_sort(walk.begin(), walk.end(), [](const THDive *a, const THDive *b) {
        const QDateTime da = a->rawDate();
        const QDateTime db = b->rawDate();
        if (!da.isValid() || !db.isValid())
            return da.isValid() < db.isValid(); // dives without a start go first
        return da < db;
    });

    // Asked once, before any number is set; the walk then counts up from it. With a highest number
    // of 41, two unnumbered dives get 42 and 43, oldest first, and a new dive that already has a
    // number uses none up.
    int next = startingNumberForDownloadedDive(first);
    int repetitive = 1;
    qint64 gap = 0;
    bool haveEnd = false;
    QDateTime previousEnd;
    for (THDive *dive : std::as_const(walk)) {
        const QDateTime start = dive->date();
        if (haveEnd && start.isValid() && previousEnd.isValid()) {
            // Whole seconds, truncated toward zero.
            const qint64 seconds = previousEnd.msecsTo(start) / 1000;
            // A dive ending at 10:00 and the next starting at 11:30 leave 5400 seconds, so the
            // series goes on.
            if (seconds >= newSeriesGap) {
                repetitive = 1;
                gap = 0;
            } else {
                gap = seconds;
            }
        }
        if (isNew.contains(dive)) {
            if (unset(dive, diveNumberKey))
                dive->setValueForKey(diveNumberKey, next++);
            if (unset(dive, THDiveKeys::repetitiveDiveNumber))
                dive->setValueForKey(THDiveKeys::repetitiveDiveNumber, repetitive);
            // Stored in whole minutes, the rest dropped: 5459 seconds become 90.
            if (unset(dive, THDiveKeys::surfaceInterval))
                dive->setValueForKey(THDiveKeys::surfaceInterval, gap / 60);
        }
        // Old dives count as well: a new dive following two old ones of the same series becomes
        // number 3.
        ++repetitive;
        const qint64 duration = dive->valueForKey(THDiveKeys::totalDuration).toLongLong();
        previousEnd = start.isValid() ? start.addSecs(duration) : QDateTime();
        haveEnd = true;
    }
}

// Replaces numbers already set, following the order of the list, so the caller sorts first. A
// start of 5 over three dives gives 5, 6 and 7.
void THWindowController::renumberDives(const QList<THDive *> &dives, const QVariant &start)
{
    const int first = start.isValid() ? start.toInt() : 0;
    for (qsizetype k = 0; k < dives.size(); ++k)
        dives[k]->setValueForKey(diveNumberKey, int(first + k));
}

void THWindowController::renumberDivesForComputer(THGearItem *computer)
{
    if (!computer)
        return;
    QList<THDive *> dives;
    for (THManagedObject *object : computer->objectsForKey(THGearItemKeys::relationshipGearToDives))
        if (auto *dive = dynamic_cast<THDive *>(object))
            dives.append(dive);
    // Numbers follow list position, so the dives must be in time order before they are handed on.
    std::stable_sort(dives.begin(), dives.end(), [](const THDive *a, const THDive *b) {
        const QDateTime da = a->date();
        const QDateTime db = b->date();
        if (!da.isValid() || !db.isValid())
            return da.isValid() < db.isValid();
        return da < db;
    });
    renumberDives(dives, computer->valueForKey(THGearItemKeys::startingDiveNumber));
    if (THManagedObjectContext *context = managedObjectContext()) {
        THError error;
        if (!context->save(&error))
            THLog(QStringLiteral("[Core] Renumbering was not saved: %1").arg(error.toString()));
    }
}

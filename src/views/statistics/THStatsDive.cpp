/*
 * Turns a dive held as a managed object into a plain row of values, and finds the dives that a
 * context's unsaved changes touch. The statistics engine calls the second function first, then
 * reads from the context those requested dives it named, because the store's tables don't have
 * their new state yet. Both functions walk live objects and their relationships, so they belong on
 * the context's thread. The finished row holds copies and ids, with no pointer back to the dive.
 */
#include "THStatsDive.h"

#include "model/THDive.h"
#include "model/THDiveFigures.h"
#include "model/THEntityKeys.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THValue.h"
#include "util/THConversionFunctions.h"

#include <QSet>

namespace {

// Null gives a null QString, so callers can still tell "no value" from a stored empty string.
QString text(const THManagedObject *object, const QString &key)
{
    const QVariant value = object->valueForKey(key);
    return value.isNull() ? QString() : value.toString();
}

// Keeps a missing reading apart from a real zero: a stored 0 comes back as 0.0, a null as nullopt.
std::optional<double> optionalNumber(const THManagedObject *object, const QString &key)
{
    const QVariant value = object->valueForKey(key);
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    return value.toDouble();
}

// Adds one entry for each object, even a nameless one, so the list's size remains the number of
// linked objects.
QStringList namesOf(const QList<THManagedObject *> &objects, const QString &nameKey)
{
    QStringList result;
    for (const THManagedObject *object : objects)
        result << text(object, nameKey);
    return result;
}

}

THStatsDive THStatsReader::read(const THDive *dive)
{
    THStatsDive d;
    d.id = dive->objectID();
    d.uuid = text(dive, THDiveKeys::uuid);
    d.rawDate = dive->rawDate();
    d.day = dive->date().date();
    d.averageDepth = optionalNumber(dive, THDiveKeys::averageDepth);
    d.maxDepth = optionalNumber(dive, THDiveKeys::maxDepth);
    d.totalDuration = dive->valueForKey(THDiveKeys::totalDuration).toDouble();
    // Tested for null first because toInt() would turn a missing interval into 0, which stands for
    // the first dive of a series.
    if (const QVariant interval = dive->valueForKey(THDiveKeys::surfaceInterval); !THValue::isNull(interval))
        d.surfaceInterval = interval.toInt();
    d.repetitiveDiveNumber = dive->valueForKey(THDiveKeys::repetitiveDiveNumber).toInt();
    d.imageCount = dive->imageCount();
    d.tempHigh = optionalNumber(dive, THDiveKeys::tempHigh);
    d.tempLow = optionalNumber(dive, THDiveKeys::tempLow);
    d.diveOperator = text(dive, THDiveKeys::diveOperator);
    const QVariant rating = dive->valueForKey(THDiveKeys::rating);
    if (rating.isValid() && !rating.isNull())
        d.rating = rating.toInt();
    if (const THManagedObject *site = dive->objectForKey(THDiveKeys::relationshipDiveSite)) {
        d.site = site->objectID();
        d.country = text(site, THDiveSiteKeys::country);
        d.location = text(site, THDiveSiteKeys::location);
        d.siteName = text(site, THDiveSiteKeys::name);
    }
    d.buddies = namesOf(dive->objectsForKey(THDiveKeys::relationshipBuddies), THBuddyKeys::name);
    d.types = namesOf(dive->objectsForKey(THDiveKeys::relationshipDiveTypes), THDiveTypeKeys::name);
    d.tags = namesOf(dive->objectsForKey(THDiveKeys::relationshipTags), THTagKeys::name);
    for (const THManagedObject *object : dive->objectsForKey(THDiveKeys::relationshipGearItems)) {
        // An object that is not a THGearItem still gets its entry, under its plain name.
        const auto *item = dynamic_cast<const THGearItem *>(object);
        d.gear.append({object->objectID(), item ? item->displayValue() : text(object, THGearItemKeys::name),
                       text(object, THGearItemKeys::manufacturer)});
    }

    // The profile's figures, worked out from the dive (its profile decoded once).
    const THDiveFigures f = THDiveFigures::compute(dive);
    d.bottomTime = f.bottomTime;
    d.rmv = f.rmvMetric;
    d.sac = f.sacMetric;
    d.rmvImperial = f.rmvImperial;
    d.sacImperial = f.sacImperial;
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    // Counts rows without a gas too: three rows of which one has no gas give tankRows 3 but two
    // entries in gases.
    d.tankRows = int(rows.size());
    for (const THTankAndGas *row : rows)
        if (const THGas *gas = row->gas())
            d.gases.append({gas->displayName(), row->valueForKey(THTankAndGasKeys::duration).toDouble()});
    d.airStart = dive->airStart();
    d.airEnd = dive->airEnd();
    return d;
}

QList<THManagedObject *> THStatsReader::divesWithUnsavedChanges(THManagedObjectContext *context)
{
    QList<THManagedObject *> dives;
    if (!context || !context->hasChanges())
        return dives;
    // The set drops repeats while the list keeps the order found: a dive changed together with two
    // of its tank rows is returned once.
    QSet<THManagedObject *> seen;
    auto add = [&](THManagedObject *dive) {
        // Deleted dives also arrive through deletedObjects() and are dropped here, as are the null
        // targets of empty to-one links.
        if (dive && !dive->isDeleted() && !seen.contains(dive)) {
            seen.insert(dive);
            dives.append(dive);
        }
    };
    QList<THManagedObject *> changed = context->insertedObjects();
    changed += context->updatedObjects();
    changed += context->deletedObjects();
    for (THManagedObject *object : std::as_const(changed)) {
        if (object->entity() && object->entity()->name() == THDive::entityName()) {
            add(object);
            continue;
        }
        // Objects linked to dives: a tank row, a site, a buddy, a gear item, a tag ... A deleted
        // object's links are gone already; its dives show as changed themselves.
        if (!object->entity())
            continue;
        // Follows only direct links to dives; a dive two links away from the changed object is not
        // found.
        for (const THRelationshipDescription &link : object->entity()->relationships()) {
            if (link.destinationEntityName() != THDive::entityName())
                continue;
            if (link.isToMany()) {
                for (THManagedObject *dive : object->objectsForKey(link.name()))
                    add(dive);
            } else {
                add(object->objectForKey(link.name()));
            }
        }
    }
    return dives;
}

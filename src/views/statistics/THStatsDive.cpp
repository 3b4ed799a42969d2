#include "THStatsDive.h"

#include "model/THDive.h"
#include "model/THDiveFigures.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THComparisonPredicate.h"
#include "platform/store/THExpression.h"
#include "platform/store/THPredicate.h"
#include "util/THConversionFunctions.h"

#include <QSet>

#include <algorithm>

namespace {

QString text(const THManagedObject *object, const char *key)
{
    const QVariant value = object->valueForKey(QLatin1String(key));
    return value.isNull() ? QString() : value.toString();
}

std::optional<double> optionalNumber(const THManagedObject *object, const char *key)
{
    const QVariant value = object->valueForKey(QLatin1String(key));
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    return value.toDouble();
}

// What the dives of one batch link to through many-to-many relationships and their photos,
// read with a few fetches for the whole batch instead of one query per dive and relationship.
struct Links {
    QHash<const THManagedObject *, QList<THManagedObject *>> buddies, types, tags, gear;
    QHash<const THManagedObject *, int> images;
};

constexpr qsizetype kIdsPerFetch = 2000;

// The objects of entity whose key (empty: the object itself) is one of ids, fetched in runs so
// that a statement's bound values stay few.
QList<THManagedObject *> fetchWhereIn(THManagedObjectContext &context, const QString &entity, const QString &key,
                                      const QVariantList &ids)
{
    QList<THManagedObject *> objects;
    for (qsizetype first = 0; first < ids.size(); first += kIdsPerFetch) {
        THFetchRequest request(entity);
        request.setPredicate(THComparisonPredicate::predicateWithLeftExpression(
            key.isEmpty() ? THExpression::expressionForEvaluatedObject() : THExpression::expressionForKeyPath(key),
            THExpression::expressionForConstantValue(ids.mid(first, kIdsPerFetch)), THComparisonPredicate::Direct,
            THComparisonPredicate::In));
        objects += context.executeFetchRequest(request);
    }
    return objects;
}

QVariantList idsOf(const QList<THManagedObject *> &objects)
{
    QVariantList ids;
    ids.reserve(objects.size());
    for (const THManagedObject *object : objects)
        ids.append(QVariant::fromValue(object->objectID()));
    return ids;
}

// Reads the rows of the objects key leads to from owners (a to-one relationship) in one go,
// so that touching them later reads nothing.
void prefetchToOne(THManagedObjectContext &context, const QList<THManagedObject *> &owners, const QString &key)
{
    QList<THManagedObject *> targets;
    QSet<const THManagedObject *> seen;
    QString entity;
    for (const THManagedObject *owner : owners) {
        THManagedObject *target = owner->objectForKey(key);
        if (target && !seen.contains(target)) {
            seen.insert(target);
            targets.append(target);
            entity = target->entity()->name();
        }
    }
    if (!targets.isEmpty())
        fetchWhereIn(context, entity, QString(), idsOf(targets));
}

// The objects of the many-to-many relationship of dives, per dive, in the order the dive's own
// relationship gives them (by key). Each related object names its dives, so this reads every
// object of the related entity and each one's list once, however many dives share it.
QHash<const THManagedObject *, QList<THManagedObject *>> linked(THManagedObjectContext &context,
                                                                const QSet<const THManagedObject *> &dives,
                                                                const QString &relationship)
{
    QHash<const THManagedObject *, QList<THManagedObject *>> result;
    const THEntityDescription *entity = context.persistentStoreCoordinator()
                                            ? context.persistentStoreCoordinator()->managedObjectModel()->entityForName(
                                                  THDive::entityName())
                                            : nullptr;
    const THRelationshipDescription *link = entity ? entity->relationshipNamed(relationship) : nullptr;
    const THRelationshipDescription *inverse = link ? link->inverseRelationship() : nullptr;
    if (!inverse || !inverse->isToMany())
        return result;
    for (THManagedObject *object : context.executeFetchRequest(THFetchRequest(link->destinationEntityName())))
        for (const THManagedObject *dive : object->objectsForKey(inverse->name()))
            if (dives.contains(dive))
                result[dive].append(object);
    for (QList<THManagedObject *> &objects : result)
        std::sort(objects.begin(), objects.end(), [](const THManagedObject *a, const THManagedObject *b) {
            return a->objectID().primaryKey() < b->objectID().primaryKey();
        });
    return result;
}

QList<THManagedObject *> related(const THManagedObject *dive, const char *relationship,
                                 const QHash<const THManagedObject *, QList<THManagedObject *>> *batch)
{
    if (!batch)
        return dive->objectsForKey(QLatin1String(relationship));
    return batch->value(dive);
}

QStringList namesOf(const QList<THManagedObject *> &objects)
{
    QStringList result;
    for (const THManagedObject *object : objects)
        result << text(object, "name");
    return result;
}

// One dive's row; with links, what they hold stands for the dive's many-to-many relationships
// and photos; with figures, the profile's figures the store keeps stand for the dive's own.
THStatsDive readDive(const THDive *dive, const Links *links, const THDiveFigures *figures)
{
    THStatsDive d;
    d.id = dive->objectID();
    d.uuid = text(dive, "uuid");
    d.rawDate = dive->rawDate();
    d.date = dive->date();
    d.averageDepth = dive->valueForKey(QStringLiteral("averageDepth")).toDouble();
    d.maxDepth = dive->valueForKey(QStringLiteral("maxDepth")).toDouble();
    d.totalDuration = dive->valueForKey(QStringLiteral("totalDuration")).toDouble();
    d.surfaceInterval = dive->valueForKey(QStringLiteral("surfaceInterval")).toInt();
    d.repetitiveDiveNumber = dive->valueForKey(QStringLiteral("repetitiveDiveNumber")).toInt();
    d.imageCount = links ? links->images.value(dive) : dive->imageCount();
    d.tempHigh = optionalNumber(dive, "tempHigh");
    d.tempLow = optionalNumber(dive, "tempLow");
    d.diveOperator = text(dive, "diveOperator");
    const QVariant rating = dive->valueForKey(QStringLiteral("rating"));
    if (rating.isValid() && !rating.isNull())
        d.rating = rating.toInt();
    if (const THManagedObject *site = dive->objectForKey(QStringLiteral("relationshipDiveSite"))) {
        d.site = site->objectID();
        d.country = text(site, "country");
        d.location = text(site, "location");
        d.siteName = text(site, "name");
    }
    d.buddies = namesOf(related(dive, "relationshipBuddies", links ? &links->buddies : nullptr));
    d.types = namesOf(related(dive, "relationshipDiveTypes", links ? &links->types : nullptr));
    d.tags = namesOf(related(dive, "relationshipTags", links ? &links->tags : nullptr));
    for (const THManagedObject *object : related(dive, "relationshipGearItems", links ? &links->gear : nullptr)) {
        const auto *item = dynamic_cast<const THGearItem *>(object);
        d.gear.append({object->objectID(), item ? item->displayValue() : text(object, "name"), text(object, "manufacturer")});
    }

    // The profile's figures: those the store keeps, else worked out from the dive (its profile
    // decoded once).
    const THDiveFigures f = figures ? *figures : THDiveFigures::compute(dive);
    d.bottomTime = f.bottomTime;
    d.rmv = f.rmvMetric;
    d.sac = f.sacMetric;
    d.rmvImperial = f.rmvImperial;
    d.sacImperial = f.sacImperial;
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    d.tankRows = int(rows.size());
    for (const THTankAndGas *row : rows)
        if (const THGas *gas = row->gas())
            d.gases.append({gas->displayName(), row->valueForKey(QStringLiteral("duration")).toDouble()});
    d.airStart = dive->airStart();
    d.airEnd = dive->airEnd();
    return d;
}

}

THStatsDive THStatsReader::read(const THDive *dive)
{
    return readDive(dive, nullptr, nullptr);
}

QList<THStatsDive> THStatsReader::readInPrivateContext(const THPersistentStoreCoordinatorPtr &coordinator,
                                                       const QList<THManagedObjectID> &ids,
                                                       const QHash<qint64, THDiveFigures> &figures)
{
    QList<THStatsDive> result;
    if (!coordinator || ids.isEmpty())
        return result;
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);

    // The dives and what they link to, a few fetches for the whole batch: a query per dive and
    // relationship costs more in the store's locking and checks than in reading the rows.
    QVariantList wanted;
    wanted.reserve(ids.size());
    for (const THManagedObjectID &id : ids)
        wanted.append(QVariant::fromValue(id));
    const QList<THManagedObject *> fetched = fetchWhereIn(context, THDive::entityName(), QString(), wanted);
    QSet<const THManagedObject *> dives(fetched.begin(), fetched.end());
    prefetchToOne(context, fetched, QStringLiteral("relationshipDiveSite"));
    const QVariantList diveIds = idsOf(fetched);
    const QList<THManagedObject *> tankRows =
        fetchWhereIn(context, QStringLiteral("TankAndGas"), QStringLiteral("relationshipDive"), diveIds);
    prefetchToOne(context, tankRows, QStringLiteral("relationshipGas"));
    prefetchToOne(context, tankRows, QStringLiteral("relationshipTank"));
    Links links;
    for (const THManagedObject *image :
         fetchWhereIn(context, QStringLiteral("DiveImage"), QStringLiteral("relationshipDive"), diveIds))
        if (const THManagedObject *dive = image->objectForKey(QStringLiteral("relationshipDive")))
            ++links.images[dive];
    links.buddies = linked(context, dives, QStringLiteral("relationshipBuddies"));
    links.types = linked(context, dives, QStringLiteral("relationshipDiveTypes"));
    links.tags = linked(context, dives, QStringLiteral("relationshipTags"));
    links.gear = linked(context, dives, QStringLiteral("relationshipGearItems"));

    // In the order asked for; ids the store does not know are left out.
    result.reserve(ids.size());
    for (const THManagedObjectID &id : ids) {
        THManagedObject *object = context.objectWithID(id);
        if (const auto *dive = dynamic_cast<const THDive *>(object); dive && dives.contains(dive)) {
            const auto kept = figures.constFind(id.primaryKey());
            result.append(readDive(dive, &links, kept == figures.constEnd() ? nullptr : &*kept));
        }
    }
    return result;
}

QList<THManagedObject *> THStatsReader::divesWithUnsavedChanges(THManagedObjectContext *context)
{
    QList<THManagedObject *> dives;
    if (!context || !context->hasChanges())
        return dives;
    QSet<THManagedObject *> seen;
    auto add = [&](THManagedObject *dive) {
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

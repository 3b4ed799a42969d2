/*
 * Carries source objects over to the destination context in two stages that are joined by the
 * manager's record of which object came from which. The create stage fills a new object's
 * attributes and records the pair. The relationship stage finds the source through that record,
 * reads its related objects and sets their destination counterparts, so targets that are not yet
 * recorded cannot be linked. The hooks for copied rows default to leaving batch copying to
 * subclasses that ask for it.
 */
#include "THEntityMigrationPolicy.h"

#include "THEntityDescription.h"
#include "THManagedObject.h"
#include "THManagedObjectContext.h"
#include "THMappingModel.h"
#include "THMigrationManager.h"
#include "THStoreError.h"

namespace {

// The detail goes into the message and also under its own key, so a caller can read it without
// taking the message apart.
THError mappingError(const THEntityMapping &mapping, const QString &detail)
{
    return THError(THStoreErrorDomain, THMigrationErrorMappingFailed,
                   QStringLiteral("Migration mapping %1 failed: %2").arg(mapping.name(), detail),
                   {{QStringLiteral("detail"), detail}});
}

// An expression wins over a source key when a mapping has both. Callers test hasValueSource first;
// without it an empty key could reach valueForKey.
QVariant mappedValue(const THPropertyMapping &property, const THManagedObject *source, THMigrationManager &manager)
{
    if (property.valueExpression)
        return property.valueExpression(source, manager);
    return source->valueForKey(property.sourceKey);
}

bool hasValueSource(const THPropertyMapping &property)
{
    return property.valueExpression || !property.sourceKey.isEmpty();
}

}

THEntityMigrationPolicy::~THEntityMigrationPolicy() = default;

bool THEntityMigrationPolicy::createDestinationInstancesForSourceInstance(THManagedObject *source,
                                                                          const THEntityMapping &mapping,
                                                                          THMigrationManager &manager, THError *error)
{
    // A mapping without a destination entity drops its source objects and counts as success. No
    // pair is recorded here for them.
    if (mapping.destinationEntityName().isEmpty())
        return true;
    THManagedObjectContext *context = manager.destinationContext();
    // A missing context and an insertion that yields no object take the same error path below.
    THManagedObject *destination =
        context ? context->insertNewObjectForEntityForName(mapping.destinationEntityName()) : nullptr;
    if (!destination) {
        THSetError(error, mappingError(mapping, QStringLiteral("no entity %1").arg(mapping.destinationEntityName())));
        return false;
    }
    const THEntityDescription *entity = destination->entity();
    for (const THPropertyMapping &property : mapping.attributeMappings()) {
        // An entry with neither an expression nor a key is passed over, so the attribute keeps
        // what the new object started with.
        if (!hasValueSource(property))
            continue;
        // Tested before the value is computed, so a wrong name is reported as a missing attribute
        // and not as a value that does not fit.
        if (!entity->attributeNamed(property.name)) {
            THSetError(error, mappingError(mapping, QStringLiteral("no attribute %1").arg(property.name)));
            return false;
        }
        const QVariant value = mappedValue(property, source, manager);
        if (!destination->setValueForKey(property.name, value)) {
            THSetError(error, mappingError(mapping, QStringLiteral("value of %1 does not fit").arg(property.name)));
            return false;
        }
    }
    // Recorded only after every attribute was accepted, so a partly filled object is not entered
    // as a counterpart by this method.
    manager.associateSourceInstance(source, destination, mapping);
    return true;
}

bool THEntityMigrationPolicy::createRelationshipsForDestinationInstance(THManagedObject *destination,
                                                                        const THEntityMapping &mapping,
                                                                        THMigrationManager &manager, THError *error)
{
    // Looks the pair up backwards under this mapping's own name. If several sources are returned,
    // the first one supplies all the relationships.
    const QList<THManagedObject *> sources =
        manager.sourceInstancesForEntityMappingNamed(mapping.name(), {destination});
    THManagedObject *source = sources.value(0);
    if (!source)
        return true; // made by a policy of its own, with nothing to carry over
    const THEntityDescription *entity = destination->entity();
    for (const THPropertyMapping &property : mapping.relationshipMappings()) {
        if (!hasValueSource(property))
            continue;
        const THRelationshipDescription *relationship = entity->relationshipNamed(property.name);
        if (!relationship) {
            THSetError(error, mappingError(mapping, QStringLiteral("no relationship %1").arg(property.name)));
            return false;
        }
        // Rows copied in batches carry their link to this object themselves.
        if (relationship->isToMany() && manager.copiesRowsOfEntity(relationship->destinationEntityName()))
            continue;
        QList<THManagedObject *> related;
        for (const QVariant &member : THKVC::collectionMembers(mappedValue(property, source, manager))) {
            // Members that are not managed objects are skipped without an error.
            if (auto *object = dynamic_cast<THManagedObject *>(THKVC::objectFromValue(member)))
                related.append(object);
        }
        QList<THManagedObject *> targets;
        // No mapping is named in this call, so the answer is narrowed here by exact entity name.
        // Repeated objects are dropped and the first occurrence keeps its place.
        for (THManagedObject *object : manager.destinationInstancesForEntityMappingNamed(QString(), related)) {
            if (object->entity()->name() == relationship->destinationEntityName() && !targets.contains(object))
                targets.append(object);
        }
        // A to-one relationship takes the first target. With no targets, value(0) passes null,
        // while a to-many relationship gets an empty list.
        const bool ok = relationship->isToMany() ? destination->setObjectsForKey(property.name, targets)
                                                 : destination->setObjectForKey(property.name, targets.value(0));
        if (!ok) {
            THSetError(error, mappingError(mapping, QStringLiteral("relationship %1 not set").arg(property.name)));
            return false;
        }
    }
    return true;
}

bool THEntityMigrationPolicy::adjustsCopiedRowsOnly(const THEntityMapping &) const
{
    return false;
}

// Success without a change. A policy that answers true in adjustsCopiedRowsOnly has to override
// this as well for its change to take place.
bool THEntityMigrationPolicy::adjustCopiedRow(THCopiedRow &, const THEntityMapping &, THError *)
{
    return true;
}

bool THEntityMigrationPolicy::leavesCopiedRowsUnchanged(const THEntityMapping &) const
{
    return false;
}

float THEntityMigrationPolicy::sourceVersionOfMapping(const THEntityMapping &mapping)
{
    // A value that cannot be read as a number also gives 0. The result is a float, so compare it
    // with float literals: a stored text "4.2" equals 4.2f but not the double 4.2.
    return mapping.userInfo().value(QStringLiteral("sourceVersion")).toFloat();
}

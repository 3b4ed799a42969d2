#include "THManagedObjectCopy.h"

#include "platform/THLog.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THManagedObjectContext.h"
#include "model/THEntityKeys.h"

THManagedObject *THManagedObjectCopy::copyWithZone(const THManagedObject *source)
{
    THManagedObjectContext *context = source ? source->managedObjectContext() : nullptr;
    if (!context) {
        THLog(QStringLiteral("[Core] Cannot copy an object that has no context"));
        return nullptr;
    }
    const THEntityDescription *entity = source->entity();
    THManagedObject *copy = context->insertNewObjectForEntityForName(entity->name());
    if (!copy)
        return nullptr;

    for (const THAttributeDescription &attribute : entity->attributes()) {
        if (attribute.name() == THEveryEntityKeys::uuid)
            continue;
        copy->setValueForKey(attribute.name(), source->valueForKey(attribute.name()));
    }
    for (const THRelationshipDescription &relationship : entity->relationships()) {
        // When the other end can point back at one object only, linking the copy would take
        // that object away from the source.
        const THRelationshipDescription *inverse = relationship.inverseRelationship();
        if (!inverse || !inverse->isToMany())
            continue;
        if (relationship.isToMany())
            copy->setObjectsForKey(relationship.name(), source->objectsForKey(relationship.name()));
        else
            copy->setObjectForKey(relationship.name(), source->objectForKey(relationship.name()));
    }
    return copy;
}

#pragma once

#include "platform/store/THEntityMigrationPolicy.h"
#include "platform/store/THMappingModel.h"

#include <QString>

// The entity migration policies of the logbook's older versions. Each acts only in the step
// whose "sourceVersion" is its version and otherwise behaves as the default policy.
namespace THMigrationPolicies {

// Names the policies of the step from version to version + 1 on the step's entity mappings (and
// orders them where a policy relies on another mapping having run).
void configureStep(int version, THMappingModel &mapping);

// The event type of a profile point's alarm name (30 for names not known, "surface" included).
int typeForAlarm(const QString &name);

}

// Shared helpers of the policies.
class THVersionPolicy : public THEntityMigrationPolicy {
protected:
    static bool acts(const THEntityMapping &mapping, int version)
    {
        return sourceVersionOfMapping(mapping) == float(version);
    }
    // The default create stage, answering the destination object it made (null when none).
    THManagedObject *createDefault(THManagedObject *source, const THEntityMapping &mapping, THMigrationManager &manager,
                                   THError *error, bool *ok);
    // The source object the destination was made from by the named mapping.
    static THManagedObject *sourceOf(THManagedObject *destination, const QString &mappingName,
                                     THMigrationManager &manager);
    // The first object of entity matching the predicate in the destination (new objects
    // included), or a new one with values.
    static THManagedObject *findOrCreate(THMigrationManager &manager, const QString &entity, const QString &format,
                                         const QVariantList &arguments, const QVariantMap &values);
    // The diver of a full name (the "DefaultDiver" text when there is none).
    static THManagedObject *diverNamed(THMigrationManager &manager, const QString &fullName);
};

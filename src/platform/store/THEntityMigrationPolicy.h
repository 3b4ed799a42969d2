#pragma once

#include "platform/THError.h"

class THEntityMapping;
class THManagedObject;
class THMigrationManager;

// Runs the two stages of one entity mapping in a migration step. The default policy creates
// one destination object per source object from the mapping's attribute mappings (create
// stage) and, once every destination object of the step exists, links its relationships
// through the source-to-destination object map (relationship stage).
//
// A subclass overrides a stage to reshape data: prepare or convert values, make further
// objects, and call the default implementation where it wants the plain behaviour. Objects on
// both sides are plain THManagedObject instances read and written by key. A stage answers false
// with *error set to fail the whole step; the store being migrated is never changed.
class THEntityMigrationPolicy {
public:
    THEntityMigrationPolicy() = default;
    virtual ~THEntityMigrationPolicy();
    THEntityMigrationPolicy(const THEntityMigrationPolicy &) = delete;
    THEntityMigrationPolicy &operator=(const THEntityMigrationPolicy &) = delete;

    // Create stage, once per source object of the mapping's source entity.
    [[nodiscard]] virtual bool createDestinationInstancesForSourceInstance(THManagedObject *source, const THEntityMapping &mapping,
                                                             THMigrationManager &manager, THError *error);

    // Relationship stage, once per destination object the mapping created.
    [[nodiscard]] virtual bool createRelationshipsForDestinationInstance(THManagedObject *destination, const THEntityMapping &mapping,
                                                           THMigrationManager &manager, THError *error);

    // The entity mapping's "sourceVersion" user info as a number (0 when missing), the test
    // that version-specific policies make before acting.
    static float sourceVersionOfMapping(const THEntityMapping &mapping);
};

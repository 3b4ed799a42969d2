#pragma once

#include "platform/THError.h"

#include <QString>
#include <QVariant>

class THEntityMapping;
class THManagedObject;
class THMigrationManager;

// One row of a mapping the migration copies in batches, without objects: the source row's
// attributes, and the destination row's attributes as the mapping filled them.
class THCopiedRow {
public:
    virtual ~THCopiedRow() = default;
    // A stored attribute of the source row (absent when the source entity has no such key).
    virtual QVariant sourceValue(const QString &key) const = 0;
    virtual QVariant value(const QString &key) const = 0;
    // False when the destination has no such attribute or the value does not fit it.
    [[nodiscard]] virtual bool setValue(const QString &key, const QVariant &value) = 0;
};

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
    [[nodiscard]] virtual bool createDestinationInstancesForSourceInstance(THManagedObject *source,
                                                                           const THEntityMapping &mapping,
                                                                           THMigrationManager &manager, THError *error);

    // Relationship stage, once per destination object the mapping created.
    [[nodiscard]] virtual bool createRelationshipsForDestinationInstance(THManagedObject *destination,
                                                                         const THEntityMapping &mapping,
                                                                         THMigrationManager &manager, THError *error);

    // A mapping without a policy of its own whose destination entity is only ever the to-one
    // side of its relationships is copied in batches of rows, never as objects. A policy that
    // changes each copied row from that row's values alone (no other object, no lookups) may
    // answer true here and make its change in adjustCopiedRow; the mapping is then copied in
    // batches too. Its create stage must do the same on objects for steps copied object by object.
    virtual bool adjustsCopiedRowsOnly(const THEntityMapping &mapping) const;
    [[nodiscard]] virtual bool adjustCopiedRow(THCopiedRow &row, const THEntityMapping &mapping, THError *error);
    // True when adjustCopiedRow leaves every row of this mapping as the mapping filled it (a
    // policy that acts at one version only): the store may then copy the rows by itself.
    virtual bool leavesCopiedRowsUnchanged(const THEntityMapping &mapping) const;

    // The entity mapping's "sourceVersion" user info as a number (0 when missing), the test
    // that version-specific policies make before acting.
    static float sourceVersionOfMapping(const THEntityMapping &mapping);
};

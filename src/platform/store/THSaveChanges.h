#pragma once

#include "THManagedObjectID.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// What one successful save wrote: the objects inserted, updated (with the keys that changed,
// relationship keys changed through an inverse included) and deleted, each named by its id,
// entity and `uuid` (empty when the entity has no uuid). Other contexts merge it
// (THManagedObjectContext::mergeChangesFromContextDidSave); the sync records it as its
// transaction log. A plain value: it may be copied to any thread.
struct THSaveChanges {
    struct Entry {
        THManagedObjectID objectID;
        QString entityName;
        QString uuid;
        QStringList changedKeys; // updated and dropped objects only, sorted
    };

    QString storeIdentifier;
    QList<Entry> inserted;
    QList<Entry> updated;
    QList<Entry> deleted;
    // Changes the save did not write because the object's row had been deleted by another
    // context (the deletion wins), or a key another context had changed first (the store's
    // value wins): each object with the keys dropped (none when the whole object was).
    QList<Entry> dropped;

    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
    QList<THManagedObjectID> insertedIDs() const;
    QList<THManagedObjectID> updatedIDs() const;
    QList<THManagedObjectID> deletedIDs() const;
};

Q_DECLARE_METATYPE(THSaveChanges)

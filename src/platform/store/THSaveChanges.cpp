#include "THSaveChanges.h"

namespace {
QList<THManagedObjectID> idsOf(const QList<THSaveChanges::Entry> &entries)
{
    QList<THManagedObjectID> ids;
    ids.reserve(entries.size());
    for (const auto &e : entries)
        ids.append(e.objectID);
    return ids;
}
}

QList<THManagedObjectID> THSaveChanges::insertedIDs() const
{
    return idsOf(inserted);
}

QList<THManagedObjectID> THSaveChanges::updatedIDs() const
{
    return idsOf(updated);
}

QList<THManagedObjectID> THSaveChanges::deletedIDs() const
{
    return idsOf(deleted);
}

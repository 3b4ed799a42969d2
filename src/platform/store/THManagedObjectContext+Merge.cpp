// Bringing other contexts' saves into this one, and refreshing objects from the store.
#include "THManagedObjectContext.h"

#include "THManagedObjectContextPrivate.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"

// Brings a save made by another context into this one, so that registered objects match the store
// while pending local list edits survive. Deleted rows take their objects out of the context,
// inserted rows are handed to returnToStore, and updated rows are read again and merged key by
// key. These steps run with the merging count raised; touched objects are settled once it has
// dropped, and a main queue context then posts what changed. refreshObject does the same for one
// object on request, either turning it back into a fault or putting a fresh row under its edits.
void THManagedObjectContext::mergeChangesFromContextDidSave(const THSaveChanges &changes)
{
    if (!d->checkThread("mergeChangesFromContextDidSave"))
        return;
    d->settleBeforeChange();
    THSQLiteStore *store = d->store();
    if (!store)
        return;
    // Objects are matched by entity name and primary key alone, and the same key in another store
    // can belong to a different record.
    if (changes.storeIdentifier != d->coordinator->storeIdentifier()) {
        THLog(QStringLiteral("[Store] Not merging changes of store %1 into a context of store %2")
                  .arg(changes.storeIdentifier, d->coordinator->storeIdentifier()));
        return;
    }
    // While this count is above zero, removeFileAfterSave schedules files directly instead of
    // tying them to an undo step. The early returns all come before this line; one added between
    // here and the matching decrement would leave the count raised for good.
    ++d->merging;

    // Gives null for an entity the model lacks as well as for a record this context has not
    // registered, so callers skip both the same way.
    auto findRegistered = [&](const THManagedObjectID &id) -> THManagedObject * {
        const THEntityDescription *entity = d->model->entityForName(id.entityName());
        return entity ? d->registered(entity, id.primaryKey()) : nullptr;
    };

    // An object whose row is gone leaves the context. The saving context applied its delete
    // rules in the store already, so registered objects that point at it just stop, in their
    // current and their committed values alike (they do not become changed).
    auto forget = [&](THManagedObject *object) {
        THManagedObjectPrivate *p = object->d.get();
        const THEntityDescription *entity = p->entity;
        if (!p->fault) {
            for (size_t j = 0; j < entity->relationships().size(); ++j) {
                const THRelationshipDescription &r = entity->relationships()[j];
                const THEntityDescription *destination = r.destinationEntity();
                const int inverse = destination->relationshipIndex(r.inverseName());
                // Properties are numbered with the attributes first and the relationships after
                // them: with 3 attributes, relationship 1 is property 4.
                const size_t inverseProperty = destination->attributes().size() + size_t(inverse);
                // A copy, because the loop below erases from other objects' lists. A record linked
                // to itself through a relationship that is its own inverse would otherwise change
                // the list being walked.
                std::vector<qint64> keys;
                if (r.isToMany()) {
                    if (p->toMany && p->toMany[j].loaded)
                        keys = p->toMany[j].members;
                } else if (const THLinkKey key = d->toOne(object, int(j))) {
                    keys.push_back(key.key());
                }
                for (qint64 key : keys) {
                    THManagedObject *other = d->registered(destination, key);
                    if (!other || other->d->fault)
                        continue;
                    THManagedObjectPrivate *op = other->d.get();
                    bool changed = false;
                    // Taking the key out of both lists keeps their difference, which is what marks
                    // a local edit. With key 7 leaving, members {3,7,9} and committed {3,7} become
                    // {3,9} and {3}: 9 is still the one local addition.
                    if (r.inverseRelationship()->isToMany()) {
                        if (op->toMany) {
                            THToManyValue &slot = op->toMany[size_t(inverse)];
                            changed |= slot.loaded && THEraseSorted(slot.members, p->pk);
                            changed |= slot.hasCommitted && THEraseSorted(slot.committed, p->pk);
                        }
                    } else {
                        // Only an edit that points at the leaving object is cleared; a local edit
                        // that already points elsewhere stands.
                        if (op->edits && op->edits->toOne[size_t(inverse)].links(p->pk)) {
                            op->edits->toOne[size_t(inverse)] = THLinkKey();
                            changed = true;
                        }
                        if (op->row && op->row->toOne(destination, inverse).links(p->pk)) {
                            const THPackedRow *old = op->row.get();
                            // The row is rebuilt with the same version, attributes and other
                            // links, and only this link emptied. The old row is read through a
                            // plain pointer, which holds because the assignment replaces it only
                            // after fromValues has returned.
                            op->row = THPackedRow::fromValues(
                                destination, old->version(), [&](int i) { return old->attribute(destination, i); },
                                [&](int k) { return k == inverse ? THLinkKey() : old->toOne(destination, k); });
                            changed = true;
                        }
                    }
                    if (changed) {
                        d->touched.insert(other);
                        d->notifyProperty(other, int(inverseProperty));
                    }
                }
            }
        }
        d->inserted.remove(object);
        d->updated.remove(object);
        d->deleted.remove(object);
        p->inUpdated = false;
        p->state = THObjectState::Gone;
        p->hasRow = false;
        d->unregisterObject(object);
        d->touched.remove(object);
        // If this context was deleting the record too, the files that deletion gave up are no
        // longer its to remove. Files scheduled without an owner, or for another record, stay.
        for (auto it = d->scheduledFiles.begin(); it != d->scheduledFiles.end();)
            it = it->owner == object ? d->scheduledFiles.erase(it) : it + 1;
    };

    for (const auto &entry : changes.deleted)
        if (THManagedObject *object = findRegistered(entry.objectID))
            forget(object);
    // A row stored again (another context undid its deletion) whose object left this context
    // earlier: that object is the row's again, as a fault.
    for (const auto &entry : changes.inserted)
        if (const THEntityDescription *entity = d->model->entityForName(entry.objectID.entityName()))
            d->returnToStore(entity, entry.objectID.primaryKey());

    for (const auto &entry : changes.updated) {
        THManagedObject *object = findRegistered(entry.objectID);
        if (!object || object->d->state == THObjectState::Gone)
            continue;
        THManagedObjectPrivate *p = object->d.get();
        const THEntityDescription *entity = p->entity;
        const size_t na = entity->attributes().size();
        // A fault reads its values when first used; only to-many lists it already holds need
        // bringing up to date.
        const bool fault = p->fault;
        THPackedRow::Ptr row;
        // A failed read and a missing row are different cases: the first leaves the object as it
        // is, the second means the row has gone since that save, so the object is forgotten.
        if (!store->fetchRow(entity, p->pk, &row, nullptr))
            continue;
        if (!row) {
            forget(object);
            continue;
        }
        // Gathered here and sent only after the new row is in place, so an observer that reads the
        // object back gets merged values.
        std::vector<int> notifyProperties;
        std::vector<std::pair<int, QVariant>> before; // attribute values before, to tell observers
        for (const QString &key : entry.changedKeys) {
            bool isRelationship = false;
            int index = -1;
            if (!entity->lookupProperty(key, &isRelationship, &index))
                continue;
            if (!isRelationship) {
                if (fault)
                    continue;
                // The store wins: a local change of the same key is given up.
                if (p->edits)
                    p->edits->changed[size_t(index)] = false;
                // Emptying the slot drops the old value without loading it just to compare, so a
                // lazy attribute is reported as changed in every case.
                if (entity->storage().lazyIndex[size_t(index)] >= 0) {
                    d->lazySlot(object, index) = THLazyValue();
                    notifyProperties.push_back(index);
                } else {
                    before.emplace_back(index, d->attribute(object, index));
                }
                d->touched.insert(object);
                continue;
            }
            const THRelationshipDescription &r = entity->relationships()[size_t(index)];
            if (!r.isToMany()) {
                if (fault)
                    continue;
                const THLinkKey stored = row->toOne(entity, index);
                d->setToOne(object, index, d->objectFor(r.destinationEntity(), stored));
                // Cleared after the link is set, so that taking over the stored link does not
                // count as a local edit.
                if (p->edits)
                    p->edits->changed[na + size_t(index)] = false;
                d->touched.insert(object);
                continue;
            }
            if (!p->toMany || !p->toMany[size_t(index)].loaded)
                continue;
            // Members: the stored list, with this context's own additions and removals on top.
            // A list that could not be read is left as it was, not taken for an empty one.
            bool read = true;
            const std::vector<qint64> stored = d->storeToMany(object, index, &read);
            if (!read)
                continue;
            THToManyValue &slot = p->toMany[size_t(index)];
            // Without a committed list there are no local edits, so the base equals the members
            // and the merge yields the stored list. Otherwise, base {1,2,3}, members {1,3,5} and
            // stored {1,2,3,4} give {1,3,4,5}: 5 stays added, 2 stays removed and 4 arrives.
            const std::vector<qint64> base = slot.hasCommitted ? slot.committed : slot.members;
            std::vector<qint64> merged = stored;
            for (qint64 member : slot.members)
                if (!THContainsSorted(base, member))
                    THInsertSorted(merged, member);
            for (qint64 member : base)
                if (!THContainsSorted(slot.members, member))
                    THEraseSorted(merged, member);
            const bool differs = merged != slot.members;
            slot.members = std::move(merged);
            // Both contexts may have made the same edit. With base {1} and both members and stored
            // {1,5}, nothing local is left, so the committed list and the changed flag go.
            const bool locallyChanged = slot.members != stored;
            slot.committed = stored;
            slot.hasCommitted = locallyChanged;
            if (!locallyChanged)
                slot.committed.clear();
            if (locallyChanged) {
                // A vector of bool hands out a proxy, not a bool reference; assigning to it below
                // writes the flag itself.
                std::vector<bool>::reference changed = d->edits(object).changed[na + size_t(index)];
                // A list that turns changed here lists its members for the other side, as a local
                // change does: the other side's lists read later look only at noted links.
                if (!changed && d->isManyToMany(entity, index))
                    d->noteMembers(object, index);
                changed = true;
                // inUpdated mirrors membership of the updated set, so the two must change
                // together. An object in any other state is not added here.
                if (p->state == THObjectState::Persistent && !p->inUpdated) {
                    p->inUpdated = true;
                    d->updated.insert(object);
                }
            } else if (p->edits) {
                p->edits->changed[na + size_t(index)] = false;
            }
            if (differs)
                notifyProperties.push_back(int(na) + index);
            d->touched.insert(object);
        }
        if (!fault)
            d->setRow(object, std::move(row));
        // Compared only now that the row is replaced: a key the other context listed as changed is
        // not reported if its value here comes out the same.
        for (const auto &[index, old] : before)
            if (!THSameValue(old, d->attribute(object, index)))
                notifyProperties.push_back(index);
        for (int property : notifyProperties)
            d->notifyProperty(object, property);
    }
    --d->merging;
    d->settleTouched();

    if (d->type == THConcurrencyType::MainQueue) {
        // The lists carry the IDs of the whole save, including records this context never
        // registered.
        QVariantMap info{{QStringLiteral("inserted"), THIDList(changes.insertedIDs())},
                         {QStringLiteral("updated"), THIDList(changes.updatedIDs())},
                         {QStringLiteral("deleted"), THIDList(changes.deletedIDs())}};
        THNotificationCenter::defaultCenter().post(THManagedObjectContextObjectsDidChangeNotification, this, info);
    }
}

// Without mergeChanges, or with nothing changed locally, the object becomes a fault and reads its
// values again when next used. With both, it keeps its edits and gets a fresh row beneath them.
// Objects that are not persistent, or are faults already, are left alone.
void THManagedObjectContext::refreshObject(THManagedObject *object, bool mergeChanges)
{
    if (!d->checkThread("refreshObject") || !object || object->d->context != this)
        return;
    d->settleBeforeChange();
    THManagedObjectPrivate *p = object->d.get();
    if (p->state != THObjectState::Persistent || p->fault)
        return;
    const THEntityDescription *entity = p->entity;
    const size_t na = entity->attributes().size();
    if (!mergeChanges || !p->anyChanged()) {
        if (p->anyChanged()) {
            // Relationship changes are taken back with their inverses so the other side agrees.
            ++d->merging;
            for (size_t j = 0; j < entity->relationships().size(); ++j) {
                if (!p->isChanged(na + j))
                    continue;
                const THRelationshipDescription &r = entity->relationships()[j];
                if (r.isToMany()) {
                    // A list changed while unread is read now, so its change is taken back too.
                    d->ensureToManyLoaded(object, int(j));
                    if (p->toMany && p->toMany[j].hasCommitted) {
                        // Copied first, since the call works on the same slot this list lives in.
                        const std::vector<qint64> then = p->toMany[j].committed;
                        d->setToManyKeys(object, int(j), then);
                    }
                } else {
                    d->setToOne(object, int(j), d->objectFor(r.destinationEntity(), d->committedToOne(object, int(j))));
                }
            }
            --d->merging;
        }
        d->turnIntoFault(object);
        d->settleTouched();
        return;
    }
    THPackedRow::Ptr row;
    // Unlike a merge, a missing row does not make the context forget the object here; it stays as
    // it was, edits included.
    if (!d->store()->fetchRow(entity, p->pk, &row, nullptr) || !row)
        return;
    if (p->toMany) {
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            if (!entity->relationships()[j].isToMany())
                continue;
            THToManyValue &slot = p->toMany[j];
            if (p->isChanged(na + j)) {
                // A list that could not be read keeps the stored members it had.
                bool read = true;
                std::vector<qint64> stored = d->storeToMany(object, int(j), &read);
                if (read) {
                    slot.committed = std::move(stored);
                    slot.hasCommitted = true;
                }
            } else {
                // An unchanged list has no local edits to lose, so it is dropped rather than kept
                // with members that may be out of date.
                slot = THToManyValue();
            }
        }
    }
    d->setRow(object, std::move(row));
    // The hook runs here although this path has not made the object a fault: its edits and new row
    // are already in place.
    object->didTurnIntoFault();
}

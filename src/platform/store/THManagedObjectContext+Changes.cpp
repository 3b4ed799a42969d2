// Changes to objects: values and relationships with their inverses, deletion with its rules,
// observation, undo registration, the pending sets and rollback.
#include "THManagedObjectContext.h"

#include "THManagedObjectContextPrivate.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"

#include <QCoreApplication>

// ---------------------------------------------------------------------------------------------
// Raw changes of one side

void THManagedObjectContextPrivate::registerUndo(std::function<void()> action)
{
    registerUndo(std::move(action), THManagedObjectID());
}

void THManagedObjectContextPrivate::registerUndo(std::function<void()> action, const THManagedObjectID &object)
{
    if (merging > 0 || !undoManager || !undoManager->isUndoRegistrationEnabled())
        return;
    undoManager->registerUndo(std::move(action), object);
}

void THManagedObjectContextPrivate::scheduleProcessing()
{
    if (merging > 0 || processScheduled || type != THConcurrencyType::MainQueue || !QCoreApplication::instance())
        return;
    processScheduled = true;
    QMetaObject::invokeMethod(
        eventObject.get(),
        [this] {
            processScheduled = false;
            q->processPendingChanges();
        },
        Qt::QueuedConnection);
}

void THManagedObjectContextPrivate::markChanged(THManagedObject *object, int property)
{
    THManagedObjectPrivate *p = object->d.get();
    std::vector<bool>::reference changed = edits(object).changed[size_t(property)];
    const bool first = !changed;
    changed = true;
    const size_t na = p->entity->attributes().size();
    // A new object's members are noted when its list first changes. A stored object's members
    // need no note: the store's links say it holds the members it kept, and each member added or
    // taken out is noted as it changes.
    if (first && !p->hasRow && size_t(property) >= na && isManyToMany(p->entity, property - int(na)))
        noteMembers(object, property - int(na));
    if (merging > 0 || (undoManager && (undoManager->isUndoing() || undoManager->isRedoing())))
        touched.insert(object);
    if (p->state == THObjectState::Persistent) {
        if (!p->inUpdated) {
            p->inUpdated = true;
            updated.insert(object);
        }
        if (merging == 0)
            changedUpdated.insert(idOf(object));
    }
    scheduleProcessing();
}

void THManagedObjectContextPrivate::setAttributeRaw(THManagedObject *object, int attribute, const QVariant &value,
                                                    const RecordedChange *undoing)
{
    // A save being written goes on: it notes what changes meanwhile.
    noteChange(object);
    fireFault(object);
    THManagedObjectPrivate *p = object->d.get();
    const bool lazy = p->entity->storage().lazyIndex[size_t(attribute)] >= 0;
    const StampKey stampKey{object, attribute};
    const auto record = [&](const QVariant &old) {
        if (const std::shared_ptr<RecordedChange> change = recordChange(stampKey, old, undoing))
            registerUndo([this, object, attribute, stampKey, change] {
                if (takesChange(stampKey, change))
                    setAttributeRaw(object, attribute, change->value, change.get());
            });
    };
    if (lazy) {
        THLazyValue &slot = lazySlot(object, attribute);
        if (slot.loaded && THSameValue(slot.value, value)) {
            followStamp(stampKey, undoing);
            return;
        }
        loadLazy(object, attribute);
        if (!slot.hasCommitted && p->hasRow) {
            slot.committed = slot.value;
            slot.hasCommitted = true;
        }
        edits(object);
        record(slot.value);
        slot.value = value;
    } else {
        THObjectEdits &e = edits(object);
        QVariant &current = e.attributes[size_t(attribute)];
        if (THSameValue(current, value)) {
            // Taken back to the value it holds already: its stamp still follows the change.
            followStamp(stampKey, undoing);
            return;
        }
        record(current);
        current = value;
    }
    markChanged(object, attribute);
    notifyProperty(object, attribute);
}

void THManagedObjectContextPrivate::followStamp(const StampKey &key, const RecordedChange *undoing)
{
    if (!undoing || !undoing->stamped)
        return;
    if (undoing->restore)
        stamps.insert(key, undoing->restore);
    else
        stamps.remove(key);
}

std::shared_ptr<THManagedObjectContextPrivate::RecordedChange> THManagedObjectContextPrivate::recordChange(
    const StampKey &key, const QVariant &old, const RecordedChange *undoing)
{
    if (merging > 0 || !undoManager || !undoManager->isUndoRegistrationEnabled()) {
        // Nothing is recorded: the stamp still follows the change taken back.
        followStamp(key, undoing);
        return nullptr;
    }
    const bool stamped = (undoing && undoing->stamped) || stampingAll > 0 || undoManager->isLongStepGoing();
    auto change = std::make_shared<RecordedChange>();
    change->value = old;
    change->stamped = stamped;
    if (undoing && undoing->stamped) {
        // Taking a change back (or doing it again) swaps its stamps.
        change->restore = undoing->expect;
        change->expect = undoing->restore;
    } else if (stamped) {
        change->restore = stamps.value(key);
        change->expect = ++lastStamp;
    }
    if (stamped) {
        if (change->expect)
            stamps.insert(key, change->expect);
        else
            stamps.remove(key);
        // A change made since a stamp is what a change taking back to that stamp meets.
        if (change->restore && change->restore < change->expect) {
            overwrittenBy.insert(change->restore, change);
            // Changes dropped with their steps (beyond the levels kept, a redo list cleared)
            // are let go of once they are as many as those still recorded.
            if (overwrittenBy.size() >= 2 * overwrittenLive + 1024) {
                overwrittenBy.removeIf([](const auto &entry) { return entry.value().expired(); });
                overwrittenLive = overwrittenBy.size();
            }
        }
    }
    return change;
}

bool THManagedObjectContextPrivate::takesChange(const StampKey &key, const std::shared_ptr<RecordedChange> &change)
{
    if (change->stamped && stamps.value(key) != change->expect) {
        // A change outside this step set the value since: its value stands, and nothing is
        // recorded the other way. When this takes a change back, the change made over it takes
        // back to what this one would have: the value from before the step.
        if (change->restore < change->expect) {
            const auto it = overwrittenBy.find(change->expect);
            if (it != overwrittenBy.end()) {
                const std::shared_ptr<RecordedChange> over = it->lock();
                overwrittenBy.erase(it);
                if (over && over->restore == change->expect) {
                    over->value = change->value;
                    over->restore = change->restore;
                    if (over->restore)
                        overwrittenBy.insert(over->restore, over);
                }
            }
        }
        return false;
    }
    if (change->stamped && change->restore && change->restore < change->expect) {
        const auto it = overwrittenBy.constFind(change->restore);
        if (it != overwrittenBy.cend() && it->lock() == change)
            overwrittenBy.erase(it);
    }
    return true;
}

void THManagedObjectContextPrivate::forgetStamps()
{
    stamps.clear();
    overwrittenBy.clear();
    overwrittenLive = 0;
    deletedOutsideParts.clear();
}

void THManagedObjectContextPrivate::setToOneRaw(THManagedObject *object, int relationship, THLinkKey key,
                                                const RecordedChange *undoing)
{
    noteChange(object);
    THObjectEdits &e = edits(object);
    THManagedObjectPrivate *p = object->d.get();
    THLinkKey &slot = e.toOne[size_t(relationship)];
    const int property = int(p->entity->attributes().size()) + relationship;
    const StampKey stampKey{object, property};
    if (slot == key) {
        followStamp(stampKey, undoing);
        return;
    }
    if (leavesLinkToDeletion(object, p->entity->relationships()[size_t(relationship)].destinationEntity(), key,
                             bool(key),
                             [this, object, relationship, key] { relinkToOne(object, relationship, key, nullptr); }))
        return;
    const THLinkKey old = slot;
    if (const std::shared_ptr<RecordedChange> change = recordChange(stampKey, old.toVariant(), undoing))
        registerUndo([this, object, relationship, stampKey, change] {
            if (takesChange(stampKey, change))
                relinkToOne(object, relationship, THLinkKey::fromVariant(change->value), change.get());
        });
    slot = key;
    noteLink(object, relationship, old);
    noteLink(object, relationship, key);
    markChanged(object, property);
    notifyProperty(object, property);
}

void THManagedObjectContextPrivate::relinkToOne(THManagedObject *object, int relationship, THLinkKey key,
                                                const RecordedChange *undoing)
{
    const THRelationshipDescription &r = object->d->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    fireFault(object);
    const THLinkKey old = toOne(object, relationship);
    if (old != key && r.inverseRelationship()->isToMany() && undoManager) {
        if (leavesLinkToDeletion(object, destination, key, bool(key), [this, object, relationship, key] {
                relinkToOne(object, relationship, key, nullptr);
            }))
            return;
        // The lists' own ways back follow the link (followLink): the moves record nothing.
        const int inverse = destination->relationshipIndex(r.inverseName());
        undoManager->disableUndoRegistration();
        if (THManagedObject *previous = objectFor(destination, old))
            removeMemberRaw(previous, inverse, object->d->pk);
        if (THManagedObject *target = objectFor(destination, key))
            addMemberRaw(target, inverse, object->d->pk);
        undoManager->enableUndoRegistration();
    }
    setToOneRaw(object, relationship, key, undoing);
}

void THManagedObjectContextPrivate::noteLink(THManagedObject *object, int relationship, qint64 target)
{
    newLinks[LinkKey{object->d->entity, relationship, target}].push_back(object);
}

void THManagedObjectContextPrivate::noteLink(THManagedObject *object, int relationship, THLinkKey target)
{
    if (target)
        noteLink(object, relationship, target.key());
}

bool THManagedObjectContextPrivate::isManyToMany(const THEntityDescription *entity, int relationship)
{
    const THRelationshipDescription &r = entity->relationships()[size_t(relationship)];
    return r.isToMany() && r.inverseRelationship() && r.inverseRelationship()->isToMany();
}

void THManagedObjectContextPrivate::noteMembers(THManagedObject *object, int relationship)
{
    const THManagedObjectPrivate *p = object->d.get();
    if (!p->toMany || !p->toMany[size_t(relationship)].loaded)
        return;
    for (qint64 member : p->toMany[size_t(relationship)].members)
        noteLink(object, relationship, member);
}

std::function<void()> THManagedObjectContextPrivate::memberWayBack(THManagedObject *object, int relationship,
                                                                   qint64 key, bool wasMember,
                                                                   const RecordedChange *undoing)
{
    if (!isManyToMany(object->d->entity, relationship))
        return [this, object, relationship, key] { followLink(object, relationship, key); };
    const StampKey stampKey{object, int(object->d->entity->attributes().size()) + relationship, key};
    const std::shared_ptr<RecordedChange> change = recordChange(stampKey, wasMember, undoing);
    if (!change)
        return {};
    return [this, object, relationship, key, stampKey, change] {
        if (!takesChange(stampKey, change))
            return;
        if (change->value.toBool())
            addMemberRaw(object, relationship, key, change.get());
        else
            removeMemberRaw(object, relationship, key, change.get());
    };
}

void THManagedObjectContextPrivate::followLink(THManagedObject *object, int relationship, qint64 key)
{
    // A stored list unread yet takes in the member's link when it is read (the link's own change
    // flagged the list changed).
    const THManagedObjectPrivate *p = object->d.get();
    const bool loaded = p->toMany && p->toMany[size_t(relationship)].loaded;
    if (!loaded && p->hasRow) {
        keepStepInverse(object, relationship, key, false, nullptr);
        return;
    }
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    bool links = false;
    if (THManagedObject *member = objectFor(destination, key);
        member && (member->d->state == THObjectState::New || member->d->state == THObjectState::Persistent)) {
        fireFault(member);
        links = toOne(member, destination->relationshipIndex(r.inverseName())).links(p->pk);
    }
    if (links)
        addMemberRaw(object, relationship, key);
    else
        removeMemberRaw(object, relationship, key);
}

// An undo or redo step whose list, read again from the store, already shows its change (reading
// the list applied the other side's pending change), or whose change a change outside the step
// made already: the list stays as it is, but the step still needs its way back, or the next redo
// or undo would move only the other side.
void THManagedObjectContextPrivate::keepStepInverse(THManagedObject *object, int relationship, qint64 key,
                                                    bool wasMember, const RecordedChange *undoing)
{
    if (undoManager && (undoManager->isUndoing() || undoManager->isRedoing()))
        registerUndo(memberWayBack(object, relationship, key, wasMember, undoing));
}

bool THManagedObjectContextPrivate::defersMember(THManagedObject *object, int relationship, qint64 key)
{
    const THManagedObjectPrivate *p = object->d.get();
    if (!p->hasRow || (p->toMany && p->toMany[size_t(relationship)].loaded))
        return false;
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    if (!r.inverseRelationship()->isToMany())
        return true; // the member's to-one value says it
    // The member's own list must show the link when this one is read: it has to be read
    // itself (an undo step changes one side at a time, either of them first).
    const THManagedObject *other = registered(r.destinationEntity(), key);
    const int inverse = r.destinationEntity()->relationshipIndex(r.inverseName());
    return other && other->d->toMany && other->d->toMany[size_t(inverse)].loaded;
}

void THManagedObjectContextPrivate::deferMemberChange(THManagedObject *object, int relationship, qint64 key, bool add,
                                                      std::function<void()> inverse)
{
    noteChange(object);
    // The link is the other side's foreign key, or join rows the other side writes; or this
    // side writes them, and the save needs the change itself.
    if (object->d->entity->storage().joinOwnerSide[size_t(relationship)]) {
        THToManyValue &slot = toManySlot(object, relationship);
        std::vector<qint64> &same = add ? slot.unreadAdded : slot.unreadRemoved;
        std::vector<qint64> &undone = add ? slot.unreadRemoved : slot.unreadAdded;
        if (!THEraseSorted(undone, key) && !THContainsSorted(same, key))
            THInsertSorted(same, key);
        noteLink(object, relationship, key);
    }
    edits(object);
    registerUndo(std::move(inverse));
    const int property = int(object->d->entity->attributes().size()) + relationship;
    markChanged(object, property);
    notifyProperty(object, property);
}

void THManagedObjectContextPrivate::addMemberRaw(THManagedObject *object, int relationship, qint64 key,
                                                 const RecordedChange *undoing)
{
    noteChange(object);
    if (leavesLinkToDeletion(object, object->d->entity->relationships()[size_t(relationship)].destinationEntity(),
                             THLinkKey(key), true, [this, object, relationship, key] {
                                 if (isManyToMany(object->d->entity, relationship))
                                     addMemberRaw(object, relationship, key);
                                 else
                                     followLink(object, relationship, key);
                             }))
        return;
    if (defersMember(object, relationship, key)) {
        deferMemberChange(object, relationship, key, true, memberWayBack(object, relationship, key, false, undoing));
        return;
    }
    ensureToManyLoaded(object, relationship);
    THManagedObjectPrivate *p = object->d.get();
    THToManyValue &slot = toManySlot(object, relationship);
    if (THContainsSorted(slot.members, key)) {
        keepStepInverse(object, relationship, key, false, undoing);
        return;
    }
    edits(object);
    if (!slot.hasCommitted && p->hasRow) {
        slot.committed = slot.members;
        slot.hasCommitted = true;
    }
    registerUndo(memberWayBack(object, relationship, key, false, undoing));
    THInsertSorted(slot.members, key);
    if (isManyToMany(p->entity, relationship))
        noteLink(object, relationship, key);
    const int property = int(p->entity->attributes().size()) + relationship;
    markChanged(object, property);
    notifyProperty(object, property);
}

void THManagedObjectContextPrivate::removeMemberRaw(THManagedObject *object, int relationship, qint64 key,
                                                    const RecordedChange *undoing)
{
    noteChange(object);
    if (leavesLinkToDeletion(object, object->d->entity->relationships()[size_t(relationship)].destinationEntity(),
                             THLinkKey(key), false, {}))
        return;
    if (defersMember(object, relationship, key)) {
        deferMemberChange(object, relationship, key, false, memberWayBack(object, relationship, key, true, undoing));
        return;
    }
    ensureToManyLoaded(object, relationship);
    THManagedObjectPrivate *p = object->d.get();
    THToManyValue &slot = toManySlot(object, relationship);
    if (!THContainsSorted(slot.members, key)) {
        keepStepInverse(object, relationship, key, true, undoing);
        return;
    }
    edits(object);
    if (!slot.hasCommitted && p->hasRow) {
        slot.committed = slot.members;
        slot.hasCommitted = true;
    }
    registerUndo(memberWayBack(object, relationship, key, true, undoing));
    THEraseSorted(slot.members, key);
    if (isManyToMany(p->entity, relationship))
        noteLink(object, relationship, key);
    const int property = int(p->entity->attributes().size()) + relationship;
    markChanged(object, property);
    notifyProperty(object, property);
}

bool THManagedObjectContextPrivate::leavesLinkToDeletion(THManagedObject *object,
                                                         const THEntityDescription *destination, THLinkKey key,
                                                         bool adding, const std::function<void()> &op)
{
    if (deletedOutsideParts.isEmpty() || !undoManager || !(undoManager->isUndoing() || undoManager->isRedoing()))
        return false;
    THManagedObject *target = nullptr;
    if (key) {
        target = registered(destination, key.key());
        if (!target)
            target = departedObject(destination, key.key());
    }
    THManagedObject *gone = deletedOutsideParts.contains(object)             ? object
                            : target && deletedOutsideParts.contains(target) ? target
                                                                             : nullptr;
    if (!gone)
        return false;
    // Recorded before the deletion, the link would tie what is present to what is gone. The
    // deletion cut every link it had: one taken out needs nothing more; one made waits for the
    // object to come back, and is made then if both ends are there.
    if (adding)
        deletedOutsideParts[gone].push_back([object, target, op] {
            const auto present = [](const THManagedObject *o) {
                return !o || o->d->state == THObjectState::New || o->d->state == THObjectState::Persistent;
            };
            if (present(object) && present(target))
                op();
        });
    return true;
}

void THManagedObjectContextPrivate::setPresent(THManagedObject *object, bool present, bool recordUndo)
{
    noteChange(object);
    THManagedObjectPrivate *p = object->d.get();
    const THManagedObjectID id = idOf(object);
    if (present) {
        if (p->state == THObjectState::New || p->state == THObjectState::Persistent)
            return;
        // Files scheduled by this object's deletion are forgotten while it is back.
        std::vector<QString> files;
        for (auto it = scheduledFiles.begin(); it != scheduledFiles.end();) {
            if (it->owner == object) {
                files.push_back(it->path);
                it = scheduledFiles.erase(it);
            } else {
                ++it;
            }
        }
        registerObject(object);
        const bool neverStored = unsavedGone.remove(object);
        if (p->hasRow) {
            p->state = THObjectState::Persistent;
            deleted.remove(object);
            if (p->anyChanged()) {
                p->inUpdated = true;
                updated.insert(object);
            }
        } else {
            p->state = THObjectState::New;
            p->broughtBack = !neverStored; // its deletion was saved
            inserted.insert(object);
            if (p->edits)
                for (size_t j = 0; j < p->entity->relationships().size(); ++j)
                    if (!p->entity->relationships()[j].isToMany())
                        noteLink(object, int(j), p->edits->toOne[j]);
            // Everything it holds is unsaved again.
            if (p->toMany)
                for (size_t j = 0; j < p->entity->relationships().size(); ++j)
                    if (p->entity->relationships()[j].isToMany()) {
                        p->toMany[j].loaded = true;
                        if (isManyToMany(p->entity, int(j)))
                            noteMembers(object, int(j));
                    }
        }
        if (!changedDeleted.remove(id))
            changedInserted.insert(id);
        // Done again, the deletion keeps what the object then holds in the store (it is back
        // in the file once saved): a step in parts has it read ahead.
        registerUndo(
            [this, object, files] {
                setPresent(object, false);
                for (const QString &f : files)
                    scheduledFiles.push_back({f, object});
            },
            id);
        // Back from a deletion made between the parts of a step: the links those parts would
        // have made to it are made now.
        if (const auto waiting = deletedOutsideParts.find(object); waiting != deletedOutsideParts.end()) {
            const std::vector<std::function<void()>> links = std::move(waiting.value());
            deletedOutsideParts.erase(waiting);
            if (merging == 0 && undoManager && (undoManager->isUndoing() || undoManager->isRedoing()))
                touched.insert(object);
            for (const auto &link : links)
                link();
        }
    } else {
        // Taken out between the parts of a step run in parts, by anything but those parts (a
        // deletion, an undo or redo of a step made meanwhile).
        if ((p->state == THObjectState::New || p->state == THObjectState::Persistent) && undoManager
            && undoManager->isRunningParts() && !undoManager->isRunningPart() && !deletedOutsideParts.contains(object))
            deletedOutsideParts.insert(object, {});
        if (p->state == THObjectState::New) {
            p->state = THObjectState::Gone;
            inserted.remove(object);
            unregisterObject(object);
            unsavedGone.insert(object);
        } else if (p->state == THObjectState::Persistent) {
            // A redo deletes it again without deleteObject: what it holds is kept here too, or
            // a deletion saved after it was stored again would take its blobs for good. What
            // could not be read refuses the change: nothing of it is saved until it is taken back.
            keepWhole(object);
            if (!isWhole(object))
                refuseChange(lastReadFailure);
            p->state = THObjectState::Deleted;
            if (p->inUpdated) {
                p->inUpdated = false;
                updated.remove(object);
            }
            deleted.insert(object);
        } else {
            return;
        }
        if (!changedInserted.remove(id))
            changedDeleted.insert(id);
        changedUpdated.remove(id);
        if (recordUndo && merging == 0 && undoManager && (undoManager->isUndoing() || undoManager->isRedoing()))
            cutLinksLeft(object);
        if (recordUndo)
            registerUndo([this, object] { setPresent(object, true); });
    }
    if (merging == 0 && undoManager && (undoManager->isUndoing() || undoManager->isRedoing()))
        touched.insert(object);
    scheduleProcessing();
}

void THManagedObjectContextPrivate::cutLinksLeft(THManagedObject *object)
{
    // The step's changes before took out the links it had. One a change outside the step made
    // since (the diver's, while a long step went on) stood when they were taken back: it goes
    // now, as the object's deletion takes it, stamped, so that no change taken back later makes
    // it again while the object is out.
    const THEntityDescription *entity = object->d->entity;
    ++stampingAll;
    for (size_t j = 0; j < entity->relationships().size(); ++j) {
        const THRelationshipDescription &r = entity->relationships()[j];
        for (qint64 key : relatedKeys(object, int(j))) {
            THManagedObject *target = objectFor(r.destinationEntity(), key);
            if (!target)
                continue;
            if (r.deleteRule() == THDeleteRule::Cascade)
                deleteObject(target, false);
            if (r.isToMany())
                removeToMany(object, int(j), target);
            else
                setToOne(object, int(j), nullptr);
        }
    }
    --stampingAll;
}

// ---------------------------------------------------------------------------------------------
// Relationships with inverses

void THManagedObjectContextPrivate::setToOne(THManagedObject *object, int relationship, THManagedObject *target)
{
    noteChange(object);
    THManagedObjectPrivate *p = object->d.get();
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    const int inverse = destination->relationshipIndex(r.inverseName());
    const bool inverseToMany = r.inverseRelationship()->isToMany();
    fireFault(object);
    const THLinkKey old = toOne(object, relationship);
    const THLinkKey key = target ? THLinkKey(target->d->pk) : THLinkKey();
    if (old == key)
        return;
    if (old) {
        if (THManagedObject *previous = objectFor(destination, old)) {
            if (inverseToMany) {
                removeMemberRaw(previous, inverse, p->pk);
            } else {
                fireFault(previous);
                if (toOne(previous, inverse).links(p->pk))
                    setToOneRaw(previous, inverse, THLinkKey());
            }
        }
    }
    if (target) {
        if (inverseToMany) {
            addMemberRaw(target, inverse, p->pk);
        } else {
            fireFault(target);
            const THLinkKey owner = toOne(target, inverse);
            if (owner && !owner.links(p->pk)) {
                if (THManagedObject *former = objectFor(p->entity, owner)) {
                    fireFault(former);
                    if (toOne(former, relationship) == key)
                        setToOneRaw(former, relationship, THLinkKey());
                }
            }
            setToOneRaw(target, inverse, THLinkKey(p->pk));
        }
    }
    setToOneRaw(object, relationship, key);
}

void THManagedObjectContextPrivate::addToMany(THManagedObject *object, int relationship, THManagedObject *target)
{
    noteChange(object);
    THManagedObjectPrivate *p = object->d.get();
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    const int inverse = destination->relationshipIndex(r.inverseName());
    if (THContainsSorted(members(object, relationship), target->d->pk))
        return;
    if (r.inverseRelationship()->isToMany()) {
        addMemberRaw(target, inverse, p->pk);
    } else {
        fireFault(target);
        const THLinkKey owner = toOne(target, inverse);
        if (owner && !owner.links(p->pk))
            if (THManagedObject *former = objectFor(p->entity, owner))
                removeMemberRaw(former, relationship, target->d->pk);
        setToOneRaw(target, inverse, THLinkKey(p->pk));
    }
    addMemberRaw(object, relationship, target->d->pk);
}

void THManagedObjectContextPrivate::removeToMany(THManagedObject *object, int relationship, THManagedObject *target)
{
    noteChange(object);
    THManagedObjectPrivate *p = object->d.get();
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    const int inverse = destination->relationshipIndex(r.inverseName());
    if (!THContainsSorted(members(object, relationship), target->d->pk))
        return;
    if (r.inverseRelationship()->isToMany()) {
        removeMemberRaw(target, inverse, p->pk);
    } else {
        fireFault(target);
        if (toOne(target, inverse).links(p->pk))
            setToOneRaw(target, inverse, THLinkKey());
    }
    removeMemberRaw(object, relationship, target->d->pk);
}

void THManagedObjectContextPrivate::setToManyKeys(THManagedObject *object, int relationship,
                                                  const std::vector<qint64> &keys)
{
    noteChange(object);
    THManagedObjectPrivate *p = object->d.get();
    const THEntityDescription *destination = p->entity->relationships()[size_t(relationship)].destinationEntity();
    const std::vector<qint64> current = members(object, relationship);
    for (qint64 key : current)
        if (!THContainsSorted(keys, key))
            if (THManagedObject *t = objectFor(destination, key))
                removeToMany(object, relationship, t);
    for (qint64 key : keys)
        if (!THContainsSorted(current, key))
            if (THManagedObject *t = objectFor(destination, key))
                addToMany(object, relationship, t);
}

// ---------------------------------------------------------------------------------------------
// Deletion

void THManagedObjectContextPrivate::deleteObject(THManagedObject *object, bool runHook)
{
    noteChange(object);
    THManagedObjectPrivate *p = object->d.get();
    if (p->state != THObjectState::New && p->state != THObjectState::Persistent)
        return;
    // Keep everything the object holds, so that undoing the deletion (even after a save) brings
    // it back whole; the delete rules need its lists in any case.
    keepWhole(object);
    const THEntityDescription *entity = p->entity;
    for (size_t j = 0; j < entity->relationships().size(); ++j)
        if (entity->relationships()[j].isToMany())
            ensureToManyLoaded(object, int(j));

    if (runHook) {
        THManagedObject *previous = deleting;
        deleting = object;
        object->prepareForDeletion();
        deleting = previous;
    }
    if (p->state != THObjectState::New && p->state != THObjectState::Persistent)
        return; // the hook deleted it already
    // Its way back is recorded after its links (below), so that undo brings it back first: its
    // links are then restored with the object present, as any other change of a present object
    // (a list of thousands it belonged to is not read to take it in again).
    setPresent(object, false, false);

    for (size_t j = 0; j < entity->relationships().size(); ++j) {
        const THRelationshipDescription &r = entity->relationships()[j];
        const THEntityDescription *destination = r.destinationEntity();
        const std::vector<qint64> keys = relatedKeys(object, int(j));
        switch (r.deleteRule()) {
        case THDeleteRule::Cascade:
            for (qint64 key : keys)
                if (THManagedObject *target = objectFor(destination, key))
                    deleteObject(target, runHook);
            [[fallthrough]];
        case THDeleteRule::Nullify:
            for (qint64 key : keys) {
                THManagedObject *target = objectFor(destination, key);
                if (!target)
                    continue;
                if (r.isToMany())
                    removeToMany(object, int(j), target);
                else
                    setToOne(object, int(j), nullptr);
            }
            break;
        case THDeleteRule::Deny:
        case THDeleteRule::NoAction:
            break;
        }
    }
    registerUndo([this, object] { setPresent(object, true); });
}

void THManagedObjectContextPrivate::removeVanished(THManagedObject *object)
{
    settleBeforeChange();
    THManagedObjectPrivate *p = object->d.get();
    if (p->state == THObjectState::Gone)
        return;
    if (p->state != THObjectState::Deleted) {
        // What this context holds follows the object's delete rules: what cascades from it goes,
        // every other link to it is cut (a Deny has nothing left to deny: the row is gone). No
        // hook runs for the object itself and no deletion of it is written.
        p->fault = false;
        const THEntityDescription *entity = p->entity;
        ++merging;
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            const THRelationshipDescription &r = entity->relationships()[j];
            for (qint64 key : relatedKeys(object, int(j))) {
                THManagedObject *target = objectFor(r.destinationEntity(), key);
                if (!target)
                    continue;
                if (r.deleteRule() == THDeleteRule::Cascade)
                    deleteObject(target);
                else if (r.isToMany())
                    removeToMany(object, int(j), target);
                else
                    setToOne(object, int(j), nullptr);
            }
        }
        --merging;
        if (!changedInserted.remove(idOf(object)))
            changedDeleted.insert(idOf(object));
        changedUpdated.remove(idOf(object));
    }
    inserted.remove(object);
    updated.remove(object);
    deleted.remove(object);
    touched.remove(object);
    p->inUpdated = false;
    p->state = THObjectState::Gone;
    p->hasRow = false;
    unregisterObject(object);
    for (auto it = scheduledFiles.begin(); it != scheduledFiles.end();)
        it = it->owner == object ? scheduledFiles.erase(it) : it + 1;
    scheduleProcessing();
}

// ---------------------------------------------------------------------------------------------
// Observation

void THManagedObjectContextPrivate::notifyProperty(THManagedObject *object, int property)
{
    if (observerCount == 0)
        return;
    const THEntityDescription *entity = object->d->entity;
    const int na = int(entity->attributes().size());
    notify(object, property < na ? entity->attributes()[size_t(property)].name()
                                 : entity->relationships()[size_t(property - na)].name());
}

void THManagedObjectContextPrivate::notify(THManagedObject *object, const QString &key, int depth)
{
    if (observerCount == 0 || depth > 8)
        return;
    const THEntityDescription *entity = object->d->entity;
    QStringList keys{key};
    for (qsizetype i = 0; i < keys.size(); ++i)
        for (const QString &dependent : entity->derivedKeysAffectedByKey(keys[i]))
            if (!keys.contains(dependent))
                keys.append(dependent);

    std::vector<std::pair<QString, THManagedObject::Observer>> calls;
    for (const QString &k : std::as_const(keys))
        for (const auto &o : object->d->observers)
            if (o.key == k)
                calls.emplace_back(k, o.callback);
    for (const auto &[k, callback] : calls)
        if (callback)
            callback(object, k);

    if (!entity->hasRemoteDependents() || object->d->fault)
        return;
    for (const QString &k : std::as_const(keys)) {
        for (const auto &dependent : entity->remoteDerivedKeysAffectedByKey(k)) {
            const THRelationshipDescription &r = entity->relationships()[size_t(dependent.relationship)];
            for (qint64 relatedKey : relatedKeys(object, dependent.relationship))
                if (THManagedObject *owner = registered(r.destinationEntity(), relatedKey))
                    if (!owner->d->observers.empty())
                        notify(owner, dependent.derivedKey, depth + 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Pending state

void THManagedObjectContextPrivate::settle(THManagedObject *object)
{
    THManagedObjectPrivate *p = object->d.get();
    if (p->state != THObjectState::Persistent || !p->edits || p->fault)
        return;
    const THEntityDescription *entity = p->entity;
    const size_t na = entity->attributes().size();
    THObjectEdits &e = *p->edits;
    for (size_t i = 0; i < e.changed.size(); ++i) {
        if (!e.changed[i])
            continue;
        bool same;
        if (i < na) {
            if (entity->storage().lazyIndex[i] >= 0) {
                const THLazyValue &slot = lazySlot(object, int(i));
                same = slot.hasCommitted && slot.loaded && THSameValue(slot.value, slot.committed);
            } else {
                same = THSameValue(e.attributes[i], p->row ? p->row->attribute(entity, int(i)) : QVariant());
            }
        } else {
            const size_t j = i - na;
            if (entity->relationships()[j].isToMany()) {
                const THToManyValue &slot = toManySlot(object, int(j));
                if (slot.loaded)
                    same = slot.hasCommitted && slot.members == slot.committed;
                else
                    same = !unreadListDiffers(object, int(j)); // changes left unread (deferMemberChange)
            } else {
                same = e.toOne[j] == committedToOne(object, int(j));
            }
        }
        if (same)
            e.changed[i] = false;
    }
    // Back to its stored values it has nothing to save, but its values still changed since
    // observers were last told: the pending change notice keeps it.
    if (!p->anyChanged() && p->inUpdated) {
        p->inUpdated = false;
        updated.remove(object);
    }
}

bool THManagedObjectContextPrivate::unreadListDiffers(THManagedObject *object, int relationship)
{
    THManagedObjectPrivate *p = object->d.get();
    const THToManyValue &slot = toManySlot(object, relationship);
    if (!slot.unreadAdded.empty() || !slot.unreadRemoved.empty())
        return true;
    // Reading the list would take in the changed objects that link here now and did not in the
    // store, and leave out those that did and no longer do (ensureToManyLoaded): every one of
    // them is noted as linking to or from this object. Asked here, they answer without reading
    // a list that may hold thousands of members.
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    const int inverse = destination->relationshipIndex(r.inverseName());
    const auto noted = newLinks.find(LinkKey{destination, inverse, p->pk});
    if (noted == newLinks.end())
        return false;
    const size_t inverseProperty = destination->attributes().size() + size_t(inverse);
    const bool inverseToMany = r.inverseRelationship()->isToMany();
    for (THManagedObject *other : noted->second) {
        THManagedObjectPrivate *op = other->d.get();
        if (op->entity != destination || (op->state != THObjectState::New && !op->isChanged(inverseProperty)))
            continue;
        if (!inserted.contains(other) && !updated.contains(other) && !deleted.contains(other))
            continue;
        bool links;
        bool linked;
        if (inverseToMany) {
            if (!op->toMany || !op->toMany[size_t(inverse)].loaded)
                continue;
            const THToManyValue &own = op->toMany[size_t(inverse)];
            links = THContainsSorted(own.members, p->pk);
            linked = op->hasRow && THContainsSorted(own.hasCommitted ? own.committed : own.members, p->pk);
        } else {
            links = toOne(other, inverse).links(p->pk);
            linked = committedToOne(other, inverse).links(p->pk);
        }
        if (links != linked)
            return true;
    }
    return false;
}

void THManagedObjectContextPrivate::settleTouched()
{
    const QSet<THManagedObject *> objects = std::move(touched);
    touched.clear();
    for (THManagedObject *object : objects)
        settle(object);
}

void THManagedObjectContextPrivate::postObjectsDidChange()
{
    if (changedInserted.isEmpty() && changedUpdated.isEmpty() && changedDeleted.isEmpty())
        return;
    QVariantMap info{{QStringLiteral("inserted"), THIDList(changedInserted)},
                     {QStringLiteral("updated"), THIDList(changedUpdated)},
                     {QStringLiteral("deleted"), THIDList(changedDeleted)}};
    changedInserted.clear();
    changedUpdated.clear();
    changedDeleted.clear();
    if (type == THConcurrencyType::MainQueue)
        THNotificationCenter::defaultCenter().post(THManagedObjectContextObjectsDidChangeNotification, q, info);
}

void THManagedObjectContextPrivate::dropChanges(THManagedObject *object, bool notifyObservers)
{
    settleBeforeChange();
    THManagedObjectPrivate *p = object->d.get();
    if (!p->edits)
        return;
    const THEntityDescription *entity = p->entity;
    const size_t na = entity->attributes().size();
    std::vector<int> changedProperties;
    for (size_t i = 0; i < p->edits->changed.size(); ++i)
        if (p->edits->changed[i] || (i < na && p->edits->stamped[i]))
            changedProperties.push_back(int(i));
    p->edits.reset();
    if (p->lazy)
        for (size_t k = 0; k < entity->storage().lazyAttributes.size(); ++k) {
            THLazyValue &slot = p->lazy[k];
            if (slot.hasCommitted) {
                slot.value = slot.committed;
                slot.committed = QVariant();
                slot.hasCommitted = false;
                slot.loaded = true;
            }
        }
    if (p->toMany)
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            THToManyValue &slot = p->toMany[j];
            slot.unreadAdded.clear();
            slot.unreadRemoved.clear();
            if (slot.hasCommitted) {
                slot.members = std::move(slot.committed);
                slot.committed.clear();
                slot.hasCommitted = false;
                slot.loaded = true;
            }
        }
    if (notifyObservers)
        for (int property : changedProperties)
            notifyProperty(object, property);
}

// ---------------------------------------------------------------------------------------------
// Public

void THManagedObjectContext::rollback()
{
    if (!d->checkThread("rollback"))
        return;
    d->settleWrite(true);
    // What earlier rollbacks let go of goes first: its release point is here at the latest.
    d->drainReleased();
    ++d->merging;
    QSet<THManagedObjectID> wasInserted, wasUpdated, wasDeleted;
    QList<THManagedObject *> rolledBack;
    for (THManagedObject *object : QSet<THManagedObject *>(d->inserted)) {
        object->d->state = THObjectState::Gone;
        d->unregisterObject(object);
        wasDeleted.insert(d->idOf(object));
        rolledBack.append(object);
    }
    d->inserted.clear();
    d->newLinks.clear();
    QSet<THManagedObject *> restore = d->updated;
    for (THManagedObject *object : std::as_const(d->deleted)) {
        object->d->state = THObjectState::Persistent;
        restore.insert(object);
        wasInserted.insert(d->idOf(object));
    }
    d->deleted.clear();
    for (THManagedObject *object : std::as_const(restore)) {
        d->dropChanges(object, true);
        object->d->inUpdated = false;
        wasUpdated.insert(d->idOf(object));
    }
    d->updated.clear();
    d->touched.clear();
    d->forgetScheduledFiles();
    d->insertRefusal = THError();
    --d->merging;
    if (d->undoManager)
        d->undoManager->removeAllActions();
    d->forgetStamps();
    // With the undo stack gone nothing in the context can bring back an object that was never
    // stored and has left it (the inserts just undone, and new objects deleted before a save):
    // they are released at the next release point.
    for (THManagedObject *object : std::as_const(d->unsavedGone))
        if (object->d->state == THObjectState::Gone)
            rolledBack.append(object);
    d->unsavedGone.clear();
    d->keptDerived.clear(); // no undo is left to bring a deleted object back
    d->releaseLater(rolledBack);
    d->changedInserted = wasInserted;
    d->changedUpdated = wasUpdated;
    d->changedDeleted = wasDeleted;
    d->postObjectsDidChange();
}

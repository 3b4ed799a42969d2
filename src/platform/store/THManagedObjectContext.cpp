#include "THManagedObjectContext.h"

#include "THManagedObjectContextPrivate.h"
#include "THStoreError.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

bool THSameValue(const QVariant &a, const QVariant &b)
{
    const bool an = !a.isValid() || a.isNull();
    const bool bn = !b.isValid() || b.isNull();
    if (an || bn)
        return an && bn;
    return a.metaType() == b.metaType() && a == b;
}

namespace {

void insertSorted(std::vector<qint64> &keys, qint64 key)
{
    auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key)
        keys.insert(it, key);
}

bool eraseSorted(std::vector<qint64> &keys, qint64 key)
{
    auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key)
        return false;
    keys.erase(it);
    return true;
}

bool containsSorted(const std::vector<qint64> &keys, qint64 key)
{
    return std::binary_search(keys.begin(), keys.end(), key);
}

QVariantList idList(const QSet<THManagedObjectID> &ids)
{
    QList<THManagedObjectID> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    QVariantList out;
    for (const auto &id : sorted)
        out.append(QVariant::fromValue(id));
    return out;
}

QVariantList idList(const QList<THManagedObjectID> &ids)
{
    QVariantList out;
    for (const auto &id : ids)
        out.append(QVariant::fromValue(id));
    return out;
}

QList<THManagedObject *> sortedObjects(const QSet<THManagedObject *> &set)
{
    QList<THManagedObject *> list(set.begin(), set.end());
    std::sort(list.begin(), list.end(), [](THManagedObject *a, THManagedObject *b) {
        const QString &ea = a->entity()->name(), &eb = b->entity()->name();
        if (ea != eb)
            return ea < eb;
        return a->objectID().primaryKey() < b->objectID().primaryKey();
    });
    return list;
}

}

// ---------------------------------------------------------------------------------------------
// Private: threads, objects, faults

bool THManagedObjectContextPrivate::checkThread(const char *operation) const
{
    if (QThread::currentThread() == thread)
        return true;
    THLog(QStringLiteral("[Store] %1 refused: the context belongs to another thread").arg(QLatin1String(operation)));
    return false;
}

THManagedObjectID THManagedObjectContextPrivate::idOf(const THManagedObject *object) const
{
    return THManagedObjectID(coordinator ? coordinator->storeIdentifier() : QString(), object->d->entity->name(),
                             object->d->pk);
}

THManagedObject *THManagedObjectContextPrivate::createObject(const THEntityDescription *entity, qint64 pk)
{
    THManagedObject *object = entity->newInstance();
    THManagedObjectPrivate *p = object->d.get();
    p->context = q;
    p->entity = entity;
    p->pk = pk;
    const size_t na = entity->attributes().size(), nr = entity->relationships().size();
    p->values.attributes.assign(na, QVariant());
    p->values.relationships.assign(nr, THRelationshipValue());
    p->lazyLoaded.assign(na, true);
    p->changed.assign(na + nr, false);
    p->stamped.assign(na, false);
    owned.emplace_back(object);
    return object;
}

THManagedObject *THManagedObjectContextPrivate::registered(const THEntityDescription *entity, qint64 pk) const
{
    const int index = entity->indexInModel();
    if (index < 0 || size_t(index) >= registry.size())
        return nullptr;
    return registry[size_t(index)].value(pk);
}

void THManagedObjectContextPrivate::registerObject(THManagedObject *object)
{
    const int index = object->d->entity->indexInModel();
    if (size_t(index) >= registry.size())
        registry.resize(size_t(model ? model->entityCount() : index + 1));
    auto &slot = registry[size_t(index)][object->d->pk];
    if (slot && slot != object)
        THLog(QStringLiteral("[Store] %1 p%2 had two objects in one context; keeping the newer")
                  .arg(object->d->entity->name())
                  .arg(object->d->pk));
    slot = object;
}

void THManagedObjectContextPrivate::unregisterObject(THManagedObject *object)
{
    const int index = object->d->entity->indexInModel();
    if (size_t(index) >= registry.size())
        return;
    auto it = registry[size_t(index)].find(object->d->pk);
    if (it != registry[size_t(index)].end() && *it == object)
        registry[size_t(index)].erase(it);
}

THManagedObject *THManagedObjectContextPrivate::objectFor(const THEntityDescription *entity, qint64 pk)
{
    if (pk <= 0 || !entity)
        return nullptr;
    if (THManagedObject *object = registered(entity, pk))
        return object;
    THManagedObject *object = createObject(entity, pk);
    THManagedObjectPrivate *p = object->d.get();
    p->state = THObjectState::Persistent;
    p->hasRow = true;
    p->fault = true;
    for (int i : entity->storage().lazyAttributes)
        p->lazyLoaded[size_t(i)] = false;
    registerObject(object);
    return object;
}

void THManagedObjectContextPrivate::applyRow(THManagedObject *object, THStoreRow &&row)
{
    THManagedObjectPrivate *p = object->d.get();
    const THEntityDescription *entity = p->entity;
    p->values.attributes = std::move(row.attributes);
    p->values.attributes.resize(entity->attributes().size());
    for (int i : entity->storage().lazyAttributes)
        p->lazyLoaded[size_t(i)] = false;
    // To-many lists already read for a fault stay: they do not come from the row.
    for (size_t j = 0; j < entity->relationships().size(); ++j) {
        THRelationshipValue &r = p->values.relationships[j];
        if (entity->relationships()[j].isToMany()) {
            if (!p->fault)
                r = THRelationshipValue();
        } else {
            r.toOne = j < row.toOne.size() ? row.toOne[j] : 0;
        }
    }
    p->fault = false;
    p->missing = false;
}

void THManagedObjectContextPrivate::fireFault(THManagedObject *object)
{
    THManagedObjectPrivate *p = object->d.get();
    if (!p->fault)
        return;
    if (!coordinator || !coordinator->sqliteStore()) {
        p->fault = false;
        p->missing = true;
        return;
    }
    THStoreRow row;
    bool found = false;
    THError error;
    if (coordinator->sqliteStore()->fetchRow(p->entity, p->pk, &row, &found, &error) && found) {
        applyRow(object, std::move(row));
        object->awakeFromFetch();
        return;
    }
    p->fault = false;
    p->missing = true;
    THLog(QStringLiteral("[Store] %1 p%2 has no row in the store%3")
              .arg(p->entity->name())
              .arg(p->pk)
              .arg(error.isNull() ? QString() : QStringLiteral(": ") + error.toString()));
}

void THManagedObjectContextPrivate::turnIntoFault(THManagedObject *object)
{
    THManagedObjectPrivate *p = object->d.get();
    const THEntityDescription *entity = p->entity;
    p->values.attributes.assign(entity->attributes().size(), QVariant());
    p->values.relationships.assign(entity->relationships().size(), THRelationshipValue());
    for (int i : entity->storage().lazyAttributes)
        p->lazyLoaded[size_t(i)] = false;
    std::fill(p->changed.begin(), p->changed.end(), false);
    std::fill(p->stamped.begin(), p->stamped.end(), false);
    p->committed.reset();
    p->fault = true;
    p->missing = false;
    if (p->inUpdated) {
        p->inUpdated = false;
        updated.remove(object);
    }
    object->didTurnIntoFault();
}

void THManagedObjectContextPrivate::loadLazy(THManagedObject *object, int attribute)
{
    THManagedObjectPrivate *p = object->d.get();
    if (p->lazyLoaded[size_t(attribute)])
        return;
    p->lazyLoaded[size_t(attribute)] = true;
    if (!p->hasRow || !coordinator || !coordinator->sqliteStore())
        return;
    bool found = false;
    THError error;
    const QVariant value = coordinator->sqliteStore()->fetchAttribute(p->entity, attribute, p->pk, &found, &error);
    if (!error.isNull())
        THLog(QStringLiteral("[Store] Could not read %1.%2: %3")
                  .arg(p->entity->name(), p->entity->attributes()[size_t(attribute)].name(), error.toString()));
    p->values.attributes[size_t(attribute)] = value;
    if (p->committed && !p->changed[size_t(attribute)])
        p->committed->attributes[size_t(attribute)] = value;
}

std::vector<qint64> THManagedObjectContextPrivate::storeToMany(THManagedObject *object, int relationship)
{
    std::vector<qint64> keys;
    THManagedObjectPrivate *p = object->d.get();
    if (!p->hasRow || !coordinator || !coordinator->sqliteStore())
        return keys;
    THError error;
    if (!coordinator->sqliteStore()->fetchToMany(p->entity, relationship, p->pk, &keys, &error))
        THLog(QStringLiteral("[Store] Could not read %1.%2: %3")
                  .arg(p->entity->name(), p->entity->relationships()[size_t(relationship)].name(), error.toString()));
    return keys;
}

void THManagedObjectContextPrivate::ensureToManyLoaded(THManagedObject *object, int relationship)
{
    THManagedObjectPrivate *p = object->d.get();
    THRelationshipValue &value = p->values.relationships[size_t(relationship)];
    if (value.loaded)
        return;
    value.loaded = true;
    value.members.clear();
    if (!p->hasRow)
        return;
    const std::vector<qint64> stored = storeToMany(object, relationship);

    // Unsaved changes of the other side that this list must reflect.
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    const int inverse = destination->relationshipIndex(r.inverseName());
    const size_t inverseProperty = destination->attributes().size() + size_t(inverse);
    std::vector<qint64> current = stored;
    auto reconcile = [&](const QSet<THManagedObject *> &set) {
        for (THManagedObject *other : set) {
            THManagedObjectPrivate *op = other->d.get();
            if (op->entity != destination || (op->state != THObjectState::New && !op->changed[inverseProperty]))
                continue;
            const THRelationshipValue &ov = op->values.relationships[size_t(inverse)];
            bool links;
            if (r.inverseRelationship()->isToMany()) {
                if (!ov.loaded)
                    continue;
                links = containsSorted(ov.members, p->pk);
            } else {
                links = ov.toOne == p->pk;
            }
            if (links)
                insertSorted(current, op->pk);
            else
                eraseSorted(current, op->pk);
        }
    };
    reconcile(inserted);
    reconcile(updated);
    reconcile(deleted);

    if (current != stored) {
        value.loaded = false;
        ensureSnapshot(object);
        p->committed->relationships[size_t(relationship)] = THRelationshipValue{0, true, stored};
        value.loaded = true;
        value.members = std::move(current);
        markChanged(object, int(p->entity->attributes().size()) + relationship);
        return;
    }
    value.members = stored;
    if (p->committed && !p->committed->relationships[size_t(relationship)].loaded)
        p->committed->relationships[size_t(relationship)] = THRelationshipValue{0, true, stored};
}

// ---------------------------------------------------------------------------------------------
// Private: raw changes

void THManagedObjectContextPrivate::ensureSnapshot(THManagedObject *object)
{
    fireFault(object);
    THManagedObjectPrivate *p = object->d.get();
    if (!p->committed && p->hasRow)
        p->committed = std::make_unique<THObjectValues>(p->values);
}

void THManagedObjectContextPrivate::registerUndo(std::function<void()> action)
{
    if (merging > 0 || !undoManager || !undoManager->isUndoRegistrationEnabled())
        return;
    undoManager->registerUndo(std::move(action));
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
    p->changed[size_t(property)] = true;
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

void THManagedObjectContextPrivate::setAttributeRaw(THManagedObject *object, int attribute, const QVariant &value)
{
    fireFault(object);
    THManagedObjectPrivate *p = object->d.get();
    QVariant &slot = p->values.attributes[size_t(attribute)];
    if (p->lazyLoaded[size_t(attribute)] && THSameValue(slot, value))
        return;
    loadLazy(object, attribute);
    ensureSnapshot(object);
    const QVariant old = slot;
    registerUndo([this, object, attribute, old] { setAttributeRaw(object, attribute, old); });
    slot = value;
    markChanged(object, attribute);
    notifyProperty(object, attribute);
}

void THManagedObjectContextPrivate::setToOneRaw(THManagedObject *object, int relationship, qint64 key)
{
    fireFault(object);
    THManagedObjectPrivate *p = object->d.get();
    THRelationshipValue &slot = p->values.relationships[size_t(relationship)];
    if (slot.toOne == key)
        return;
    ensureSnapshot(object);
    const qint64 old = slot.toOne;
    registerUndo([this, object, relationship, old] { setToOneRaw(object, relationship, old); });
    slot.toOne = key;
    const int property = int(p->entity->attributes().size()) + relationship;
    markChanged(object, property);
    notifyProperty(object, property);
}

void THManagedObjectContextPrivate::addMemberRaw(THManagedObject *object, int relationship, qint64 key)
{
    ensureToManyLoaded(object, relationship);
    THManagedObjectPrivate *p = object->d.get();
    if (containsSorted(p->values.relationships[size_t(relationship)].members, key))
        return;
    ensureSnapshot(object);
    registerUndo([this, object, relationship, key] { removeMemberRaw(object, relationship, key); });
    insertSorted(p->values.relationships[size_t(relationship)].members, key);
    const int property = int(p->entity->attributes().size()) + relationship;
    markChanged(object, property);
    notifyProperty(object, property);
}

void THManagedObjectContextPrivate::removeMemberRaw(THManagedObject *object, int relationship, qint64 key)
{
    ensureToManyLoaded(object, relationship);
    THManagedObjectPrivate *p = object->d.get();
    if (!containsSorted(p->values.relationships[size_t(relationship)].members, key))
        return;
    ensureSnapshot(object);
    registerUndo([this, object, relationship, key] { addMemberRaw(object, relationship, key); });
    eraseSorted(p->values.relationships[size_t(relationship)].members, key);
    const int property = int(p->entity->attributes().size()) + relationship;
    markChanged(object, property);
    notifyProperty(object, property);
}

void THManagedObjectContextPrivate::setPresent(THManagedObject *object, bool present)
{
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
        if (p->hasRow) {
            p->state = THObjectState::Persistent;
            deleted.remove(object);
            if (p->anyChanged()) {
                p->inUpdated = true;
                updated.insert(object);
            }
        } else {
            p->state = THObjectState::New;
            inserted.insert(object);
            // Everything it holds is unsaved again.
            for (size_t j = 0; j < p->values.relationships.size(); ++j)
                if (p->entity->relationships()[j].isToMany())
                    p->values.relationships[j].loaded = true;
        }
        if (!changedDeleted.remove(id))
            changedInserted.insert(id);
        registerUndo([this, object, files] {
            setPresent(object, false);
            for (const QString &f : files)
                scheduledFiles.push_back({f, object});
        });
    } else {
        if (p->state == THObjectState::New) {
            p->state = THObjectState::Gone;
            inserted.remove(object);
            unregisterObject(object);
        } else if (p->state == THObjectState::Persistent) {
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
        registerUndo([this, object] { setPresent(object, true); });
    }
    if (merging == 0 && undoManager && (undoManager->isUndoing() || undoManager->isRedoing()))
        touched.insert(object);
    scheduleProcessing();
}

// ---------------------------------------------------------------------------------------------
// Private: relationships with inverses

void THManagedObjectContextPrivate::setToOne(THManagedObject *object, int relationship, THManagedObject *target)
{
    THManagedObjectPrivate *p = object->d.get();
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    const int inverse = destination->relationshipIndex(r.inverseName());
    const bool inverseToMany = r.inverseRelationship()->isToMany();
    fireFault(object);
    const qint64 old = p->values.relationships[size_t(relationship)].toOne;
    const qint64 key = target ? target->d->pk : 0;
    if (old == key)
        return;
    if (old) {
        if (THManagedObject *previous = objectFor(destination, old)) {
            if (inverseToMany) {
                removeMemberRaw(previous, inverse, p->pk);
            } else {
                fireFault(previous);
                if (previous->d->values.relationships[size_t(inverse)].toOne == p->pk)
                    setToOneRaw(previous, inverse, 0);
            }
        }
    }
    if (target) {
        if (inverseToMany) {
            addMemberRaw(target, inverse, p->pk);
        } else {
            fireFault(target);
            const qint64 owner = target->d->values.relationships[size_t(inverse)].toOne;
            if (owner && owner != p->pk) {
                if (THManagedObject *former = objectFor(p->entity, owner)) {
                    fireFault(former);
                    if (former->d->values.relationships[size_t(relationship)].toOne == key)
                        setToOneRaw(former, relationship, 0);
                }
            }
            setToOneRaw(target, inverse, p->pk);
        }
    }
    setToOneRaw(object, relationship, key);
}

void THManagedObjectContextPrivate::addToMany(THManagedObject *object, int relationship, THManagedObject *target)
{
    THManagedObjectPrivate *p = object->d.get();
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    const int inverse = destination->relationshipIndex(r.inverseName());
    ensureToManyLoaded(object, relationship);
    if (containsSorted(p->values.relationships[size_t(relationship)].members, target->d->pk))
        return;
    if (r.inverseRelationship()->isToMany()) {
        addMemberRaw(target, inverse, p->pk);
    } else {
        fireFault(target);
        const qint64 owner = target->d->values.relationships[size_t(inverse)].toOne;
        if (owner && owner != p->pk)
            if (THManagedObject *former = objectFor(p->entity, owner))
                removeMemberRaw(former, relationship, target->d->pk);
        setToOneRaw(target, inverse, p->pk);
    }
    addMemberRaw(object, relationship, target->d->pk);
}

void THManagedObjectContextPrivate::removeToMany(THManagedObject *object, int relationship, THManagedObject *target)
{
    THManagedObjectPrivate *p = object->d.get();
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    const int inverse = destination->relationshipIndex(r.inverseName());
    ensureToManyLoaded(object, relationship);
    if (!containsSorted(p->values.relationships[size_t(relationship)].members, target->d->pk))
        return;
    if (r.inverseRelationship()->isToMany()) {
        removeMemberRaw(target, inverse, p->pk);
    } else {
        fireFault(target);
        if (target->d->values.relationships[size_t(inverse)].toOne == p->pk)
            setToOneRaw(target, inverse, 0);
    }
    removeMemberRaw(object, relationship, target->d->pk);
}

void THManagedObjectContextPrivate::setToManyKeys(THManagedObject *object, int relationship,
                                                  const std::vector<qint64> &keys)
{
    THManagedObjectPrivate *p = object->d.get();
    const THEntityDescription *destination = p->entity->relationships()[size_t(relationship)].destinationEntity();
    ensureToManyLoaded(object, relationship);
    const std::vector<qint64> current = p->values.relationships[size_t(relationship)].members;
    for (qint64 key : current)
        if (!containsSorted(keys, key))
            if (THManagedObject *t = objectFor(destination, key))
                removeToMany(object, relationship, t);
    for (qint64 key : keys)
        if (!containsSorted(current, key))
            if (THManagedObject *t = objectFor(destination, key))
                addToMany(object, relationship, t);
}

// ---------------------------------------------------------------------------------------------
// Private: deletion

void THManagedObjectContextPrivate::deleteObject(THManagedObject *object)
{
    THManagedObjectPrivate *p = object->d.get();
    if (p->state != THObjectState::New && p->state != THObjectState::Persistent)
        return;
    fireFault(object);
    const THEntityDescription *entity = p->entity;
    // Keep everything the object holds, so that undoing the deletion (even after a save) brings
    // it back whole.
    if (undoManager && undoManager->isUndoRegistrationEnabled())
        for (int i : entity->storage().lazyAttributes)
            loadLazy(object, i);
    for (size_t j = 0; j < entity->relationships().size(); ++j)
        if (entity->relationships()[j].isToMany())
            ensureToManyLoaded(object, int(j));

    THManagedObject *previous = deleting;
    deleting = object;
    object->prepareForDeletion();
    deleting = previous;
    if (p->state != THObjectState::New && p->state != THObjectState::Persistent)
        return; // the hook deleted it already
    setPresent(object, false);

    for (size_t j = 0; j < entity->relationships().size(); ++j) {
        const THRelationshipDescription &r = entity->relationships()[j];
        const THEntityDescription *destination = r.destinationEntity();
        std::vector<qint64> keys;
        if (r.isToMany()) {
            ensureToManyLoaded(object, int(j));
            keys = p->values.relationships[j].members;
        } else if (p->values.relationships[j].toOne) {
            keys.push_back(p->values.relationships[j].toOne);
        }
        switch (r.deleteRule()) {
        case THDeleteRule::Cascade:
            for (qint64 key : keys)
                if (THManagedObject *target = objectFor(destination, key))
                    deleteObject(target);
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
}

// ---------------------------------------------------------------------------------------------
// Private: observation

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
            std::vector<qint64> related;
            if (r.isToMany()) {
                ensureToManyLoaded(object, dependent.relationship);
                related = object->d->values.relationships[size_t(dependent.relationship)].members;
            } else if (qint64 key = object->d->values.relationships[size_t(dependent.relationship)].toOne) {
                related.push_back(key);
            }
            for (qint64 relatedKey : related)
                if (THManagedObject *owner = registered(r.destinationEntity(), relatedKey))
                    if (!owner->d->observers.empty())
                        notify(owner, dependent.derivedKey, depth + 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Private: pending state

void THManagedObjectContextPrivate::settle(THManagedObject *object)
{
    THManagedObjectPrivate *p = object->d.get();
    if (p->state != THObjectState::Persistent || !p->committed)
        return;
    const size_t na = p->entity->attributes().size();
    for (size_t i = 0; i < p->changed.size(); ++i) {
        if (!p->changed[i])
            continue;
        bool same;
        if (i < na) {
            same = THSameValue(p->values.attributes[i], p->committed->attributes[i]);
        } else {
            const THRelationshipValue &now = p->values.relationships[i - na];
            const THRelationshipValue &then = p->committed->relationships[i - na];
            same = p->entity->relationships()[i - na].isToMany()
                       ? (now.loaded && then.loaded && now.members == then.members)
                       : now.toOne == then.toOne;
        }
        if (same)
            p->changed[i] = false;
    }
    if (!p->anyChanged() && p->inUpdated) {
        p->inUpdated = false;
        updated.remove(object);
        changedUpdated.remove(idOf(object));
    }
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
    QVariantMap info{{QStringLiteral("inserted"), idList(changedInserted)},
                     {QStringLiteral("updated"), idList(changedUpdated)},
                     {QStringLiteral("deleted"), idList(changedDeleted)}};
    changedInserted.clear();
    changedUpdated.clear();
    changedDeleted.clear();
    if (type == THConcurrencyType::MainQueue)
        THNotificationCenter::defaultCenter().post(THManagedObjectContextObjectsDidChangeNotification, q, info);
}

// ---------------------------------------------------------------------------------------------
// Private: fetching

QList<THManagedObject *> THManagedObjectContextPrivate::matchingObjects(const THFetchRequest &request,
                                                                        bool sortAndLimit, THError *error)
{
    QList<THManagedObject *> results;
    if (!checkThread("executeFetchRequest")) {
        THSetError(error, THMakeStoreError(THStoreErrorWrongThread));
        return results;
    }
    if (!coordinator || !coordinator->sqliteStore()) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return results;
    }
    const THEntityDescription *entity = model->entityForName(request.entityName());
    if (!entity) {
        THSetError(error, THMakeStoreError(THStoreErrorUnknownEntity, request.entityName()));
        return results;
    }
    if (registry.size() < size_t(model->entityCount()))
        registry.resize(size_t(model->entityCount()));

    QList<THManagedObject *> candidates;
    const bool pending = request.includesPendingChanges();
    const int entityIndex = entity->indexInModel();
    std::vector<THStoreRow> rows;
    const bool ok = coordinator->sqliteStore()->fetchRows(
        entity,
        [&](qint64 pk) {
            // Objects the context holds keep their values; only faults and new ones are read.
            THManagedObject *object = registry[size_t(entityIndex)].value(pk);
            return !object || object->d->fault;
        },
        &rows, error);
    if (!ok)
        return results;
    candidates.reserve(qsizetype(rows.size()));
    std::vector<THManagedObject *> awoken;
    for (THStoreRow &row : rows) {
        THManagedObject *object = registry[size_t(entityIndex)].value(row.pk);
        if (row.hasValues && (!object || object->d->fault)) {
            if (!object) {
                object = createObject(entity, row.pk);
                object->d->state = THObjectState::Persistent;
                object->d->hasRow = true;
                registerObject(object);
            }
            applyRow(object, std::move(row));
            awoken.push_back(object);
        }
        if (object)
            candidates.append(object);
    }
    rows.clear();
    rows.shrink_to_fit();
    for (THManagedObject *object : awoken)
        object->awakeFromFetch();

    QList<THManagedObject *> fresh;
    if (pending)
        for (THManagedObject *object : std::as_const(inserted))
            if (object->d->entity == entity)
                fresh.append(object);
    std::sort(fresh.begin(), fresh.end(), [](THManagedObject *a, THManagedObject *b) { return a->d->pk < b->d->pk; });

    const THPredicatePtr &predicate = request.predicate();
    auto consider = [&](THManagedObject *object) {
        const THObjectState state = object->d->state;
        if (state == THObjectState::Gone || (pending && state == THObjectState::Deleted))
            return;
        if (state == THObjectState::New && !pending)
            return;
        if (predicate && !predicate->evaluateWithObject(object))
            return;
        results.append(object);
    };
    for (THManagedObject *object : std::as_const(candidates))
        consider(object);
    for (THManagedObject *object : std::as_const(fresh))
        consider(object);

    if (!sortAndLimit)
        return results;
    THSortDescriptor::sortObjects(results, request.sortDescriptors());
    if (request.fetchOffset() > 0)
        results = results.mid(std::min<qsizetype>(request.fetchOffset(), results.size()));
    if (request.fetchLimit() > 0 && results.size() > request.fetchLimit())
        results.resize(request.fetchLimit());
    return results;
}

// ---------------------------------------------------------------------------------------------
// Public

THManagedObjectContext::THManagedObjectContext(THConcurrencyType type, THPersistentStoreCoordinatorPtr coordinator)
    : d(std::make_unique<THManagedObjectContextPrivate>())
{
    d->q = this;
    d->type = type;
    QCoreApplication *app = QCoreApplication::instance();
    d->thread = type == THConcurrencyType::MainQueue && app ? app->thread() : QThread::currentThread();
    d->eventObject = std::make_unique<QObject>();
    if (d->eventObject->thread() != d->thread)
        d->eventObject->moveToThread(d->thread);
    if (coordinator) {
        d->coordinator = std::move(coordinator);
        d->model = d->coordinator->managedObjectModel().get();
    }
}

THManagedObjectContext::~THManagedObjectContext()
{
    if (d->undoManager) {
        d->undoManager->removeAllActions();
        d->undoManager->setHooks({}, {});
    }
    d->registry.clear();
    d->owned.clear();
}

THConcurrencyType THManagedObjectContext::concurrencyType() const
{
    return d->type;
}

void THManagedObjectContext::setPersistentStoreCoordinator(THPersistentStoreCoordinatorPtr coordinator)
{
    if (!d->checkThread("setPersistentStoreCoordinator"))
        return;
    if (!d->owned.empty())
        reset();
    d->coordinator = std::move(coordinator);
    d->model = d->coordinator ? d->coordinator->managedObjectModel().get() : nullptr;
}

const THPersistentStoreCoordinatorPtr &THManagedObjectContext::persistentStoreCoordinator() const
{
    return d->coordinator;
}

bool THManagedObjectContext::isOnContextThread() const
{
    return QThread::currentThread() == d->thread;
}

bool THManagedObjectContext::performBlockAndWait(const std::function<void()> &block)
{
    if (!block)
        return false;
    if (isOnContextThread()) {
        block();
        return true;
    }
    if (d->type == THConcurrencyType::MainQueue && QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            d->eventObject.get(), [&block] { block(); }, Qt::BlockingQueuedConnection);
        return true;
    }
    THLog(QStringLiteral("[Store] performBlockAndWait refused: the private context belongs to another thread"));
    return false;
}

void THManagedObjectContext::performBlock(std::function<void()> block)
{
    if (!block)
        return;
    QMetaObject::invokeMethod(d->eventObject.get(), std::move(block), Qt::QueuedConnection);
}

void THManagedObjectContext::setUndoManager(std::shared_ptr<THUndoManager> undoManager)
{
    if (!d->checkThread("setUndoManager"))
        return;
    if (d->undoManager)
        d->undoManager->setHooks({}, {});
    d->undoManager = std::move(undoManager);
    if (d->undoManager) {
        THManagedObjectContextPrivate *p = d.get();
        d->undoManager->setHooks([p] { p->q->processPendingChanges(); },
                                 [p] {
                                     p->settleTouched();
                                     p->scheduleProcessing();
                                 });
    }
}

THUndoManager *THManagedObjectContext::undoManager() const
{
    return d->undoManager.get();
}

THManagedObject *THManagedObjectContext::insertNewObjectForEntityForName(const QString &entityName)
{
    if (!d->checkThread("insertNewObjectForEntityForName"))
        return nullptr;
    if (!d->coordinator || !d->coordinator->sqliteStore()) {
        THLog(QStringLiteral("[Store] Cannot insert %1: the context has no store").arg(entityName));
        return nullptr;
    }
    const THEntityDescription *entity = d->model->entityForName(entityName);
    if (!entity) {
        THLog(QStringLiteral("[Store] Cannot insert %1: no such entity").arg(entityName));
        return nullptr;
    }
    const qint64 pk = d->coordinator->sqliteStore()->allocatePrimaryKey(entity);
    THManagedObject *object = d->createObject(entity, pk);
    THManagedObjectPrivate *p = object->d.get();
    for (size_t i = 0; i < entity->attributes().size(); ++i) {
        bool ok = true;
        p->values.attributes[i] = entity->attributes()[i].canonicalValue(entity->attributes()[i].defaultValue(), &ok);
    }
    for (auto &r : p->values.relationships)
        r.loaded = true;
    p->state = THObjectState::Detached;
    d->setPresent(object, true);
    object->awakeFromInsert();
    return object;
}

void THManagedObjectContext::deleteObject(THManagedObject *object)
{
    if (!d->checkThread("deleteObject") || !object)
        return;
    if (object->d->context != this) {
        THLog(QStringLiteral("[Store] deleteObject: %1 belongs to another context").arg(object->description()));
        return;
    }
    d->deleteObject(object);
}

THManagedObject *THManagedObjectContext::objectWithID(const THManagedObjectID &objectID)
{
    if (!d->checkThread("objectWithID") || objectID.isNull() || !d->coordinator || !d->coordinator->sqliteStore())
        return nullptr;
    if (objectID.storeIdentifier() != d->coordinator->storeIdentifier()) {
        THLog(QStringLiteral("[Store] objectWithID: %1 belongs to another store").arg(objectID.URIRepresentation()));
        return nullptr;
    }
    const THEntityDescription *entity = d->model->entityForName(objectID.entityName());
    if (!entity)
        return nullptr;
    return d->objectFor(entity, objectID.primaryKey());
}

THManagedObject *THManagedObjectContext::existingObjectWithID(const THManagedObjectID &objectID, THError *error)
{
    THManagedObject *object = objectWithID(objectID);
    if (object) {
        d->fireFault(object);
        const THObjectState state = object->d->state;
        if (!object->d->missing && (state == THObjectState::New || state == THObjectState::Persistent))
            return object;
    }
    THSetError(error, THMakeStoreError(isOnContextThread() ? THStoreErrorObjectNotFound : THStoreErrorWrongThread,
                                       objectID.URIRepresentation()));
    return nullptr;
}

QList<THManagedObject *> THManagedObjectContext::executeFetchRequest(const THFetchRequest &request, THError *error)
{
    return d->matchingObjects(request, true, error);
}

QList<THManagedObjectID> THManagedObjectContext::executeFetchRequestForObjectIDs(const THFetchRequest &request,
                                                                                 THError *error)
{
    QList<THManagedObjectID> ids;
    for (THManagedObject *object : d->matchingObjects(request, true, error))
        ids.append(object->objectID());
    return ids;
}

QList<QVariantMap> THManagedObjectContext::executeFetchRequestForDictionaries(const THFetchRequest &request,
                                                                              THError *error)
{
    QList<QVariantMap> rows;
    const THEntityDescription *entity = d->model ? d->model->entityForName(request.entityName()) : nullptr;
    QStringList properties = request.propertiesToFetch();
    if (entity) {
        if (properties.isEmpty())
            properties = entity->attributeNames();
        for (const QString &name : std::as_const(properties)) {
            const THRelationshipDescription *r = entity->relationshipNamed(name);
            if (!entity->attributeNamed(name) && !(r && !r->isToMany())) {
                THSetError(error,
                           THMakeStoreError(THStoreErrorUnknownEntity, request.entityName() + QLatin1Char('.') + name));
                return rows;
            }
        }
    }
    const QList<THManagedObject *> objects = d->matchingObjects(request, true, error);
    for (THManagedObject *object : objects) {
        QVariantMap row;
        for (const QString &name : std::as_const(properties)) {
            if (entity->relationshipNamed(name)) {
                THManagedObject *target = object->objectForKey(name);
                row.insert(name, target ? QVariant::fromValue(target->objectID()) : QVariant());
            } else {
                row.insert(name, object->valueForKey(name));
            }
        }
        if (request.returnsDistinctResults() && rows.contains(row))
            continue;
        rows.append(row);
    }
    return rows;
}

qint64 THManagedObjectContext::countForFetchRequest(const THFetchRequest &request, THError *error)
{
    if (!request.predicate() && d->checkThread("countForFetchRequest") && d->coordinator
        && d->coordinator->sqliteStore()) {
        const THEntityDescription *entity = d->model->entityForName(request.entityName());
        if (!entity) {
            THSetError(error, THMakeStoreError(THStoreErrorUnknownEntity, request.entityName()));
            return -1;
        }
        qint64 count = d->coordinator->sqliteStore()->countRows(entity, error);
        if (count < 0)
            return -1;
        if (request.includesPendingChanges()) {
            for (THManagedObject *o : std::as_const(d->inserted))
                if (o->d->entity == entity)
                    ++count;
            for (THManagedObject *o : std::as_const(d->deleted))
                if (o->d->entity == entity && o->d->hasRow)
                    --count;
        }
        count = std::max<qint64>(0, count - request.fetchOffset());
        if (request.fetchLimit() > 0)
            count = std::min<qint64>(count, request.fetchLimit());
        return count;
    }
    THError e;
    const QList<THManagedObject *> objects = d->matchingObjects(request, false, &e);
    if (!e.isNull()) {
        THSetError(error, e);
        return -1;
    }
    qint64 count = std::max<qint64>(0, objects.size() - request.fetchOffset());
    if (request.fetchLimit() > 0)
        count = std::min<qint64>(count, request.fetchLimit());
    return count;
}

namespace {
QVariant extreme(THManagedObjectContextPrivate *d, const THFetchRequest &request, const QString &attribute, bool max,
                 THError *error)
{
    if (!d->checkThread("maxValueForKey")) {
        THSetError(error, THMakeStoreError(THStoreErrorWrongThread));
        return {};
    }
    if (!d->coordinator || !d->coordinator->sqliteStore()) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return {};
    }
    const THEntityDescription *entity = d->model->entityForName(request.entityName());
    const int index = entity ? entity->attributeIndex(attribute) : -1;
    if (index < 0) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorUnknownEntity, request.entityName() + QLatin1Char('.') + attribute));
        return {};
    }
    bool pending = false;
    if (request.includesPendingChanges())
        for (const QSet<THManagedObject *> *set : {&d->inserted, &d->updated, &d->deleted})
            for (THManagedObject *o : *set)
                if (o->entity() == entity)
                    pending = true;
    if (!request.predicate() && !pending)
        return d->coordinator->sqliteStore()->aggregate(entity, index, max, error);
    THError e;
    const QList<THManagedObject *> objects = d->matchingObjects(request, false, &e);
    if (!e.isNull()) {
        THSetError(error, e);
        return {};
    }
    QVariant best;
    for (THManagedObject *o : objects) {
        const QVariant v = o->valueForKey(attribute);
        if (THValue::isNull(v))
            continue;
        if (THValue::isNull(best) || (max ? THValue::compare(v, best) > 0 : THValue::compare(v, best) < 0))
            best = v;
    }
    return best;
}
}

QVariant THManagedObjectContext::maxValueForKey(const THFetchRequest &request, const QString &attribute, THError *error)
{
    return extreme(d.get(), request, attribute, true, error);
}

QVariant THManagedObjectContext::minValueForKey(const THFetchRequest &request, const QString &attribute, THError *error)
{
    return extreme(d.get(), request, attribute, false, error);
}

bool THManagedObjectContext::hasChanges() const
{
    if (!d->checkThread("hasChanges"))
        return false;
    return !d->inserted.isEmpty() || !d->updated.isEmpty() || !d->deleted.isEmpty();
}

QList<THManagedObject *> THManagedObjectContext::insertedObjects() const
{
    return d->checkThread("insertedObjects") ? sortedObjects(d->inserted) : QList<THManagedObject *>();
}

QList<THManagedObject *> THManagedObjectContext::updatedObjects() const
{
    return d->checkThread("updatedObjects") ? sortedObjects(d->updated) : QList<THManagedObject *>();
}

QList<THManagedObject *> THManagedObjectContext::deletedObjects() const
{
    return d->checkThread("deletedObjects") ? sortedObjects(d->deleted) : QList<THManagedObject *>();
}

QList<THManagedObject *> THManagedObjectContext::registeredObjects() const
{
    QSet<THManagedObject *> all;
    if (!d->checkThread("registeredObjects"))
        return {};
    for (const auto &byKey : d->registry)
        for (THManagedObject *o : byKey)
            all.insert(o);
    return sortedObjects(all);
}

void THManagedObjectContext::processPendingChanges()
{
    if (!d->checkThread("processPendingChanges"))
        return;
    if (d->undoManager)
        d->undoManager->closeImplicitGroup();
    d->postObjectsDidChange();
}

void THManagedObjectContext::rollback()
{
    if (!d->checkThread("rollback"))
        return;
    ++d->merging;
    QSet<THManagedObjectID> wasInserted, wasUpdated, wasDeleted;
    for (THManagedObject *object : QSet<THManagedObject *>(d->inserted)) {
        object->d->state = THObjectState::Gone;
        d->unregisterObject(object);
        wasDeleted.insert(d->idOf(object));
    }
    d->inserted.clear();
    QSet<THManagedObject *> restore = d->updated;
    for (THManagedObject *object : std::as_const(d->deleted)) {
        object->d->state = THObjectState::Persistent;
        restore.insert(object);
        wasInserted.insert(d->idOf(object));
    }
    d->deleted.clear();
    for (THManagedObject *object : std::as_const(restore)) {
        THManagedObjectPrivate *p = object->d.get();
        if (p->committed) {
            const size_t na = p->entity->attributes().size();
            std::vector<int> changedProperties;
            for (size_t i = 0; i < p->changed.size(); ++i)
                if (p->changed[i] || (i < na && p->stamped[i]))
                    changedProperties.push_back(int(i));
            p->values = *p->committed;
            p->committed.reset();
            std::fill(p->changed.begin(), p->changed.end(), false);
            std::fill(p->stamped.begin(), p->stamped.end(), false);
            for (int property : changedProperties)
                d->notifyProperty(object, property);
        }
        p->inUpdated = false;
        wasUpdated.insert(d->idOf(object));
    }
    d->updated.clear();
    d->touched.clear();
    d->scheduledFiles.clear();
    --d->merging;
    if (d->undoManager)
        d->undoManager->removeAllActions();
    d->changedInserted = wasInserted;
    d->changedUpdated = wasUpdated;
    d->changedDeleted = wasDeleted;
    d->postObjectsDidChange();
}

void THManagedObjectContext::reset()
{
    if (!d->checkThread("reset"))
        return;
    if (d->undoManager)
        d->undoManager->removeAllActions();
    d->registry.clear();
    d->inserted.clear();
    d->updated.clear();
    d->deleted.clear();
    d->changedInserted.clear();
    d->changedUpdated.clear();
    d->changedDeleted.clear();
    d->touched.clear();
    d->scheduledFiles.clear();
    d->observerCount = 0;
    d->owned.clear();
}

void THManagedObjectContext::refreshObject(THManagedObject *object, bool mergeChanges)
{
    if (!d->checkThread("refreshObject") || !object || object->d->context != this)
        return;
    THManagedObjectPrivate *p = object->d.get();
    if (p->state != THObjectState::Persistent || p->fault)
        return;
    const THEntityDescription *entity = p->entity;
    const size_t na = entity->attributes().size();
    if (!mergeChanges || !p->anyChanged()) {
        if (p->anyChanged() && p->committed) {
            // Relationship changes are taken back with their inverses so the other side agrees.
            ++d->merging;
            for (size_t j = 0; j < entity->relationships().size(); ++j) {
                if (!p->changed[na + j])
                    continue;
                const THRelationshipDescription &r = entity->relationships()[j];
                const THRelationshipValue then = p->committed->relationships[j];
                if (r.isToMany()) {
                    if (then.loaded)
                        d->setToManyKeys(object, int(j), then.members);
                } else {
                    d->setToOne(object, int(j), d->objectFor(r.destinationEntity(), then.toOne));
                }
            }
            --d->merging;
        }
        d->turnIntoFault(object);
        d->settleTouched();
        return;
    }
    THStoreRow row;
    bool found = false;
    if (!d->coordinator->sqliteStore()->fetchRow(entity, p->pk, &row, &found, nullptr) || !found)
        return;
    d->ensureSnapshot(object);
    for (size_t i = 0; i < na; ++i) {
        const bool lazy = entity->attributes()[i].isLazy();
        if (!lazy)
            p->committed->attributes[i] = row.attributes[i];
        if (p->changed[i])
            continue;
        if (lazy) {
            p->lazyLoaded[i] = false;
            p->values.attributes[i] = QVariant();
            p->committed->attributes[i] = QVariant();
        } else {
            p->values.attributes[i] = row.attributes[i];
        }
    }
    for (size_t j = 0; j < entity->relationships().size(); ++j) {
        const bool toMany = entity->relationships()[j].isToMany();
        if (!toMany)
            p->committed->relationships[j].toOne = row.toOne[j];
        if (p->changed[na + j]) {
            if (toMany)
                p->committed->relationships[j] = THRelationshipValue{0, true, d->storeToMany(object, int(j))};
            continue;
        }
        if (toMany) {
            p->values.relationships[j] = THRelationshipValue();
            p->committed->relationships[j] = THRelationshipValue();
        } else {
            p->values.relationships[j].toOne = row.toOne[j];
        }
    }
    object->didTurnIntoFault();
}

bool THManagedObjectContext::save(THError *error)
{
    if (!d->checkThread("save")) {
        THSetError(error, THMakeStoreError(THStoreErrorWrongThread));
        return false;
    }
    processPendingChanges();
    THSQLiteStore *store = d->coordinator ? d->coordinator->sqliteStore() : nullptr;
    if (!store) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
    if (!hasChanges()) {
        for (const auto &f : d->scheduledFiles)
            if (QFileInfo(f.path).isFile() && !QFile::remove(f.path))
                THLog(QStringLiteral("[Store] Could not remove %1").arg(f.path));
        d->scheduledFiles.clear();
        return true;
    }

    // willSave on every object the save writes; what those hooks change is saved too.
    QSet<THManagedObject *> stamped;
    for (int pass = 0; pass < 10; ++pass) {
        QList<THManagedObject *> pending;
        for (const QSet<THManagedObject *> *set : {&d->inserted, &d->updated})
            for (THManagedObject *o : *set)
                if (!stamped.contains(o))
                    pending.append(o);
        if (pending.isEmpty())
            break;
        std::sort(pending.begin(), pending.end(),
                  [](THManagedObject *a, THManagedObject *b) { return a->d->pk < b->d->pk; });
        for (THManagedObject *o : pending) {
            stamped.insert(o);
            if (o->d->state == THObjectState::New || o->d->state == THObjectState::Persistent)
                o->willSave();
        }
    }
    if (d->undoManager)
        d->undoManager->closeImplicitGroup();

    const QList<THManagedObject *> inserts = sortedObjects(d->inserted);
    const QList<THManagedObject *> updates = sortedObjects(d->updated);
    const QList<THManagedObject *> deletes = sortedObjects(d->deleted);
    // Objects changed only in a to-many list may not have read their row yet.
    for (THManagedObject *o : updates)
        d->fireFault(o);

    // Validation.
    for (const QList<THManagedObject *> *list : {&inserts, &updates}) {
        for (THManagedObject *o : *list) {
            const auto &attributes = o->d->entity->attributes();
            for (size_t i = 0; i < attributes.size(); ++i) {
                if (attributes[i].isOptional() || !o->d->lazyLoaded[i])
                    continue;
                if (THValue::isNull(o->d->values.attributes[i])) {
                    THSetError(error, THMakeStoreError(THStoreErrorMissingValue,
                                                       QStringLiteral("%1.%2 of %3")
                                                           .arg(o->d->entity->name(), attributes[i].name(),
                                                                o->objectID().URIRepresentation())));
                    return false;
                }
            }
        }
    }
    for (THManagedObject *o : deletes) {
        const THEntityDescription *entity = o->d->entity;
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            const THRelationshipDescription &r = entity->relationships()[j];
            if (r.deleteRule() != THDeleteRule::Deny)
                continue;
            std::vector<qint64> keys;
            if (r.isToMany()) {
                d->ensureToManyLoaded(o, int(j));
                keys = o->d->values.relationships[j].members;
            } else if (o->d->values.relationships[j].toOne) {
                keys.push_back(o->d->values.relationships[j].toOne);
            }
            for (qint64 key : keys) {
                THManagedObject *target = d->objectFor(r.destinationEntity(), key);
                if (target
                    && (target->d->state == THObjectState::New || target->d->state == THObjectState::Persistent)) {
                    THSetError(error,
                               THMakeStoreError(
                                   THStoreErrorDeleteDenied,
                                   QStringLiteral("%1 still has %2").arg(o->objectID().URIRepresentation(), r.name())));
                    return false;
                }
            }
        }
    }

    THStoreSaveBatch batch;
    auto rowWrite = [](THManagedObject *o) {
        THStoreSaveBatch::RowWrite w;
        w.entity = o->d->entity;
        w.pk = o->d->pk;
        w.attributes = &o->d->values.attributes;
        w.skipAttribute.assign(o->d->lazyLoaded.size(), false);
        for (size_t i = 0; i < o->d->lazyLoaded.size(); ++i)
            w.skipAttribute[i] = !o->d->lazyLoaded[i];
        w.toOne.assign(o->d->values.relationships.size(), 0);
        for (size_t j = 0; j < o->d->values.relationships.size(); ++j)
            w.toOne[j] = o->d->values.relationships[j].toOne;
        return w;
    };
    for (THManagedObject *o : inserts) {
        d->fireFault(o);
        batch.inserts.push_back(rowWrite(o));
    }
    for (THManagedObject *o : updates) {
        d->fireFault(o);
        batch.updates.push_back(rowWrite(o));
    }
    for (THManagedObject *o : deletes)
        batch.deletes.emplace_back(o->d->entity, o->d->pk);
    // Many-to-many: the owner side's differences from what the store holds.
    for (const QList<THManagedObject *> *list : {&inserts, &updates}) {
        for (THManagedObject *o : *list) {
            const THEntityDescription *entity = o->d->entity;
            const auto &s = entity->storage();
            for (int j = 0; j < s.joinTables.size(); ++j) {
                if (s.joinTables[j].isEmpty() || !s.joinOwnerSide[size_t(j)])
                    continue;
                const THRelationshipValue &now = o->d->values.relationships[size_t(j)];
                if (!now.loaded)
                    continue;
                std::vector<qint64> before;
                if (o->d->state == THObjectState::Persistent) {
                    if (!o->d->committed || !o->d->committed->relationships[size_t(j)].loaded)
                        continue;
                    before = o->d->committed->relationships[size_t(j)].members;
                }
                for (qint64 key : now.members)
                    if (!containsSorted(before, key))
                        batch.joins.push_back({s.joinTables[j], o->d->pk, key, true});
                for (qint64 key : before)
                    if (!containsSorted(now.members, key))
                        batch.joins.push_back({s.joinTables[j], o->d->pk, key, false});
            }
        }
    }

    // The change set, named before the state changes.
    THSaveChanges changes;
    changes.storeIdentifier = d->coordinator->storeIdentifier();
    auto entryOf = [&](THManagedObject *o, bool withKeys) {
        THSaveChanges::Entry e;
        e.objectID = o->objectID();
        e.entityName = o->d->entity->name();
        const int uuid = o->d->entity->storage().uuidAttribute;
        if (uuid >= 0)
            e.uuid = o->d->values.attributes[size_t(uuid)].toString();
        if (withKeys) {
            const size_t na = o->d->entity->attributes().size();
            for (size_t i = 0; i < o->d->changed.size(); ++i)
                if (o->d->changed[i] || (i < na && o->d->stamped[i]))
                    e.changedKeys.append(i < na ? o->d->entity->attributes()[i].name()
                                                : o->d->entity->relationships()[i - na].name());
            e.changedKeys.sort();
        }
        return e;
    };
    for (THManagedObject *o : inserts)
        changes.inserted.append(entryOf(o, false));
    for (THManagedObject *o : updates)
        changes.updated.append(entryOf(o, true));
    for (THManagedObject *o : deletes)
        changes.deleted.append(entryOf(o, false));

    if (!store->save(batch, error))
        return false;

    // Committed: the objects now match the store.
    auto committedNow = [&](THManagedObject *o) {
        THManagedObjectPrivate *p = o->d.get();
        p->state = THObjectState::Persistent;
        p->hasRow = true;
        p->inUpdated = false;
        p->committed.reset();
        std::fill(p->changed.begin(), p->changed.end(), false);
        std::fill(p->stamped.begin(), p->stamped.end(), false);
        // Saved blobs are read again when needed rather than kept in memory.
        for (int i : p->entity->storage().lazyAttributes) {
            p->values.attributes[size_t(i)] = QVariant();
            p->lazyLoaded[size_t(i)] = false;
        }
    };
    for (THManagedObject *o : inserts)
        committedNow(o);
    for (THManagedObject *o : updates)
        committedNow(o);
    for (THManagedObject *o : deletes) {
        THManagedObjectPrivate *p = o->d.get();
        p->state = THObjectState::Gone;
        p->hasRow = false;
        p->committed.reset();
        d->unregisterObject(o);
    }
    d->inserted.clear();
    d->updated.clear();
    d->deleted.clear();

    const auto observers = d->didSaveObservers;
    for (const auto &observer : observers)
        if (observer.second)
            observer.second(changes);
    QVariantMap info{{QStringLiteral("changes"), QVariant::fromValue(changes)},
                     {QStringLiteral("inserted"), idList(changes.insertedIDs())},
                     {QStringLiteral("updated"), idList(changes.updatedIDs())},
                     {QStringLiteral("deleted"), idList(changes.deletedIDs())}};
    THNotificationCenter::defaultCenter().post(THManagedObjectContextDidSaveNotification, this, info);

    const auto files = std::move(d->scheduledFiles);
    d->scheduledFiles.clear();
    for (const auto &f : files)
        if (QFileInfo(f.path).isFile() && !QFile::remove(f.path))
            THLog(QStringLiteral("[Store] Could not remove %1").arg(f.path));
    return true;
}

int THManagedObjectContext::addDidSaveObserver(std::function<void(const THSaveChanges &)> callback)
{
    const int id = d->nextDidSaveObserver++;
    d->didSaveObservers.append({id, std::move(callback)});
    return id;
}

void THManagedObjectContext::removeDidSaveObserver(int id)
{
    for (qsizetype i = 0; i < d->didSaveObservers.size(); ++i)
        if (d->didSaveObservers[i].first == id) {
            d->didSaveObservers.removeAt(i);
            return;
        }
}

void THManagedObjectContext::mergeChangesFromContextDidSave(const THSaveChanges &changes)
{
    if (!d->checkThread("mergeChangesFromContextDidSave"))
        return;
    if (!d->coordinator || !d->coordinator->sqliteStore())
        return;
    if (changes.storeIdentifier != d->coordinator->storeIdentifier()) {
        THLog(QStringLiteral("[Store] Not merging changes of store %1 into a context of store %2")
                  .arg(changes.storeIdentifier, d->coordinator->storeIdentifier()));
        return;
    }
    THSQLiteStore *store = d->coordinator->sqliteStore();
    ++d->merging;

    auto findRegistered = [&](const THManagedObjectID &id) -> THManagedObject * {
        const THEntityDescription *entity = d->model->entityForName(id.entityName());
        return entity ? d->registered(entity, id.primaryKey()) : nullptr;
    };

    // An object whose row is gone leaves the context; registered objects that point at it stop.
    auto removeObject = [&](THManagedObject *object) {
        THManagedObjectPrivate *p = object->d.get();
        const THEntityDescription *entity = p->entity;
        if (!p->fault) {
            for (size_t j = 0; j < entity->relationships().size(); ++j) {
                const THRelationshipDescription &r = entity->relationships()[j];
                const THEntityDescription *destination = r.destinationEntity();
                const int inverse = destination->relationshipIndex(r.inverseName());
                const size_t inverseProperty = destination->attributes().size() + size_t(inverse);
                std::vector<qint64> keys;
                const THRelationshipValue &value = p->values.relationships[j];
                if (r.isToMany()) {
                    if (value.loaded)
                        keys = value.members;
                } else if (value.toOne) {
                    keys.push_back(value.toOne);
                }
                for (qint64 key : keys) {
                    THManagedObject *other = d->registered(destination, key);
                    if (!other || other->d->fault)
                        continue;
                    THManagedObjectPrivate *op = other->d.get();
                    bool changed = false;
                    for (THObjectValues *values : {&op->values, op->committed.get()}) {
                        if (!values)
                            continue;
                        THRelationshipValue &ov = values->relationships[size_t(inverse)];
                        if (r.inverseRelationship()->isToMany()) {
                            changed |= ov.loaded && eraseSorted(ov.members, p->pk);
                        } else if (ov.toOne == p->pk) {
                            ov.toOne = 0;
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
        for (auto it = d->scheduledFiles.begin(); it != d->scheduledFiles.end();)
            it = it->owner == object ? d->scheduledFiles.erase(it) : it + 1;
    };

    for (const auto &entry : changes.deleted)
        if (THManagedObject *object = findRegistered(entry.objectID))
            removeObject(object);

    for (const auto &entry : changes.updated) {
        THManagedObject *object = findRegistered(entry.objectID);
        if (!object || object->d->state == THObjectState::Gone)
            continue;
        THManagedObjectPrivate *p = object->d.get();
        const THEntityDescription *entity = p->entity;
        // A fault reads its values when first used; only to-many lists it already holds need
        // bringing up to date.
        const bool fault = p->fault;
        THStoreRow row;
        bool found = false;
        if (!store->fetchRow(entity, p->pk, &row, &found, nullptr))
            continue;
        if (!found) {
            removeObject(object);
            continue;
        }
        const size_t na = entity->attributes().size();
        for (const QString &key : entry.changedKeys) {
            bool isRelationship = false;
            int index = -1;
            if (!entity->lookupProperty(key, &isRelationship, &index))
                continue;
            if (fault && !(isRelationship && entity->relationships()[size_t(index)].isToMany()))
                continue;
            if (!isRelationship) {
                const auto &attribute = entity->attributes()[size_t(index)];
                if (attribute.isLazy()) {
                    p->values.attributes[size_t(index)] = QVariant();
                    p->lazyLoaded[size_t(index)] = false;
                    if (p->committed)
                        p->committed->attributes[size_t(index)] = QVariant();
                    p->changed[size_t(index)] = false;
                    d->notifyProperty(object, index);
                } else {
                    const QVariant stored = row.attributes[size_t(index)];
                    d->setAttributeRaw(object, index, stored);
                    d->ensureSnapshot(object);
                    if (p->committed)
                        p->committed->attributes[size_t(index)] = stored;
                    p->changed[size_t(index)] = false;
                }
                d->touched.insert(object);
                continue;
            }
            const THRelationshipDescription &r = entity->relationships()[size_t(index)];
            if (!r.isToMany()) {
                const qint64 stored = row.toOne[size_t(index)];
                d->setToOne(object, index, d->objectFor(r.destinationEntity(), stored));
                d->ensureSnapshot(object);
                if (p->committed)
                    p->committed->relationships[size_t(index)].toOne = stored;
                p->changed[na + size_t(index)] = false;
            } else {
                THRelationshipValue &value = p->values.relationships[size_t(index)];
                if (!value.loaded)
                    continue;
                const std::vector<qint64> stored = d->storeToMany(object, index);
                const std::vector<qint64> base = p->committed && p->committed->relationships[size_t(index)].loaded
                                                     ? p->committed->relationships[size_t(index)].members
                                                     : value.members;
                std::vector<qint64> merged = stored;
                for (qint64 key : value.members)
                    if (!containsSorted(base, key))
                        insertSorted(merged, key);
                for (qint64 key : base)
                    if (!containsSorted(value.members, key))
                        eraseSorted(merged, key);
                d->ensureSnapshot(object);
                if (p->committed)
                    p->committed->relationships[size_t(index)] = THRelationshipValue{0, true, stored};
                const bool differs = merged != value.members;
                value.members = std::move(merged);
                p->changed[na + size_t(index)] = value.members != stored;
                if (p->changed[na + size_t(index)] && p->state == THObjectState::Persistent && !p->inUpdated) {
                    p->inUpdated = true;
                    d->updated.insert(object);
                }
                if (differs)
                    d->notifyProperty(object, int(na) + index);
            }
            d->touched.insert(object);
        }
    }
    --d->merging;
    d->settleTouched();

    if (d->type == THConcurrencyType::MainQueue) {
        QVariantMap info{{QStringLiteral("inserted"), idList(changes.insertedIDs())},
                         {QStringLiteral("updated"), idList(changes.updatedIDs())},
                         {QStringLiteral("deleted"), idList(changes.deletedIDs())}};
        THNotificationCenter::defaultCenter().post(THManagedObjectContextObjectsDidChangeNotification, this, info);
    }
}

void THManagedObjectContext::removeFileAfterSave(const QString &path)
{
    if (!d->checkThread("removeFileAfterSave") || path.isEmpty())
        return;
    d->scheduledFiles.push_back({path, d->deleting});
}

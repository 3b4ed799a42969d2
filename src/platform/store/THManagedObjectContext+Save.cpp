// The save: one write transaction in which the context first settles what changed underneath
// it since it read its objects, then writes only what it changed.
//
//   1. willSave hooks, then validation (non-optional values, Deny rules);
//   2. the write lock is taken (BEGIN IMMEDIATE), so the store cannot change until the end;
//   3. rows that another writer deleted: the deletion wins (the object leaves the context with
//      its changes, its delete rules apply to what the context holds), and rows the context did
//      not know of that point at an object it deletes follow that object's delete rules;
//   4. rows another writer changed (their version moved): keys changed on both sides are a
//      conflict, settled by the merge policy; keys changed on one side never are;
//   5. the batch: inserted objects whole, updated ones in their changed keys with the row's
//      version raised, deletions with their lazy values and join rows;
//   6. commit; the objects take the saved values; the change set goes out; scheduled files go.
#include "THManagedObjectContext.h"

#include "THChangeLog.h"
#include "THManagedObjectContextPrivate.h"
#include "THStoreError.h"
#include "THStoreFaultPoint.h"
#include "THValue.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THThreadHandOver.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>
#include <tuple>

namespace {
// willSave hooks may change further objects; their hooks run in further passes, up to this many.
constexpr int kMaxWillSavePasses = 10;
// Settling deletions by other writers may reveal further ones; each pass settles what the last
// one revealed, up to this many (the write lock keeps the store still meanwhile).
constexpr int kMaxReconcilePasses = 32;
}

QStringList THManagedObjectContextPrivate::changedKeys(THManagedObject *object)
{
    QStringList keys;
    THManagedObjectPrivate *p = object->d.get();
    if (!p->edits)
        return keys;
    const size_t na = p->entity->attributes().size();
    for (size_t i = 0; i < p->edits->changed.size(); ++i)
        if (p->edits->changed[i] || (i < na && p->edits->stamped[i]))
            keys.append(i < na ? p->entity->attributes()[i].name() : p->entity->relationships()[i - na].name());
    keys.sort();
    return keys;
}

THSaveChanges::Entry THManagedObjectContextPrivate::entryOf(THManagedObject *object, bool withKeys)
{
    THSaveChanges::Entry e;
    THManagedObjectPrivate *p = object->d.get();
    e.objectID = idOf(object);
    e.entityName = p->entity->name();
    const int uuid = p->entity->storage().uuidAttribute;
    if (uuid >= 0)
        e.uuid = attribute(object, uuid).toString();
    if (withKeys)
        e.changedKeys = changedKeys(object);
    return e;
}

bool THManagedObjectContextPrivate::writesColumns(THManagedObject *object) const
{
    const THManagedObjectPrivate *p = object->d.get();
    if (!p->edits)
        return false;
    const auto &relationships = p->entity->relationships();
    const size_t na = p->entity->attributes().size();
    for (size_t i = 0; i < na; ++i)
        if (p->edits->changed[i] || p->edits->stamped[i])
            return true;
    for (size_t j = 0; j < relationships.size(); ++j)
        if (!relationships[j].isToMany() && p->edits->changed[na + j])
            return true;
    return false;
}

void THManagedObjectContextPrivate::runWillSave()
{
    // willSave on every object the save writes; what those hooks change is saved too.
    QSet<THManagedObject *> stamped;
    for (int pass = 0; pass < kMaxWillSavePasses; ++pass) {
        QList<THManagedObject *> pending;
        for (const QSet<THManagedObject *> *set : {&inserted, &updated})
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
}

bool THManagedObjectContextPrivate::validateSave(THError *error)
{
    for (const QSet<THManagedObject *> *set : {&inserted, &updated}) {
        for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(*set)) {
            const THEntityDescription *entity = o->d->entity;
            const auto &attributes = entity->attributes();
            for (size_t i = 0; i < attributes.size(); ++i) {
                if (attributes[i].isOptional())
                    continue;
                if (entity->storage().lazyIndex[i] >= 0 && !lazySlot(o, int(i)).loaded)
                    continue; // stored and untouched
                if (THValue::isNull(attribute(o, int(i)))) {
                    THSetError(error,
                               THMakeStoreError(THStoreErrorMissingValue, QStringLiteral("%1.%2 of %3")
                                                                              .arg(entity->name(), attributes[i].name(),
                                                                                   idOf(o).URIRepresentation())));
                    return false;
                }
            }
        }
    }
    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(deleted)) {
        const THEntityDescription *entity = o->d->entity;
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            const THRelationshipDescription &r = entity->relationships()[j];
            if (r.deleteRule() != THDeleteRule::Deny)
                continue;
            for (qint64 key : relatedKeys(o, int(j))) {
                THManagedObject *target = objectFor(r.destinationEntity(), key);
                if (target
                    && (target->d->state == THObjectState::New || target->d->state == THObjectState::Persistent)) {
                    THSetError(
                        error,
                        THMakeStoreError(THStoreErrorDeleteDenied,
                                         QStringLiteral("%1 still has %2").arg(idOf(o).URIRepresentation(), r.name())));
                    return false;
                }
            }
        }
    }
    return true;
}

std::vector<qint64> THManagedObjectContextPrivate::keysLinkedBySave(THManagedObject *o, size_t j)
{
    THManagedObjectPrivate *p = o->d.get();
    const THEntityDescription *entity = p->entity;
    const bool isNew = p->state == THObjectState::New;
    if (!isNew && !p->isChanged(entity->attributes().size() + j))
        return {};
    std::vector<qint64> keys;
    if (!entity->relationships()[j].isToMany()) {
        if (const THLinkKey key = toOne(o, int(j)))
            keys.push_back(key.key());
    } else if (!entity->storage().joinTables[int(j)].isEmpty() && p->toMany && p->toMany[j].loaded) {
        // Join rows this save adds.
        const THToManyValue &slot = p->toMany[j];
        for (qint64 key : slot.members)
            if (isNew || !slot.hasCommitted || !THContainsSorted(slot.committed, key))
                keys.push_back(key);
    } else if (p->toMany) {
        keys = p->toMany[j].unreadAdded;
    }
    return keys;
}

bool THManagedObjectContextPrivate::checkVanished(SaveReport &report, THError *error)
{
    THSQLiteStore *s = store();
    report.storedVersions.clear();
    QList<THManagedObject *> vanished;
    QSet<THManagedObject *> known;
    auto noteVanished = [&](THManagedObject *o) {
        if (o && !known.contains(o)) {
            known.insert(o);
            vanished.append(o);
        }
    };
    // Whether a row the save links to is still there (or is written by this save).
    auto targetExists = [&](const THEntityDescription *entity, qint64 key, bool *ok) -> bool {
        THManagedObject *t = registered(entity, key);
        if (t && (t->d->state == THObjectState::New || t->d->state == THObjectState::Deleted))
            return true; // written by this save (a link to an object it deletes follows that object's rules)
        qint64 version = 0;
        THError e;
        if (s->rowVersion(entity, key, &version, &e))
            return true;
        if (!e.isNull()) {
            THSetError(error, e);
            *ok = false;
        }
        return false;
    };

    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(updated)) {
        qint64 version = 0;
        THError e;
        if (s->rowVersion(o->d->entity, o->d->pk, &version, &e)) {
            if (writesColumns(o))
                report.storedVersions.insert(o, version);
            continue;
        }
        if (!e.isNull()) {
            THSetError(error, e);
            return false;
        }
        noteVanished(o);
    }
    for (const QSet<THManagedObject *> *set : {&inserted, &updated}) {
        for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(*set)) {
            if (known.contains(o))
                continue;
            const THEntityDescription *entity = o->d->entity;
            for (size_t j = 0; j < entity->relationships().size(); ++j) {
                const THRelationshipDescription &r = entity->relationships()[j];
                for (qint64 key : keysLinkedBySave(o, j)) {
                    bool ok = true;
                    if (targetExists(r.destinationEntity(), key, &ok))
                        continue;
                    if (!ok)
                        return false;
                    noteVanished(objectFor(r.destinationEntity(), key));
                }
            }
        }
    }
    if (vanished.isEmpty())
        return true;

    // The deletion wins: each vanished object leaves with its changes, and what this context
    // holds follows its delete rules.
    const QSet<THManagedObject *> insertedBefore = inserted;
    for (THManagedObject *o : std::as_const(vanished)) {
        if (o->d->state == THObjectState::Deleted) {
            removeVanished(o); // deleted here too: nothing of it is dropped
            continue;
        }
        THSaveChanges::Entry entry = entryOf(o, true);
        THLog(QStringLiteral("[Store] %1 was deleted by another writer; its changes are dropped%2")
                  .arg(entry.objectID.URIRepresentation(),
                       entry.changedKeys.isEmpty()
                           ? QString()
                           : QStringLiteral(" (") + entry.changedKeys.join(QStringLiteral(", ")) + QLatin1Char(')')));
        removeVanished(o);
        report.dropped.append(entry);
    }
    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(insertedBefore)) {
        if (o->d->state != THObjectState::Gone)
            continue;
        THSaveChanges::Entry entry = entryOf(o, false);
        THLog(QStringLiteral("[Store] %1 is not saved: it belonged to an object another writer deleted")
                  .arg(entry.objectID.URIRepresentation()));
        report.dropped.append(entry);
    }
    return true;
}

namespace {

// Whether a deletion's rule for the relationship reaches rows the file links to the deleted
// object: join rows of the deleted object go with it, so of a many-to-many only a cascade or a
// denial needs the members.
bool rulesReachStoredLinks(const THRelationshipDescription &r)
{
    if (r.deleteRule() == THDeleteRule::NoAction)
        return false;
    return !r.inverseRelationship()->isToMany() || r.deleteRule() == THDeleteRule::Cascade
           || r.deleteRule() == THDeleteRule::Deny;
}

}

bool THManagedObjectContextPrivate::applyDeleteRulesToUnknownRows(THError *error, bool *changed)
{
    // Rows linked to an object this save deletes that the context did not see when it deleted
    // it (another writer linked them since) follow the object's delete rules too, so no row is
    // left pointing at a row that is gone.
    THSQLiteStore *s = store();
    *changed = false;
    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(deleted)) {
        THManagedObjectPrivate *p = o->d.get();
        const THEntityDescription *entity = p->entity;
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            const THRelationshipDescription &r = entity->relationships()[j];
            const THRelationshipDescription &inverse = *r.inverseRelationship();
            if (!rulesReachStoredLinks(r))
                continue;
            std::vector<qint64> stored;
            THError e;
            if (!s->fetchToMany(entity, int(j), p->pk, &stored, &e)) {
                THSetError(error, e);
                return false;
            }
            const THEntityDescription *destination = r.destinationEntity();
            const int inverseIndex = destination->relationshipIndex(inverse.name());
            const size_t inverseProperty = destination->attributes().size() + size_t(inverseIndex);
            for (qint64 key : stored) {
                THManagedObject *t = objectFor(destination, key);
                const THObjectState state = t->d->state;
                if (state == THObjectState::Deleted || state == THObjectState::Gone)
                    continue;
                if (!inverse.isToMany()) {
                    fireFault(t);
                    if (t->d->isChanged(inverseProperty) && !toOne(t, inverseIndex).links(p->pk))
                        continue; // this save points it elsewhere
                } else if (THContainsSorted(members(o, int(j)), key)) {
                    continue; // known: the rules ran when it was deleted
                }
                switch (r.deleteRule()) {
                case THDeleteRule::Deny:
                    THSetError(
                        error,
                        THMakeStoreError(THStoreErrorDeleteDenied,
                                         QStringLiteral("%1 still has %2").arg(idOf(o).URIRepresentation(), r.name())));
                    return false;
                case THDeleteRule::Cascade:
                    THLog(QStringLiteral("[Store] %1 goes with %2, deleted by this save")
                              .arg(idOf(t).URIRepresentation(), idOf(o).URIRepresentation()));
                    deleteObject(t);
                    *changed = true;
                    break;
                case THDeleteRule::Nullify:
                    setToOne(t, inverseIndex, nullptr);
                    *changed = true;
                    break;
                case THDeleteRule::NoAction:
                    break;
                }
            }
        }
    }
    return true;
}

void THManagedObjectContextPrivate::expectOfStore(Expected *expected)
{
    // The same rows checkVanished, applyDeleteRulesToUnknownRows and resolveConflicts read, and
    // what they would find when the file is as the context last knew it.
    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(updated))
        expected->rows.push_back({o->d->entity, o->d->pk, writesColumns(o) ? o->d->version() : -1});
    for (const QSet<THManagedObject *> *set : {&inserted, &updated}) {
        for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(*set)) {
            const THEntityDescription *entity = o->d->entity;
            for (size_t j = 0; j < entity->relationships().size(); ++j) {
                const THRelationshipDescription &r = entity->relationships()[j];
                for (qint64 key : keysLinkedBySave(o, j)) {
                    THManagedObject *t = registered(r.destinationEntity(), key);
                    if (t && (t->d->state == THObjectState::New || t->d->state == THObjectState::Deleted))
                        continue; // written by this save
                    expected->rows.push_back({r.destinationEntity(), key, -1});
                }
            }
        }
    }
    // Each row once (many objects link to one site or diver), with the version it is expected
    // at where there is one.
    auto &rows = expected->rows;
    std::sort(rows.begin(), rows.end(), [](const Expected::Row &a, const Expected::Row &b) {
        return std::tuple(a.entity->indexInModel(), a.pk, b.version)
               < std::tuple(b.entity->indexInModel(), b.pk, a.version);
    });
    rows.erase(std::unique(
                   rows.begin(), rows.end(),
                   [](const Expected::Row &a, const Expected::Row &b) { return a.entity == b.entity && a.pk == b.pk; }),
               rows.end());
    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(deleted)) {
        THManagedObjectPrivate *p = o->d.get();
        const THEntityDescription *entity = p->entity;
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            const THRelationshipDescription &r = entity->relationships()[j];
            const THRelationshipDescription &inverse = *r.inverseRelationship();
            if (!rulesReachStoredLinks(r))
                continue;
            // The rows the context knew linked to it: what it holds now and what it read.
            std::vector<qint64> known;
            const THToManyValue *slot = r.isToMany() && p->toMany && p->toMany[j].loaded ? &p->toMany[j] : nullptr;
            if (slot) {
                known = slot->members;
                if (slot->hasCommitted)
                    known.insert(known.end(), slot->committed.begin(), slot->committed.end());
            } else if (!r.isToMany() && !p->fault) {
                for (const THLinkKey key : {toOne(o, int(j)), committedToOne(o, int(j))})
                    if (key)
                        known.push_back(key.key());
            }
            const THEntityDescription *destination = r.destinationEntity();
            const int inverseIndex = destination->relationshipIndex(inverse.name());
            const size_t inverseProperty = destination->attributes().size() + size_t(inverseIndex);
            Expected::Linked linked{entity, int(j), p->pk, {}};
            for (qint64 key : known) {
                // Settled as applyDeleteRulesToUnknownRows would leave it: gone with it, linked
                // elsewhere by this save, or a member the rules ran for when it was deleted.
                THManagedObject *t = registered(destination, key);
                const THObjectState state = t ? t->d->state : THObjectState::Persistent;
                bool settled = state == THObjectState::Deleted || state == THObjectState::Gone;
                if (!settled && t && !inverse.isToMany())
                    settled = !t->d->fault && t->d->isChanged(inverseProperty) && !toOne(t, inverseIndex).links(p->pk);
                if (!settled && inverse.isToMany() && slot)
                    settled = THContainsSorted(slot->members, key);
                if (settled)
                    linked.settled.push_back(key);
            }
            std::sort(linked.settled.begin(), linked.settled.end());
            linked.settled.erase(std::unique(linked.settled.begin(), linked.settled.end()), linked.settled.end());
            expected->linked.push_back(std::move(linked));
        }
    }
}

bool THManagedObjectContextPrivate::storeMeets(THSQLiteStore *store, const Gathered &gathered, bool *met,
                                               THError *error)
{
    *met = true;
    if (!gathered.expected)
        return true;
    for (const Expected::Row &row : gathered.expected->rows) {
        qint64 version = 0;
        THError e;
        if (!store->rowVersion(row.entity, row.pk, &version, &e)) {
            if (!e.isNull()) {
                THSetError(error, e);
                return false;
            }
            *met = false; // deleted by another writer
            return true;
        }
        if (row.version >= 0 && version != row.version) {
            *met = false; // changed by another writer
            return true;
        }
    }
    std::vector<qint64> stored;
    for (const Expected::Linked &linked : gathered.expected->linked) {
        if (!store->fetchToMany(linked.entity, linked.relationship, linked.pk, &stored, error))
            return false;
        for (qint64 key : stored) {
            if (!THContainsSorted(linked.settled, key)) {
                *met = false; // linked by another writer since
                return true;
            }
        }
    }
    return true;
}

bool THManagedObjectContextPrivate::resolveConflicts(SaveReport &report, THError *error)
{
    THSQLiteStore *s = store();
    QStringList conflicts;
    for (auto it = report.storedVersions.begin(); it != report.storedVersions.end(); ++it) {
        THManagedObject *o = it.key();
        THManagedObjectPrivate *p = o->d.get();
        if (it.value() == p->version())
            continue;
        // Another writer changed the row since this context read it: keys this save changed
        // that it changed too conflict. Stamps (willSave bookkeeping) never do: the last one
        // written wins.
        THPackedRow::Ptr row;
        if (!s->fetchRow(p->entity, p->pk, &row, error) || !row)
            return false;
        const THEntityDescription *entity = p->entity;
        const size_t na = entity->attributes().size();
        std::vector<int> clashing;
        for (size_t i = 0; i < na; ++i) {
            if (!p->edits->changed[i])
                continue;
            QVariant stored;
            if (entity->storage().lazyIndex[i] >= 0) {
                THError e;
                stored = s->fetchLazyAttribute(entity, int(i), p->pk, &e);
                if (!e.isNull()) {
                    THSetError(error, e);
                    return false;
                }
            } else {
                stored = row->attribute(entity, int(i));
            }
            if (!THSameValue(committedAttribute(o, int(i)), stored))
                clashing.push_back(int(i));
        }
        for (size_t j = 0; j < entity->relationships().size(); ++j)
            if (!entity->relationships()[j].isToMany() && p->edits->changed[na + j]
                && committedToOne(o, int(j)) != row->toOne(entity, int(j)))
                clashing.push_back(int(na + j));
        if (!clashing.empty()) {
            QStringList names;
            for (int property : clashing)
                names.append(size_t(property) < na ? entity->attributes()[size_t(property)].name()
                                                   : entity->relationships()[size_t(property) - na].name());
            if (mergePolicy == THMergePolicy::Error) {
                conflicts.append(
                    QStringLiteral("%1 (%2)").arg(idOf(o).URIRepresentation(), names.join(QStringLiteral(", "))));
                continue;
            }
            // Store wins, key by key: the object takes the stored value of each clashing key.
            THLog(QStringLiteral("[Store] %1 was changed by another writer; its stored %2 wins")
                      .arg(idOf(o).URIRepresentation(), names.join(QStringLiteral(", "))));
            THSaveChanges::Entry entry = entryOf(o, false);
            entry.changedKeys = names;
            entry.changedKeys.sort();
            report.dropped.append(entry);
            ++merging;
            for (int property : clashing) {
                if (size_t(property) >= na) {
                    const int j = property - int(na);
                    const THLinkKey key = row->toOne(entity, j);
                    setToOne(o, j, objectFor(entity->relationships()[size_t(j)].destinationEntity(), key));
                }
                p->edits->changed[size_t(property)] = false;
                if (size_t(property) < na && entity->storage().lazyIndex[size_t(property)] >= 0)
                    lazySlot(o, property) = THLazyValue();
            }
            --merging;
        }
        setRow(o, std::move(row)); // what it did not change follows the store
        for (int property : clashing)
            notifyProperty(o, property);
        touched.insert(o);
    }
    if (!conflicts.isEmpty()) {
        const QString detail = conflicts.join(QStringLiteral("; "));
        THLog(QStringLiteral("[Store] Save refused: changed meanwhile by another writer: %1").arg(detail));
        THError e = THMakeStoreError(THStoreErrorMergeConflict, detail);
        e.userInfo.insert(QStringLiteral("conflicts"), conflicts);
        THSetError(error, e);
        return false;
    }
    settleTouched();
    return true;
}

bool THManagedObjectContextPrivate::reconcileWithStore(SaveReport &report, THError *error)
{
    for (int pass = 0;; ++pass) {
        if (pass == kMaxReconcilePasses) {
            THSetError(error, THMakeStoreError(THStoreErrorSaveFailed,
                                               QStringLiteral("the deletions of other writers did not settle")));
            return false;
        }
        const qsizetype droppedBefore = report.dropped.size();
        if (!checkVanished(report, error))
            return false;
        bool ruled = false;
        if (!applyDeleteRulesToUnknownRows(error, &ruled))
            return false;
        if (report.dropped.size() == droppedBefore && !ruled)
            break;
    }
    return resolveConflicts(report, error);
}

THStoreSaveBatch THManagedObjectContextPrivate::buildBatch(const SaveReport &report)
{
    THStoreSaveBatch batch;
    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(inserted)) {
        const THEntityDescription *entity = o->d->entity;
        THStoreSaveBatch::RowWrite w;
        w.entity = entity;
        w.pk = o->d->pk;
        w.version = 1;
        for (size_t i = 0; i < entity->attributes().size(); ++i)
            w.attributes.emplace_back(int(i), attribute(o, int(i)));
        for (size_t j = 0; j < entity->relationships().size(); ++j)
            if (!entity->relationships()[j].isToMany())
                w.toOne.emplace_back(int(j), toOne(o, int(j)));
        batch.inserts.push_back(std::move(w));
    }
    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(updated)) {
        if (!writesColumns(o))
            continue;
        THManagedObjectPrivate *p = o->d.get();
        const THEntityDescription *entity = p->entity;
        const size_t na = entity->attributes().size();
        THStoreSaveBatch::RowWrite w;
        w.entity = entity;
        w.pk = p->pk;
        w.version = report.storedVersions.value(o, p->version()) + 1;
        for (size_t i = 0; i < na; ++i)
            if (p->edits->changed[i] || p->edits->stamped[i])
                w.attributes.emplace_back(int(i), attribute(o, int(i)));
        for (size_t j = 0; j < entity->relationships().size(); ++j)
            if (!entity->relationships()[j].isToMany() && p->edits->changed[na + j])
                w.toOne.emplace_back(int(j), toOne(o, int(j)));
        batch.updates.push_back(std::move(w));
    }
    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(deleted))
        batch.deletes.emplace_back(o->d->entity, o->d->pk);
    // Many-to-many: the owner side's differences from what the store holds.
    for (const QSet<THManagedObject *> *set : {&inserted, &updated}) {
        for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(*set)) {
            THManagedObjectPrivate *p = o->d.get();
            const auto &s = p->entity->storage();
            if (!p->toMany)
                continue;
            for (int j = 0; j < s.joinTables.size(); ++j) {
                if (s.joinTables[j].isEmpty() || !s.joinOwnerSide[size_t(j)])
                    continue;
                const THToManyValue &slot = p->toMany[size_t(j)];
                if (!slot.loaded) {
                    for (qint64 key : slot.unreadAdded)
                        batch.joins.push_back({s.joinTables[j], p->pk, key, true});
                    for (qint64 key : slot.unreadRemoved)
                        batch.joins.push_back({s.joinTables[j], p->pk, key, false});
                    continue;
                }
                std::vector<qint64> before;
                if (p->state == THObjectState::Persistent) {
                    if (!slot.hasCommitted)
                        continue;
                    before = slot.committed;
                }
                for (qint64 key : slot.members)
                    if (!THContainsSorted(before, key))
                        batch.joins.push_back({s.joinTables[j], p->pk, key, true});
                for (qint64 key : before)
                    if (!THContainsSorted(slot.members, key))
                        batch.joins.push_back({s.joinTables[j], p->pk, key, false});
            }
        }
    }
    return batch;
}

void THManagedObjectContextPrivate::addDerivedValues(THStoreSaveBatch &batch)
{
    const std::vector<THDerivedInput> &inputs = model->derivedInputs();
    if (inputs.empty())
        return;
    // Whether the save writes what the input reads of this object.
    auto touches = [](const THDerivedInput &in, THManagedObject *o, bool whole) {
        if (whole || in.anyKey)
            return true;
        const THObjectEdits *edits = o->d->edits.get();
        if (!edits)
            return false;
        const size_t na = in.attributes.size();
        for (size_t i = 0; i < edits->changed.size(); ++i)
            if ((edits->changed[i] || (i < na && edits->stamped[i]))
                && (i < na ? in.attributes[i] : in.relationships[i - na]))
                return true;
        return false;
    };
    // The owners, each once per table, in the order met. Owners a to-many step leads to are not
    // followed here: the store drops their values and they are computed when next read.
    std::vector<std::pair<THManagedObject *, const THDerivedInput *>> owners;
    QSet<QPair<THManagedObject *, const THDerivedTableDescription *>> seen;
    for (const QSet<THManagedObject *> *set : {&inserted, &updated, &deleted}) {
        for (THManagedObject *o : sortedObjects(*set)) {
            for (int i : model->derivedInputsOfEntity(o->d->entity->indexInModel())) {
                const THDerivedInput &in = inputs[size_t(i)];
                if (in.throughToMany || (set == &deleted && !in.path.empty()) || !touches(in, o, set != &updated))
                    continue;
                THManagedObject *owner = o;
                for (int r : in.path) {
                    owner = owner->objectForKey(owner->d->entity->relationships()[size_t(r)].name());
                    if (!owner)
                        break;
                }
                if (!owner || owner->d->state == THObjectState::Deleted || owner->d->state == THObjectState::Gone)
                    continue;
                const THDerivedTableDescription *table = &in.owner->derivedTables()[size_t(in.table)];
                if (seen.contains({owner, table}))
                    continue;
                seen.insert({owner, table});
                owners.emplace_back(owner, &in);
            }
        }
    }
    // Named copies, not structured bindings: clang 14 (the fuzz build's compiler) cannot capture
    // a structured binding in a lambda.
    for (const auto &entry : owners) {
        THManagedObject *const owner = entry.first;
        const THDerivedInput *const in = entry.second;
        const THDerivedTableDescription &table = in->owner->derivedTables()[size_t(in->table)];
        if (!table.compute)
            continue;
        // An owner brought back with the inputs it was deleted with has the values it had.
        if (const auto kept = keptDerived.find(owner);
            kept != keptDerived.end() && owner->d->state == THObjectState::New) {
            const auto same = std::find_if(kept->second.begin(), kept->second.end(),
                                           [&](const KeptDerived &k) { return k.table == in->table; });
            DerivedInputs now;
            if (same != kept->second.end() && derivedInputs(owner, in->table, false, &now)
                && sameDerivedInputs(now, same->inputs)) {
                batch.derived.push_back({in->owner, in->table, owner->d->pk, same->values});
                continue;
            }
        }
        if (std::optional<QVariantList> values = table.compute(owner))
            batch.derived.push_back({in->owner, in->table, owner->d->pk, std::move(*values)});
    }
}

void THManagedObjectContextPrivate::noteDerivedGenerations(THSQLiteStore *s)
{
    derivedGenerations.clear();
    if (!model)
        return;
    for (const THDerivedInput &in : model->derivedInputs()) {
        if (std::any_of(derivedGenerations.begin(), derivedGenerations.end(),
                        [&](const DerivedGeneration &g) { return g.owner == in.owner && g.table == in.table; }))
            continue;
        THError e;
        derivedGenerations.push_back({in.owner, in.table, s->derivedGeneration(in.owner, in.table, &e)});
    }
}

bool THManagedObjectContextPrivate::derivedInputs(THManagedObject *owner, int table, bool committed,
                                                  DerivedInputs *inputs)
{
    inputs->keys.clear();
    inputs->values.clear();
    const THEntityDescription *ownerEntity = owner->d->entity;
    // A list's members, as held now or as stored; false when the list is not read.
    auto listed = [&](THManagedObject *o, int relationship, std::vector<qint64> *keys) {
        const THManagedObjectPrivate *p = o->d.get();
        if (p->hasRow && (!p->toMany || !p->toMany[size_t(relationship)].loaded))
            return false;
        const THToManyValue &slot = toManySlot(o, relationship);
        *keys = committed && slot.hasCommitted ? slot.committed : slot.members;
        return true;
    };
    for (const THDerivedInput &in : model->derivedInputs()) {
        if (in.owner != ownerEntity || in.table != table)
            continue;
        // The path back from the owner to the objects the input reads: each step the inverse
        // of one of the path's relationships, from its last to its first.
        std::vector<const THEntityDescription *> entities{in.entity};
        for (int r : in.path)
            entities.push_back(entities.back()->relationships()[size_t(r)].destinationEntity());
        std::vector<THManagedObject *> reached{owner};
        for (size_t k = in.path.size(); k-- > 0;) {
            const THRelationshipDescription &r = entities[k]->relationships()[size_t(in.path[k])];
            const THEntityDescription *here = entities[k + 1];
            const int inverse = here->relationshipIndex(r.inverseName());
            std::vector<qint64> keys;
            for (THManagedObject *o : reached) {
                if (here->relationships()[size_t(inverse)].isToMany()) {
                    std::vector<qint64> members;
                    if (!listed(o, inverse, &members))
                        return false;
                    keys.insert(keys.end(), members.begin(), members.end());
                } else {
                    fireFault(o);
                    if (const THLinkKey key = committed ? committedToOne(o, inverse) : toOne(o, inverse))
                        keys.push_back(key.key());
                }
            }
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            reached.clear();
            for (qint64 key : keys)
                if (THManagedObject *o = objectFor(entities[k], key))
                    reached.push_back(o);
        }
        inputs->keys.push_back(-1); // where an input's objects begin
        const THEntityDescription *entity = in.entity;
        for (THManagedObject *o : reached) {
            inputs->keys.push_back(o->d->pk);
            for (size_t i = 0; i < entity->attributes().size(); ++i) {
                if (!in.anyKey && !in.attributes[i])
                    continue;
                // A lazy value not read is not read for this: the values are worked out instead.
                if (entity->storage().lazyIndex[i] >= 0) {
                    fireFault(o);
                    const THLazyValue &slot = lazySlot(o, int(i));
                    if (!slot.loaded && !(committed && slot.hasCommitted))
                        return false;
                }
                inputs->values.push_back(committed ? committedAttribute(o, int(i)) : attribute(o, int(i)));
            }
            for (size_t j = 0; j < entity->relationships().size(); ++j) {
                if (!in.anyKey && !in.relationships[j])
                    continue;
                if (!entity->relationships()[j].isToMany()) {
                    fireFault(o);
                    // No link counts apart from every key (0 and -1 included).
                    const THLinkKey key = committed ? committedToOne(o, int(j)) : toOne(o, int(j));
                    inputs->keys.push_back(key ? key.key() : std::numeric_limits<qint64>::min());
                    continue;
                }
                std::vector<qint64> members;
                if (!listed(o, int(j), &members))
                    return false;
                inputs->keys.push_back(qint64(members.size()));
                inputs->keys.insert(inputs->keys.end(), members.begin(), members.end());
            }
        }
    }
    return true;
}

bool THManagedObjectContextPrivate::sameDerivedInputs(const DerivedInputs &a, const DerivedInputs &b)
{
    if (a.keys != b.keys || a.values.size() != b.values.size())
        return false;
    for (size_t i = 0; i < a.values.size(); ++i)
        if (!THSameValue(a.values[i], b.values[i]))
            return false;
    return true;
}

bool THManagedObjectContextPrivate::checkDerivedGenerations(THError *error)
{
    THSQLiteStore *s = store();
    for (DerivedGeneration &g : derivedGenerations) {
        if (g.generation < 0)
            continue;
        THError e;
        const qint64 now = s->derivedGeneration(g.owner, g.table, &e);
        if (!e.isNull()) {
            THSetError(error, e);
            return false;
        }
        if (now == g.generation)
            continue;
        g.generation = -1;
        dropKeptDerived(g);
    }
    return true;
}

void THManagedObjectContextPrivate::dropKeptDerived(const DerivedGeneration &table)
{
    // Values kept of deleted owners for a table another writer's inputs moved since: they may no
    // longer be what the inputs give, and are computed again should an owner come back.
    for (auto it = keptDerived.begin(); it != keptDerived.end();) {
        std::erase_if(it->second, [&](const KeptDerived &k) {
            return it->first->d->entity == table.owner && k.table == table.table;
        });
        it = it->second.empty() ? keptDerived.erase(it) : std::next(it);
    }
}

bool THManagedObjectContextPrivate::movedDerivedTables(THSQLiteStore *s, const std::vector<DerivedGeneration> &tables,
                                                       std::vector<bool> *moved, THError *error)
{
    moved->assign(tables.size(), false);
    for (size_t i = 0; i < tables.size(); ++i) {
        const DerivedGeneration &g = tables[i];
        if (g.generation < 0)
            continue;
        THError e;
        const qint64 now = s->derivedGeneration(g.owner, g.table, &e);
        if (!e.isNull()) {
            THSetError(error, e);
            return false;
        }
        (*moved)[i] = now != g.generation;
    }
    return true;
}

void THManagedObjectContextPrivate::keptDerivedToRead(std::vector<KeptToRead> *toRead)
{
    // Only an undo brings a deleted object back.
    if (!undoManager)
        return;
    for (const DerivedGeneration &g : derivedGenerations) {
        if (g.generation < 0)
            continue;
        for (THManagedObject *o : std::as_const(deleted)) {
            if (o->d->entity != g.owner || !o->d->hasRow)
                continue;
            KeptToRead read;
            read.owner = o;
            read.entity = g.owner;
            read.pk = o->d->pk;
            read.kept.table = g.table;
            if (!derivedInputs(o, g.table, true, &read.kept.inputs))
                continue; // not kept whole when it was deleted: computed if it comes back
            toRead->push_back(std::move(read));
        }
    }
}

bool THManagedObjectContextPrivate::readKeptDerived(THSQLiteStore *store, const std::vector<KeptToRead> &toRead,
                                                    const std::vector<DerivedGeneration> &tables,
                                                    const std::vector<bool> &moved, KeptRead *kept, THError *error)
{
    // Read by the write, in its transaction: the window's thread never waits for the disk for
    // them, and they are what the file held as the rows went.
    kept->clear();
    for (const KeptToRead &read : toRead) {
        bool tableMoved = false;
        for (size_t i = 0; i < tables.size(); ++i)
            tableMoved =
                tableMoved || (moved[i] && tables[i].owner == read.entity && tables[i].table == read.kept.table);
        if (tableMoved)
            continue;
        KeptDerived k = read.kept;
        THError e;
        if (store->readDerivedRow(read.entity, k.table, read.pk, &k.values, &e)) {
            kept->emplace_back(read.owner, std::move(k));
        } else if (!e.isNull()) {
            THSetError(error, e);
            return false;
        }
    }
    return true;
}

bool THManagedObjectContextPrivate::readDerivedGenerations(THSQLiteStore *s,
                                                           const std::vector<DerivedGeneration> &tables,
                                                           const std::vector<bool> &moved,
                                                           std::vector<qint64> *generations, THError *error)
{
    generations->clear();
    for (size_t i = 0; i < tables.size(); ++i) {
        const DerivedGeneration &g = tables[i];
        qint64 now = -1;
        if (g.generation >= 0 && !moved[i]) {
            THError e;
            now = s->derivedGeneration(g.owner, g.table, &e);
            if (!e.isNull()) {
                THSetError(error, e);
                return false;
            }
        }
        generations->push_back(now);
    }
    return true;
}

THSaveChanges THManagedObjectContextPrivate::changeSet(const SaveReport &report)
{
    THSaveChanges changes;
    changes.storeIdentifier = coordinator->storeIdentifier();
    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(inserted))
        changes.inserted.append(entryOf(o, false));
    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(updated))
        changes.updated.append(entryOf(o, true));
    for (THManagedObject *o : THManagedObjectContextPrivate::sortedObjects(deleted))
        changes.deleted.append(entryOf(o, false));
    changes.dropped = report.dropped;
    return changes;
}

QString THManagedObjectContextPrivate::uuidOfKey(const THEntityDescription *entity, THLinkKey key)
{
    return key ? uuidOfKey(entity, key.key()) : QString();
}

QString THManagedObjectContextPrivate::uuidOfKey(const THEntityDescription *entity, qint64 key)
{
    const int uuid = entity->storage().uuidAttribute;
    if (uuid < 0)
        return {};
    if (THManagedObject *o = registered(entity, key))
        return attribute(o, uuid).toString();
    QString value;
    store()->query(
        QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?")
            .arg(entity->storage().attributeColumns[uuid], entity->storage().table),
        {THSQLValue::fromInteger(key)},
        [&](const QVariantList &row) {
            value = row.value(0).toString();
            return false;
        },
        nullptr);
    return value;
}

void THManagedObjectContextPrivate::collectChanges(QString *device, std::vector<THChangeRecord> *collected)
{
    THSQLiteStore *s = store();
    *device = THChangeLog::deviceIdentifier(s);
    collected->clear();
    if (device->isEmpty())
        return;
    std::vector<THChangeRecord> &records = *collected;
    auto named = [&](THManagedObject *o, THChangeRecord::Kind kind) {
        THChangeRecord r;
        r.kind = kind;
        r.entity = o->d->entity->name();
        const int uuid = o->d->entity->storage().uuidAttribute;
        r.uuid = uuid >= 0 ? attribute(o, uuid).toString() : QString();
        return r;
    };
    auto skipped = [&](const THChangeRecord &r) {
        if (!r.uuid.isEmpty())
            return false;
        THLog(QStringLiteral("[Store] A %1 without uuid is not recorded in the change log").arg(r.entity));
        return true;
    };
    // Many-to-many members are recorded from the side that owns the join table.
    auto members = [&](THManagedObject *o, THChangeRecord &r, bool isNew) {
        THManagedObjectPrivate *p = o->d.get();
        const auto &st = p->entity->storage();
        if (!p->toMany)
            return;
        for (int j = 0; j < st.joinTables.size(); ++j) {
            if (st.joinTables[j].isEmpty() || !st.joinOwnerSide[size_t(j)])
                continue;
            const THToManyValue &slot = p->toMany[size_t(j)];
            const THRelationshipDescription &rel = p->entity->relationships()[size_t(j)];
            if (!slot.loaded) {
                for (qint64 key : slot.unreadAdded)
                    r.toMany.push_back({rel.name(), uuidOfKey(rel.destinationEntity(), key), true});
                for (qint64 key : slot.unreadRemoved)
                    r.toMany.push_back({rel.name(), uuidOfKey(rel.destinationEntity(), key), false});
                continue;
            }
            if (!isNew && !slot.hasCommitted)
                continue;
            const std::vector<qint64> before = isNew ? std::vector<qint64>() : slot.committed;
            for (qint64 key : slot.members)
                if (!THContainsSorted(before, key))
                    r.toMany.push_back({rel.name(), uuidOfKey(rel.destinationEntity(), key), true});
            for (qint64 key : before)
                if (!THContainsSorted(slot.members, key))
                    r.toMany.push_back({rel.name(), uuidOfKey(rel.destinationEntity(), key), false});
        }
        std::erase_if(r.toMany, [](const THChangeRecord::Member &m) { return m.uuid.isEmpty(); });
    };
    for (THManagedObject *o : sortedObjects(inserted)) {
        THChangeRecord r = named(o, THChangeRecord::Kind::Insert);
        if (skipped(r))
            continue;
        const THEntityDescription *entity = o->d->entity;
        for (size_t i = 0; i < entity->attributes().size(); ++i) {
            if (entity->storage().lazyIndex[i] >= 0)
                r.deferred.append(entity->attributes()[i].name());
            else
                r.attributes.emplace_back(entity->attributes()[i].name(), attribute(o, int(i)));
        }
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            const THRelationshipDescription &rel = entity->relationships()[j];
            if (!rel.isToMany())
                r.toOne.emplace_back(rel.name(), uuidOfKey(rel.destinationEntity(), toOne(o, int(j))));
        }
        members(o, r, true);
        records.push_back(std::move(r));
    }
    for (THManagedObject *o : sortedObjects(updated)) {
        THChangeRecord r = named(o, THChangeRecord::Kind::Update);
        if (skipped(r))
            continue;
        THManagedObjectPrivate *p = o->d.get();
        const THEntityDescription *entity = p->entity;
        const size_t na = entity->attributes().size();
        if (p->edits) {
            for (size_t i = 0; i < na; ++i) {
                if (!p->edits->changed[i] && !p->edits->stamped[i])
                    continue;
                if (entity->storage().lazyIndex[i] >= 0)
                    r.deferred.append(entity->attributes()[i].name());
                else
                    r.attributes.emplace_back(entity->attributes()[i].name(), attribute(o, int(i)));
            }
            for (size_t j = 0; j < entity->relationships().size(); ++j) {
                const THRelationshipDescription &rel = entity->relationships()[j];
                if (!rel.isToMany() && p->edits->changed[na + j])
                    r.toOne.emplace_back(rel.name(), uuidOfKey(rel.destinationEntity(), toOne(o, int(j))));
            }
        }
        members(o, r, false);
        if (r.attributes.empty() && r.deferred.isEmpty() && r.toOne.empty() && r.toMany.empty())
            continue; // only one-to-many lists moved: the other side's link says it
        records.push_back(std::move(r));
    }
    for (THManagedObject *o : sortedObjects(deleted)) {
        THChangeRecord r = named(o, THChangeRecord::Kind::Delete);
        if (!skipped(r))
            records.push_back(std::move(r));
    }
}

void THManagedObjectContextPrivate::markSaved(const Gathered &gathered, const QSet<THManagedObject *> &changedSince)
{
    // Committed: the objects now match the store.
    auto saved = [&](THManagedObject *o, qint64 version) {
        THManagedObjectPrivate *p = o->d.get();
        const THEntityDescription *entity = p->entity;
        p->row = THPackedRow::fromValues(
            entity, version, [&](int i) { return attribute(o, i); }, [&](int j) { return toOne(o, j); });
        p->state = THObjectState::Persistent;
        p->hasRow = true;
        p->inUpdated = false;
        p->edits.reset();
        if (p->broughtBack && p->lazy) {
            // The values an undo brought back were held since the deletion (keepWhole); held a
            // while longer, a redo takes the object away again without reading them back.
            for (size_t k = 0; k < entity->storage().lazyAttributes.size(); ++k) {
                p->lazy[k].hasCommitted = false;
                p->lazy[k].committed = QVariant();
            }
        } else {
            // Saved blobs are read again when needed rather than kept in memory.
            p->lazy.reset();
        }
        p->broughtBack = false;
        if (p->toMany)
            for (size_t j = 0; j < entity->relationships().size(); ++j) {
                p->toMany[j].hasCommitted = false;
                p->toMany[j].committed.clear();
                p->toMany[j].unreadAdded.clear();
                p->toMany[j].unreadRemoved.clear();
            }
    };
    for (THManagedObject *o : gathered.inserted) {
        if (changedSince.contains(o)) {
            rebaseOnWrite(o, true);
            continue;
        }
        inserted.remove(o);
        saved(o, 1);
    }
    for (THManagedObject *o : gathered.updated) {
        if (changedSince.contains(o)) {
            rebaseOnWrite(o, true);
            continue;
        }
        updated.remove(o);
        saved(o, writesColumns(o) ? gathered.report.storedVersions.value(o, o->d->version()) + 1 : o->d->version());
    }
    for (THManagedObject *o : gathered.deleted) {
        if (changedSince.contains(o) && o->d->state != THObjectState::Deleted) {
            rebaseOnWrite(o, false);
            continue;
        }
        // It keeps its values: undoing the deletion inserts it again whole.
        deleted.remove(o);
        THManagedObjectPrivate *p = o->d.get();
        THObjectEdits &e = edits(o);
        std::fill(e.changed.begin(), e.changed.end(), false);
        std::fill(e.stamped.begin(), e.stamped.end(), false);
        if (p->lazy)
            for (size_t k = 0; k < p->entity->storage().lazyAttributes.size(); ++k) {
                p->lazy[k].hasCommitted = false;
                p->lazy[k].committed = QVariant();
            }
        if (p->toMany)
            for (size_t j = 0; j < p->entity->relationships().size(); ++j) {
                p->toMany[j].hasCommitted = false;
                p->toMany[j].committed.clear();
                p->toMany[j].unreadAdded.clear();
                p->toMany[j].unreadRemoved.clear();
            }
        p->state = THObjectState::Gone;
        p->hasRow = false;
        p->row.reset();
        unregisterObject(o);
    }
    // The links noted for changes still pending stay (readers check them against the sets).
    if (inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty())
        newLinks.clear();
}

void THManagedObjectContextPrivate::rebaseOnWrite(THManagedObject *o, bool rowWritten)
{
    THManagedObjectPrivate *p = o->d.get();
    const THEntityDescription *entity = p->entity;
    const size_t na = entity->attributes().size();
    const size_t nr = entity->relationships().size();
    THSQLiteStore *s = store();
    THObjectEdits &e = edits(o); // the current values, before the committed ones move
    if (!rowWritten) {
        // Its deletion was written and it was brought back since: it is inserted again whole,
        // with the values it held (kept whole when it was deleted).
        p->row.reset();
        p->hasRow = false;
        p->state = THObjectState::New;
        p->broughtBack = true;
        if (p->inUpdated) {
            p->inUpdated = false;
            updated.remove(o);
        }
        deleted.remove(o);
        inserted.insert(o);
        std::fill(e.changed.begin(), e.changed.end(), true);
        if (p->lazy)
            for (size_t k = 0; k < entity->storage().lazyAttributes.size(); ++k) {
                p->lazy[k].hasCommitted = false;
                p->lazy[k].committed = QVariant();
            }
        for (size_t j = 0; j < nr; ++j) {
            if (!entity->relationships()[j].isToMany()) {
                noteLink(o, int(j), e.toOne[j]);
                continue;
            }
            THToManyValue &slot = toManySlot(o, int(j));
            slot.loaded = true;
            slot.hasCommitted = false;
            slot.committed.clear();
            slot.unreadAdded.clear();
            slot.unreadRemoved.clear();
            if (isManyToMany(entity, int(j)))
                noteMembers(o, int(j));
        }
        return;
    }
    // Its row was written: what the file holds now is what it is measured against.
    THPackedRow::Ptr row;
    THError error;
    if (!s || !s->fetchRow(entity, p->pk, &row, &error) || !row) {
        // Gone from the file since (another writer): the next save settles it as any other.
        THLog(QStringLiteral("[Store] Could not read %1 back after its save: %2")
                  .arg(idOf(o).URIRepresentation(), error.toString()));
        return;
    }
    p->row = std::move(row);
    p->hasRow = true;
    p->broughtBack = false;
    if (p->lazy)
        for (size_t k = 0; k < entity->storage().lazyAttributes.size(); ++k) {
            THLazyValue &slot = p->lazy[k];
            slot.hasCommitted = slot.loaded;
            slot.committed = slot.loaded
                                 ? s->fetchLazyAttribute(entity, entity->storage().lazyAttributes[k], p->pk, &error)
                                 : QVariant();
        }
    for (size_t j = 0; j < nr; ++j) {
        if (!entity->relationships()[j].isToMany() || !p->toMany)
            continue;
        THToManyValue &slot = p->toMany[j];
        if (!slot.loaded && slot.unreadAdded.empty() && slot.unreadRemoved.empty())
            continue;
        std::vector<qint64> stored = storeToMany(o, int(j));
        if (!slot.loaded) {
            // Members changed while the list was unread: the file holds those written; the list
            // is read now, with every change made since on top.
            slot.members = stored;
            for (qint64 key : slot.unreadAdded)
                THInsertSorted(slot.members, key);
            for (qint64 key : slot.unreadRemoved)
                THEraseSorted(slot.members, key);
            slot.unreadAdded.clear();
            slot.unreadRemoved.clear();
            slot.loaded = true;
        }
        slot.committed = std::move(stored);
        slot.hasCommitted = true;
    }
    // What differs from the file is what it changed since.
    for (size_t i = 0; i < na + nr; ++i) {
        bool differs;
        if (i < na) {
            if (entity->storage().lazyIndex[i] >= 0) {
                const THLazyValue *slot = p->lazy ? &p->lazy[size_t(entity->storage().lazyIndex[i])] : nullptr;
                differs = slot && slot->loaded && !THSameValue(slot->value, slot->committed);
            } else {
                differs = !THSameValue(e.attributes[i], p->row->attribute(entity, int(i)));
            }
            e.stamped[i] = false;
        } else if (!entity->relationships()[i - na].isToMany()) {
            differs = e.toOne[i - na] != p->row->toOne(entity, int(i - na));
        } else {
            const THToManyValue *slot = p->toMany ? &p->toMany[i - na] : nullptr;
            differs = slot && (slot->loaded ? slot->members != slot->committed : unreadListDiffers(o, int(i - na)));
        }
        e.changed[i] = differs;
    }
    switch (p->state) {
    case THObjectState::New:
        inserted.remove(o);
        p->state = THObjectState::Persistent;
        [[fallthrough]];
    case THObjectState::Persistent:
        p->inUpdated = p->anyChanged();
        if (p->inUpdated)
            updated.insert(o);
        else
            updated.remove(o);
        break;
    case THObjectState::Gone:
        // Inserted by the write and deleted since: its deletion is still to be written.
        if (unsavedGone.remove(o)) {
            registerObject(o);
            p->state = THObjectState::Deleted;
            p->inUpdated = false;
            deleted.insert(o);
        }
        break;
    case THObjectState::Deleted:
    case THObjectState::Detached:
        break;
    }
}

void THManagedObjectContextPrivate::announceSave(const THSaveChanges &changes)
{
    const auto observers = didSaveObservers;
    for (const auto &observer : observers)
        if (observer.second)
            observer.second(changes);
    QVariantMap info{{QStringLiteral("changes"), QVariant::fromValue(changes)},
                     {QStringLiteral("inserted"), THIDList(changes.insertedIDs())},
                     {QStringLiteral("updated"), THIDList(changes.updatedIDs())},
                     {QStringLiteral("deleted"), THIDList(changes.deletedIDs())}};
    THNotificationCenter::defaultCenter().post(THManagedObjectContextDidSaveNotification, q, info);
}

bool THManagedObjectContextPrivate::gather(Gathered &gathered, THError *error, bool byWriter)
{
    if (byWriter) {
        if (!validateSave(error))
            return false;
        gathered.expected.emplace();
        expectOfStore(&*gathered.expected);
    } else if (!reconcileWithStore(gathered.report, error) || !validateSave(error) || !checkDerivedGenerations(error)) {
        return false;
    }
    gathered.batch = buildBatch(gathered.report);
    addDerivedValues(gathered.batch);
    keptDerivedToRead(&gathered.keptToRead);
    gathered.changes = changeSet(gathered.report);
    const auto listed = [](const QSet<THManagedObject *> &set) {
        const QList<THManagedObject *> sorted = sortedObjects(set);
        return std::vector<THManagedObject *>(sorted.begin(), sorted.end());
    };
    gathered.inserted = listed(inserted);
    gathered.updated = listed(updated);
    gathered.deleted = listed(deleted);
    if (recordsChanges)
        collectChanges(&gathered.device, &gathered.records);
    gathered.generations = derivedGenerations;
    return true;
}

bool THManagedObjectContextPrivate::writeGathered(
    THSQLiteStore *store, const Gathered &gathered,
    const std::function<bool(THSQLiteStore *, const THSaveChanges &, THError *)> &hook,
    std::vector<qint64> *generations, KeptRead *kept, THError *error)
{
    // A table another writer's inputs moved since the context noted it (a save gathered without
    // reading the file learns it here): nothing is kept for it, and the context stops keeping.
    std::vector<bool> moved;
    if (!movedDerivedTables(store, gathered.generations, &moved, error)
        || !readKeptDerived(store, gathered.keptToRead, gathered.generations, moved, kept, error))
        return false;
    if (!gathered.device.isEmpty() && !gathered.records.empty()) {
        THChangeLog::Stamp stamp;
        stamp.device = gathered.device;
        stamp.clock = THChangeLog::tick(store, store->wallClockMs(), error);
        if (stamp.clock == 0 || !THChangeLog::append(store, stamp, gathered.records, error))
            return false;
    }
    return store->writeBatch(gathered.batch, error) && (!hook || hook(store, gathered.changes, error))
           && readDerivedGenerations(store, gathered.generations, moved, generations, error);
}

void THManagedObjectContextPrivate::completeSave(const Gathered &gathered, const std::vector<qint64> &generations,
                                                 KeptRead &&kept, const QSet<THManagedObject *> &changedSince)
{
    for (size_t i = 0; i < generations.size() && i < derivedGenerations.size(); ++i) {
        if (generations[i] < 0 && derivedGenerations[i].generation >= 0)
            dropKeptDerived(derivedGenerations[i]); // moved by another writer
        derivedGenerations[i].generation = generations[i];
    }
    for (THManagedObject *o : gathered.inserted)
        keptDerived.erase(o); // stored again with its values
    for (auto &entry : kept) {
        KeptDerived &values = entry.second;
        std::vector<KeptDerived> &entries = keptDerived[entry.first];
        std::erase_if(entries, [&](const auto &k) { return k.table == values.table; });
        entries.push_back(std::move(values));
    }
    markSaved(gathered, changedSince);
}

bool THManagedObjectContext::save(THError *error)
{
    if (!d->checkThread("save")) {
        THSetError(error, THMakeStoreError(THStoreErrorWrongThread));
        return false;
    }
    // A save being written is taken in, and told, first.
    d->settleWrite(true);
    processPendingChanges();
    d->drainReleased();
    THSQLiteStore *store = d->store();
    if (!store) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
    if (!d->insertRefusal.isNull()) {
        // The work that met the refusal is unfinished: what it made so far is not written.
        if (hasChanges()) {
            THLog(QStringLiteral("[Store] Save refused: an insert of the unsaved changes was refused (%1)")
                      .arg(d->insertRefusal.toString()));
            THSetError(error, d->insertRefusal);
            return false;
        }
        d->insertRefusal = THError();
    }
    if (!hasChanges()) {
        if (d->saveHook) {
            THSQLiteStore::WriteTransaction transaction(store);
            if (!transaction.begin(error) || !d->saveHook(store, THSaveChanges(), error) || !transaction.commit(error))
                return false;
        }
        d->removeScheduledFiles();
        return true;
    }
    if (d->recordsChanges)
        d->runWillSave();
    if (d->undoManager)
        d->undoManager->closeImplicitGroup();
    if (!d->validateSave(error))
        return false;

    THSQLiteStore::WriteTransaction transaction(store);
    if (!transaction.begin(error))
        return false;
    THManagedObjectContextPrivate::Gathered gathered;
    std::vector<qint64> generations;
    THManagedObjectContextPrivate::KeptRead kept;
    if (!d->gather(gathered, error)
        || !THManagedObjectContextPrivate::writeGathered(store, gathered, d->saveHook, &generations, &kept, error)
        || !transaction.commit(error))
        return false;
    d->completeSave(gathered, generations, std::move(kept));
    d->announceSave(gathered.changes);
    d->removeScheduledFiles();
    return true;
}

THSQLiteStore *THManagedObjectContextPrivate::writer()
{
    if (writerStore)
        return writerStore.get();
    THSQLiteStore *own = store();
    if (!own || !model)
        return nullptr;
    auto beside = std::make_unique<THSQLiteStore>(coordinator->managedObjectModel());
    THError error;
    if (!beside->openBeside(*own, &error))
        return nullptr;
    writerStore = std::move(beside);
    return writerStore.get();
}

void THManagedObjectContext::saveInBackground(std::function<void(bool saved, const THError &error)> done)
{
    const auto now = [&done](bool saved, const THError &error) {
        if (done)
            done(saved, error);
    };
    if (!d->checkThread("saveInBackground")) {
        now(false, THMakeStoreError(THStoreErrorWrongThread));
        return;
    }
    d->settleWrite(true);
    d->joinEndedWriters();
    processPendingChanges();
    d->drainReleased();
    THSQLiteStore *store = d->store();
    // What has nothing to write in the background, or may not be written there (a refused insert,
    // a hook of the caller's that runs inside the transaction, no event loop to hear of the end, a
    // store with no file to open a writer's connection on), is saved as save does.
    // A read session of this thread holds the file's shared lock, which the writer's commit would
    // wait for: the save is written here then, as save does.
    THSQLiteStore *writer = nullptr;
    if (!store || !d->insertRefusal.isNull() || !hasChanges() || d->saveHook || !QCoreApplication::instance()
        || store->inReadSession() || !(writer = d->writer())) {
        THError error;
        const bool saved = save(&error);
        now(saved, error);
        return;
    }
    if (d->recordsChanges)
        d->runWillSave();
    if (d->undoManager)
        d->undoManager->closeImplicitGroup();
    // Keys reserved while it is written (a New Dive meanwhile) need not wait for its commit.
    store->prepareKeyReservations();
    THError error;
    auto write = std::make_shared<THManagedObjectContextPrivate::PendingWrite>();
    // What the file holds before anything of the save is read from it, as the writer's connection
    // sees it: the write goes ahead only when it still holds that.
    write->version = writer->version();
    write->contextVersion = store->version();
    if (!d->validateSave(&error) || !write->version.isValid() || !d->gather(write->gathered, &error, true)) {
        if (error.isNull()) {
            const bool saved = save(&error);
            now(saved, error);
            return;
        }
        now(false, error);
        return;
    }
    write->coordinator = d->coordinator;
    write->done = std::move(done);
    write->number = ++d->writes;
    write->filesWritten = d->filesAtGather();
    THManagedObjectContextPrivate *p = d.get();
    QObject *events = d->eventObject.get();
    const quint64 number = write->number;
    write->thread = std::thread([p, pending = write, writer, events, number]() mutable {
        using Outcome = THManagedObjectContextPrivate::PendingWrite::Outcome;
        using Phase = THManagedObjectContextPrivate::PendingWrite::Phase;
        // The writer keeps the window's priority: the file is locked against the window's reads
        // while it commits, which it does no sooner for waiting behind other programs.
        Outcome outcome = Outcome::Failed;
        {
            THSQLiteStore::WriteTransaction transaction(writer);
            if (!transaction.begin(&pending->error)) {
                outcome = Outcome::Failed;
            } else if (!writer->isUnchangedSince(pending->version)) {
                // Another writer changed the file since the save was gathered: what it settled
                // may no longer hold. The context saves again, as save does.
                outcome = Outcome::Stale;
            } else if (bool met = false;
                       !THManagedObjectContextPrivate::storeMeets(writer, pending->gathered, &met, &pending->error)) {
                outcome = Outcome::Failed;
            } else if (!met) {
                // Another writer changed what the save takes for granted before it was gathered:
                // saved again as save does, reconciling with the file.
                outcome = Outcome::Stale;
            } else if (THManagedObjectContextPrivate::writeGathered(
                           writer, pending->gathered, {}, &pending->generations, &pending->kept, &pending->error)) {
                THStoreFaultPoint::reach("save.written.uncommitted");
                pending->phase = Phase::Committing;
                if (transaction.commit(&pending->error))
                    outcome = Outcome::Written;
            }
        }
        {
            std::lock_guard lock(pending->mutex);
            pending->outcome = outcome;
            pending->phase = Phase::Ended;
        }
        // From here the context's thread may take the write in and let go of its share (a read
        // that finds it ended does not wait for this notification): the writer's share keeps
        // what it notifies alive until it lets go of it below.
        THStoreFaultPoint::reach("save.written.notifying");
        pending->ended.notify_all();
        pending.reset();
        // Nothing of the write is used from here on.
        THStoreFaultPoint::reach("save.written.ended");
        // The context's thread takes it in once it is free to (unless something settled it first).
        THThreadHandOver::invoke(events, [p, number] {
            if (p->pendingWrite && p->pendingWrite->number == number)
                p->settleWrite(true);
            else
                p->flushUnannounced();
        });
    });
    d->pendingWrite = std::move(write);
}

void THManagedObjectContext::prepareBackgroundSaves()
{
    if (!d->checkThread("prepareBackgroundSaves"))
        return;
    THSQLiteStore *store = d->store();
    // A logbook that cannot be written gets no writer.
    if (!store || store->isReadOnly() || !QCoreApplication::instance() || !d->writer())
        return;
    store->prepareKeyReservations();
}

bool THManagedObjectContext::isWritingInBackground() const
{
    return d->pendingWrite != nullptr;
}

void THManagedObjectContext::finishBackgroundWrite()
{
    if (d->checkThread("finishBackgroundWrite"))
        d->settleBeforeChange();
}

void THManagedObjectContextPrivate::joinEndedWriters()
{
    for (std::thread &t : endedWriters)
        if (t.joinable())
            t.join();
    endedWriters.clear();
}

THManagedObjectContextPrivate::ReadGuard::ReadGuard(THManagedObjectContextPrivate *d)
{
    if (!d->pendingWrite)
        return;
    const PendingWrite &write = *d->pendingWrite;
    if (write.phase != PendingWrite::Phase::Ended && write.contextVersion.isValid()) {
        // The file's shared lock, if it is to be had at once: the writer's commit then cannot
        // lock the file before the guard ends, whether it is still writing or about to commit.
        // Unless it committed before the lock was taken (the file's version moved since the
        // write was gathered), the file is as the write found it. Only a commit that holds the
        // file already (or one another program made meanwhile) is waited for.
        THSQLiteStore *s = d->store();
        m_session.emplace(s);
        if (m_session->holdFile(false)) {
            const THSQLiteStore::Version now = s->version();
            if (now.isValid() && now.others == write.contextVersion.others)
                return;
        }
        m_session.reset();
    }
    // The writer has committed, or is committing: the write is taken in first.
    d->settleWrite(false);
}

void THManagedObjectContextPrivate::settleWrite(bool announceNow)
{
    if (pendingWrite) {
        // Taken off first: what runs below may use the context again.
        const std::shared_ptr<PendingWrite> write = std::move(pendingWrite);
        // The writer's commit may wait for a shared lock this thread's read sessions hold.
        if (write->phase != PendingWrite::Phase::Ended)
            if (THSQLiteStore *s = store())
                s->letGoOfFile();
        {
            std::unique_lock lock(write->mutex);
            write->ended.wait(lock, [&] { return write->phase == PendingWrite::Phase::Ended; });
        }
        endedWriters.push_back(std::move(write->thread));
        std::function<void(bool, const THError &)> done = std::move(write->done);
        switch (write->outcome) {
        case PendingWrite::Outcome::Written: {
            completeSave(write->gathered, write->generations, std::move(write->kept), write->changedSince);
            if (write->filesWritten)
                write->filesWritten();
            unannounced = [this, changes = write->gathered.changes, done] {
                announceSave(changes);
                if (done)
                    done(true, THError());
            };
            break;
        }
        case PendingWrite::Outcome::Stale:
            // Saved again whole, with whatever changed since (nothing was marked saved).
            THLog(QStringLiteral("[Store] Another writer changed the file underneath a save; it is saved again"));
            unannounced = [this, done] {
                THError error;
                const bool saved = q->save(&error);
                if (done)
                    done(saved, error);
            };
            break;
        case PendingWrite::Outcome::Failed:
            THLog(QStringLiteral("[Store] Save failed: %1").arg(write->error.toString()));
            unannounced = [done, error = write->error] {
                if (done)
                    done(false, error);
            };
            break;
        }
        if (!announceNow) {
            THThreadHandOver::invoke(eventObject.get(), [this] { flushUnannounced(); });
            return;
        }
    }
    flushUnannounced();
}

void THManagedObjectContextPrivate::flushUnannounced()
{
    if (std::function<void()> tell = std::exchange(unannounced, {}))
        tell();
}

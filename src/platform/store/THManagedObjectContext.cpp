// The context's public operations, its thread, its objects and their values. Changes, fetches,
// the save and merges are in the THManagedObjectContext+*.cpp files.
#include "THManagedObjectContext.h"

#include "THManagedObjectContextPrivate.h"
#include "THStoreError.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THThreadHandOver.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <iterator>

// ---------------------------------------------------------------------------------------------
// Shared helpers

bool THSameValue(const QVariant &a, const QVariant &b)
{
    const bool an = !a.isValid() || a.isNull();
    const bool bn = !b.isValid() || b.isNull();
    if (an || bn)
        return an && bn;
    return a.metaType() == b.metaType() && a == b;
}

void THInsertSorted(std::vector<qint64> &keys, qint64 key)
{
    auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key)
        keys.insert(it, key);
}

bool THEraseSorted(std::vector<qint64> &keys, qint64 key)
{
    auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key)
        return false;
    keys.erase(it);
    return true;
}

bool THContainsSorted(const std::vector<qint64> &keys, qint64 key)
{
    return std::binary_search(keys.begin(), keys.end(), key);
}

QVariantList THIDList(const QSet<THManagedObjectID> &ids)
{
    QList<THManagedObjectID> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    return THIDList(sorted);
}

QVariantList THIDList(const QList<THManagedObjectID> &ids)
{
    QVariantList out;
    for (const auto &id : ids)
        out.append(QVariant::fromValue(id));
    return out;
}

QList<THManagedObject *> THManagedObjectContextPrivate::sortedObjects(const QSet<THManagedObject *> &set)
{
    QList<THManagedObject *> list(set.begin(), set.end());
    std::sort(list.begin(), list.end(), [](THManagedObject *a, THManagedObject *b) {
        const QString &ea = a->entity()->name(), &eb = b->entity()->name();
        if (ea != eb)
            return ea < eb;
        return a->d->pk < b->d->pk;
    });
    return list;
}

// ---------------------------------------------------------------------------------------------
// Private: threads and objects

THManagedObjectContextPrivate::~THManagedObjectContextPrivate()
{
    destroyAllObjects();
}

bool THManagedObjectContextPrivate::checkThread(const char *operation) const
{
    if (QThread::currentThread() == thread)
        return true;
    THLog(QStringLiteral("[Store] %1 refused: the context belongs to another thread").arg(QLatin1String(operation)));
    return false;
}

THSQLiteStore *THManagedObjectContextPrivate::store() const
{
    THSQLiteStore *s = coordinator ? coordinator->sqliteStore() : nullptr;
    if (s && !derivedGenerationsNoted) {
        // Before the context reads anything of the store: what it reads from here on is at
        // least as new as the generations noted.
        auto *self = const_cast<THManagedObjectContextPrivate *>(this);
        self->derivedGenerationsNoted = true;
        self->noteDerivedGenerations(s);
    }
    return s;
}

THManagedObjectID THManagedObjectContextPrivate::idOf(const THManagedObject *object) const
{
    return THManagedObjectID(coordinator ? coordinator->storeIdentifier() : QString(), object->d->entity->name(),
                             object->d->pk);
}

THManagedObject *THManagedObjectContextPrivate::createObject(const THEntityDescription *entity, qint64 pk,
                                                             bool registered)
{
    THManagedObject *object = entity->newInstance();
    THManagedObjectPrivate *p = object->d.get();
    p->context = q;
    p->entity = entity;
    p->pk = pk;
    if (!registered) {
        const size_t index = size_t(entity->indexInModel());
        if (departed.size() <= index)
            departed.resize(size_t(model ? model->entityCount() : int(index) + 1));
        departed[index].insert(pk, object);
    }
    return object;
}

void THManagedObjectContextPrivate::destroyAllObjects()
{
    releasing.clear();
    unsavedGone.clear();
    std::vector<THManagedObject *> all;
    for (const auto *table : {&departed, &registry})
        for (const auto &byKey : *table)
            for (THManagedObject *object : byKey)
                all.push_back(object);
    departed.clear();
    registry.clear();
    faultBlocks.clear();
    keptDerived.clear();
    for (THManagedObject *object : all)
        delete object;
}

void THManagedObjectContextPrivate::releaseLater(const QList<THManagedObject *> &objects)
{
    for (THManagedObject *object : objects)
        releasing.push_back(object);
    // A thread without an event loop (a plain worker) drains at its next save, rollback or reset.
    if (releasing.empty() || drainScheduled || !QAbstractEventDispatcher::instance(thread))
        return;
    drainScheduled = true;
    QMetaObject::invokeMethod(
        eventObject.get(),
        [this] {
            drainScheduled = false;
            drainReleased();
        },
        Qt::QueuedConnection);
}

void THManagedObjectContextPrivate::drainReleased()
{
    std::vector<THManagedObject *> candidates;
    candidates.swap(releasing);
    for (THManagedObject *object : candidates) {
        const THManagedObjectPrivate *p = object->d.get();
        // Still out of the context, never stored, and nobody observes it.
        if (p->state != THObjectState::Gone || p->hasRow || !p->observers.empty() || unsavedGone.contains(object)
            || departedObject(p->entity, p->pk) != object)
            continue;
        departed[size_t(p->entity->indexInModel())].remove(p->pk);
        keptDerived.erase(object);
        delete object;
    }
}

THManagedObject *THManagedObjectContextPrivate::registered(const THEntityDescription *entity, qint64 pk) const
{
    const int index = entity->indexInModel();
    if (index < 0 || size_t(index) >= registry.size())
        return nullptr;
    return registry[size_t(index)].value(pk);
}

THManagedObject *THManagedObjectContextPrivate::departedObject(const THEntityDescription *entity, qint64 pk) const
{
    const int index = entity->indexInModel();
    if (index < 0 || size_t(index) >= departed.size())
        return nullptr;
    return departed[size_t(index)].value(pk);
}

void THManagedObjectContextPrivate::registerObject(THManagedObject *object)
{
    const THManagedObjectPrivate *p = object->d.get();
    const size_t index = size_t(p->entity->indexInModel());
    if (index >= registry.size())
        registry.resize(size_t(model ? model->entityCount() : int(index) + 1));
    THManagedObject *&slot = registry[index][p->pk];
    if (slot == object)
        return;
    if (slot) {
        // Every object is made only for a key the context holds nothing of, so this never
        // happens; were it to, the newer one is the one that came back.
        THLog(QStringLiteral("[Store] %1 p%2 had two objects in one context; keeping the newer")
                  .arg(p->entity->name())
                  .arg(p->pk));
    }
    THManagedObject *older = slot;
    slot = object;
    if (index < departed.size()) {
        auto &away = departed[index];
        const auto it = away.find(p->pk);
        if (it != away.end() && it.value() == object)
            away.erase(it);
    }
    if (older) {
        if (departed.size() <= index)
            departed.resize(registry.size());
        departed[index].insert(p->pk, older);
    }
}

void THManagedObjectContextPrivate::unregisterObject(THManagedObject *object)
{
    const THManagedObjectPrivate *p = object->d.get();
    const size_t index = size_t(p->entity->indexInModel());
    if (index >= registry.size())
        return;
    auto &byKey = registry[index];
    const auto it = byKey.find(p->pk);
    if (it != byKey.end() && it.value() == object) {
        byKey.erase(it);
        if (departed.size() <= index)
            departed.resize(registry.size());
        departed[index].insert(p->pk, object);
    }
}

THManagedObject *THManagedObjectContextPrivate::returnToStore(const THEntityDescription *entity, qint64 pk)
{
    // A row a save being written inserted may be one of an object deleted since: the write is
    // taken in first, which keeps that object's deletion.
    settleBeforeChange();
    THManagedObject *object = departedObject(entity, pk);
    if (!object)
        return nullptr;
    THManagedObjectPrivate *p = object->d.get();
    if (p->state != THObjectState::Gone)
        return nullptr; // made a moment ago, on its way into the context
    unsavedGone.remove(object);
    turnIntoFault(object);
    p->state = THObjectState::Persistent;
    p->hasRow = true;
    registerObject(object);
    return object;
}

THManagedObject *THManagedObjectContextPrivate::objectFor(const THEntityDescription *entity, qint64 pk)
{
    if (!entity)
        return nullptr;
    if (THManagedObject *object = registered(entity, pk))
        return object;
    // An object that left the context stays the object of its key: a look-up by its id (a view
    // told of its deletion) or through a link (an undo step restoring a relationship) finds
    // it, and an undo that brings it back finds nothing else in its place.
    if (THManagedObject *object = departedObject(entity, pk))
        return object;
    THManagedObject *object = createObject(entity, pk);
    THManagedObjectPrivate *p = object->d.get();
    p->state = THObjectState::Persistent;
    p->hasRow = true;
    p->fault = true;
    registerObject(object);
    return object;
}

void THManagedObjectContextPrivate::noteReadFailure(const THError &error)
{
    if (readFailure.isNull())
        readFailure = error;
    ++readFailures;
    lastReadFailure = error;
    // A file another program holds makes every read wait the busy time-out before it fails: the
    // rest of this turn of the thread's event loop reads nothing more of it for what it shows
    // (a list's cells, a label), each of which would wait again. The next turn reads again.
    // Other failures (a damaged row) cost no wait and leave the rest of the file readable.
    if (readsHeldBack || !THStoreErrorIsBusy(error) || !QAbstractEventDispatcher::instance(thread))
        return;
    readsHeldBack = true;
    QMetaObject::invokeMethod(
        eventObject.get(), [this] { readsHeldBack = false; }, Qt::QueuedConnection);
}

bool THManagedObjectContextPrivate::readHeldBack()
{
    if (!readsHeldBack || shownReads == 0)
        return false;
    noteReadFailure(lastReadFailure);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Private: changes refused for what could not be read

bool THManagedObjectContextPrivate::refuseChange(const THError &failure)
{
    THLog(QStringLiteral("[Store] A change was refused: what it needs could not be read: %1").arg(failure.toString()));
    refuseInsert(
        THMakeStoreError(THStoreErrorChangeRefused, failure.userInfo.value(QStringLiteral("detail")).toString()));
    return false;
}

THManagedObjectContextPrivate::ChangeReads::ChangeReads(THManagedObjectContextPrivate *d)
    : m_d(d), m_failures(d->readFailures)
{
    // A change tries the file again, whatever the reads for the window met this turn.
    d->readsHeldBack = false;
}

bool THManagedObjectContextPrivate::ChangeReads::failed() const
{
    return m_d->readFailures != m_failures;
}

bool THManagedObjectContextPrivate::ChangeReads::refuseIfFailed()
{
    if (!failed())
        return true;
    m_failures = m_d->readFailures;
    return m_d->refuseChange(m_d->lastReadFailure);
}

THManagedObjectContextPrivate::ChangeReads::~ChangeReads()
{
    refuseIfFailed();
}

bool THManagedObjectContextPrivate::isWhole(const THManagedObject *object) const
{
    const THManagedObjectPrivate *p = object->d.get();
    if (!p->hasRow)
        return true;
    if (p->fault)
        return false;
    if (merging > 0 || !undoManager || !undoManager->isUndoRegistrationEnabled())
        return true; // keepWhole reads no more
    const auto &s = p->entity->storage();
    for (size_t k = 0; k < s.lazyAttributes.size(); ++k)
        if (!p->lazy || !p->lazy[k].loaded)
            return false;
    for (size_t j = 0; j < p->entity->relationships().size(); ++j)
        if (p->entity->relationships()[j].isToMany() && (!p->toMany || !p->toMany[j].loaded))
            return false;
    return true;
}

void THManagedObjectContextPrivate::readLinkEnd(THManagedObject *other, int relationship, qint64 key)
{
    if (!other)
        return;
    fireFault(other);
    if (other->d->entity->relationships()[size_t(relationship)].isToMany() && !defersMember(other, relationship, key))
        ensureToManyLoaded(other, relationship);
}

bool THManagedObjectContextPrivate::readForAttribute(THManagedObject *object, int attribute)
{
    ChangeReads reads(this);
    fireFault(object);
    if (object->d->entity->storage().lazyIndex[size_t(attribute)] >= 0)
        loadLazy(object, attribute);
    return reads.refuseIfFailed();
}

bool THManagedObjectContextPrivate::readForLink(THManagedObject *object, int relationship,
                                                const QList<THManagedObject *> &targets, bool replacing)
{
    ChangeReads reads(this);
    THManagedObjectPrivate *p = object->d.get();
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    const int inverse = destination->relationshipIndex(r.inverseName());
    fireFault(object);
    if (r.isToMany()) {
        const std::vector<qint64> current = members(object, relationship);
        // The members that leave (a list set anew) and those that come, with the objects the
        // latter leave when the inverse is to-one.
        if (replacing) {
            std::vector<qint64> staying;
            for (THManagedObject *target : targets)
                if (target)
                    staying.push_back(target->d->pk);
            std::sort(staying.begin(), staying.end());
            for (qint64 key : current)
                if (!std::binary_search(staying.begin(), staying.end(), key))
                    readLinkEnd(objectFor(destination, key), inverse, p->pk);
        }
        for (THManagedObject *target : targets) {
            readLinkEnd(target, inverse, p->pk);
            if (target && !r.inverseRelationship()->isToMany())
                if (const THLinkKey former = toOne(target, inverse); former && !former.links(p->pk))
                    readLinkEnd(objectFor(p->entity, former), relationship, target->d->pk);
        }
    } else {
        if (const THLinkKey old = toOne(object, relationship))
            readLinkEnd(objectFor(destination, old), inverse, p->pk);
        for (THManagedObject *target : targets) {
            readLinkEnd(target, inverse, p->pk);
            if (target && !r.inverseRelationship()->isToMany())
                if (const THLinkKey former = toOne(target, inverse); former && !former.links(p->pk))
                    readLinkEnd(objectFor(p->entity, former), relationship, target->d->pk);
        }
    }
    return reads.refuseIfFailed();
}

bool THManagedObjectContextPrivate::readForDeletion(THManagedObject *object)
{
    ChangeReads reads(this);
    // What the deletion reads, and what undo needs to bring back whole: the object and every
    // object its cascade rules reach, each whole; the other end of each of their links.
    QSet<THManagedObject *> seen;
    std::vector<THManagedObject *> pending{object};
    while (!pending.empty() && !reads.failed()) {
        THManagedObject *next = pending.back();
        pending.pop_back();
        THManagedObjectPrivate *p = next->d.get();
        if (seen.contains(next) || (p->state != THObjectState::New && p->state != THObjectState::Persistent))
            continue;
        seen.insert(next);
        keepWhole(next);
        const THEntityDescription *entity = p->entity;
        for (size_t j = 0; j < entity->relationships().size() && !reads.failed(); ++j) {
            const THRelationshipDescription &r = entity->relationships()[j];
            const THEntityDescription *destination = r.destinationEntity();
            const int inverse = destination->relationshipIndex(r.inverseName());
            for (qint64 key : relatedKeys(next, int(j))) {
                THManagedObject *target = objectFor(destination, key);
                if (!target)
                    continue;
                if (r.deleteRule() == THDeleteRule::Cascade)
                    pending.push_back(target);
                else if (r.deleteRule() == THDeleteRule::Nullify)
                    readLinkEnd(target, inverse, p->pk);
            }
        }
    }
    return reads.refuseIfFailed();
}

// ---------------------------------------------------------------------------------------------
// Private: values

void THManagedObjectContextPrivate::setRow(THManagedObject *object, THPackedRow::Ptr row)
{
    THManagedObjectPrivate *p = object->d.get();
    const THEntityDescription *entity = p->entity;
    p->row = std::move(row);
    if (p->edits) {
        // Values the object has not changed follow the store.
        THObjectEdits &e = *p->edits;
        const size_t na = entity->attributes().size();
        for (size_t i = 0; i < na; ++i)
            if (entity->storage().attributeSlot[i] >= 0 && !e.changed[i] && !e.stamped[i])
                e.attributes[i] = p->row ? p->row->attribute(entity, int(i)) : QVariant();
        for (size_t j = 0; j < entity->relationships().size(); ++j)
            if (!entity->relationships()[j].isToMany() && !e.changed[na + j])
                e.toOne[j] = p->row ? p->row->toOne(entity, int(j)) : THLinkKey();
    }
    if (p->lazy) {
        const auto &lazyAttributes = entity->storage().lazyAttributes;
        for (size_t k = 0; k < lazyAttributes.size(); ++k) {
            if (p->isChanged(size_t(lazyAttributes[k])) || p->isStamped(size_t(lazyAttributes[k])))
                continue;
            p->lazy[k] = THLazyValue();
        }
    }
}

namespace {

// How many rows one fault of a fetch's block brings in: a screenful of a list and the rows a
// walker reaches next, in one query that costs about as much as a few single reads.
constexpr size_t kFaultBlockRows = 512;

}

void THManagedObjectContextPrivate::noteFaultBlock(const THEntityDescription *entity, std::vector<qint64> keys)
{
    if (keys.empty())
        return;
    const size_t index = size_t(entity->indexInModel());
    if (faultBlocks.size() <= index)
        faultBlocks.resize(index + 1);
    std::sort(keys.begin(), keys.end());
    std::vector<qint64> &block = faultBlocks[index];
    if (block.empty()) {
        block = std::move(keys);
        return;
    }
    std::vector<qint64> merged;
    merged.reserve(block.size() + keys.size());
    std::set_union(block.begin(), block.end(), keys.begin(), keys.end(), std::back_inserter(merged));
    block = std::move(merged);
}

void THManagedObjectContextPrivate::readFaultBlock(const THEntityDescription *entity, size_t position, size_t count)
{
    const size_t index = size_t(entity->indexInModel());
    if (index >= faultBlocks.size() || index >= registry.size() || !store())
        return;
    std::vector<qint64> &block = faultBlocks[index];
    const size_t end = std::min(block.size(), position + count);
    if (position >= end)
        return;
    const qint64 first = block[position], last = block[end - 1];
    // Keys spread thinly (a fetch of a few rows among many) are read by name: a range would
    // read every row between them.
    if (last - first >= qint64(end - position) * 4) {
        std::vector<qint64> keys(block.begin() + qsizetype(position), block.begin() + qsizetype(end));
        block.erase(block.begin() + qsizetype(position), block.begin() + qsizetype(end));
        readFaultKeys(entity, keys);
        return;
    }
    block.erase(block.begin() + qsizetype(position), block.begin() + qsizetype(end));
    // Every fault in the range takes its row, also one that was not in the block (an object
    // turned back into a fault): its row is what firing it would read.
    readFaultRows(entity, QStringLiteral("t.Z_PK BETWEEN ? AND ?"),
                  {THSQLValue::fromInteger(first), THSQLValue::fromInteger(last)});
}

void THManagedObjectContextPrivate::readFaultKeys(const THEntityDescription *entity, const std::vector<qint64> &keys)
{
    // A fixed number of keys per query keeps one prepared statement; a short list repeats its
    // last key.
    constexpr size_t kKeysPerQuery = 64;
    static const QString where = [] {
        QStringList marks;
        for (size_t i = 0; i < kKeysPerQuery; ++i)
            marks.append(QStringLiteral("?"));
        return QStringLiteral("t.Z_PK IN (%1)").arg(marks.join(QLatin1Char(',')));
    }();
    for (size_t first = 0; first < keys.size(); first += kKeysPerQuery) {
        std::vector<THSQLValue> bindings;
        bindings.reserve(kKeysPerQuery);
        for (size_t i = 0; i < kKeysPerQuery; ++i)
            bindings.push_back(THSQLValue::fromInteger(keys[std::min(first + i, keys.size() - 1)]));
        readFaultRows(entity, where, bindings);
    }
}

void THManagedObjectContextPrivate::readFaultRows(const THEntityDescription *entity, const QString &where,
                                                  const std::vector<THSQLValue> &bindings)
{
    const size_t index = size_t(entity->indexInModel());
    THSQLiteStore *s = store();
    if (index >= registry.size() || !s || readHeldBack())
        return;
    THStoreQuery query;
    query.entity = entity;
    query.where = where;
    query.bindings = bindings;
    const QHash<qint64, THManagedObject *> &byKey = registry[index];
    std::vector<THManagedObject *> awoken;
    THError error;
    const bool read = s->fetchRows(
        query,
        [&](qint64 pk, qint64, const std::function<THPackedRow::Ptr()> &read) {
            THManagedObject *object = byKey.value(pk);
            if (!object || !object->d->fault)
                return;
            setRow(object, read());
            object->d->fault = false;
            object->d->missing = false;
            awoken.push_back(object);
        },
        &error);
    // A failed read leaves the rest as faults: each reads its own row when touched and reports
    // what went wrong there.
    if (!read)
        noteReadFailure(error.isNull() ? THMakeStoreError(THStoreErrorFetchFailed) : error);
    for (THManagedObject *object : awoken)
        object->awakeFromFetch();
}

void THManagedObjectContext::readFaults(const QList<THManagedObject *> &objects)
{
    if (!d->checkThread("readFaults"))
        return;
    const THManagedObjectContextPrivate::ShownReads shown(d.get());
    QHash<const THEntityDescription *, std::vector<qint64>> faults;
    for (const THManagedObject *object : objects)
        if (object && object->d->context == this && object->d->fault)
            faults[object->d->entity].push_back(object->d->pk);
    for (auto it = faults.cbegin(); it != faults.cend(); ++it)
        d->readFaultKeys(it.key(), it.value());
}

void THManagedObjectContextPrivate::fireFault(THManagedObject *object)
{
    THManagedObjectPrivate *p = object->d.get();
    if (!p->fault)
        return;
    if (!p->hasRow) {
        // It left the context as a fault (another context deleted its row): there is nothing
        // to read, and its values are absent.
        p->fault = false;
        p->missing = true;
        return;
    }
    const size_t index = size_t(p->entity->indexInModel());
    if (index < faultBlocks.size() && !faultBlocks[index].empty()) {
        const std::vector<qint64> &block = faultBlocks[index];
        const auto at = std::lower_bound(block.begin(), block.end(), p->pk);
        if (at != block.end() && *at == p->pk) {
            // The keys that follow it, or, near the end of the block, the last full block's
            // worth: a walk from the end backwards (newest first) then reads a block at a time
            // too, not one row per query.
            const size_t position = size_t(at - block.begin());
            const size_t lastStart = block.size() > kFaultBlockRows ? block.size() - kFaultBlockRows : 0;
            readFaultBlock(p->entity, std::min(position, lastStart), kFaultBlockRows);
            if (!p->fault)
                return;
        }
    }
    THSQLiteStore *s = store();
    if (!s) {
        p->fault = false;
        p->missing = true;
        return;
    }
    if (readHeldBack())
        return;
    THPackedRow::Ptr row;
    THError error;
    const bool read = s->fetchRow(p->entity, p->pk, &row, &error);
    if (read && row) {
        p->fault = false;
        setRow(object, std::move(row));
        p->missing = false;
        object->awakeFromFetch();
        return;
    }
    if (!read || !error.isNull()) {
        // The read failed (another program holds the file): the object stays a fault, its values
        // absent for now, and the next use reads it again. Never taken for a row that is gone.
        noteReadFailure(error.isNull() ? THMakeStoreError(THStoreErrorFetchFailed) : error);
        THLog(QStringLiteral("[Store] Could not read %1 p%2: %3")
                  .arg(p->entity->name())
                  .arg(p->pk)
                  .arg(error.toString()));
        return;
    }
    p->fault = false;
    p->missing = true;
    THLog(QStringLiteral("[Store] %1 p%2 has no row in the store%3")
              .arg(p->entity->name())
              .arg(p->pk)
              .arg(error.isNull() ? QString() : QStringLiteral(": ") + error.toString()));
}

void THManagedObjectContextPrivate::keepWhole(THManagedObject *object)
{
    fireFault(object);
    if (merging > 0 || !undoManager || !undoManager->isUndoRegistrationEnabled())
        return;
    const THEntityDescription *entity = object->d->entity;
    for (int i : entity->storage().lazyAttributes)
        loadLazy(object, i);
    for (size_t j = 0; j < entity->relationships().size(); ++j)
        if (entity->relationships()[j].isToMany())
            ensureToManyLoaded(object, int(j));
}

void THManagedObjectContextPrivate::turnIntoFault(THManagedObject *object)
{
    settleBeforeChange();
    THManagedObjectPrivate *p = object->d.get();
    p->row.reset();
    p->edits.reset();
    p->lazy.reset();
    p->toMany.reset();
    p->fault = true;
    p->missing = false;
    if (!keptDerived.empty())
        keptDerived.erase(object); // what it was deleted with is no longer what it holds
    if (p->inUpdated) {
        p->inUpdated = false;
        updated.remove(object);
    }
    object->didTurnIntoFault();
}

THObjectEdits &THManagedObjectContextPrivate::edits(THManagedObject *object)
{
    // Every change of an object's values goes through here (primitive writes included).
    noteChange(object);
    fireFault(object);
    THManagedObjectPrivate *p = object->d.get();
    if (!p->edits) {
        const THEntityDescription *entity = p->entity;
        auto e = std::make_unique<THObjectEdits>();
        const size_t na = entity->attributes().size(), nr = entity->relationships().size();
        e->attributes.resize(na);
        e->toOne.assign(nr, THLinkKey());
        e->changed.assign(na + nr, false);
        e->stamped.assign(na, false);
        if (p->row) {
            for (size_t i = 0; i < na; ++i)
                if (entity->storage().attributeSlot[i] >= 0)
                    e->attributes[i] = p->row->attribute(entity, int(i));
            for (size_t j = 0; j < nr; ++j)
                if (!entity->relationships()[j].isToMany())
                    e->toOne[j] = p->row->toOne(entity, int(j));
        }
        p->edits = std::move(e);
    }
    return *p->edits;
}

THLazyValue &THManagedObjectContextPrivate::lazySlot(THManagedObject *object, int attribute)
{
    THManagedObjectPrivate *p = object->d.get();
    const auto &s = p->entity->storage();
    if (!p->lazy) {
        p->lazy = std::make_unique<THLazyValue[]>(s.lazyAttributes.size());
        // A new object holds its lazy values; a stored one reads them when asked.
        for (size_t k = 0; k < s.lazyAttributes.size(); ++k)
            p->lazy[k].loaded = !p->hasRow;
    }
    return p->lazy[size_t(s.lazyIndex[size_t(attribute)])];
}

THToManyValue &THManagedObjectContextPrivate::toManySlot(THManagedObject *object, int relationship)
{
    THManagedObjectPrivate *p = object->d.get();
    if (!p->toMany) {
        const size_t nr = p->entity->relationships().size();
        p->toMany = std::make_unique<THToManyValue[]>(nr);
        for (size_t j = 0; j < nr; ++j)
            p->toMany[j].loaded = !p->hasRow;
    }
    return p->toMany[size_t(relationship)];
}

void THManagedObjectContextPrivate::loadLazy(THManagedObject *object, int attribute)
{
    THManagedObjectPrivate *p = object->d.get();
    THLazyValue &slot = lazySlot(object, attribute);
    if (slot.loaded)
        return;
    THSQLiteStore *s = store();
    if (p->hasRow && s && readHeldBack())
        return;
    slot.loaded = true;
    if (!p->hasRow || !s)
        return;
    THError error;
    ++valuesRead;
    slot.value = s->fetchLazyAttribute(p->entity, attribute, p->pk, &error);
    if (!error.isNull()) {
        // Not read is not absent: the value is read again when next asked for.
        slot.loaded = false;
        slot.value = QVariant();
        noteReadFailure(error);
        THLog(QStringLiteral("[Store] Could not read %1.%2: %3")
                  .arg(p->entity->name(), p->entity->attributes()[size_t(attribute)].name(), error.toString()));
    }
}

QVariant THManagedObjectContextPrivate::attribute(THManagedObject *object, int attribute)
{
    fireFault(object);
    THManagedObjectPrivate *p = object->d.get();
    if (p->entity->storage().lazyIndex[size_t(attribute)] >= 0) {
        loadLazy(object, attribute);
        return lazySlot(object, attribute).value;
    }
    if (p->edits)
        return p->edits->attributes[size_t(attribute)];
    return p->row ? p->row->attribute(p->entity, attribute) : QVariant();
}

QVariant THManagedObjectContextPrivate::committedAttribute(THManagedObject *object, int attribute)
{
    fireFault(object);
    THManagedObjectPrivate *p = object->d.get();
    if (p->entity->storage().lazyIndex[size_t(attribute)] >= 0) {
        THLazyValue &slot = lazySlot(object, attribute);
        if (slot.hasCommitted)
            return slot.committed;
        loadLazy(object, attribute);
        return slot.value;
    }
    return p->row ? p->row->attribute(p->entity, attribute) : QVariant();
}

THLinkKey THManagedObjectContextPrivate::toOne(const THManagedObject *object, int relationship) const
{
    const THManagedObjectPrivate *p = object->d.get();
    if (p->edits)
        return p->edits->toOne[size_t(relationship)];
    return p->row ? p->row->toOne(p->entity, relationship) : THLinkKey();
}

THLinkKey THManagedObjectContextPrivate::committedToOne(const THManagedObject *object, int relationship) const
{
    const THManagedObjectPrivate *p = object->d.get();
    return p->row ? p->row->toOne(p->entity, relationship) : THLinkKey();
}

std::vector<qint64> THManagedObjectContextPrivate::storeToMany(THManagedObject *object, int relationship, bool *read)
{
    std::vector<qint64> keys;
    if (read)
        *read = true;
    THManagedObjectPrivate *p = object->d.get();
    THSQLiteStore *s = store();
    if (!p->hasRow || !s)
        return keys;
    if (readHeldBack()) {
        if (read)
            *read = false;
        return keys;
    }
    THError error;
    ++valuesRead;
    if (!s->fetchToMany(p->entity, relationship, p->pk, &keys, &error)) {
        if (read)
            *read = false;
        keys.clear();
        noteReadFailure(error);
        THLog(QStringLiteral("[Store] Could not read %1.%2: %3")
                  .arg(p->entity->name(), p->entity->relationships()[size_t(relationship)].name(), error.toString()));
    }
    return keys;
}

void THManagedObjectContextPrivate::ensureToManyLoaded(THManagedObject *object, int relationship,
                                                       const std::vector<qint64> *readAheadList)
{
    THManagedObjectPrivate *p = object->d.get();
    THToManyValue &value = toManySlot(object, relationship);
    if (value.loaded)
        return;
    value.members.clear();
    bool read = true;
    const std::vector<qint64> stored = !p->hasRow      ? std::vector<qint64>()
                                       : readAheadList ? *readAheadList
                                                       : storeToMany(object, relationship, &read);
    // Not read is not empty: the list is read again when next asked for, and the changes made
    // while it was unread are still those the save writes.
    if (!read)
        return;
    value.loaded = true;
    // Changes made while the list was unread come back below from the other side's links.
    value.unreadAdded.clear();
    value.unreadRemoved.clear();
    if (!p->hasRow)
        return;

    // Unsaved changes of the other side that this list must reflect: each changed object of the
    // destination adds its key when it links here and takes it out when it does not.
    const THRelationshipDescription &r = p->entity->relationships()[size_t(relationship)];
    const THEntityDescription *destination = r.destinationEntity();
    const int inverse = destination->relationshipIndex(r.inverseName());
    const size_t inverseProperty = destination->attributes().size() + size_t(inverse);
    const bool inverseToMany = r.inverseRelationship()->isToMany();
    std::vector<qint64> current = stored;
    auto reconcile = [&](THManagedObject *other) {
        THManagedObjectPrivate *op = other->d.get();
        if (op->entity != destination || (op->state != THObjectState::New && !op->isChanged(inverseProperty)))
            return;
        bool links;
        if (inverseToMany) {
            if (!op->toMany || !op->toMany[size_t(inverse)].loaded)
                return;
            links = THContainsSorted(op->toMany[size_t(inverse)].members, p->pk);
        } else {
            links = toOne(other, inverse).links(p->pk);
        }
        if (links)
            THInsertSorted(current, op->pk);
        else
            THEraseSorted(current, op->pk);
    };
    // New objects link only by their to-one value, and a stored list never holds them: those
    // set to this object are all there is to add.
    auto addNew = [&](THManagedObject *other) {
        if (inserted.contains(other) && other->d->entity == destination && toOne(other, inverse).links(p->pk))
            THInsertSorted(current, other->d->pk);
    };
    // Changed objects noted as linking to or from this one.
    static const std::vector<THManagedObject *> none;
    const auto noted = newLinks.find(LinkKey{destination, inverse, p->pk});
    const std::vector<THManagedObject *> &linked = noted != newLinks.end() ? noted->second : none;
    const size_t changes =
        size_t(updated.size()) + size_t(deleted.size()) + (inverseToMany ? size_t(inserted.size()) : 0);
    if (changes <= stored.size() + linked.size()) {
        // Few changes: every one of them.
        if (inverseToMany) {
            for (THManagedObject *other : std::as_const(inserted))
                reconcile(other);
        } else {
            for (THManagedObject *other : linked)
                addNew(other);
        }
        for (THManagedObject *other : std::as_const(updated))
            reconcile(other);
        for (THManagedObject *other : std::as_const(deleted))
            reconcile(other);
    } else {
        // Many changes (a large deletion, an import): only those that can touch this list, the
        // stored members and the objects noted as linking here. Each decides for its own key
        // alone, so the order does not matter.
        auto pending = [&](THManagedObject *other) {
            return updated.contains(other) || deleted.contains(other) || (inverseToMany && inserted.contains(other));
        };
        for (qint64 key : stored)
            if (THManagedObject *other = registered(destination, key); other && pending(other))
                reconcile(other);
        for (THManagedObject *other : linked) {
            if (!inverseToMany && inserted.contains(other))
                addNew(other);
            else if (pending(other))
                reconcile(other);
        }
    }

    if (current != stored) {
        edits(object); // the change needs the object's values expanded
        THToManyValue &slot = toManySlot(object, relationship);
        slot.hasCommitted = true;
        slot.committed = stored;
        slot.members = std::move(current);
        const int property = int(p->entity->attributes().size()) + relationship;
        // A list changed already is noted here; one changing now is noted by markChanged.
        if (p->isChanged(size_t(property)) && inverseToMany)
            noteMembers(object, relationship);
        markChanged(object, property);
        return;
    }
    value.members = stored;
}

const std::vector<qint64> &THManagedObjectContextPrivate::members(THManagedObject *object, int relationship)
{
    ensureToManyLoaded(object, relationship);
    return toManySlot(object, relationship).members;
}

std::vector<qint64> THManagedObjectContextPrivate::relatedKeys(THManagedObject *object, int relationship)
{
    if (object->d->entity->relationships()[size_t(relationship)].isToMany())
        return members(object, relationship);
    fireFault(object);
    if (const THLinkKey key = toOne(object, relationship))
        return {key.key()};
    return {};
}

// ---------------------------------------------------------------------------------------------
// Public

THManagedObjectContext::THManagedObjectContext(THConcurrencyType type, THPersistentStoreCoordinatorPtr coordinator)
    : d(std::make_unique<THManagedObjectContextPrivate>())
{
    d->q = this;
    d->type = type;
    d->mergePolicy =
        type == THConcurrencyType::MainQueue ? THMergePolicy::MergeByPropertyStoreTrump : THMergePolicy::Error;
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
    // A save being written ends before the store can go; what it did is not taken in.
    if (d->pendingWrite && d->pendingWrite->thread.joinable())
        d->pendingWrite->thread.join();
    d->joinEndedWriters();
    if (d->undoManager) {
        d->undoManager->removeAllActions();
        d->undoManager->setHooks({}, {});
    }
    d->destroyAllObjects();
}

THConcurrencyType THManagedObjectContext::concurrencyType() const
{
    return d->type;
}

THMergePolicy THManagedObjectContext::mergePolicy() const
{
    return d->mergePolicy;
}

void THManagedObjectContext::setMergePolicy(THMergePolicy policy)
{
    if (d->checkThread("setMergePolicy"))
        d->mergePolicy = policy;
}

void THManagedObjectContext::setPersistentStoreCoordinator(THPersistentStoreCoordinatorPtr coordinator)
{
    if (!d->checkThread("setPersistentStoreCoordinator"))
        return;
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
        THThreadHandOver::invoke(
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
    THThreadHandOver::invoke(d->eventObject.get(), std::move(block));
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
    THSQLiteStore *store = d->store();
    if (!store) {
        THLog(QStringLiteral("[Store] Cannot insert %1: the context has no store").arg(entityName));
        return nullptr;
    }
    const THEntityDescription *entity = d->model->entityForName(entityName);
    if (!entity) {
        THLog(QStringLiteral("[Store] Cannot insert %1: no such entity").arg(entityName));
        return nullptr;
    }
    const qint64 key = store->allocatePrimaryKey(entity);
    if (key <= 0) {
        THLog(QStringLiteral("[Store] Cannot insert %1: no key is left for it").arg(entityName));
        return d->refuseInsert(THMakeStoreError(THStoreErrorNoKeyLeft, entityName));
    }
    THManagedObject *object = d->createObject(entity, key);
    THObjectEdits &e = d->edits(object);
    for (size_t i = 0; i < entity->attributes().size(); ++i) {
        bool ok = true;
        const QVariant value = entity->attributes()[i].canonicalValue(entity->attributes()[i].defaultValue(), &ok);
        if (entity->storage().lazyIndex[i] >= 0)
            d->lazySlot(object, int(i)).value = value;
        else
            e.attributes[i] = value;
    }
    object->d->state = THObjectState::Detached;
    d->setPresent(object, true);
    object->awakeFromInsert();
    return object;
}

THManagedObject *THManagedObjectContextPrivate::refuseInsert(const THError &error)
{
    // The first refusal names what the unfinished work lacked; later ones follow from it.
    if (insertRefusal.isNull())
        insertRefusal = error;
    return nullptr;
}

THError THManagedObjectContext::insertRefusal() const
{
    return d->insertRefusal;
}

void THManagedObjectContext::clearInsertRefusal()
{
    if (d->checkThread("clearInsertRefusal"))
        d->insertRefusal = THError();
}

void THManagedObjectContext::deleteObject(THManagedObject *object)
{
    if (!d->checkThread("deleteObject") || !object)
        return;
    if (object->d->context != this) {
        THLog(QStringLiteral("[Store] deleteObject: %1 belongs to another context").arg(object->description()));
        return;
    }
    // What the deletion reads of the store, and what its undo needs, is read first: a deletion
    // that could not read it is not made (readForDeletion).
    if (!d->readForDeletion(object))
        return;
    // A deletion while a run is open joins its step (THUndoManager::willDelete). One between the
    // parts of an undo or redo runs none of them: the context notes what it takes out, which the
    // parts left, recorded before it, may link to or delete again (leavesLinkToDeletion).
    if (d->undoManager && !d->undoManager->isUndoing() && !d->undoManager->isRedoing())
        d->undoManager->willDelete();
    d->deleteObject(object);
}

THManagedObject *THManagedObjectContext::objectWithID(const THManagedObjectID &objectID)
{
    if (!d->checkThread("objectWithID") || objectID.isNull() || !d->store())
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
        const THManagedObjectContextPrivate::ShownReads shown(d.get());
        d->readFailure = THError();
        d->fireFault(object);
        if (!d->readFailure.isNull()) {
            THSetError(error, d->readFailure);
            d->readFailure = THError();
            return nullptr;
        }
        const THObjectState state = object->d->state;
        if (!object->d->missing && (state == THObjectState::New || state == THObjectState::Persistent))
            return object;
    }
    THSetError(error, THMakeStoreError(isOnContextThread() ? THStoreErrorObjectNotFound : THStoreErrorWrongThread,
                                       objectID.URIRepresentation()));
    return nullptr;
}

bool THManagedObjectContext::hasChanges() const
{
    if (!d->checkThread("hasChanges"))
        return false;
    return !d->inserted.isEmpty() || !d->updated.isEmpty() || !d->deleted.isEmpty();
}

QList<THManagedObject *> THManagedObjectContext::insertedObjects() const
{
    return d->checkThread("insertedObjects") ? THManagedObjectContextPrivate::sortedObjects(d->inserted)
                                             : QList<THManagedObject *>();
}

QList<THManagedObject *> THManagedObjectContext::updatedObjects() const
{
    return d->checkThread("updatedObjects") ? THManagedObjectContextPrivate::sortedObjects(d->updated)
                                            : QList<THManagedObject *>();
}

QList<THManagedObject *> THManagedObjectContext::deletedObjects() const
{
    return d->checkThread("deletedObjects") ? THManagedObjectContextPrivate::sortedObjects(d->deleted)
                                            : QList<THManagedObject *>();
}

QList<THManagedObject *> THManagedObjectContext::registeredObjects() const
{
    QSet<THManagedObject *> all;
    if (!d->checkThread("registeredObjects"))
        return {};
    for (const auto &byKey : d->registry)
        for (THManagedObject *object : byKey)
            all.insert(object);
    return THManagedObjectContextPrivate::sortedObjects(all);
}

void THManagedObjectContext::processPendingChanges()
{
    if (!d->checkThread("processPendingChanges"))
        return;
    if (d->undoManager)
        d->undoManager->closeImplicitGroup();
    d->postObjectsDidChange();
}

void THManagedObjectContext::reset()
{
    if (!d->checkThread("reset"))
        return;
    d->settleWrite(true);
    d->forgetScheduledFiles();
    d->insertRefusal = THError();
    if (d->undoManager)
        d->undoManager->removeAllActions();
    d->forgetStamps();
    d->inserted.clear();
    d->newLinks.clear();
    d->updated.clear();
    d->deleted.clear();
    d->changedInserted.clear();
    d->changedUpdated.clear();
    d->changedDeleted.clear();
    d->touched.clear();
    d->observerCount = 0;
    d->destroyAllObjects();
    // What the context reads next may be newer than its own saves: the generations are noted
    // again before it does.
    d->derivedGenerations.clear();
    d->derivedGenerationsNoted = false;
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

// Fetches, counts and aggregates. SQLite answers what it can answer exactly as memory would
// (THSQLPredicateTranslator); the context's unsaved changes and whatever SQLite cannot answer
// are evaluated in memory on top.
#include "THManagedObjectContext.h"

#include "THManagedObjectContextPrivate.h"
#include "THSQLPredicateTranslator.h"
#include "THSQLiteStoreInternal.h"
#include "THStoreError.h"
#include "THValue.h"

#include <QDateTime>
#include <algorithm>
#include <limits>

namespace {

// How a request is answered: the store query, whether its condition is the whole predicate,
// and the context's unsaved objects of the entity, which are judged in memory.
struct Plan {
    THStoreQuery query;
    // When false, the rows that come back are only candidates, and each one still has to pass the
    // whole predicate in memory.
    bool exact = true;
    // True when the request's sort descriptors could be put into the query's ORDER BY. That order
    // survives only while no pending objects are merged into the rows.
    bool sqlSort = false;
    QList<THManagedObject *> pending; // unsaved inserted, updated and deleted objects of the entity
};

}

// Turns an object or object ID used in a predicate into the entity and primary key the translator
// can compare in SQL. The output arguments are written only when the answer is true; on false they
// keep whatever the caller had in them.
bool THManagedObjectContextPrivate::resolveObjectConstant(const QVariant &constant, const THEntityDescription **entity,
                                                          qint64 *pk) const
{
    if (constant.metaType() == QMetaType::fromType<THManagedObjectID>()) {
        const THManagedObjectID id = constant.value<THManagedObjectID>();
        const THEntityDescription *e = model ? model->entityForName(id.entityName()) : nullptr;
        // Primary keys mean something only within one store, so an ID from another store is
        // refused here. Accepting it would let key 7 of that store match the unrelated row 7 of
        // this one.
        if (id.isNull() || !e || !coordinator || id.storeIdentifier() != coordinator->storeIdentifier())
            return false;
        *entity = e;
        *pk = id.primaryKey();
        return true;
    }
    // Objects compare by identity: only this context's registered objects stand for their row.
    auto *object = dynamic_cast<THManagedObject *>(THKVC::objectFromValue(constant));
    if (!object || object->d->context != q || registered(object->d->entity, object->d->pk) != object)
        return false;
    *entity = object->d->entity;
    *pk = object->d->pk;
    return true;
}

namespace {

// Decides how much of a request SQLite can take over, without reading a row. Callers take their
// ReadGuard first, so the pending list and the rows read afterwards belong to the same state.
// Callers that count or aggregate pass false for sortAndLimit, which keeps limit and offset out of
// the query.
Plan planFor(THManagedObjectContextPrivate *d, const THEntityDescription *entity, const THFetchRequest &request,
             bool sortAndLimit)
{
    Plan plan;
    THSQLPredicateTranslator translator(entity, [d](const QVariant &c, const THEntityDescription **e, qint64 *pk) {
        return d->resolveObjectConstant(c, e, pk);
    });
    plan.exact = translator.translate(request.predicate(), &plan.query);

    // Unsaved changes the stored rows do not show. Those of the entity itself are judged in
    // memory one by one; those of an entity the condition reads through a relationship make
    // the condition unusable, and everything is judged in memory.
    bool elsewhere = false;
    // An object may be in more than one of the three sets, for instance updated and then deleted.
    // It must enter the pending list once, or counts and results would include it twice.
    QSet<THManagedObject *> seen;
    for (const QSet<THManagedObject *> *set : {&d->inserted, &d->updated, &d->deleted}) {
        for (THManagedObject *o : *set) {
            if (o->entity() == entity) {
                if (!seen.contains(o)) {
                    seen.insert(o);
                    plan.pending.append(o);
                }
            } else if (translator.entitiesRead().contains(o->entity())) {
                // For example, a condition on dives that reads the name of their site is stale in
                // SQL while a site has an unsaved new name. The dives themselves are unchanged, so
                // checking pending dives alone would miss it.
                elsewhere = true;
            }
        }
    }
    // Joins, condition and bindings go together, because the bindings belong to the placeholders
    // of the condition. The query then returns every row of the entity, which is a full answer
    // only if there was no predicate to begin with.
    if (elsewhere) {
        plan.query.joins.clear();
        plan.query.where.clear();
        plan.query.bindings.clear();
        plan.exact = !request.predicate();
    }
    // QSet iterates in no fixed order. Sorting by primary key gives pending objects the same order
    // on every run, and new objects keep it when they are appended to the results.
    std::sort(plan.pending.begin(), plan.pending.end(), [](THManagedObject *a, THManagedObject *b) {
        return a->objectID().primaryKey() < b->objectID().primaryKey();
    });

    QString orderBy;
    plan.sqlSort = THSQLPredicateTranslator::translateSort(entity, request.sortDescriptors(), &orderBy);
    if (plan.sqlSort)
        plan.query.orderBy = orderBy;
    // SQLite may cut the window only if nothing in memory can drop, add or reorder rows
    // afterwards. With a limit of 10 and an inexact condition, it would stop at 10 candidates; if
    // memory then rejected 4, the caller would get 6 although more matches exist.
    if (sortAndLimit && plan.exact && plan.pending.isEmpty() && plan.sqlSort) {
        plan.query.limit = request.fetchLimit();
        plan.query.offset = request.fetchOffset();
    }
    return plan;
}

}

// The path shared by all fetches, and the fallback for counts and extremes. It plans, reads rows
// or keys into registered objects, judges candidates, merges pending objects, and last sorts and
// cuts the window. An empty list can mean no match or a failure, so callers that must tell them
// apart look at the error.
QList<THManagedObject *> THManagedObjectContextPrivate::matchingObjects(const THFetchRequest &request,
                                                                        bool sortAndLimit, THError *error)
{
    QList<THManagedObject *> results;
    if (!checkThread("executeFetchRequest")) {
        THSetError(error, THMakeStoreError(THStoreErrorWrongThread));
        return results;
    }
    // The store's rows and the context's own objects add up: a save being written is either not
    // committed for the whole fetch, or taken in first.
    const ReadGuard guard(this);
    THSQLiteStore *s = store();
    if (!s) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return results;
    }
    const THEntityDescription *entity = model->entityForName(request.entityName());
    if (!entity) {
        THSetError(error, THMakeStoreError(THStoreErrorUnknownEntity, request.entityName()));
        return results;
    }
    // The registry has to reach its full size before byKey takes a reference to one of its
    // elements below, since a later resize could move the elements.
    if (registry.size() < size_t(model->entityCount()))
        registry.resize(size_t(model->entityCount()));
    // Cleared so that a failure found at the end can only have come from this fetch and not from
    // an earlier read.
    readFailure = THError();

    const Plan plan = planFor(this, entity, request, sortAndLimit);
    const bool includePending = request.includesPendingChanges();
    // Rows of these objects are left out of the candidates further down, because the pending pass
    // judges them by their values in memory. Without this set such an object could appear twice,
    // or match by values it no longer has.
    const QSet<THManagedObject *> pendingSet(plan.pending.begin(), plan.pending.end());

    // The rows: objects the context holds keep their values; only new ones and faults are read.
    std::vector<THManagedObject *> candidates;
    // Objects whose values were filled in by this fetch. Objects that already had their values are
    // not added, so they are not awakened again.
    std::vector<THManagedObject *> awoken;
    auto &byKey = registry[size_t(entity->indexInModel())];
    // Keys only: objects the context does not hold yet come as faults of one block.
    const auto fetchFaults = [&] {
        std::vector<qint64> made;
        const bool read = s->fetchKeys(
            plan.query,
            [&](qint64 pk) {
                // The registry is asked first, so that a row has one object in this context
                // however often it is fetched. Creating a second one would break the comparison by
                // identity that predicates rely on.
                THManagedObject *object = byKey.value(pk);
                if (!object && (object = returnToStore(entity, pk)))
                    made.push_back(pk);
                if (!object) {
                    object = createObject(entity, pk, true);
                    object->d->state = THObjectState::Persistent;
                    object->d->hasRow = true;
                    object->d->fault = true;
                    byKey.insert(pk, object);
                    made.push_back(pk);
                }
                if (!pendingSet.contains(object))
                    candidates.push_back(object);
            },
            error);
        // The keys made here are handed over together, so that their rows can later be read as a
        // block instead of one at a time. Objects that were already registered are not part of it.
        noteFaultBlock(entity, std::move(made));
        return read;
    };
    // Keys are enough only when SQLite has decided the whole predicate. With an inexact plan the
    // values are needed at once to judge the candidates, so full rows are read even if the request
    // asked for faults.
    const bool ok = request.returnsObjectsAsFaults() && plan.exact
                        ? fetchFaults()
                        : s->fetchRows(
                            plan.query,
                            [&](qint64 pk, qint64, const std::function<THPackedRow::Ptr()> &read) {
                                THManagedObject *object = byKey.value(pk);
                                if (!object)
                                    object = returnToStore(entity, pk);
                                if (object) {
                                    // Only a fault takes the stored values. An object that already
                                    // has its values may carry unsaved edits, which the row would
                                    // overwrite, and by not calling read() the cost of unpacking
                                    // the row is saved as well.
                                    if (object->d->fault) {
                                        setRow(object, read());
                                        object->d->fault = false;
                                        object->d->missing = false;
                                        awoken.push_back(object);
                                    }
                                } else {
                                    object = createObject(entity, pk, true);
                                    object->d->state = THObjectState::Persistent;
                                    object->d->hasRow = true;
                                    object->d->row = read();
                                    byKey.insert(pk, object);
                                    awoken.push_back(object);
                                }
                                if (!pendingSet.contains(object))
                                    candidates.push_back(object);
                            },
                            error);
    if (!ok)
        return results;
    // Awakening waits until the read has ended. awakeFromFetch can run code of the entity's own
    // class, which then finds the objects of this fetch already built and does not run in the
    // middle of the row callback.
    for (THManagedObject *object : awoken)
        object->awakeFromFetch();

    const THPredicatePtr &predicate = request.predicate();
    results.reserve(qsizetype(candidates.size()));
    for (THManagedObject *object : candidates)
        if (plan.exact || !predicate || predicate->evaluateWithObject(object))
            results.append(object);
    const bool patched = !plan.pending.isEmpty();
    if (patched) {
        // Unsaved objects of the entity, by their values in memory; stored ones take their
        // place in key order, inserted ones follow.
        QList<THManagedObject *> fresh;
        // The pass goes over all pending objects, not just those whose rows came back. An object
        // edited from depth 10 to 40 is missing from the rows for "depth > 30", yet it belongs in
        // the result.
        for (THManagedObject *object : plan.pending) {
            const THObjectState state = object->d->state;
            // With pending changes included, deleted objects drop out and new ones may match. With
            // them excluded it is the other way round: a deleted object is still tested, while a
            // new one is left out because the store has no such row.
            if (state == THObjectState::Gone || (includePending && state == THObjectState::Deleted)
                || (!includePending && state == THObjectState::New))
                continue;
            // Tested in memory even when the plan is exact, since SQLite judged the stored row and
            // not the object's present values.
            if (predicate && !predicate->evaluateWithObject(object))
                continue;
            (state == THObjectState::New ? fresh : results).append(object);
        }
        // This replaces any order SQLite produced with key order, which is why patched results are
        // sorted again below when the request has sort descriptors. Without descriptors, key order
        // followed by the new objects is the final order.
        std::stable_sort(results.begin(), results.end(),
                         [](THManagedObject *a, THManagedObject *b) { return a->d->pk < b->d->pk; });
        results.append(fresh);
    }
    // Evaluating a predicate may need values that have to be read from the store. If such a read
    // failed, some objects were judged without their values, so the whole result is dropped
    // instead of returning a list that looks complete.
    if (!readFailure.isNull()) {
        THSetError(error, readFailure);
        readFailure = THError();
        return {};
    }

    if (!sortAndLimit)
        return results;
    // Memory sorts only when SQLite could not, or when pending objects have upset its order. This
    // has to come before the window is cut, or the limit would keep the wrong objects.
    if (!request.sortDescriptors().isEmpty() && (!plan.sqlSort || patched))
        THSortDescriptor::sortObjects(results, request.sortDescriptors());
    // A limit or offset in the query means that SQLite has already applied the window; skipping
    // the offset again would lose rows. Otherwise it is cut here: of 12 results, offset 5 leaves
    // 7, and a limit of 10 then removes nothing. A fetch limit of 0 means no limit.
    if (plan.query.limit == 0 && plan.query.offset == 0) {
        if (request.fetchOffset() > 0)
            results = results.mid(std::min<qsizetype>(request.fetchOffset(), results.size()));
        if (request.fetchLimit() > 0 && results.size() > request.fetchLimit())
            results.resize(request.fetchLimit());
    }
    return results;
}

QList<THManagedObject *> THManagedObjectContext::executeFetchRequest(const THFetchRequest &request, THError *error)
{
    return d->matchingObjects(request, true, error);
}

// Reads up to count rows for faults that an earlier fetch left in the entity's block, and returns
// the size of the block afterwards. A negative count is taken as 0. The result is also 0 for an
// unknown entity, a call on the wrong thread, or an entity without a block.
qsizetype THManagedObjectContext::readFaults(const QString &entityName, qsizetype count)
{
    const THEntityDescription *entity = d->model ? d->model->entityForName(entityName) : nullptr;
    if (!entity || !d->checkThread("readFaults"))
        return 0;
    const size_t index = size_t(entity->indexInModel());
    if (index >= d->faultBlocks.size())
        return 0;
    d->readFaultBlock(entity, 0, size_t(std::max<qsizetype>(count, 0)));
    return qsizetype(d->faultBlocks[index].size());
}

// Runs a normal fetch, so the matching objects become registered in the context as a side effect.
// On failure the list is empty and the error is set by matchingObjects.
QList<THManagedObjectID> THManagedObjectContext::executeFetchRequestForObjectIDs(const THFetchRequest &request,
                                                                                 THError *error)
{
    QList<THManagedObjectID> ids;
    for (THManagedObject *object : d->matchingObjects(request, true, error))
        ids.append(object->objectID());
    return ids;
}

// Builds one map per fetched object. Names are checked before anything is read, so an unknown
// property or a to-many relationship fails the request as a whole. An unknown entity skips that
// check, and the fetch below reports it.
QList<QVariantMap> THManagedObjectContext::executeFetchRequestForDictionaries(const THFetchRequest &request,
                                                                              THError *error)
{
    QList<QVariantMap> rows;
    const THEntityDescription *entity = d->model ? d->model->entityForName(request.entityName()) : nullptr;
    QStringList properties = request.propertiesToFetch();
    if (entity) {
        // An empty list of properties stands for all attributes; relationships appear only when
        // they are named.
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
                // A to-one relationship is given as the target's object ID. Without a target the
                // key is still inserted with an invalid QVariant, so all rows have the same keys.
                row.insert(name, target ? QVariant::fromValue(target->objectID()) : QVariant());
            } else {
                row.insert(name, object->valueForKey(name));
            }
        }
        // Duplicates are found by comparing with every row kept so far, so the cost grows with the
        // square of the number of distinct rows. Limit and offset were applied to the objects
        // before this, so 10 objects with 4 different rows give 4 maps.
        if (request.returnsDistinctResults() && rows.contains(row))
            continue;
        rows.append(row);
    }
    return rows;
}

// Counts in SQL where the plan allows it and otherwise counts the objects of a real fetch. It
// returns -1 on failure, so 0 always means that nothing matched or that the offset passed the last
// match.
qint64 THManagedObjectContext::countForFetchRequest(const THFetchRequest &request, THError *error)
{
    // Applies offset and limit to a plain count, because both ways of counting run without them. A
    // count of 12 with offset 5 and limit 10 gives 7; with offset 20 it is held at 0 instead of
    // going negative.
    auto window = [&](qint64 count) {
        count = std::max<qint64>(0, count - request.fetchOffset());
        if (request.fetchLimit() > 0)
            count = std::min<qint64>(count, request.fetchLimit());
        return count;
    };
    const THEntityDescription *entity = d->model ? d->model->entityForName(request.entityName()) : nullptr;
    if (d->checkThread("countForFetchRequest") && d->store()) {
        // The store's rows and the context's changes add up: a save being written is either not
        // committed for the whole count, or taken in first.
        const THManagedObjectContextPrivate::ReadGuard guard(d.get());
        if (!entity) {
            THSetError(error, THMakeStoreError(THStoreErrorUnknownEntity, request.entityName()));
            return -1;
        }
        const Plan plan = planFor(d.get(), entity, request, false);
        const bool noPredicate = !request.predicate();
        // Without a predicate an unsaved edit cannot change whether an object belongs, so only
        // inserts and deletes matter and SQL can still be used. With a predicate, any pending
        // object may have moved in or out and has to be tested in memory.
        if (plan.exact && (plan.pending.isEmpty() || noPredicate)) {
            qint64 count = d->store()->countRows(plan.query, error);
            if (count < 0)
                return -1;
            // With 10 stored rows, 2 new objects and 1 deleted one, the count is 10 + 2 - 1 = 11.
            // A deleted object is subtracted only if it has a row, since otherwise the store never
            // counted it.
            if (request.includesPendingChanges()) {
                for (THManagedObject *o : plan.pending) {
                    if (o->d->state == THObjectState::New)
                        ++count;
                    else if (o->d->state == THObjectState::Deleted && o->d->hasRow)
                        --count;
                }
            }
            return window(count);
        }
    }
    // A local error is used because the caller may pass none, and the empty list of a failed fetch
    // would then look like a count of 0. A wrong thread or absent store also ends up here and gets
    // its error from matchingObjects.
    THError e;
    const QList<THManagedObject *> objects = d->matchingObjects(request, false, &e);
    if (!e.isNull()) {
        THSetError(error, e);
        return -1;
    }
    return window(objects.size());
}

// Gives a count only if SQLite alone can answer the request, with no pending object of the entity;
// it never falls back to fetching objects. False therefore covers both "not answerable here" and a
// failed read, and leaves the count at 0. The request's limit and offset are not applied.
bool THManagedObjectContext::countInStore(const THFetchRequest &request, qint64 *count, THError *error)
{
    *count = 0;
    const THEntityDescription *entity = d->model ? d->model->entityForName(request.entityName()) : nullptr;
    if (!d->checkThread("countInStore") || !d->store() || !entity)
        return false;
    const THManagedObjectContextPrivate::ReadGuard guard(d.get());
    const Plan plan = planFor(d.get(), entity, request, false);
    if (!plan.exact || !plan.pending.isEmpty())
        return false;
    const qint64 counted = d->store()->countRows(plan.query, error);
    if (counted < 0)
        return false;
    *count = counted;
    return true;
}

namespace {

// A key path as SQL over an entity's rows (alias t0): the joins and the selected column. Steps
// are relationships (to-one any number of times, one to-many at most) and a last stored
// attribute that is not lazy, or a last relationship whose objects are wanted.
struct KeyPathSQL {
    QString joins;
    QString column;
    const THEntityDescription *objects = nullptr; // the last step's entity when objects are wanted
    THAttributeType type = THAttributeType::Integer64;
    // The entities whose rows the path depends on. distinctValuesInStore compares them with the
    // unsaved objects to see whether the stored rows can be relied on.
    QSet<const THEntityDescription *> read;
    // A path that starts with a to-one relationship: its column in the first table and the
    // table it leads to (alias t1), and whether that step is the whole path's only relationship.
    QString firstKey;
    QString firstTable;
    bool oneStep = false;

    // Walks the path one step at a time, with step i reading from alias t(i). For "site.country",
    // step 0 joins the site's table as t1 through the key in t0, and step 1 selects the country
    // column of t1. False means the path cannot be expressed, and the members may then be half
    // filled.
    bool build(const THEntityDescription *entity, const QString &keyPath)
    {
        using THSQLiteStoreSQL::quoted;
        const QStringList steps = keyPath.split(QLatin1Char('.'));
        read.insert(entity);
        const THEntityDescription *at = entity;
        bool toMany = false;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString here = QStringLiteral("t%1").arg(i);
            const QString next = QStringLiteral("t%1").arg(i + 1);
            const bool last = i == steps.size() - 1;
            const int r = at->relationshipIndex(steps[i]);
            if (r < 0) {
                const int attribute = at->attributeIndex(steps[i]);
                // An attribute has nothing to follow, so it can only end a path. The same test
                // turns away unknown names and attributes without a slot in the stored row.
                if (!last || attribute < 0 || at->storage().attributeSlot[size_t(attribute)] < 0)
                    return false;
                column = here + QLatin1Char('.') + quoted(at->storage().attributeColumns[attribute]);
                type = at->attributes()[size_t(attribute)].attributeType();
                return true;
            }
            const THRelationshipDescription &relationship = at->relationships()[size_t(r)];
            const THEntityDescription *destination = relationship.destinationEntity();
            const auto &s = at->storage();
            if (!relationship.isToMany()) {
                const QString key = here + QLatin1Char('.') + quoted(s.relationshipColumns[r]);
                if (i == 0) {
                    firstKey = key;
                    firstTable = quoted(destination->storage().table);
                    // True for "site" and "site.country", but not for "site.region.name", where
                    // the second step is another relationship. A path that starts with a to-many
                    // relationship never gets here and keeps oneStep false.
                    oneStep = last || (steps.size() == 2 && destination->relationshipIndex(steps[1]) < 0);
                }
                if (last) {
                    column = THSQLiteStoreSQL::toOneColumn(key, destination->storage().table);
                    objects = destination;
                    return true;
                }
                // This is an inner join, so a row whose relationship is unset disappears from the
                // result, in line with the IS NOT NULL condition the callers add.
                joins +=
                    QStringLiteral(" JOIN %1 %2 ON %2.Z_PK = %3").arg(quoted(destination->storage().table), next, key);
            } else {
                // Two to-many steps would pair every object of the first with every one of the
                // second and multiply the rows.
                if (toMany)
                    return false;
                toMany = true;
                if (!s.joinTables[r].isEmpty()) {
                    // The owning side has its key in Z_A and the other side in Z_B. From the owner
                    // at t0 the join is j0.Z_A = t0.Z_PK and the related key is j0.Z_B; from the
                    // other side the two columns change places.
                    const bool owner = s.joinOwnerSide[size_t(r)];
                    const QString join = QStringLiteral("j%1").arg(i);
                    joins += QStringLiteral(" JOIN %1 %2 ON %2.%3 = %4.Z_PK")
                                 .arg(quoted(s.joinTables[r]), join,
                                      owner ? QStringLiteral("Z_A") : QStringLiteral("Z_B"), here);
                    // The join table already holds the related key, so the destination's table
                    // need not be joined. The destination is still noted as read, because this
                    // return skips the insert at the end of the loop.
                    if (last) {
                        column = join + (owner ? QStringLiteral(".Z_B") : QStringLiteral(".Z_A"));
                        objects = destination;
                        read.insert(destination);
                        return true;
                    }
                    joins += QStringLiteral(" JOIN %1 %2 ON %2.Z_PK = %3")
                                 .arg(quoted(destination->storage().table), next,
                                      join + (owner ? QStringLiteral(".Z_B") : QStringLiteral(".Z_A")));
                } else {
                    // Without a join table, the related rows point back through the column of the
                    // inverse relationship. One row of t0 thus yields as many result rows as there
                    // are objects pointing at it.
                    const int inverse = destination->relationshipIndex(relationship.inverseName());
                    joins += QStringLiteral(" JOIN %1 %2 ON %2.%3 = %4.Z_PK")
                                 .arg(quoted(destination->storage().table), next,
                                      quoted(destination->storage().relationshipColumns[inverse]), here);
                    if (last) {
                        column = next + QStringLiteral(".Z_PK");
                        objects = destination;
                        read.insert(destination);
                        return true;
                    }
                }
            }
            at = destination;
            read.insert(at);
        }
        return false;
    }

    // Gives a column value the type that the model declares, since booleans and dates arrive from
    // SQLite as integers. A stored 1500 in a date column becomes 1.5 seconds after the start of
    // 1970 in UTC. Keys of related objects become object IDs, and the remaining types pass through
    // as stored.
    QVariant value(const QVariant &stored, const QString &storeIdentifier) const
    {
        if (objects)
            return QVariant::fromValue(THManagedObjectID(storeIdentifier, objects->name(), stored.toLongLong()));
        switch (type) {
        case THAttributeType::String:
            return stored.toString();
        case THAttributeType::Boolean:
            return stored.toLongLong() != 0;
        case THAttributeType::Date:
            return QDateTime::fromMSecsSinceEpoch(stored.toLongLong(), Qt::UTC);
        default:
            return stored;
        }
    }
};

}

// Lists the different non-null values at the end of a key path, in no promised order. It returns
// false without touching the store if the path cannot be built or unsaved changes affect an entity
// it reads, so the caller has to be ready to find the values another way. The output list is
// cleared in every case.
bool THManagedObjectContext::distinctValuesInStore(const QString &entityName, const QString &keyPath,
                                                   QVariantList *values, THError *error)
{
    using THSQLiteStoreSQL::quoted;
    values->clear();
    const THEntityDescription *entity = d->model ? d->model->entityForName(entityName) : nullptr;
    KeyPathSQL path;
    if (!d->checkThread("distinctValuesInStore") || !d->store() || !entity || !path.build(entity, keyPath))
        return false;
    const THManagedObjectContextPrivate::ReadGuard guard(d.get());
    // Unsaved changes of any entity read would not show in the rows.
    for (const QSet<THManagedObject *> *set : {&d->inserted, &d->updated, &d->deleted})
        for (const THManagedObject *o : *set)
            if (path.read.contains(o->entity()))
                return false;
    const QString storeIdentifier = d->coordinator ? d->coordinator->storeIdentifier() : QString();
    QString sql = QStringLiteral("SELECT DISTINCT %1 FROM %2 t0%3 WHERE %1 IS NOT NULL")
                      .arg(path.column, quoted(entity->storage().table), path.joins);
    // The subquery must call the entity's table t0 and the outer query must call the related table
    // t1, because firstKey and column were built with those aliases. When objects are wanted no
    // DISTINCT is needed: each related row is visited once and its primary key is unique.
    if (path.oneStep) {
        // Through one to-one relationship (a dive's site's country, a dive's diver): the few
        // related rows that some row points at are read, through the relationship's index,
        // rather than every row followed to its related one.
        const QString pointedAt = QStringLiteral("EXISTS (SELECT 1 FROM %1 t0 WHERE %2 = t1.Z_PK)")
                                      .arg(quoted(entity->storage().table), path.firstKey);
        sql = path.objects ? QStringLiteral("SELECT t1.Z_PK FROM %1 t1 WHERE %2").arg(path.firstTable, pointedAt)
                           : QStringLiteral("SELECT DISTINCT %1 FROM %2 t1 WHERE %1 IS NOT NULL AND %3")
                                 .arg(path.column, path.firstTable, pointedAt);
    }
    return d->store()->query(
        sql, {},
        [&](const QVariantList &row) {
            values->append(path.value(row.value(0), storeIdentifier));
            return true;
        },
        error);
}

// The full range of qint64 is the sign for "no bounds", which the overload below recognises and
// answers without a BETWEEN condition.
bool THManagedObjectContext::valuesForKeyPathInStore(const QString &entityName, const QString &keyPath,
                                                     const std::function<void(qint64, const QVariant &)> &row,
                                                     THError *error)
{
    return valuesForKeyPathInStore(entityName, keyPath, std::numeric_limits<qint64>::min(),
                                   std::numeric_limits<qint64>::max(), row, error);
}

// Calls back with the entity's primary key and the value at the end of the path, for stored rows
// only: unlike distinctValuesInStore it does not look for unsaved changes. Rows without a value
// are skipped, a to-many step can report the same key several times, and the order is not fixed.
bool THManagedObjectContext::valuesForKeyPathInStore(const QString &entityName, const QString &keyPath, qint64 firstKey,
                                                     qint64 lastKey,
                                                     const std::function<void(qint64, const QVariant &)> &row,
                                                     THError *error)
{
    using THSQLiteStoreSQL::quoted;
    const THEntityDescription *entity = d->model ? d->model->entityForName(entityName) : nullptr;
    KeyPathSQL path;
    if (!d->checkThread("valuesForKeyPathInStore") || !d->store() || !entity || !path.build(entity, keyPath))
        return false;
    const THManagedObjectContextPrivate::ReadGuard guard(d.get());
    const QString storeIdentifier = d->coordinator ? d->coordinator->storeIdentifier() : QString();
    // Both ends belong to the range, so 100 to 200 covers 101 possible keys. The bounds apply to
    // the rows of the named entity, not to the objects at the end of the path.
    const bool whole = firstKey == std::numeric_limits<qint64>::min() && lastKey == std::numeric_limits<qint64>::max();
    std::vector<THSQLValue> bounds;
    if (!whole)
        bounds = {THSQLValue::fromInteger(firstKey), THSQLValue::fromInteger(lastKey)};
    return d->store()->query(
        QStringLiteral("SELECT t0.Z_PK, %1 FROM %2 t0%3 WHERE %1 IS NOT NULL%4")
            .arg(path.column, quoted(entity->storage().table), path.joins,
                 whole ? QString() : QStringLiteral(" AND t0.Z_PK BETWEEN ? AND ?")),
        bounds,
        [&](const QVariantList &columns) {
            row(columns.value(0).toLongLong(), path.value(columns.value(1), storeIdentifier));
            return true;
        },
        error);
}

// Column numbers count from 0 for the requested attributes, while the statement has one column in
// front of them, hence the + 1 in all these accessors. Ask this before text(), because SQLite
// leaves the reported type undefined once a value has been converted.
bool THStoredColumns::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column + 1) == SQLITE_NULL;
}

// SQLite returns 0 for NULL here, so a caller that has to tell the two apart must ask isNull
// first. The same holds for real().
qint64 THStoredColumns::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column + 1);
}

double THStoredColumns::real(int column) const
{
    return sqlite3_column_double(m_stmt, column + 1);
}

// The view points into memory owned by SQLite and holds only until the statement moves to the next
// row, so a caller that keeps the text has to copy it. The length is asked after the text, so that
// it is the length of the UTF-8 form. NULL gives a null view.
QByteArrayView THStoredColumns::text(int column) const
{
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column + 1));
    return bytes ? QByteArrayView(bytes, sqlite3_column_bytes(m_stmt, column + 1)) : QByteArrayView();
}

// Scans an entity's stored rows without creating objects, and takes no account of unsaved changes.
// All names are checked before the scan: a relationship, an unknown name or an attribute without a
// column in the row makes it return false with no callback. The THStoredColumns passed to the
// callback wraps the live statement and must not be kept.
bool THManagedObjectContext::storedColumns(const QString &entityName, const QStringList &attributes,
                                           const std::function<void(qint64, const THStoredColumns &)> &row,
                                           THError *error)
{
    const THEntityDescription *entity = d->model ? d->model->entityForName(entityName) : nullptr;
    if (!d->checkThread("storedColumns") || !d->store() || !entity)
        return false;
    std::vector<int> indexes;
    for (const QString &name : attributes) {
        bool isRelationship = false;
        int i = -1;
        if (!entity->lookupProperty(name, &isRelationship, &i) || isRelationship
            || entity->storage().attributeSlot[size_t(i)] < 0 || entity->storage().attributeColumns[i].isEmpty())
            return false;
        indexes.push_back(i);
    }
    const THManagedObjectContextPrivate::ReadGuard guard(d.get());
    return d->store()->scanColumns(
        entity, indexes, [&row](qint64 pk, sqlite3_stmt *stmt) { row(pk, THStoredColumns(stmt)); }, error);
}

// Returns 0 when called on the wrong thread or without a store, so a caller should not take that
// value for the mark of a readable store.
quint64 THManagedObjectContext::storedContentMark()
{
    if (!d->checkThread("storedContentMark") || !d->store())
        return 0;
    const THManagedObjectContextPrivate::ReadGuard guard(d.get());
    return d->store()->contentMark();
}

namespace {

// Finds the largest or smallest value of one attribute, in SQL if possible and otherwise by
// comparing fetched objects. The request's limit and offset play no part, as the plan and the
// fetch are both made without them. A null result without an error means that no match had a
// value.
QVariant extreme(THManagedObjectContextPrivate *d, const THFetchRequest &request, const QString &attribute, bool max,
                 THError *error)
{
    if (!d->checkThread("maxValueForKey")) {
        THSetError(error, THMakeStoreError(THStoreErrorWrongThread));
        return {};
    }
    if (!d->store()) {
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
    const THManagedObjectContextPrivate::ReadGuard guard(d);
    const Plan plan = planFor(d, entity, request, false);
    const bool lazy = entity->storage().lazyIndex[size_t(index)] >= 0;
    // A lazy attribute cannot be left to the aggregate, so it goes through the objects. The same
    // happens when pending objects have to be included, since their present values are not in the
    // rows.
    if (plan.exact && !lazy && (plan.pending.isEmpty() || !request.includesPendingChanges()))
        return d->store()->aggregate(plan.query, index, max, error);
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
        // The first value that is not null becomes the best so far, and a later one replaces it
        // only if strictly better. For the maximum of 3, null and 7, the steps are 3, skipped, 7.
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

// Merging: other computers' change-set files are fetched in sequence per device, checked whole,
// and applied through a private context that records nothing and runs no save hooks. A file is
// applied in batches of records, each its own save that also writes the stamps of what it
// applied, so memory follows a batch, not the file; the last batch's save marks the file
// applied. A file of one batch is thus applied completely or not at all. A larger one that
// stops part of the way (a failed save, a crash) stays unapplied: the next merge applies it
// again from its start, where the batches already saved change nothing (their stamps are no
// later than the ones they wrote) and the rest completes it.
#include "THChangeSetFile.h"
#include "THSyncEnsemblePrivate.h"
#include "THSyncError.h"
#include "model/THEntityKeys.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THSQLiteStore.h"
#include "platform/store/THStoreError.h"

#include <QFile>
#include <QSet>
#include <unordered_map>

namespace {

// Attributes that name a file in a folder of the logbook: a name from elsewhere must not lead
// out of that folder.
bool isFileNameAttribute(const QString &name)
{
    return name == QLatin1String("image") || name == QLatin1String("photo") || name == QLatin1String("path");
}

bool isSafeFileName(const QVariant &value)
{
    const QString s = value.toString();
    return !s.contains(QLatin1Char('/')) && !s.contains(QLatin1Char('\\')) && !s.contains(QLatin1String(".."))
           && !s.contains(QChar(0));
}

constexpr int kMaxApplyAttempts = 3;

// Applies the records of one file to a context, following the latest-stamp rule.
class Applier {
public:
    // latest: the latest stamp of the whole file, which the stamps of what the deletions take
    // with them and the observed clock follow, whichever batch of the file is applied.
    Applier(THManagedObjectContext &context, THSQLiteStore *store, const THManagedObjectModel &model,
            const THChangeLog::Stamp &latest)
        : m_context(context), m_store(store), m_model(model), m_latest(latest)
    {
    }

    // Reads, in a few queries per entity, the objects and stamps of every uuid the batch names,
    // so that applying it looks nothing up one by one.
    bool prefetch(const THSyncFileUuids &uuids, THError *error);
    // The uuids a record names (its object and the targets of its links), added to *uuids.
    static void collectUuids(const THChangeRecord &r, const THManagedObjectModel &model, THSyncFileUuids *uuids);
    void apply(const THChangeRecord &r, const THChangeLog::Stamp &stamp);
    bool writeStamps(const THSaveChanges &changes, THError *error);
    const THChangeLog::Stamp &latest() const { return m_latest; }

private:
    struct Write {
        QString entity, uuid, key;
        THChangeLog::Stamp stamp;
    };
    THChangeLog::ObjectStamps &stampsOf(const QString &entity, const QString &uuid);
    bool isDeleted(const QString &entity, const QString &uuid) { return stampsOf(entity, uuid).deleted; }
    // Whether the record puts its object under an owner deleted here whose delete rule takes
    // what it owns (an event or a tank row added elsewhere to a dive deleted here): the deletion
    // takes it here as the owner's deletion takes it on the computer that added it.
    bool isOrphaned(const THEntityDescription *entity, const THChangeRecord &r, const THChangeLog::ObjectStamps &stamps,
                    const THChangeLog::Stamp &s);
    // The object with that uuid: found, or (create) a new one that later records fill in.
    THManagedObject *find(const THEntityDescription *entity, const QString &uuid, bool create);
    void stamp(const QString &entity, const QString &uuid, const QString &key, const THChangeLog::Stamp &s)
    {
        m_writes.push_back({entity, uuid, key, s});
    }

    THManagedObjectContext &m_context;
    THSQLiteStore *m_store;
    const THManagedObjectModel &m_model;
    // Node-based: the stamps of one object stay where they are while others are added.
    std::unordered_map<QString, THChangeLog::ObjectStamps> m_stamps;
    QHash<QString, THManagedObject *> m_objects;
    // Keys prefetch looked up: those not in m_objects have no object in the store.
    QSet<QString> m_looked;
    QHash<QString, bool> m_entityEmpty;
    std::vector<Write> m_writes;
    std::vector<Write> m_deletions;
    THChangeLog::Stamp m_latest;
};

THChangeLog::ObjectStamps &Applier::stampsOf(const QString &entity, const QString &uuid)
{
    const QString key = entity + QLatin1Char('\n') + uuid;
    auto it = m_stamps.find(key);
    if (it == m_stamps.end()) {
        THChangeLog::ObjectStamps stamps;
        THChangeLog::objectStamps(m_store, entity, uuid, &stamps, nullptr);
        it = m_stamps.emplace(key, std::move(stamps)).first;
    }
    return it->second;
}

bool Applier::prefetch(const THSyncFileUuids &uuids, THError *error)
{
    constexpr qsizetype kChunk = 500;
    for (auto it = uuids.begin(); it != uuids.end(); ++it) {
        const THEntityDescription *entity = m_model.entityForName(it.key());
        if (!entity || it.value().isEmpty())
            continue;
        const QStringList all(it.value().begin(), it.value().end());
        for (qsizetype first = 0; first < all.size(); first += kChunk) {
            const QStringList chunk = all.mid(first, kChunk);
            std::unordered_map<QString, THChangeLog::ObjectStamps> stamps;
            if (!THChangeLog::objectStamps(m_store, it.key(), chunk, &stamps, error))
                return false;
            for (auto &[uuid, s] : stamps)
                m_stamps.insert_or_assign(it.key() + QLatin1Char('\n') + uuid, std::move(s));
            THFetchRequest request(it.key());
            request.setPredicate(THPredicate::predicateWithFormat(
                QStringLiteral("uuid IN %@"), {QVariant(QVariantList(chunk.begin(), chunk.end()))}));
            THError fetchError;
            const QList<THManagedObject *> found = m_context.executeFetchRequest(request, &fetchError);
            if (!fetchError.isNull()) {
                THSetError(error, fetchError);
                return false;
            }
            for (THManagedObject *o : found)
                m_objects.insert(it.key() + QLatin1Char('\n') + o->valueForKey(THEveryEntityKeys::uuid).toString(), o);
            for (const QString &uuid : chunk)
                m_looked.insert(it.key() + QLatin1Char('\n') + uuid);
        }
    }
    return true;
}

void Applier::collectUuids(const THChangeRecord &r, const THManagedObjectModel &model, THSyncFileUuids *uuids)
{
    const THEntityDescription *entity = model.entityForName(r.entity);
    if (!entity)
        return;
    (*uuids)[r.entity].insert(r.uuid);
    for (const auto &[name, target] : r.toOne)
        if (!target.isEmpty())
            (*uuids)[entity->relationshipNamed(name)->destinationEntity()->name()].insert(target);
    for (const THChangeRecord::Member &m : r.toMany)
        (*uuids)[entity->relationshipNamed(m.relationship)->destinationEntity()->name()].insert(m.uuid);
}

THManagedObject *Applier::find(const THEntityDescription *entity, const QString &uuid, bool create)
{
    const QString key = entity->name() + QLatin1Char('\n') + uuid;
    if (THManagedObject *o = m_objects.value(key))
        return o->isDeleted() ? nullptr : o;
    auto empty = m_entityEmpty.find(entity->name());
    if (empty == m_entityEmpty.end()) {
        THFetchRequest count(entity->name());
        count.setIncludesPendingChanges(false);
        empty = m_entityEmpty.insert(entity->name(), m_context.countForFetchRequest(count) == 0);
    }
    THManagedObject *object = nullptr;
    if (!*empty && !m_looked.contains(key)) {
        THFetchRequest request(entity->name());
        request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("uuid == %@"), {uuid}));
        request.setFetchLimit(1);
        const QList<THManagedObject *> found = m_context.executeFetchRequest(request);
        if (!found.isEmpty())
            object = found.first();
    }
    if (!object && create) {
        for (THManagedObject *gone : m_context.deletedObjects())
            if (gone->entity() == entity && gone->valueForKey(THEveryEntityKeys::uuid).toString() == uuid)
                return nullptr;
        object = m_context.insertNewObjectForEntityForName(entity->name());
        if (object)
            object->setValueForKey(THEveryEntityKeys::uuid, uuid);
    }
    if (object)
        m_objects.insert(key, object);
    return object;
}

bool Applier::isOrphaned(const THEntityDescription *entity, const THChangeRecord &r,
                         const THChangeLog::ObjectStamps &stamps, const THChangeLog::Stamp &s)
{
    for (const auto &[name, target] : r.toOne) {
        if (target.isEmpty() || !(stamps.stampOf(name) < s))
            continue;
        const THRelationshipDescription *relationship = entity->relationshipNamed(name);
        const THRelationshipDescription *inverse = relationship->inverseRelationship();
        if (inverse && inverse->deleteRule() == THDeleteRule::Cascade
            && isDeleted(relationship->destinationEntity()->name(), target))
            return true;
    }
    return false;
}

void Applier::apply(const THChangeRecord &r, const THChangeLog::Stamp &s)
{
    if (m_latest < s)
        m_latest = s;
    const THEntityDescription *entity = m_model.entityForName(r.entity);
    if (!entity)
        return;
    THChangeLog::ObjectStamps &stamps = stampsOf(r.entity, r.uuid);
    if (stamps.deleted)
        return; // a deletion wins over every change
    if (r.kind == THChangeRecord::Kind::Delete || isOrphaned(entity, r, stamps, s)) {
        if (THManagedObject *o = find(entity, r.uuid, false))
            m_context.deleteObject(o);
        stamps.deleted = true;
        stamps.deletion = s;
        m_deletions.push_back({r.entity, r.uuid, QString(), s});
        return;
    }
    THManagedObject *o = find(entity, r.uuid, true);
    if (!o)
        return;
    const bool insert = r.kind == THChangeRecord::Kind::Insert;
    // A key takes the change when its stamp is later than the one of the value held.
    auto wins = [&](const QString &key) {
        if (!(stamps.stampOf(key) < s))
            return false;
        if (!insert || stamps.keys.contains(key)) {
            stamps.keys.insert(key, s);
            stamp(r.entity, r.uuid, key, s);
        }
        return true;
    };
    for (const auto &[name, value] : r.attributes)
        if (name != THEveryEntityKeys::uuid && wins(name))
            o->setValueForKey(name, value);
    for (const auto &[name, target] : r.toOne) {
        if (!wins(name))
            continue;
        const THEntityDescription *destination = entity->relationshipNamed(name)->destinationEntity();
        THManagedObject *t = nullptr;
        if (!target.isEmpty() && !isDeleted(destination->name(), target))
            t = find(destination, target, true);
        o->setObjectForKey(name, t);
    }
    for (const THChangeRecord::Member &m : r.toMany) {
        if (!wins(m.relationship + QLatin1Char('|') + m.uuid))
            continue;
        const THEntityDescription *destination = entity->relationshipNamed(m.relationship)->destinationEntity();
        if (isDeleted(destination->name(), m.uuid))
            continue; // a link to a deleted object is dropped
        THManagedObject *t = find(destination, m.uuid, m.added);
        if (!t)
            continue;
        if (m.added)
            o->addObjectForKey(m.relationship, t);
        else
            o->removeObjectForKey(m.relationship, t);
    }
    if (insert && stamps.object < s) {
        stamps.object = s;
        stamp(r.entity, r.uuid, QString(), s);
    }
}

bool Applier::writeStamps(const THSaveChanges &changes, THError *error)
{
    for (const Write &w : m_writes)
        if (!THChangeLog::setStamp(m_store, w.entity, w.uuid, w.key, w.stamp, error))
            return false;
    QSet<QString> deleted;
    for (const Write &w : m_deletions) {
        deleted.insert(w.entity + QLatin1Char('\n') + w.uuid);
        if (!THChangeLog::markDeleted(m_store, w.entity, w.uuid, w.stamp, error))
            return false;
    }
    // What the deletions took with them by the delete rules is gone here as it is there.
    for (const THSaveChanges::Entry &e : changes.deleted)
        if (!e.uuid.isEmpty() && !deleted.contains(e.entityName + QLatin1Char('\n') + e.uuid)
            && !THChangeLog::markDeleted(m_store, e.entityName, e.uuid, m_latest, error))
            return false;
    return m_latest.isNull() || THChangeLog::observe(m_store, m_latest.clock, error);
}

}

bool THSyncEnsemble::Private::checkFile(const QString &localFile, THError *error, THChangeLog::Stamp *latest)
{
    THChangeSetReader reader(localFile);
    if (!reader.open(config.model->versionHash(), error))
        return false;
    THChangeSetReader::Item item;
    bool inTransaction = false;
    THError e;
    while (reader.next(&item, &e)) {
        if (item.isTransaction) {
            inTransaction = true;
            if (latest && *latest < item.stamp)
                *latest = item.stamp;
            continue;
        }
        THChangeRecord r;
        QString why;
        if (!inTransaction || !THChangeRecord::decode(item.record, *config.model, &r, &why)) {
            THSetError(error,
                       THSyncError::make(
                           THSyncErrorBadChangeSet,
                           QStringLiteral("%1: %2").arg(
                               localFile, why.isEmpty() ? QStringLiteral("record outside a transaction") : why)));
            return false;
        }
        for (const auto &[name, value] : r.attributes)
            if (isFileNameAttribute(name) && !isSafeFileName(value)) {
                THSetError(error, THSyncError::make(
                                      THSyncErrorBadChangeSet,
                                      QStringLiteral("%1: unsafe file name in %2.%3").arg(localFile, r.entity, name)));
                return false;
            }
    }
    if (!e.isNull()) {
        THSetError(error, e);
        return false;
    }
    return true;
}

bool THSyncEnsemble::Private::applyBatch(const std::vector<BatchRecord> &batch, const THChangeLog::Stamp &latest,
                                         const QString &device, qint64 sequence, bool last, THError *error)
{
    THSQLiteStore *s = store();
    FileUuids uuids;
    for (const BatchRecord &b : batch)
        Applier::collectUuids(b.record, *config.model, &uuids);
    for (int attempt = 1;; ++attempt) {
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        THChangeLog::setRecordsChanges(context, false);
        Applier applier(context, s, *config.model, latest);
        THError prefetchError;
        if (!applier.prefetch(uuids, &prefetchError)) {
            THSetError(error, THSyncError::make(THSyncErrorStore, prefetchError.toString()));
            return false;
        }
        for (const BatchRecord &b : batch) {
            applier.apply(b.record, b.stamp);
            if (!context.insertRefusal().isNull())
                break;
        }
        // A logbook that cannot take an object of the file takes none of this batch: the file
        // stays unapplied and is applied again once the logbook can.
        if (const THError refusal = context.insertRefusal(); !refusal.isNull()) {
            THSetError(error, THSyncError::make(THSyncErrorStore, refusal.localizedDescription(),
                                                {{QStringLiteral("storeError"), QVariant::fromValue(refusal)}}));
            return false;
        }
        const QString appliedKey = QStringLiteral("applied:") + device;
        THChangeLog::setSaveTransactionHook(context, [&](THSQLiteStore *store, const THSaveChanges &changes,
                                                         THError *hookError) {
            return applier.writeStamps(changes, hookError)
                   && (!last || THChangeLog::setStateValue(store, appliedKey, QString::number(sequence), hookError));
        });
        THSaveChanges saved;
        context.addDidSaveObserver([&](const THSaveChanges &changes) { saved = changes; });
        THError saveError;
        if (context.save(&saveError)) {
            if (!saved.isEmpty())
                deliverSave(saved);
            return true;
        }
        if (saveError.code != THStoreErrorMergeConflict || attempt == kMaxApplyAttempts) {
            THSetError(error, THSyncError::make(THSyncErrorStore, saveError.toString()));
            return false;
        }
        // The main context saved the same keys meanwhile: apply the batch again on top.
    }
}

bool THSyncEnsemble::Private::applyFile(const QString &localFile, const QString &device, qint64 sequence,
                                        const THChangeLog::Stamp &latest, THError *error)
{
    const size_t batchRecords = size_t(std::max<qint64>(1, config.mergeBatchRecords));
    THChangeSetReader reader(localFile);
    if (!reader.open(config.model->versionHash(), error, false))
        return false;
    std::vector<BatchRecord> batch;
    batch.reserve(batchRecords);
    THChangeSetReader::Item item;
    THChangeLog::Stamp stamp;
    THError e;
    while (reader.next(&item, &e)) {
        if (item.isTransaction) {
            // A batch ends between transactions once it is full, so that another computer's
            // save is applied in one piece where it fits in a batch...
            if (batch.size() >= batchRecords) {
                if (!applyBatch(batch, latest, device, sequence, false, error))
                    return false;
                batch.clear();
            }
            stamp = item.stamp;
            continue;
        }
        THChangeRecord r;
        if (THChangeRecord::decode(item.record, *config.model, &r, nullptr))
            batch.push_back({std::move(r), stamp});
        // ... and inside a transaction too large for one.
        if (batch.size() >= 2 * batchRecords) {
            if (!applyBatch(batch, latest, device, sequence, false, error))
                return false;
            batch.clear();
        }
    }
    if (!e.isNull()) {
        THSetError(error, e);
        return false;
    }
    return applyBatch(batch, latest, device, sequence, true, error);
}

bool THSyncEnsemble::Private::mergeDevice(const QString &device, bool *stopped, THError *error)
{
    *stopped = false;
    QList<THCloudItem> items;
    THError e;
    if (!cloud(config.cloudFileSystem->contentsOfDirectory(path(QStringLiteral("changes/") + device), &items, &e), e,
               error))
        return false;
    std::vector<qint64> sequences;
    QHash<qint64, qint64> sizes;
    for (const THCloudItem &item : items) {
        const qint64 sequence = sequenceOfFileName(item.name);
        if (sequence > 0 && !item.isDirectory) {
            sequences.push_back(sequence);
            sizes.insert(sequence, item.size);
        } else
            THLog(QStringLiteral("[CloudSync] Skipped %1 of %2: not a change set name").arg(item.name, device));
    }
    std::sort(sequences.begin(), sequences.end());
    qint64 applied = appliedSequence(device);
    for (qint64 sequence : sequences) {
        if (sequence <= applied)
            continue;
        if (sequence != applied + 1) {
            THLog(QStringLiteral("[CloudSync] %1 of %2 waits for file %3").arg(sequence).arg(device).arg(applied + 1));
            *stopped = true;
            return true;
        }
        const QString remote = path(QStringLiteral("changes/%1/%2").arg(device, changeFileName(sequence)));
        // A file refused for its size is not fetched again while the folder holds it as it was
        // (of the same size): unpacking it once cost as much as it ever would.
        const QString refusedKey = QStringLiteral("refused:") + device;
        const QString refusal = QStringLiteral("%1 %2").arg(sequence).arg(sizes.value(sequence));
        if (state(refusedKey) == refusal) {
            THLog(QStringLiteral("[CloudSync] The files of %1 wait behind %2, refused at an earlier merge")
                      .arg(device, remote));
            *stopped = true;
            return true;
        }
        const QString local = cacheFile(QStringLiteral("merge"));
        THError fileError;
        if (!config.cloudFileSystem->downloadFromPath(remote, local, THChangeSetFile::kMaxFileBytes, &fileError)
            && fileError.code != THCloudFileSystemErrorTooLarge && fileError.code != THCloudFileSystemErrorForbidden
            && fileError.code != THCloudFileSystemErrorNotFound) {
            // The cloud could not be reached: the merge fails and is tried again.
            QFile::remove(local);
            return cloud(false, fileError, error);
        }
        if (fileError.code == THCloudFileSystemErrorTooLarge) {
            QFile::remove(local);
            THLog(QStringLiteral("[CloudSync] Refused %1: %2. It is not fetched again unless it changes.")
                      .arg(remote, fileError.toString()));
            THError stateError;
            if (!setState(refusedKey, refusal, &stateError))
                THLog(QStringLiteral("[CloudSync] Could not remember the refusal of %1: %2")
                          .arg(remote, stateError.toString()));
            *stopped = true;
            return true;
        }
        THChangeLog::Stamp latest;
        bool ok = fileError.isNull() && checkFile(local, &fileError, &latest);
        if (ok && !applyFile(local, device, sequence, latest, &fileError)) {
            QFile::remove(local);
            THSetError(error, fileError);
            return false;
        }
        QFile::remove(local);
        if (!ok) {
            // Never applied in part, never removed: tried again at the next merge, and the
            // device's later files wait behind it.
            THLog(QStringLiteral("[CloudSync] Skipped %1: %2").arg(remote, fileError.toString()));
            *stopped = true;
            return true;
        }
        applied = sequence;
    }
    return true;
}

bool THSyncEnsemble::Private::merge(bool includeOwnFiles, THError *error)
{
    QList<THCloudItem> devices;
    THError e;
    bool exists = false;
    if (!cloud(config.cloudFileSystem->fileExists(path(QStringLiteral("changes")), &exists, nullptr, &e), e, error))
        return false;
    if (exists
        && !cloud(config.cloudFileSystem->contentsOfDirectory(path(QStringLiteral("changes")), &devices, &e), e, error))
        return false;
    const QString me = device();
    int done = 0;
    for (const THCloudItem &item : devices) {
        ++done;
        if (!item.isDirectory || !isDeviceName(item.name)) {
            THLog(QStringLiteral("[CloudSync] Skipped %1: not a device folder").arg(item.name));
            continue;
        }
        if (item.name == me && !includeOwnFiles)
            continue;
        bool stopped = false;
        if (!mergeDevice(item.name, &stopped, error))
            return false;
        post(THSyncActivityDidMakeProgressNotification, double(done) / double(devices.size()));
    }
    return true;
}

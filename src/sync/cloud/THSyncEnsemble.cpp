/*
 * Keeps a local store in step with other computers through files in a shared folder. Leeching
 * joins a store to the ensemble: it merges what the folder holds, then publishes the store's own
 * objects. After that, publishing turns the change log into numbered change files under this
 * device's own folder, and merging brings in the others' files and records how far it got.
 * Progress lives as key and value state inside the store, so an interrupted run can resume. The
 * public methods either run the work on the calling thread or pass it to a worker, one
 * asynchronous operation at a time.
 */
#include "THChangeSetFile.h"
#include "THSyncEnsemblePrivate.h"
#include "THSyncError.h"
#include "model/THEntityKeys.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THSQLiteStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

namespace {
// The presence and content of this file decide whether the folder still holds the ensemble this
// store joined; see checkIdentity.
const QString kIdentityFile = QStringLiteral("identity");
// 1,048,576 bytes. The limit is handed to the download and also bounds the read in readJson, so an
// oversized file in the folder cannot fill memory.
constexpr qint64 kMaxJsonBytes = 1024 * 1024;
}

// ---------------------------------------------------------------------------------------------
// Store

bool THSyncEnsemble::Private::openStore(THError *error)
{
    // Two threads may ask for the store at once; the lock lets one of them build the coordinator
    // and the other find it ready.
    QMutexLocker lock(&storeMutex);
    if (coordinator)
        return true;
    auto c = THPersistentStoreCoordinator::create(config.model);
    if (!c->addPersistentStore(config.storePath, config.storeOptions, error))
        return false;
    if (config.clock)
        THChangeLog::setWallClock(*c, config.clock);
    // Assigned last, after the store is added and the clock set. A failed attempt therefore leaves
    // coordinator null, and the next call tries again from the start.
    coordinator = c;
    return true;
}

// Null until openStore has succeeded, so code that uses the result runs after openStore or
// isLeeched.
THSQLiteStore *THSyncEnsemble::Private::store() const
{
    return coordinator ? coordinator->sqliteStore() : nullptr;
}

qint64 THSyncEnsemble::Private::now() const
{
    return config.clock ? config.clock() : QDateTime::currentMSecsSinceEpoch();
}

// Returns the name under which this computer appears in the folder. It is read from a file in
// localDataRoot, or created there on first use, and then kept in deviceId. It must stay the same
// between runs, because the change files and the progress others record are filed under it.
QString THSyncEnsemble::Private::device() const
{
    // Static, so it is shared by all ensembles in the process: those with the same localDataRoot
    // use one identifier file, and two of them starting together must not each create an id.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    if (!deviceId.isEmpty())
        return deviceId;
    QDir().mkpath(config.localDataRoot);
    QFile f(config.localDataRoot + QStringLiteral("/device-identifier"));
    if (f.open(QIODevice::ReadOnly)) {
        const QString id = QString::fromLatin1(f.read(128)).trimmed();
        // The id becomes a folder name and a file name, so a damaged or empty file is not accepted
        // and a new id replaces it. A UUID without braces has 36 letters, digits and hyphens and
        // passes the check.
        if (isDeviceName(id))
            return deviceId = id;
    }
    f.close();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(id.toLatin1());
    return deviceId = id;
}

// Needs both an enabled change log and the mark that leech sets near its end, so a leech that
// stopped halfway does not count. A store that cannot be opened also reads as not leeched, and its
// own error is dropped.
bool THSyncEnsemble::Private::isLeeched()
{
    THError e;
    if (!openStore(&e))
        return false;
    return THChangeLog::isEnabled(store()) && state(QStringLiteral("leeched")) == QLatin1String("1");
}

bool THSyncEnsemble::Private::publishNow(THError *error)
{
    if (!isLeeched()) {
        THSetError(error, THSyncError::make(THSyncErrorNotLeeched, QStringLiteral("The store is not leeched.")));
        return false;
    }
    THError e;
    // The identity is checked before anything is uploaded, so changes of this store do not end up
    // in a folder that now holds a different ensemble.
    if (!cloud(config.cloudFileSystem->connect(&e), e, error) || !checkIdentity(error))
        return false;
    return publishLog(error);
}

bool THSyncEnsemble::Private::mergeNow(THError *error)
{
    if (!isLeeched()) {
        THSetError(error, THSyncError::make(THSyncErrorNotLeeched, QStringLiteral("The store is not leeched.")));
        return false;
    }
    THError e;
    if (!cloud(config.cloudFileSystem->connect(&e), e, error) || !checkIdentity(error))
        return false;
    if (!applyBaselineIfNeeded(false, error) || !merge(false, error))
        return false;
    // Receiving needs no write: what was merged is in the store whether or not the folder takes
    // this computer's record of it (a folder shared read-only, say). Without the record the
    // others keep the files this computer has not been seen to merge, and nothing is folded
    // from here.
    THError record;
    if (!writeDeviceRecord(&record)) {
        THLog(QStringLiteral("[CloudSync] Merged, but could not record it in the folder: %1").arg(record.toString()));
        return true;
    }
    THError consolidation;
    if (!consolidate(&consolidation))
        THLog(QStringLiteral("[CloudSync] Could not fold merged files: %1").arg(consolidation.toString()));
    return true;
}

QString THSyncEnsemble::Private::state(const QString &key) const
{
    return THChangeLog::stateValue(store(), key);
}

bool THSyncEnsemble::Private::setState(const QString &key, const QString &value, THError *error)
{
    return THChangeLog::setStateValue(store(), key, value, error);
}

// Number of the last change file of the given device that was merged here. An empty value converts
// to 0, which lies below the first file number, 1.
qint64 THSyncEnsemble::Private::appliedSequence(const QString &device) const
{
    return state(QStringLiteral("applied:") + device).toLongLong();
}

// ---------------------------------------------------------------------------------------------
// Cloud layout

QString THSyncEnsemble::Private::cacheFolder() const
{
    const QString folder = config.localDataRoot + QLatin1Char('/') + config.identifier;
    QDir().mkpath(folder);
    return folder;
}

// The random suffix of 12 hex digits gives each call its own file, so two operations in the same
// cache folder do not write over each other. Whoever asks for the name removes the file
// afterwards.
QString THSyncEnsemble::Private::cacheFile(const QString &name) const
{
    return cacheFolder() + QLatin1Char('/') + name + QLatin1Char('-')
           + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Pads the number to 12 digits, so that sorting by name also sorts by number: 42 becomes
// 000000000042.thcs.
QString THSyncEnsemble::Private::changeFileName(qint64 sequence)
{
    return QStringLiteral("%1.thcs").arg(sequence, 12, 10, QLatin1Char('0'));
}

// The reverse of changeFileName: 000000000042.thcs gives 42. Any other name gives 0, which is free
// to mean "not a change file" because numbering starts at 1.
qint64 THSyncEnsemble::Private::sequenceOfFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{12})\\.thcs$"));
    const auto match = pattern.match(name);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// Letters, digits and hyphens only, 1 to 64 of them. With no slash or dot allowed, a name that
// passes stays a single path component.
bool THSyncEnsemble::Private::isDeviceName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    return pattern.match(name).hasMatch();
}

// Turns a failed file system call into a sync error and passes the result through. Callers put the
// call and its error variable in the same argument list, so fsError has to remain a reference: a
// copy could be taken before the call has filled it.
bool THSyncEnsemble::Private::cloud(bool ok, const THError &fsError, THError *error) const
{
    if (!ok)
        THSetError(error, THSyncError::cloudRequest(fsError));
    return ok;
}

// A missing file is a success with exists set to false; false is returned only when the request
// fails or the content is no JSON object. Callers rely on the difference, since a missing identity
// ends the membership while a failed request must not.
bool THSyncEnsemble::Private::readJson(const QString &path, QJsonObject *object, bool *exists, THError *error)
{
    *object = QJsonObject();
    *exists = false;
    THError e;
    bool present = false;
    if (!cloud(config.cloudFileSystem->fileExists(path, &present, nullptr, &e), e, error))
        return false;
    if (!present)
        return true;
    const QString local = cacheFile(QStringLiteral("json"));
    if (!cloud(config.cloudFileSystem->downloadFromPath(path, local, kMaxJsonBytes, &e), e, error)) {
        // A failed download may have left part of the file behind.
        QFile::remove(local);
        return false;
    }
    QFile file(local);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(kMaxJsonBytes);
    file.close();
    QFile::remove(local);
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    // Bytes that could not be read arrive here as an empty array, which is no JSON object either,
    // so that case is also reported as damaged.
    if (!doc.isObject()) {
        THSetError(error, THSyncError::make(THSyncErrorBadChangeSet, QStringLiteral("%1 is damaged").arg(path)));
        return false;
    }
    *object = doc.object();
    *exists = true;
    return true;
}

bool THSyncEnsemble::Private::writeJson(const QString &path, const QJsonObject &object, THError *error)
{
    const QString local = cacheFile(QStringLiteral("json"));
    QFile file(local);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0) {
        THSetError(error, THSyncError::make(THSyncErrorStore, QStringLiteral("cannot write %1").arg(local)));
        return false;
    }
    // Closing flushes what QFile still buffers; the upload reads the file by its path and would
    // otherwise miss the end.
    file.close();
    THError e;
    const bool ok = cloud(config.cloudFileSystem->uploadLocalFile(local, path, &e), e, error);
    QFile::remove(local);
    return ok;
}

// Leaves identity empty and returns true when the folder has no identity file. leech takes that as
// a new ensemble, checkIdentity as one that was removed.
bool THSyncEnsemble::Private::cloudIdentity(QString *identity, THError *error)
{
    identity->clear();
    QJsonObject object;
    bool exists = false;
    if (!readJson(path(kIdentityFile), &object, &exists, error))
        return false;
    if (exists)
        *identity = object.value(QStringLiteral("identity")).toString();
    return true;
}

// Compares the folder's identity with the one stored at leech time. If they differ, or the folder
// has none, the store is deleeched, the delegate is told and the caller gets the same error. A
// request that fails returns earlier and leaves the membership alone, so being offline does not
// deleech.
bool THSyncEnsemble::Private::checkIdentity(THError *error)
{
    QString identity;
    if (!cloudIdentity(&identity, error))
        return false;
    // The empty case is tested on its own so that a missing identity cannot match an empty stored
    // value.
    if (!identity.isEmpty() && identity == state(QStringLiteral("ensemble")))
        return true;
    const THError changed = THSyncError::make(
        THSyncErrorEnsembleIdentityChanged,
        QStringLiteral("The logbook in the shared folder was removed or replaced; this computer stopped syncing it."));
    THLog(QStringLiteral("[CloudSync] Ensemble %1 changed identity; deleeching").arg(config.identifier));
    deleech(nullptr);
    deliverDeleech(changed);
    THSetError(error, changed);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Leech

bool THSyncEnsemble::Private::leech(THError *error)
{
    if (!openStore(error))
        return false;
    if (isLeeched()) {
        THSetError(error,
                   THSyncError::make(THSyncErrorAlreadyLeeched, QStringLiteral("The store is already leeched.")));
        return false;
    }
    THError e;
    if (!cloud(config.cloudFileSystem->connect(&e), e, error)
        || !cloud(config.cloudFileSystem->createDirectory(path(QStringLiteral("changes")), &e), e, error))
        return false;
    QString identity;
    if (!cloudIdentity(&identity, error))
        return false;
    if (identity.isEmpty()) {
        // The first computer: the ensemble begins here.
        identity = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!writeJson(path(kIdentityFile), QJsonObject{{QStringLiteral("identity"), identity}}, error))
            return false;
    }
    // A fresh log: stamps of an earlier membership mean nothing in this ensemble.
    if (!THChangeLog::disable(*coordinator, error) || !THChangeLog::enable(*coordinator, device(), error)
        || !setState(QStringLiteral("ensemble"), identity, error))
        return false;
    post(THSyncActivityDidMakeProgressNotification, 0.1);
    // What the others hold comes first: for objects both sides have, the folder's values win over
    // values never recorded here.
    if (!applyBaselineIfNeeded(true, error) || !merge(true, error))
        return false;
    post(THSyncActivityDidMakeProgressNotification, 0.6);
    // Our next file follows whatever this device id published before.
    qint64 last = 0;
    QList<THCloudItem> items;
    if (config.cloudFileSystem->contentsOfDirectory(path(QStringLiteral("changes/") + device()), &items, &e))
        for (const THCloudItem &item : items)
            last = std::max(last, sequenceOfFileName(item.name));
    // If the folder holds files up to 000000000007.thcs, last is 7 and the first new file gets
    // number 8; other names count as 0 and change nothing. The number is stored before
    // publishOwnObjects runs because that method reads it back from the state.
    if (!setState(QStringLiteral("fileSequence"), QString::number(last), error) || !publishOwnObjects(error))
        return false;
    // Set only once the folder's content is merged and the store's own objects are published. A
    // leech that fails before this point leaves the store unleeched, so it can be run again. The
    // device record comes after publishing because it reports the file number reached there.
    if (!setState(QStringLiteral("leeched"), QStringLiteral("1"), error) || !writeDeviceRecord(error))
        return false;
    THLog(QStringLiteral("[CloudSync] Leeched %1 as %2").arg(config.identifier, device()));
    return true;
}

// Encodes the whole object as one insert record: its attributes, its to-one links and the to-many
// lists it owns. Linked objects are named by uuid, since local object ids have no meaning on
// another computer.
QByteArray THSyncEnsemble::Private::insertRecord(THManagedObject *object)
{
    const THEntityDescription *entity = object->entity();
    THChangeRecord r;
    r.kind = THChangeRecord::Kind::Insert;
    r.entity = entity->name();
    r.uuid = object->valueForKey(THEveryEntityKeys::uuid).toString();
    for (const THAttributeDescription &a : entity->attributes())
        r.attributes.emplace_back(a.name(), object->primitiveValueForKey(a.name()));
    const auto &st = entity->storage();
    for (size_t j = 0; j < entity->relationships().size(); ++j) {
        const THRelationshipDescription &rel = entity->relationships()[j];
        if (!rel.isToMany()) {
            THManagedObject *target = object->objectForKey(rel.name());
            // A link without a target is still recorded, with an empty uuid, so the record states
            // that it is unset.
            r.toOne.emplace_back(rel.name(),
                                 target ? target->valueForKey(THEveryEntityKeys::uuid).toString() : QString());
        } else if (!st.joinTables[int(j)].isEmpty() && st.joinOwnerSide[j]) {
            // Only lists kept in a join table and owned by this side are named; other to-many
            // lists add nothing to the record. Index j works for relationships and storage alike,
            // as both follow the same order. Members without a uuid cannot be named and are passed
            // over.
            for (THManagedObject *member : object->objectsForKey(rel.name())) {
                const QString uuid = member->valueForKey(THEveryEntityKeys::uuid).toString();
                if (!uuid.isEmpty())
                    r.toMany.push_back({rel.name(), uuid, true});
            }
        }
    }
    return r.encode();
}

void THSyncEnsemble::Private::prefetchLinkedObjects(THManagedObjectContext &context,
                                                    const QList<THManagedObject *> &objects)
{
    // The targets of to-one links and the members of the to-many lists an insert record names,
    // read in one fetch per entity rather than one by one when their uuids are asked for.
    QHash<QString, QVariantList> targets;
    for (THManagedObject *object : objects) {
        const THEntityDescription *entity = object->entity();
        const auto &st = entity->storage();
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            const THRelationshipDescription &rel = entity->relationships()[j];
            const QString destination = rel.destinationEntity()->name();
            if (!rel.isToMany()) {
                // The conditions here mirror those in insertRecord and must change with them;
                // otherwise links are fetched that no record names, or named ones are again read
                // one at a time.
                if (THManagedObject *target = object->objectForKey(rel.name()))
                    targets[destination].append(QVariant::fromValue(target->objectID()));
            } else if (!st.joinTables[int(j)].isEmpty() && st.joinOwnerSide[j]) {
                for (THManagedObject *member : object->objectsForKey(rel.name()))
                    targets[destination].append(QVariant::fromValue(member->objectID()));
            }
        }
    }
    for (auto it = targets.begin(); it != targets.end(); ++it) {
        THFetchRequest request(it.key());
        request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("SELF IN %@"), {QVariant(it.value())}));
        // The result is not used. The fetch is made so that the objects are loaded in this context
        // when insertRecord asks for their uuids.
        context.executeFetchRequest(request);
    }
}

// Writes insert records for the unstamped objects into one or more change files, uploads them
// together and then stamps the objects. Until the upload succeeds nothing is stamped, so after a
// failure the next leech finds the same objects again.
bool THSyncEnsemble::Private::publishOwnObjects(THError *error)
{
    // Every object without a stamp is this computer's own: the folder has not seen it.
    THSQLiteStore *s = store();
    THChangeLog::Stamp stamp{0, device()};
    {
        THSQLiteStore::WriteTransaction transaction(s);
        if (!transaction.begin(error))
            return false;
        // One clock value serves all objects published here. It is taken and committed in a short
        // transaction of its own, so the store is not locked for writing during the reading and
        // uploading that follow. A clock of 0 means the tick failed.
        stamp.clock = THChangeLog::tick(s, s->wallClockMs(), error);
        if (!stamp.clock || !transaction.commit(error))
            return false;
    }
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    std::vector<std::pair<QString, QString>> published;
    std::vector<QString> files;
    std::unique_ptr<THChangeSetWriter> writer;
    // Drops the writer before deleting, so that no file is removed while it is still being
    // written. Used after success as well, since the local copies are not needed once uploaded.
    auto cleanUp = [&] {
        writer.reset();
        for (const QString &f : files)
            QFile::remove(f);
    };
    auto finishFile = [&]() -> bool {
        if (!writer)
            return true;
        const bool ok = writer->finish(error);
        writer.reset();
        return ok;
    };
    const QString modelHash = config.model->versionHash();
    for (const THEntityDescription *entity : config.model->entities()) {
        // Records and stamps identify objects by uuid, so an entity without that attribute cannot
        // take part.
        if (entity->storage().uuidAttribute < 0)
            continue;
        QSet<QString> stamped;
        s->query(
            QStringLiteral("SELECT DISTINCT Z_UUID FROM Z_CHANGESTAMP WHERE Z_ENTITY = ?"),
            {THSQLValue::fromText(entity->name())},
            [&](const QVariantList &row) {
                stamped.insert(row.value(0).toString());
                return true;
            },
            nullptr);
        THError e;
        const QList<THManagedObjectID> ids =
            context.executeFetchRequestForObjectIDs(THFetchRequest(entity->name()), &e);
        if (!e.isNull()) {
            cleanUp();
            THSetError(error, e);
            return false;
        }
        context.reset();
        // Read in batches: the objects in one fetch, then the objects their links name.
        constexpr qsizetype kBatch = 200;
        // With 450 ids the batches cover 0 to 199, 200 to 399 and 400 to 449.
        for (qsizetype first = 0; first < ids.size(); first += kBatch) {
            QVariantList batch;
            for (qsizetype i = first; i < std::min(ids.size(), first + kBatch); ++i)
                batch.append(QVariant::fromValue(ids[i]));
            THFetchRequest request(entity->name());
            request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("SELF IN %@"), {QVariant(batch)}));
            const QList<THManagedObject *> objects = context.executeFetchRequest(request, &e);
            if (!e.isNull()) {
                cleanUp();
                THSetError(error, e);
                return false;
            }
            prefetchLinkedObjects(context, objects);
            for (THManagedObject *object : objects) {
                const QString uuid = object->valueForKey(THEveryEntityKeys::uuid).toString();
                if (uuid.isEmpty() || stamped.contains(uuid))
                    continue;
                // Files are created on demand, so a store with nothing of its own to publish
                // produces none. After a split, the next object opens a new file, which begins its
                // own transaction with the same stamp.
                if (!writer) {
                    files.push_back(cacheFile(QStringLiteral("publish")));
                    writer = std::make_unique<THChangeSetWriter>(files.back(), THChangeSetFile::Changes, modelHash);
                    if (!writer->open(error) || !writer->beginTransaction(stamp, error)) {
                        cleanUp();
                        return false;
                    }
                }
                if (!writer->addRecord(insertRecord(object), error)) {
                    cleanUp();
                    return false;
                }
                published.emplace_back(entity->name(), uuid);
                // The size is checked after a record is added, so a file can pass the limit by
                // part of its last record but no record is divided between files.
                if (writer->bodyLength() > kFileSplitBytes && !finishFile()) {
                    cleanUp();
                    return false;
                }
            }
            context.reset(); // memory follows a batch, not the logbook
        }
    }
    if (!finishFile()) {
        cleanUp();
        return false;
    }
    // If the stored number is 7 and two files were written, they become 8 and 9, and 9 is what
    // goes back into the state below.
    qint64 sequence = state(QStringLiteral("fileSequence")).toLongLong();
    std::vector<THCloudFileSystem::Upload> uploads;
    for (const QString &file : files)
        uploads.emplace_back(file, path(QStringLiteral("changes/%1/%2").arg(device(), changeFileName(++sequence))));
    THError e;
    const bool uploaded = cloud(config.cloudFileSystem->uploadLocalFiles(uploads, &e), e, error);
    cleanUp();
    if (!uploaded)
        return false;
    // The stamps and the new file number are committed together: stamps without the number would
    // let the next file reuse a name already taken in the folder.
    THSQLiteStore::WriteTransaction transaction(s);
    if (!transaction.begin(error))
        return false;
    for (const auto &[entity, uuid] : published)
        if (!THChangeLog::setStamp(s, entity, uuid, QString(), stamp, error))
            return false;
    return setState(QStringLiteral("fileSequence"), QString::number(sequence), error) && transaction.commit(error);
}

// The target depends only on the device and the number, so sending a planned file again writes to
// the same name instead of adding a second file.
bool THSyncEnsemble::Private::uploadChangeFile(const QString &localPath, qint64 sequence, THError *error)
{
    THError e;
    return cloud(config.cloudFileSystem->uploadLocalFile(
                     localPath, path(QStringLiteral("changes/%1/%2").arg(device(), changeFileName(sequence))), &e),
                 e, error);
}

// ---------------------------------------------------------------------------------------------
// Publish

bool THSyncEnsemble::Private::publishLog(THError *error)
{
    THSQLiteStore *s = store();
    const QString modelHash = config.model->versionHash();
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    // A file planned before a crash is written again with the same transactions, so that a
    // computer that merged it meanwhile misses nothing.
    qint64 published = state(QStringLiteral("published")).toLongLong();
    qint64 fileSequence = state(QStringLiteral("fileSequence")).toLongLong();
    for (;;) {
        // The plan reads "file number:last transaction". "8:120" splits into two parts and upTo
        // becomes 120; an empty value splits into a single empty part, which means no plan is
        // open.
        const QStringList planned = state(QStringLiteral("publishing")).split(QLatin1Char(':'));
        std::vector<THChangeLog::Transaction> transactions;
        qint64 upTo = 0;
        if (planned.size() == 2) {
            upTo = planned[1].toLongLong();
            // Read without a practical limit, because a planned file has to hold its whole range
            // again. Transactions newer than upTo are dropped below and wait for the next round.
            if (!THChangeLog::transactions(s, published, std::numeric_limits<int>::max(), &transactions, error))
                return false;
            std::erase_if(transactions, [&](const auto &t) { return t.sequence > upTo; });
        } else {
            if (!THChangeLog::transactions(s, published, 100000, &transactions, error))
                return false;
        }
        if (transactions.empty()) {
            if (planned.size() == 2)
                setState(QStringLiteral("publishing"), QString(), nullptr);
            return true;
        }
        const QString file = cacheFile(QStringLiteral("publish"));
        THChangeSetWriter writer(file, THChangeSetFile::Changes, modelHash);
        if (!writer.open(error))
            return false;
        qint64 last = 0;
        for (const auto &t : transactions) {
            // Checked between transactions, so a transaction is never divided and a file may pass
            // the limit by the one added last. A planned file ignores the limit, since its extent
            // is already fixed.
            if (planned.size() != 2 && writer.bodyLength() > kFileSplitBytes)
                break;
            if (!writer.beginTransaction(t.stamp, error))
                return false;
            THError recordError;
            bool ok = true;
            THChangeLog::records(
                s, t.sequence,
                [&](const QByteArray &bytes) {
                    THChangeRecord r;
                    QString why;
                    if (!THChangeRecord::decode(bytes, *config.model, &r, &why)) {
                        THLog(QStringLiteral("[CloudSync] Skipped a damaged log record: %1").arg(why));
                        // Returning true goes on to the next record, so one unreadable record does
                        // not hold up the rest of the log.
                        return true;
                    }
                    if (!r.deferred.isEmpty()) {
                        // Large values are read as they are now.
                        THFetchRequest request(r.entity);
                        request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("uuid == %@"), {r.uuid}));
                        request.setFetchLimit(1);
                        const QList<THManagedObject *> found = context.executeFetchRequest(request);
                        // If the object has been deleted since, nothing is found and the record
                        // goes out without its deferred values.
                        if (!found.isEmpty())
                            for (const QString &name : std::as_const(r.deferred))
                                r.attributes.emplace_back(name, found.first()->primitiveValueForKey(name));
                        r.deferred.clear();
                        context.reset();
                    }
                    // Returning a failed result ends the query. ok has to be tested along with
                    // recordError afterwards, because the failure may come from the writer or from
                    // reading the log.
                    ok = writer.addRecord(r.encode(), &recordError);
                    return ok;
                },
                &recordError);
            if (!ok || !recordError.isNull()) {
                THSetError(error, recordError);
                QFile::remove(file);
                return false;
            }
            last = t.sequence;
        }
        if (!writer.finish(error)) {
            QFile::remove(file);
            return false;
        }
        const qint64 sequence = fileSequence + 1;
        // The plan must be stored before the upload. Otherwise, after a crash between upload and
        // commit, a later run could put more transactions under the same number, and a computer
        // that had already merged that number would not look at the file again.
        if (planned.size() != 2
            && !setState(QStringLiteral("publishing"), QStringLiteral("%1:%2").arg(sequence).arg(last), error)) {
            QFile::remove(file);
            return false;
        }
        const bool uploaded = uploadChangeFile(file, sequence, error);
        QFile::remove(file);
        if (!uploaded)
            return false;
        {
            THSQLiteStore::WriteTransaction transaction(s);
            // The position, the file number and the cleared plan change together. If the position
            // moved alone, the next file would take a number already used; if only the plan were
            // cleared, the same transactions would be sent again without their fixed extent.
            if (!transaction.begin(error) || !setState(QStringLiteral("published"), QString::number(last), error)
                || !setState(QStringLiteral("fileSequence"), QString::number(sequence), error)
                || !setState(QStringLiteral("publishing"), QString(), error) || !transaction.commit(error))
                return false;
        }
        // Done only after the commit, since until then the log is the one source for writing the
        // file again. A failure is not reported, because the published position has already moved
        // past these entries.
        THChangeLog::removeUpTo(s, last, nullptr);
        published = last;
        fileSequence = sequence;
    }
}

// Tells the other computers which files this one has merged, as a number per device, along with
// the time and the baseline it stands on.
bool THSyncEnsemble::Private::writeDeviceRecord(THError *error)
{
    QJsonObject applied;
    store()->query(
        QStringLiteral("SELECT Z_KEY, Z_VALUE FROM Z_CHANGESTATE WHERE Z_KEY LIKE 'applied:%'"), {},
        [&](const QVariantList &row) {
            // "applied:" is 8 characters long, so the key "applied:abc" gives the device name
            // "abc".
            applied.insert(row.value(0).toString().mid(8), row.value(1).toString().toLongLong());
            return true;
        },
        nullptr);
    // This device's own files count as merged up to the last one it published, as their content
    // came from this store.
    applied.insert(device(), state(QStringLiteral("fileSequence")).toLongLong());
    return writeJson(path(QStringLiteral("devices/%1.json").arg(device())),
                     QJsonObject{{QStringLiteral("applied"), applied},
                                 {QStringLiteral("seen"), now()},
                                 {QStringLiteral("baseline"), state(QStringLiteral("baseline"))}},
                     error);
}

// Works on the local store alone: the log is disabled, while the files this computer has published
// stay in the folder for the others.
bool THSyncEnsemble::Private::deleech(THError *error)
{
    if (!openStore(error))
        return false;
    return THChangeLog::disable(*coordinator, error);
}

// ---------------------------------------------------------------------------------------------
// Main thread

namespace {
// Runs fn at once when already on the application's thread, or when there is no application object
// and so no thread to hand over to.
void onMainThread(std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    THThreadHandOver::invoke(app, std::move(fn));
}
}

void THSyncEnsemble::Private::deliverSave(const THSaveChanges &changes)
{
    THSyncEnsemble *ensemble = q;
    auto *self = this;
    // The changes are copied into the closure because it may run after the caller's object is
    // gone. The delegate is read when the closure runs, not when it is made, so a dismantle in
    // between still silences the call.
    onMainThread([self, ensemble, changes] {
        if (THSyncEnsembleDelegate *dg = self->delegate.load())
            dg->ensembleDidSaveMergeChanges(ensemble, changes);
    });
}

void THSyncEnsemble::Private::deliverDeleech(const THError &error)
{
    THSyncEnsemble *ensemble = q;
    auto *self = this;
    onMainThread([self, ensemble, error] {
        if (THSyncEnsembleDelegate *dg = self->delegate.load())
            dg->ensembleDidDeleech(ensemble, error);
    });
}

// A negative progress means there is none to report, and the notification then carries no progress
// entry.
void THSyncEnsemble::Private::post(const QString &name, double progress)
{
    QVariantMap info;
    if (progress >= 0)
        info.insert(QStringLiteral("progress"), progress);
    THNotificationCenter::defaultCenter().post(name, q, info);
}

// ---------------------------------------------------------------------------------------------
// Public operations

THSyncEnsemble::THSyncEnsemble(THSyncEnsembleConfiguration configuration, THSyncEnsembleDelegate *delegate)
    : m_config(std::move(configuration)), m_delegate(delegate), d(std::make_shared<Private>())
{
    d->q = this;
    // Copied from m_config, because the configuration parameter has already been moved from.
    d->config = m_config;
    d->delegate = delegate;
}

THSyncEnsemble::~THSyncEnsemble()
{
    dismantle();
    // A worker still running keeps d alive; it no longer reaches the delegate.
}

QString THSyncEnsemble::deviceIdentifier() const
{
    return d->device();
}

bool THSyncEnsemble::isLeeched() const
{
    return d->isLeeched();
}

// Starts work on a background worker unless another operation is running; in that case the
// completion is called with a busy error before this method returns. Work and completion hold the
// shared Private, not this object, so they can outlive it.
void THSyncEnsemble::runAsync(std::function<bool(THError *)> work, Completion completion)
{
    if (d->busy.exchange(true)) {
        if (completion)
            completion(THSyncError::make(THSyncErrorBusy, QStringLiteral("Another sync operation is running.")));
        return;
    }
    auto self = d;
    auto error = std::make_shared<THError>();
    THCloudFileSystem::runInBackground(
        [self, work = std::move(work), error] {
            self->post(THSyncActivityDidBeginNotification, 0);
            // The returned bool is not used; the outcome reaches the completion through the shared
            // error, which stays null on success.
            work(error.get());
            self->post(THSyncActivityWillEndNotification);
        },
        [self, error, completion = std::move(completion)] {
            // Cleared before the completion is called, so the completion can itself start the next
            // operation, such as a merge after publishing. The completion is skipped once
            // dismantle has removed the delegate.
            self->busy = false;
            if (completion && self->delegate.load())
                completion(*error);
        },
        m_workers);
}

void THSyncEnsemble::leechPersistentStore(Completion completion)
{
    auto self = d;
    runAsync([self](THError *e) { return self->leech(e); }, std::move(completion));
}

void THSyncEnsemble::processPendingChanges(Completion completion)
{
    auto self = d;
    runAsync([self](THError *e) { return self->publishNow(e); }, std::move(completion));
}

void THSyncEnsemble::merge(Completion completion)
{
    auto self = d;
    runAsync([self](THError *e) { return self->mergeNow(e); }, std::move(completion));
}

void THSyncEnsemble::deleechPersistentStore(Completion completion)
{
    auto self = d;
    runAsync([self](THError *e) { return self->deleech(e); }, std::move(completion));
}

// Cuts off the delegate and pending completions without stopping work in progress, which runs to
// its end.
void THSyncEnsemble::dismantle()
{
    d->delegate = nullptr;
}

// This and the other blocking variants run on the calling thread and return when done. They do not
// go through runAsync, so they neither check nor set busy and post no begin or end notification.
bool THSyncEnsemble::leechNow(THError *error)
{
    return d->leech(error);
}

bool THSyncEnsemble::processPendingChangesNow(THError *error)
{
    return d->publishNow(error);
}

bool THSyncEnsemble::mergeNow(THError *error)
{
    return d->mergeNow(error);
}

bool THSyncEnsemble::deleechNow(THError *error)
{
    return d->deleech(error);
}

// Each folder at the top level counts as one ensemble and its name as the identifier; plain files
// and names starting with a dot are left out. On failure the completion still runs, with the error
// translated to a sync error.
void THSyncEnsemble::ensembleIdentifiers(const THCloudFileSystemPtr &fileSystem,
                                         std::function<void(const QStringList &, const THError &)> completion,
                                         THStoreWorkerPool &owner)
{
    fileSystem->contentsOfDirectoryAsync(
        QStringLiteral("/"),
        [completion](const QList<THCloudItem> &items, const THError &error) {
            QStringList names;
            for (const THCloudItem &item : items)
                if (item.isDirectory && !item.name.startsWith(QLatin1Char('.')))
                    names.append(item.name);
            if (completion)
                completion(names, error.isNull() ? error : THSyncError::cloudRequest(error));
        },
        owner);
}

void THSyncEnsemble::removeEnsemble(const THCloudFileSystemPtr &fileSystem, const QString &identifier,
                                    Completion completion, THStoreWorkerPool &owner)
{
    // The name is appended to "/" to form the path to delete. An empty name would address the root
    // that holds all ensembles, and a slash would reach below or beyond a single ensemble's
    // folder.
    if (identifier.isEmpty() || identifier.contains(QLatin1Char('/')) || identifier == QLatin1String("..")) {
        if (completion)
            completion(THSyncError::make(THSyncErrorStore, QStringLiteral("bad ensemble name")));
        return;
    }
    // Removes the folder for everyone. Computers still leeched to it find no identity at their
    // next publish or merge, and checkIdentity then deleeches them.
    fileSystem->removeItemAsync(
        QLatin1Char('/') + identifier,
        [completion](const THError &error) {
            if (completion)
                completion(error.isNull() ? error : THSyncError::cloudRequest(error));
        },
        owner);
}

#pragma once

// Internals of THSyncEnsemble, shared by its files:
//   THSyncEnsemble.cpp         operations, the folder's layout, leech, publish, deleech
//   THSyncEnsemble+Merge.cpp   fetching, checking and applying other computers' files
//   THSyncEnsemble+Baseline.cpp folding merged files into a baseline

#include "THSyncEnsemble.h"
#include "platform/store/THChangeLog.h"
#include "platform/store/THChangeRecord.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QMutex>
#include <atomic>
#include <vector>

class THManagedObject;
class THManagedObjectContext;

// The uuids a change-set file names, by entity name: its objects and the targets of their links.
using THSyncFileUuids = QHash<QString, QSet<QString>>;

struct THSyncEnsemble::Private {
    THSyncEnsemble *q = nullptr;
    THSyncEnsembleConfiguration config;
    std::atomic<THSyncEnsembleDelegate *> delegate{nullptr};
    std::atomic<bool> busy{false};
    QMutex storeMutex;
    THPersistentStoreCoordinatorPtr coordinator;
    mutable QString deviceId;

    // A change-set file's size where publishing starts the next one.
    static constexpr qint64 kFileSplitBytes = qint64(32) * 1024 * 1024;

    // Store.
    bool openStore(THError *error);
    THSQLiteStore *store() const;
    qint64 now() const;
    QString device() const;
    QString state(const QString &key) const;
    bool setState(const QString &key, const QString &value, THError *error);
    bool isLeeched();
    bool publishNow(THError *error);
    bool mergeNow(THError *error);
    qint64 appliedSequence(const QString &device) const;

    // Cloud layout and helpers.
    QString folder() const { return QLatin1Char('/') + config.identifier; }
    QString path(const QString &relative) const { return folder() + QLatin1Char('/') + relative; }
    QString cacheFolder() const;
    QString cacheFile(const QString &name) const;
    static QString changeFileName(qint64 sequence);
    static qint64 sequenceOfFileName(const QString &name); // 0 for a name that is not ours
    static bool isDeviceName(const QString &name);
    bool cloud(bool ok, const THError &fsError, THError *error) const;
    bool readJson(const QString &path, QJsonObject *object, bool *exists, THError *error);
    bool writeJson(const QString &path, const QJsonObject &object, THError *error);
    // The ensemble's identity as the folder holds it (empty when there is none).
    bool cloudIdentity(QString *identity, THError *error);
    // Fails with 202 (after deleeching the store) when the folder's ensemble is not the one the
    // store joined.
    bool checkIdentity(THError *error);

    // Leech and publish (THSyncEnsemble.cpp).
    bool leech(THError *error);
    bool publishOwnObjects(THError *error);
    static void prefetchLinkedObjects(THManagedObjectContext &context, const QList<THManagedObject *> &objects);
    bool publishLog(THError *error);
    bool uploadChangeFile(const QString &localPath, qint64 sequence, THError *error);
    bool writeDeviceRecord(THError *error);
    bool deleech(THError *error);
    // An insert record of an object as it is now (every attribute, links by uuid).
    static QByteArray insertRecord(THManagedObject *object);

    // Merge (THSyncEnsemble+Merge.cpp).
    bool merge(bool includeOwnFiles, THError *error);
    bool mergeDevice(const QString &device, bool *stopped, THError *error);
    using FileUuids = THSyncFileUuids;
    // Checks a downloaded file whole: header, checksum, model, every record. False with *error
    // when any part is bad. Sets *latest, when given, to the latest stamp of its transactions.
    bool checkFile(const QString &localFile, THError *error, THChangeLog::Stamp *latest = nullptr);
    // Applies a checked file in batches of about config.mergeBatchRecords records, each in a save
    // of its own; the last one also marks (device, sequence) applied. latest as checkFile found
    // it.
    bool applyFile(const QString &localFile, const QString &device, qint64 sequence, const THChangeLog::Stamp &latest,
                   THError *error);
    struct BatchRecord {
        THChangeRecord record;
        THChangeLog::Stamp stamp;
    };
    bool applyBatch(const std::vector<BatchRecord> &batch, const THChangeLog::Stamp &latest, const QString &device,
                    qint64 sequence, bool last, THError *error);

    // Baselines (THSyncEnsemble+Baseline.cpp).
    bool applyBaselineIfNeeded(bool leeching, THError *error);
    bool consolidate(THError *error);

    // Main thread.
    void deliverSave(const THSaveChanges &changes);
    void deliverDeleech(const THError &error);
    void post(const QString &name, double progress = -1);
};

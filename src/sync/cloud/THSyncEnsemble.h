#pragma once

#include "THCloudFileSystem.h"
#include "model/THStoreWorkerPool.h"
#include "platform/THError.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THSaveChanges.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

class THSyncEnsemble;
class THPersistentStoreCoordinator;

// Activity of an ensemble (THNotificationCenter, sender: the ensemble): began, made progress
// (userInfo "progress": a double 0..1), will end.
inline const QString THSyncActivityDidBeginNotification = QStringLiteral("THSyncActivityDidBeginNotification");
inline const QString THSyncActivityDidMakeProgressNotification =
    QStringLiteral("THSyncActivityDidMakeProgressNotification");
inline const QString THSyncActivityWillEndNotification = QStringLiteral("THSyncActivityWillEndNotification");

// What an ensemble tells its owner, on the main thread.
class THSyncEnsembleDelegate {
public:
    virtual ~THSyncEnsembleDelegate() = default;
    // A merge saved changes from other computers into the store (merge them into the main
    // context).
    virtual void ensembleDidSaveMergeChanges(THSyncEnsemble *ensemble, const THSaveChanges &changes) = 0;
    // The store was deleeched by the ensemble itself (THSyncErrorEnsembleIdentityChanged when
    // the folder's ensemble was removed or replaced).
    virtual void ensembleDidDeleech(THSyncEnsemble *ensemble, const THError &error) = 0;
};

struct THSyncEnsembleConfiguration {
    QString identifier; // the ensemble's folder in the cloud ("MainStore.v2")
    QString storePath;
    QVariantMap storeOptions;
    THManagedObjectModelPtr model;
    THCloudFileSystemPtr cloudFileSystem;
    QString localDataRoot; // "Cloud Cache": downloads, this installation's device id
    // Wall clock in milliseconds (the system clock unless set).
    std::function<qint64()> clock;
    // A computer silent for longer has files it never merged folded away: it must leech again.
    qint64 retentionMs = qint64(90) * 24 * 3600 * 1000;
    // Files every active computer merged are folded into the baseline once there are this many.
    qint64 foldThreshold = 200;
    // A merge applies another computer's file in saves of about this many records each (a
    // batch ends between two of that computer's saves once full, or inside one twice as large),
    // so that its memory follows a batch, not the file.
    qint64 mergeBatchRecords = 1000;
};

// Keeps one logbook store in step with the same logbook on other computers through a shared
// cloud folder. Every computer that takes part ("leeched") records its saves in the store's
// change log (THChangeLog); publishing writes the unpublished part of the log as a change-set
// file under changes/<device>/<sequence>.thcs; merging applies the other computers' new files
// to the store. Merging follows one rule on every computer, whatever order files arrive in:
// each attribute, to-one link and many-to-many membership keeps the change with the latest
// stamp (clock, then device id); a deletion wins over any change; a link to a deleted object
// is dropped.
//
// Layout of the ensemble folder: identity (the ensemble's id), changes/<device>/…, devices/
// <device>.json (what each computer merged and when it was last seen), baseline (the current
// baseline and the files it covers) and baselines/…: files every computer has merged are folded
// into a baseline and removed.
//
// The asynchronous operations run on a worker thread (through a private context on the store
// file) and complete on the main thread; one runs at a time (another is refused with
// THSyncErrorBusy). The blocking forms do the same work on the calling thread.
class THSyncEnsemble {
public:
    THSyncEnsemble(THSyncEnsembleConfiguration configuration, THSyncEnsembleDelegate *delegate);
    ~THSyncEnsemble();
    THSyncEnsemble(const THSyncEnsemble &) = delete;
    THSyncEnsemble &operator=(const THSyncEnsemble &) = delete;

    const THSyncEnsembleConfiguration &configuration() const { return m_config; }
    // This installation's id (made on first use, kept in the local data root).
    QString deviceIdentifier() const;

    bool isLeeched() const;
    using Completion = std::function<void(const THError &error)>;
    void leechPersistentStore(Completion completion);
    void processPendingChanges(Completion completion);
    void merge(Completion completion);
    void deleechPersistentStore(Completion completion);
    // Lets go of the store and the file systems; no completion arrives after it.
    void dismantle();
    // Set as the ensemble goes, which then waits for the operation in hand: a cloud call that
    // can take long may watch it and end early.
    std::shared_ptr<const std::atomic_bool> stopFlag() const { return m_workers.cancelFlag(); }

    bool leechNow(THError *error);
    bool processPendingChangesNow(THError *error);
    bool mergeNow(THError *error);
    bool deleechNow(THError *error);

    // The ensembles in a cloud, and removing one with all its files. The call runs on owner's
    // threads; its completion does not arrive once owner has gone.
    static void ensembleIdentifiers(const THCloudFileSystemPtr &fileSystem,
                                    std::function<void(const QStringList &, const THError &)> completion,
                                    THStoreWorkerPool &owner);
    static void removeEnsemble(const THCloudFileSystemPtr &fileSystem, const QString &identifier, Completion completion,
                               THStoreWorkerPool &owner);

private:
    struct Private;
    void runAsync(std::function<bool(THError *)> work, Completion completion);
    THSyncEnsembleConfiguration m_config;
    THSyncEnsembleDelegate *m_delegate;
    std::shared_ptr<Private> d;
    // The asynchronous operations' thread. Last, so it goes first: the ensemble's going waits
    // for the operation in hand before anything it uses is let go.
    THStoreWorkerPool m_workers;
};

#pragma once

#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "sync/cloud/THFolderCloudFileSystem.h"
#include "sync/cloud/THSyncEnsemble.h"
#include "sync/cloud/THZipCloudFileSystem.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace THSyncTest {

// One simulated computer: its own store, main context, cache folder and clock, sharing a cloud
// folder with the others. Merged saves reach the main context as in the application.
class Computer : public THSyncEnsembleDelegate {
public:
    // mergeBatchRecords: the ensemble's batch of merged records (0: its default).
    Computer(const QString &folder, const QString &cloudRoot, qint64 startClockMs, THCloudFileSystemPtr cloud = {},
             qint64 foldThreshold = 200, qint64 mergeBatchRecords = 0);
    ~Computer() override;

    THManagedObjectContext &context() { return *m_context; }
    THSyncEnsemble &ensemble() { return *m_ensemble; }
    // Lets the ensemble go (as a closing window does); ensemble() is gone afterwards.
    void releaseEnsemble() { m_ensemble.reset(); }
    THPersistentStoreCoordinatorPtr coordinator() const { return m_coordinator; }
    QString storePath() const { return m_storePath; }
    THZipCloudFileSystem &zip() { return *m_zip; }
    // Moves this computer's clock on.
    void advance(qint64 ms) { m_clock += ms; }
    qint64 clock() const { return m_clock; }

    // Blocking steps that fail the test on an error.
    void leech();
    void publish();
    void merge();
    void sync()
    {
        publish();
        merge();
    }
    void save();

    // Objects of the main context.
    THManagedObject *insert(const QString &entity, const QVariantMap &values = {});
    THManagedObject *object(const QString &entity, const QString &uuid);
    QList<THManagedObject *> all(const QString &entity);

    int deleeches = 0;
    THError lastDeleech;

    void ensembleDidSaveMergeChanges(THSyncEnsemble *, const THSaveChanges &changes) override;
    void ensembleDidDeleech(THSyncEnsemble *, const THError &error) override;

private:
    QString m_storePath;
    qint64 m_clock;
    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_context;
    std::shared_ptr<THZipCloudFileSystem> m_zip;
    std::unique_ptr<THSyncEnsemble> m_ensemble;
};

// Everything a store file holds, one line per object in uuid order: attributes with values,
// to-one links and many-to-many members by uuid. Two stores are the same logbook when their
// dumps are equal.
QStringList dump(const QString &storePath);

// A dive with a site, a buddy, a tank and a profile blob, in the given context.
THManagedObject *makeDive(THManagedObjectContext &context, const QString &notes, double maxDepth);

}

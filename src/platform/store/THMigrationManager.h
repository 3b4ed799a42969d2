#pragma once

#include "THManagedObjectModel.h"
#include "THMappingModel.h"
#include "platform/THError.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

class THManagedObject;
class THManagedObjectContext;
class THSQLiteStore;

// The one store type: a SQLite file.
inline const QString THSQLiteStoreType = QStringLiteral("SQLite");

// Errors of a migration step, in THStoreErrorDomain.
enum THMigrationErrorCode {
    THMigrationErrorDestinationExists = 1101, // the destination file is already there
    THMigrationErrorUnknownStoreType = 1102, // a store type other than THSQLiteStoreType
    THMigrationErrorMappingFailed = 1103, // a mapping names what the models do not have,
                                          // or a value does not fit its destination
};

// Carries a store written with one model version into a NEW file written with the next: it
// opens the source read-only with the source model, creates the destination file with the
// destination model, runs the mapping model's entity mappings (all create stages, then all
// relationship stages, through each mapping's policy) and saves the destination in one
// transaction. The source file is never written. On failure the partial destination file is
// removed.
//
// A mapping whose destination entity is only the to-one side of its relationships (profile
// points, for instance) and that runs the default policy, or a policy that only adjusts each
// row, is copied in batches of rows after every other mapping's stages: each batch of source
// rows is read, mapped, written and released, its to-one links resolved through the source
// keys of the objects the other mappings made. Only the other mappings' objects stay in memory.
//
// Both sides see plain THManagedObject instances (the models' entity classes and their hooks
// are not used), so policies read and write by key only. A manager runs one migration, on the
// thread that calls migrateStoreFromURL; progress (0..1) is delivered on that thread.
class THMigrationManager {
public:
    THMigrationManager(THManagedObjectModelPtr sourceModel, THManagedObjectModelPtr destinationModel);
    ~THMigrationManager();
    THMigrationManager(const THMigrationManager &) = delete;
    THMigrationManager &operator=(const THMigrationManager &) = delete;

    // Migrates the store at sourcePath to a new store at destinationPath. type must be
    // THSQLiteStoreType for both. Options are those of THPersistentStoreCoordinator::
    // addPersistentStore (the source is always opened read-only). The destination keeps the
    // source's store identifier and its extra metadata entries.
    [[nodiscard]] bool migrateStoreFromURL(const QString &sourcePath, const QString &sourceType,
                                           const QVariantMap &sourceOptions, const THMappingModel &mapping,
                                           const QString &destinationPath, const QString &destinationType,
                                           const QVariantMap &destinationOptions, THError *error = nullptr);

    // Progress of the running migration, 0 to 1 (1 once it succeeded).
    double migrationProgress() const { return m_progress.load(); }
    // Called on the migrating thread whenever the progress moves by at least a percent, and
    // with 1 at the end of a successful migration.
    void setProgressCallback(std::function<void(double)> callback) { m_progressCallback = std::move(callback); }

    const THManagedObjectModelPtr &sourceModel() const { return m_sourceModel; }
    const THManagedObjectModelPtr &destinationModel() const { return m_destinationModel; }
    // The contexts of the running migration (null outside migrateStoreFromURL).
    THManagedObjectContext *sourceContext() const { return m_sourceContext.get(); }
    THManagedObjectContext *destinationContext() const { return m_destinationContext.get(); }
    const THMappingModel *mappingModel() const { return m_mapping; }
    // The entity mapping whose stage is running.
    const THEntityMapping *currentEntityMapping() const { return m_currentMapping; }

    // Records that destination was made from source by the named entity mapping. The default
    // create stage does it; a policy that makes its own destination objects does it too.
    void associateSourceInstance(THManagedObject *source, THManagedObject *destination, const THEntityMapping &mapping);
    // The destination objects made from the sources by the named entity mapping (empty name:
    // by any mapping), in the order of the sources.
    QList<THManagedObject *> destinationInstancesForEntityMappingNamed(const QString &mappingName,
                                                                       const QList<THManagedObject *> &sources) const;
    // The source objects the destinations were made from by the named mapping (empty: any).
    QList<THManagedObject *> sourceInstancesForEntityMappingNamed(const QString &mappingName,
                                                                  const QList<THManagedObject *> &destinations) const;

    // Destination objects a step's policies found or made for a condition (named by key), kept
    // until the step ends: a fetch judges every unsaved object of the step in memory, so the
    // same look-up made for each of thousands of objects would cost the square of the step's
    // size. *known is false when nothing is remembered under the key; a remembered answer may
    // be null (nothing matched).
    THManagedObject *rememberedLookup(const QString &key, bool *known) const
    {
        const auto it = m_lookups.constFind(key);
        *known = it != m_lookups.constEnd();
        return *known ? *it : nullptr;
    }
    void rememberLookup(const QString &key, THManagedObject *object) { m_lookups.insert(key, object); }

    // True when the step copies the objects of that destination entity in batches of rows:
    // they are never objects of the destination context, and their links to other objects are
    // written with their rows.
    bool copiesRowsOfEntity(const QString &destinationEntityName) const
    {
        return m_copiedEntities.contains(destinationEntityName);
    }

    // A model with the same entities, attributes and relationships (and so the same version
    // hash) but plain objects: no entity classes, no derived keys. Null when it does not
    // validate.
    static THManagedObjectModelPtr plainModel(const THManagedObjectModel &model, THError *error = nullptr);

private:
    struct RowPlan;
    [[nodiscard]] bool runMapping(const THMappingModel &mapping, THError *error);
    bool planRows(const THEntityMapping &mapping, const THEntityMigrationPolicy &policy, RowPlan *plan) const;
    [[nodiscard]] bool copyRows(const THEntityMapping &mapping, THEntityMigrationPolicy &policy, const RowPlan &plan,
                                THError *error);
    // Copies the rows of a mapping that need no change by SQL from the attached source file,
    // every row but the skipped keys; *offset is what the copy adds to a source key.
    [[nodiscard]] bool copyRowsInStore(const RowPlan &plan, const std::vector<QHash<qint64, qint64>> &keys,
                                       const QList<qint64> &skipped, qint64 *offset, THError *error);
    bool tableIndexes(const THEntityDescription *destination, QStringList *indexes, THError *error) const;
    void advance(qint64 steps);
    // Work that reports nothing of its own (an index built, the final save) moves the progress
    // through a share of units set aside for it, a pulse at a time while the store runs it.
    void beginShare(THSQLiteStore *store, qint64 units, qint64 unitsPerPulse);
    void pulse();
    void endShare(THSQLiteStore *store);
    void clearRun();

    THManagedObjectModelPtr m_sourceModel;
    THManagedObjectModelPtr m_destinationModel;
    std::unique_ptr<THManagedObjectContext> m_sourceContext;
    std::unique_ptr<THManagedObjectContext> m_destinationContext;
    const THMappingModel *m_mapping = nullptr;
    const THEntityMapping *m_currentMapping = nullptr;

    struct Association {
        QString mapping;
        THManagedObject *object = nullptr;
    };
    QHash<const THManagedObject *, QList<Association>> m_destinationsOfSource;
    QHash<const THManagedObject *, QList<Association>> m_sourcesOfDestination;
    QHash<QString, QList<THManagedObject *>> m_destinationsByMapping;
    QSet<QString> m_copiedEntities;
    QHash<QString, THManagedObject *> m_lookups;

    std::atomic<double> m_progress{0.0};
    double m_reported = 0.0;
    qint64 m_done = 0;
    qint64 m_total = 0;
    qint64 m_saveUnits = 0;
    qint64 m_shareLeft = 0;
    qint64 m_sharePulse = 0;
    QElapsedTimer m_sinceReport;
    std::function<void(double)> m_progressCallback;
};

#pragma once

#include "model/THStoreSetupHost.h"
#include "platform/THWorker.h"
#include "platform/THError.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THMigrationManager.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "util/THUtilities.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

class QObject;

// Opening the logbook: where the store file lies, building coordinators and contexts on it, and
// bringing a store written by an older model version forward one version per step. The model
// versions come from THModelVersions::shared(). All operations work on the calling thread and
// may be called from any thread.
namespace THUtilities {

// Errors of the store set-up (domain errorDomain, "Thalvon").
enum StoreSetupErrorCode {
    // NoModelsFoundError (8001, "No models found in bundle"): no model version is registered, or
    // none has a mapping from the store's version.
    SourceModelNotFoundError = 8002, // the store was written by a model version we do not know
    StoreLeftoversError = 8003, // the store file is missing but migration files lie beside it
    StoreTypeError = 8004, // a store type other than THSQLiteStoreType
    StoreMoveError = 8005, // a migrated store could not be moved into place
};

// Full path of "Thalvon.sqlite" in the application folder.
QString databasePath();

// The options every opener of the store passes: SQLite pragmas with "journal_mode" "DELETE"
// (a rollback journal; the store is always exactly one file between transactions).
QVariantMap storeOptions();

// A new, validated model of the current version; null (error 8001) when none is registered.
THManagedObjectModelPtr newManagedObjectModel(THError *error = nullptr);

// A new coordinator with the store added: the application folder is made when missing, a store
// of an older version is migrated first (progressivelyMigrateURL), a missing store is created
// empty. Every call builds a new coordinator. Null after a failure, which is also presented
// through the set-up host. A missing store with update or backup files beside it (an
// interrupted migration) is reported (StoreLeftoversError) and no empty store is created.
THPersistentStoreCoordinatorPtr persistentStoreCoordinator(THError *error = nullptr);

// Brings the store at path forward until model can open it, one version per step. Each step
// writes the migrated copy to the update file (updatePathForStore), moves the store to a new
// backup file (backupPathForStore) and the update file into its place; backups are kept. True
// when the store is (now) compatible with model. On failure the store file stays as it was.
// The set-up host is told of each step (showProgress, setProgress, stopProgress) and of fatal
// problems (alerts, terminate).
[[nodiscard]] bool progressivelyMigrateURL(const QString &path, const QString &type,
                                           const THManagedObjectModelPtr &model, THError *error);

// Runs progressivelyMigrateURL on a new worker thread, which the returned THWorker owns (letting
// it go waits until the migration has ended). progress (0..1 within each step), the set-up
// host's calls and completion (once) are delivered on the thread of context through its event
// loop; with no context they run on the worker. context must outlive the migration. A missing
// store file needs no migration and completes with true.
using MigrationProgress = std::function<void(double progress)>;
using MigrationCompletion = std::function<void(bool ok, const THError &error)>;
[[nodiscard]] THWorker migrateStoreInBackground(const QString &path, const QString &type,
                                                const THManagedObjectModelPtr &model, QObject *context,
                                                MigrationProgress progress, MigrationCompletion completion);

// The file a migration step to versionName writes: the store path without its extension,
// "-Update.", the version name, ".", the extension.
QString updatePathForStore(const QString &storePath, const QString &versionName);
// A new backup file name for a step to versionName, beside the store: a unique string, "_", the
// version name, ".", the store's extension.
QString backupPathForStore(const QString &storePath, const QString &versionName);
// Update and backup files lying beside the store.
QStringList leftoverMigrationFiles(const QString &storePath);

// A new private-queue context (bound to the calling thread) on a new coordinator; null, with a
// log line, when no coordinator could be built.
std::unique_ptr<THManagedObjectContext> newManagedObjectContext();
std::unique_ptr<THManagedObjectContext> newManagedObjectContextWithConcurrencyType(THConcurrencyType type);

// Sync identifiers.
QString ensembleIdentifier(); // "MainStore.v2"
QString ensembleImageIdentifier(); // "images"
QStringList oldEnsembleIdentifiers(); // ["MainStore"]

// The application's side of the set-up (not owned; null removes it).
void setStoreSetupHost(THStoreSetupHost *host);
THStoreSetupHost *storeSetupHost();

}

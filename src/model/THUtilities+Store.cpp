// Opening the logbook store, progressive migration and the store-related identifiers.
#include "THUtilities+Store.h"

#include "THMigrationFiles.h"

#include "THModelVersions.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THStoreFaultPoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Borrowed, not owned: nothing here deletes the host, so it has to outlive the calls made through
// it. Atomic, so one thread can set it while another reads it.
std::atomic<THStoreSetupHost *> g_host{nullptr};

// One migration at a time in the process: two threads stepping the same file would move it
// under each other.
QMutex &migrationMutex()
{
    // Not recursive: a thread that holds it and asks for it again would wait for itself.
    static QMutex mutex;
    return mutex;
}

THError setupError(int code, const QString &message)
{
    return THError(THUtilities::errorDomain, code, message);
}

THError noModelsError()
{
    return setupError(THUtilities::NoModelsFoundError, QStringLiteral("No models found in bundle"));
}

QString describe(const QVariantMap &map)
{
    // Text for the log only. A value without a text form, such as a nested map, shows as nothing
    // after the equals sign.
    QStringList parts;
    for (auto it = map.begin(); it != map.end(); ++it)
        parts.append(QStringLiteral("%1 = %2").arg(it.key(), it.value().toString()));
    return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
}

void removeWithJournal(const QString &path)
{
    QFile::remove(path);
    // SQLite ties a rollback journal to its database by name, so a journal left behind could be
    // taken for that of a new file created under the same path.
    QFile::remove(path + QStringLiteral("-journal"));
}

// Makes the folder's renames durable.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A backup of the store under a second name: a hard link to the same file where the file
// system allows it (the store itself is then replaced by a rename, never written), else a copy.
bool keepBackup(const QString &store, const QString &backup, QString *reason)
{
    // After link both names lead to the same file, so a later rename over the store's name leaves
    // the old contents reachable through the backup name.
    if (::link(QFile::encodeName(store).constData(), QFile::encodeName(backup).constData()) == 0)
        return true;
    // QFile::copy refuses to overwrite, so whatever holds the backup name has to go first.
    QFile::remove(backup);
    QFile source(store);
    if (source.copy(backup))
        return true;
    *reason = source.errorString();
    // A copy that broke off must not stay behind looking like a whole backup.
    QFile::remove(backup);
    return false;
}

// A store missing while a whole migrated copy and a backup lie beside it: an upgrade stopped
// between moving the store to its backup and moving the copy into place (as earlier versions
// swapped). The swap is finished; the copy's version must be one we know.
bool finishInterruptedSwap(const QString &path, const QList<THModelVersion> &versions)
{
    const QStringList leftovers = THUtilities::leftoverMigrationFiles(path);
    const QFileInfo info(path);
    const QString updatePrefix = info.completeBaseName() + QStringLiteral("-Update.");
    QString update;
    bool backup = false;
    for (const QString &file : leftovers) {
        const QString name = QFileInfo(file).fileName();
        // leftoverMigrationFiles returns just two kinds of names, so one without the update prefix
        // is a backup.
        if (!name.startsWith(updatePrefix)) {
            backup = true;
            continue;
        }
        // For a store Thalvon.sqlite, "Thalvon-Update.V5.sqlite" loses its prefix to become
        // "V5.sqlite"; chopping 7 characters (the 6 of the suffix and the dot) leaves "V5".
        const QString version = name.mid(updatePrefix.size()).chopped(info.suffix().size() + 1);
        const QVariantMap metadata = THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(file);
        // The copy has to name the same version in its own metadata as in its file name. An
        // unreadable file yields an empty text here and is passed over.
        if (metadata.value(THStoreMetadataKey::VersionName).toString() != version)
            continue;
        // A matching name is not enough: the version must be registered, its model must load, and
        // that model must fit the metadata.
        const bool known = std::any_of(versions.begin(), versions.end(), [&](const THModelVersion &v) {
            THManagedObjectModelPtr model = v.name == version ? THModelVersions::newModel(v) : nullptr;
            return model && model->isCompatibleWithStoreMetadata(metadata);
        });
        if (known)
            update = file;
    }
    // Both files are required. migrate makes a backup only after the migration itself has
    // succeeded, so an update copy with no backup beside it may be unfinished.
    if (update.isEmpty() || !backup)
        return false;
    if (::rename(QFile::encodeName(update).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    syncFolder(info.absolutePath());
    THLog(QStringLiteral("[Core] Finished an interrupted upgrade: %1 is the logbook now").arg(update));
    return true;
}

// Forwards the host's calls to the thread of a context object without waiting.
class QueuedHost : public THStoreSetupHost {
public:
    // Both pointers may be null. Without a host only the progress callback is served; without a
    // context the calls run on the thread that makes them.
    QueuedHost(THStoreSetupHost *host, QObject *context, THUtilities::MigrationProgress progress)
        : m_host(host), m_context(context), m_progress(std::move(progress))
    {
    }
    // Also carries the completion of migrateStoreInBackground, so that it reaches the same thread
    // as the host's calls.
    void post(std::function<void()> call) const
    {
        if (m_context)
            THThreadHandOver::invoke(m_context, std::move(call));
        else
            call();
    }
    void showProgress() override
    {
        // The lambda captures the host pointer itself and not this, so a queued call can still run
        // after the QueuedHost is gone.
        if (THStoreSetupHost *h = m_host)
            post([h] { h->showProgress(); });
    }
    void setProgress(double progress) override
    {
        // Unlike the other calls this one is posted even without a host, because the progress
        // callback may still want the value. Both are copied for the same reason as in
        // showProgress.
        THStoreSetupHost *h = m_host;
        THUtilities::MigrationProgress callback = m_progress;
        post([h, callback, progress] {
            if (h)
                h->setProgress(progress);
            if (callback)
                callback(progress);
        });
    }
    void stopProgress() override
    {
        if (THStoreSetupHost *h = m_host)
            post([h] { h->stopProgress(); });
    }
    void showAlert(const QString &title, const QString &message) override
    {
        if (THStoreSetupHost *h = m_host)
            post([h, title, message] { h->showAlert(title, message); });
    }
    void presentError(const THError &error) override
    {
        if (THStoreSetupHost *h = m_host)
            post([h, error] { h->presentError(error); });
    }
    void terminate() override
    {
        if (THStoreSetupHost *h = m_host)
            post([h] { h->terminate(); });
    }

private:
    THStoreSetupHost *m_host;
    // A plain pointer that does not notice deletion: the object has to live until the worker has
    // posted its last call, the completion included.
    QObject *m_context;
    THUtilities::MigrationProgress m_progress;
};

// The model version whose model wrote a store with that metadata.
std::optional<THModelVersion> versionOfStore(const QList<THModelVersion> &versions, const QVariantMap &metadata,
                                             THManagedObjectModelPtr *model)
{
    // The first version in registered order whose model fits wins. A version whose model cannot be
    // made is passed over, and *model is written only on a match.
    for (const THModelVersion &version : versions) {
        THManagedObjectModelPtr candidate = THModelVersions::newModel(version);
        if (candidate && candidate->isCompatibleWithStoreMetadata(metadata)) {
            *model = candidate;
            return version;
        }
    }
    return std::nullopt;
}

// Brings the store at path to model one step at a time. With versions A, B and C and mappings A to
// B and B to C, a store of A is copied to B and swapped in, read again, copied to C and swapped
// in, and the third pass finds it current and returns true. The host may be null. On failure the
// result is false with *error set, and path still holds the store as the last completed step left
// it.
bool migrate(const QString &path, const QString &type, const THManagedObjectModelPtr &model, THStoreSetupHost *host,
             THError *error)
{
    if (type != THSQLiteStoreType) {
        THSetError(error, setupError(THUtilities::StoreTypeError, QStringLiteral("Unknown store type %1").arg(type)));
        return false;
    }
    if (!model) {
        THSetError(error, noModelsError());
        return false;
    }
    // Held for the whole chain. A second caller waits here, then reads the metadata of the
    // upgraded store and returns true without migrating again.
    QMutexLocker lock(&migrationMutex());
    const QList<THModelVersion> versions = THModelVersions::shared().versions();
    // Each step moves the store one version on; more steps than versions means the chain loops.
    for (qsizetype step = 0; step <= versions.size(); ++step) {
        THError readError;
        // Read anew on each pass, because the previous step has put another file at path.
        const QVariantMap metadata = THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(path, &readError);
        // Empty metadata is a failure even when the read reported none, so an error is made up for
        // the log, the alert and the caller.
        if (metadata.isEmpty()) {
            if (readError.isNull())
                readError = THError(THStoreErrorDomain, THStoreErrorNotADatabase, QStringLiteral("No store metadata"));
            THLog(QStringLiteral("[Core] Failed to read database: %1").arg(readError.toString()));
            if (host) {
                host->showAlert(QStringLiteral("Failed to read database"), readError.localizedDescription());
                host->terminate();
            }
            // Set even after terminate, which may return: a QueuedHost merely posts the request.
            THSetError(error, readError);
            return false;
        }
        if (model->isCompatibleWithStoreMetadata(metadata)) {
            // Clears whatever error the caller's object held before, so that success and a null
            // error go together.
            THSetError(error, THError());
            return true;
        }

        THManagedObjectModelPtr sourceModel;
        const std::optional<THModelVersion> source = versionOfStore(versions, metadata, &sourceModel);
        if (!source) {
            // The metadata goes into the log in full, since it is the only clue to which model
            // wrote the store.
            THLog(QStringLiteral("[Core] Fatal: Migration Failure: %1").arg(describe(metadata)));
            if (host) {
                host->showAlert(THLocalized(QStringLiteral("FailedUpgrade")),
                                THLocalized(QStringLiteral("FailedToFindSourceModel")));
                host->terminate();
            }
            THSetError(error, setupError(THUtilities::SourceModelNotFoundError,
                                         THLocalized(QStringLiteral("FailedToFindSourceModel"))));
            return false;
        }
        // The first version that a mapping leads to from the store's version is this step's goal.
        std::shared_ptr<THMappingModel> mapping;
        THManagedObjectModelPtr destinationModel;
        QString destinationName;
        // Candidates are tried in registered order, and the store's own version is not skipped: it
        // is up to the mapping lookup to return nothing for a pair that has no step.
        for (const THModelVersion &candidate : versions) {
            THManagedObjectModelPtr candidateModel = THModelVersions::newModel(candidate);
            if (!candidateModel)
                continue;
            THError mappingError;
            mapping = THModelVersions::shared().mappingModel(source->name, candidate.name, *sourceModel,
                                                             *candidateModel, &mappingError);
            if (mapping) {
                destinationModel = candidateModel;
                destinationName = candidate.name;
                break;
            }
            // No mapping and no error means that this pair has none, and the search goes on. An
            // error stops the upgrade before this step touches a file, rather than letting a later
            // candidate hide it.
            if (!mappingError.isNull()) {
                THLog(QStringLiteral("[Core] Mapping from %1 to %2 failed: %3")
                          .arg(source->name, candidate.name, mappingError.toString()));
                THSetError(error, mappingError);
                return false;
            }
        }
        if (!mapping) {
            THSetError(error, noModelsError());
            return false;
        }

        if (host)
            host->showProgress();
        const QString updatePath = THUtilities::updatePathForStore(path, destinationName);
        // QFileInfo::exists follows links and reports false for a dangling one, so the link itself
        // is tested too. A copy left by an earlier failed attempt must not mix with the new one.
        if (QFileInfo::exists(updatePath) || QFileInfo(updatePath).isSymLink()) {
            THLog(QStringLiteral("[Core] Removing existing update file: %1").arg(updatePath));
            removeWithJournal(updatePath);
        }
        THMigrationManager manager(sourceModel, destinationModel);
        if (host)
            manager.setProgressCallback([host](double progress) { host->setProgress(progress); });
        THError migrationError;
        // Opens the step's bracket around its external files. The exits below close it with
        // discard; only a completed swap reaches commit.
        THMigrationFiles::begin();
        const bool migrated = manager.migrateStoreFromURL(path, type, THUtilities::storeOptions(), *mapping, updatePath,
                                                          type, THUtilities::storeOptions(), &migrationError);
        // Comes before the result is looked at, so the progress display also goes away when the
        // step failed.
        if (host)
            host->stopProgress();
        if (!migrated) {
            THMigrationFiles::discard();
            THLog(QStringLiteral("[Core] Migration from %1 to %2 failed: %3")
                      .arg(source->name, destinationName, migrationError.toString()));
            THSetError(error, migrationError);
            return false;
        }

        // The store stays in place until the migrated copy replaces it in one rename: the
        // backup is made first as a second name for the same file (a copy where the file
        // system has no hard links), so a crash at any moment leaves the store whole.
        const QString backupPath = THUtilities::backupPathForStore(path, destinationName);
        QString reason;
        if (!keepBackup(path, backupPath, &reason)) {
            THLog(QStringLiteral("[Core] Failed to move backup file: %1").arg(reason));
            // The store has not been touched yet, so giving up only means dropping the new copy
            // and the step's files.
            removeWithJournal(updatePath);
            THMigrationFiles::discard();
            THSetError(error, setupError(THUtilities::StoreMoveError, reason));
            return false;
        }
        // Here the store has two names or a full copy, and path still leads to the old version.
        THStoreFaultPoint::reach("migrate.backupMade");
        const bool refused = THStoreFaultPoint::fails("migrate.swap");
        // The rename replaces the store in one move within the folder; the old file lives on under
        // the backup name. With the fault point active the rename is not tried at all, and the
        // failure branch runs as for a real error.
        if (refused || ::rename(QFile::encodeName(updatePath).constData(), QFile::encodeName(path).constData()) != 0) {
            // errno is read before the removals below, which may overwrite it.
            reason = refused ? QStringLiteral("injected fault") : QString::fromLocal8Bit(strerror(errno));
            // The store still has its own name, so removing the backup takes away only the second
            // name or the copy.
            QFile::remove(backupPath);
            removeWithJournal(updatePath);
            THMigrationFiles::discard();
            THLog(QStringLiteral("[Core] Failed to move the migrated store into place: %1").arg(reason));
            THSetError(error, setupError(THUtilities::StoreMoveError, reason));
            return false;
        }
        // Comes before commit, so that the swap is asked to reach the disk before the originals
        // go. In the other order a power cut could bring back the old store with its files already
        // deleted.
        syncFolder(QFileInfo(path).absolutePath());
        THStoreFaultPoint::reach("migrate.swapped");
        // The migrated store refers to the step's copies now: the originals they replace go.
        THMigrationFiles::commit();
    }
    // Reached only when the passes are used up, for example when mappings lead from A to B and
    // back to A.
    THLog(QStringLiteral("[Core] Fatal: Migration Failure: the version chain does not reach the current model"));
    THSetError(error, noModelsError());
    return false;
}

}

QString THUtilities::databasePath()
{
    const QString folder = applicationSupportFolder();
    // An unknown support folder gives an empty path rather than a file name relative to the
    // working directory.
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("Thalvon.sqlite"));
}

QVariantMap THUtilities::storeOptions()
{
    // In this mode SQLite keeps committed data in the one database file, with no -wal file beside
    // it. The backup and the swap in migrate handle that single file and depend on this.
    return {{THStoreOption::SQLitePragmas, QVariantMap{{QStringLiteral("journal_mode"), QStringLiteral("DELETE")}}}};
}

THManagedObjectModelPtr THUtilities::newManagedObjectModel(THError *error)
{
    const std::optional<THModelVersion> current = THModelVersions::shared().currentVersion();
    if (!current) {
        THLog(QStringLiteral("[Core] Unable to find DataModel: no model version is registered"));
        THSetError(error, noModelsError());
        return nullptr;
    }
    return THModelVersions::newModel(*current, error);
}

bool THUtilities::progressivelyMigrateURL(const QString &path, const QString &type,
                                          const THManagedObjectModelPtr &model, THError *error)
{
    // Runs on the calling thread and calls the host directly with the migration mutex held, so a
    // host must not start another migration from inside those calls.
    return migrate(path, type, model, storeSetupHost(), error);
}

THWorker THUtilities::migrateStoreInBackground(const QString &path, const QString &type,
                                               const THManagedObjectModelPtr &model, QObject *context,
                                               MigrationProgress progress, MigrationCompletion completion)
{
    // The host is looked up once, here; setting another one later does not affect a running
    // upgrade. The shared pointer keeps the forwarder alive for as long as the worker's function
    // exists.
    auto host = std::make_shared<QueuedHost>(storeSetupHost(), context, std::move(progress));
    return THWorker::start(QStringLiteral("WorkStoreUpgrade"),
                           [path, type, model, host, completion = std::move(completion)] {
                               THError error;
                               // Stays true when there is no store file, even after trying to
                               // finish a swap: nothing to migrate counts as success, with a null
                               // error.
                               bool ok = true;
                               if (!QFileInfo::exists(path))
                                   finishInterruptedSwap(path, THModelVersions::shared().versions());
                               if (QFileInfo::exists(path))
                                   ok = migrate(path, type, model, host.get(), &error);
                               if (completion)
                                   host->post([completion, ok, error] { completion(ok, error); });
                           });
}

QString THUtilities::updatePathForStore(const QString &storePath, const QString &versionName)
{
    const QFileInfo info(storePath);
    // "/data/Thalvon.sqlite" and version "V5" give "/data/Thalvon-Update.V5.sqlite". The copy has
    // to share the store's folder, because a rename cannot cross file systems.
    return QDir(info.path())
        .filePath(QStringLiteral("%1-Update.%2.%3").arg(info.completeBaseName(), versionName, info.suffix()));
}

QString THUtilities::backupPathForStore(const QString &storePath, const QString &versionName)
{
    const QFileInfo info(storePath);
    // The unique part keeps backups of separate upgrades from colliding. leftoverMigrationFiles
    // recognises a backup by the 8-4-4-4-12 form of that ID, so the two have to change together.
    return QDir(info.path()).filePath(QStringLiteral("%1_%2.%3").arg(generateUniqueID(), versionName, info.suffix()));
}

QStringList THUtilities::leftoverMigrationFiles(const QString &storePath)
{
    const QFileInfo info(storePath);
    // Names go into the patterns escaped, so a dot or bracket in a file name matches only itself.
    const QString ext = QRegularExpression::escape(info.suffix());
    // Anchored at both ends: "Thalvon-Update.V5.sqlite" matches, but its
    // "Thalvon-Update.V5.sqlite-journal" does not.
    const QRegularExpression update(
        QStringLiteral("^%1-Update\\..+\\.%2$").arg(QRegularExpression::escape(info.completeBaseName()), ext));
    const QRegularExpression backup(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}_.+\\.%1$")
            .arg(ext));
    QStringList found;
    const QStringList names = QDir(info.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        if (update.match(name).hasMatch() || backup.match(name).hasMatch())
            found.append(QDir(info.path()).filePath(name));
    }
    return found;
}

// Opens the logbook in a fixed order: load the model, finish an interrupted swap, migrate, and
// only then add the store, which by that time has to fit the model. Nothing is cached, so each
// call repeats these checks and builds a new coordinator.
THPersistentStoreCoordinatorPtr THUtilities::persistentStoreCoordinator(THError *error)
{
    THStoreSetupHost *host = storeSetupHost();
    // Tells the host and the caller but does not ask the host to terminate; migrate does that
    // itself for an unreadable store or an unknown version.
    auto failed = [&](const THError &e) -> THPersistentStoreCoordinatorPtr {
        if (host)
            host->presentError(e);
        THSetError(error, e);
        return nullptr;
    };

    const QString folder = applicationSupportFolder();
    if (!folder.isEmpty())
        folderAtPath(folder); // a failure is logged here and surfaces when the store is added
    const QString path = databasePath();

    THError modelError;
    THManagedObjectModelPtr model = newManagedObjectModel(&modelError);
    if (!model)
        return failed(modelError);
    auto coordinator = THPersistentStoreCoordinator::create(model);

    // The result can be ignored: the check for the file that follows sees whether the swap put a
    // store at path.
    if (!QFileInfo::exists(path))
        finishInterruptedSwap(path, THModelVersions::shared().versions());
    if (QFileInfo::exists(path)) {
        THError migrationError;
        if (!progressivelyMigrateURL(path, THSQLiteStoreType, newManagedObjectModel(), &migrationError))
            return failed(migrationError);
    } else {
        const QStringList leftovers = leftoverMigrationFiles(path);
        // A missing store passes for a first start only when nothing lies beside it. Otherwise the
        // dives may still be in those files, and going on with a new logbook would hide them.
        if (!leftovers.isEmpty()) {
            THLog(QStringLiteral("[Core] The logbook %1 is missing but an interrupted upgrade left: %2")
                      .arg(path, leftovers.join(QStringLiteral(", "))));
            THError e(
                errorDomain, StoreLeftoversError,
                THLocalized(QStringLiteral("StoreMissingWithLeftovers")).arg(path, leftovers.join(QLatin1Char('\n'))),
                {{QStringLiteral("files"), leftovers}});
            return failed(e);
        }
    }

    THError addError;
    if (!coordinator->addPersistentStore(path, storeOptions(), &addError)) {
        THLog(QStringLiteral("[Core] Failed to open the logbook: %1").arg(addError.toString()));
        if (host) {
            host->presentError(addError);
            // Without a store there is nothing to work on, so here the host is asked to end the
            // program as well.
            host->terminate();
        }
        THSetError(error, addError);
        return nullptr;
    }
    return coordinator;
}

std::unique_ptr<THManagedObjectContext> THUtilities::newManagedObjectContext()
{
    return newManagedObjectContextWithConcurrencyType(THConcurrencyType::PrivateQueue);
}

std::unique_ptr<THManagedObjectContext> THUtilities::newManagedObjectContextWithConcurrencyType(THConcurrencyType type)
{
    // No error object is passed: the details have gone to the host, and the caller only sees null.
    THPersistentStoreCoordinatorPtr coordinator = persistentStoreCoordinator();
    if (!coordinator) {
        THLog(QStringLiteral("[Core] Failed to get Persistent Store Coordinator!"));
        return nullptr;
    }
    return std::make_unique<THManagedObjectContext>(type, coordinator);
}

QString THUtilities::ensembleIdentifier()
{
    return QStringLiteral("MainStore.v2");
}

QString THUtilities::ensembleImageIdentifier()
{
    return QStringLiteral("images");
}

QStringList THUtilities::oldEnsembleIdentifiers()
{
    return {QStringLiteral("MainStore")};
}

void THUtilities::setStoreSetupHost(THStoreSetupHost *host)
{
    // Takes no ownership and does not wait for a running upgrade, which goes on using the previous
    // host; that one has to stay alive until its calls are done.
    g_host.store(host);
}

THStoreSetupHost *THUtilities::storeSetupHost()
{
    // Null until a host has been set, so callers test the result before using it.
    return g_host.load();
}

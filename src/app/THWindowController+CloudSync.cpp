// Cloud sync: set-up, choosing the sync folder, leech or merge, the sync cycle, its triggers and
// the recovery from the folder's failures.

#include "app/THWindowController.h"
#include "app/THWindowControllerCloudSync.h"

#include "app/THBaseNode.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "sync/cloud/THFolderCloudFileSystem.h"
#include "sync/cloud/THSyncError.h"
#include "sync/cloud/THZipCloudFileSystem.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilities+Interface.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSet>
#include <QToolButton>

namespace {

void cloudLog(const QString &line)
{
    THLog(QStringLiteral("[CloudSync] ") + line);
}

THSettings &settings()
{
    return THSettings::shared();
}

QString cloudCacheFolder()
{
    return QDir(THUtilities::applicationSupportFolder()).filePath(QStringLiteral("Cloud Cache"));
}

}

// ---- Accessors -----------------------------------------------------------------------------

THSyncEnsemble *THWindowController::ensemble() const
{
    return m_cloudSync->ensemble.get();
}

THCloudFileSystemPtr THWindowController::cloudFileSystem() const
{
    return m_cloudSync->cloudFileSystem;
}

THCloudFileSystemPtr THWindowController::zipCloudFileSystem() const
{
    return m_cloudSync->zipCloudFileSystem;
}

QTimer *THWindowController::cloudSyncTimer() const
{
    return m_cloudSync->cloudSyncTimer.get();
}

bool THWindowController::syncInProgress() const
{
    return m_cloudSync->syncInProgress;
}

void THWindowController::setSyncInProgress(bool inProgress)
{
    m_cloudSync->syncInProgress = inProgress;
}

bool THWindowController::manualSync() const
{
    return m_cloudSync->manualSync;
}

bool THWindowController::syncedAfterIdentityChange() const
{
    return m_cloudSync->syncedAfterIdentityChange;
}

void THWindowController::setSyncedAfterIdentityChange(bool synced)
{
    m_cloudSync->syncedAfterIdentityChange = synced;
}

void THWindowController::setCloudFileSystemMaker(CloudFileSystemMaker maker)
{
    m_cloudSync->fileSystemMaker = std::move(maker);
}

void THWindowController::setCloudSyncTimeScale(double scale)
{
    m_cloudSync->timeScale = scale;
}

void THWindowController::afterCloudSyncDelay(int milliseconds, std::function<void()> call)
{
    QTimer::singleShot(int(milliseconds * m_cloudSync->timeScale), this, std::move(call));
}

int THWindowController::syncIntervalSeconds(int index)
{
    static const int intervals[] = {0, 900, 1800, 3600, 21600, 86400};
    return index >= 0 && index < 6 ? intervals[index] : 0;
}

// ---- Set-up --------------------------------------------------------------------------------

void THWindowController::manuallyInitialiseCloudSyncing()
{
    m_cloudSync->manualSync = true;
    m_cloudSync->folderAskedInCycle = false;
    initialiseCloudSyncing();
}

void THWindowController::initialiseCloudSyncing()
{
    if (!settings().boolValue(THCloudSyncSettings::enabled)) {
        cloudLog(QStringLiteral("Sync is currently disabled, will not initialise cloud."));
        return;
    }
    if (m_cloudSync->syncButton)
        m_cloudSync->syncButton->setEnabled(true);
    fixDuplicateUUIDs();
    cloudLog(QStringLiteral("Initialising Cloud Sync."));
    const QVariant backend = settings().value(THCloudSyncSettings::backend);
    bool isNumber = false;
    if (backend.toInt(&isNumber) == 0 && isNumber) {
        initialiseDropboxSession();
        initialiseCloudSyncingAuthenticated();
        return;
    }
    // The only backend this build has is the chosen folder; any other value (a stored 1 from an
    // installation that used another service among them) sets nothing up.
    cloudLog(QStringLiteral("Unknown sync backend %1; cloud sync is not set up.").arg(backend.toString()));
}

void THWindowController::initialiseDropboxSession()
{
    cloudLog(QStringLiteral("Initialising Dropbox."));
    const QString folder = settings().stringValue(THCloudSyncSettings::folder);
    m_cloudSync->cloudFileSystem = m_cloudSync->fileSystemMaker ? m_cloudSync->fileSystemMaker(folder)
                                                                : std::make_shared<THFolderCloudFileSystem>(folder);
}

void THWindowController::makeCloudFileSystems()
{
    m_cloudSync->zipCloudFileSystem =
        std::make_shared<THZipCloudFileSystem>(m_cloudSync->cloudFileSystem, QDir(cloudCacheFolder()).filePath("work"));
    THSyncEnsembleConfiguration configuration;
    configuration.identifier = THUtilities::ensembleIdentifier();
    configuration.storePath = THUtilities::databasePath();
    configuration.storeOptions = THUtilities::storeOptions();
    configuration.model = THDataModel::currentModel();
    configuration.cloudFileSystem = m_cloudSync->zipCloudFileSystem;
    configuration.localDataRoot = cloudCacheFolder();
    if (m_coordinator && !m_coordinator->storePath().isEmpty())
        configuration.storePath = m_coordinator->storePath();
    m_cloudSync->ensemble = std::make_unique<THSyncEnsemble>(configuration, &m_cloudSync->delegate);

    // Another computer's files arriving in the ensemble's folders start a sync.
    m_cloudSync->watcher = std::make_unique<QFileSystemWatcher>();
    const QString folder = settings().stringValue(THCloudSyncSettings::folder);
    if (!folder.isEmpty()) {
        const QString root = QDir(folder).filePath(THUtilities::ensembleIdentifier());
        QStringList watched{root, QDir(root).filePath(QStringLiteral("changes"))};
        const QFileInfoList devices =
            QDir(QDir(root).filePath(QStringLiteral("changes"))).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QFileInfo &device : devices)
            watched.append(device.filePath());
        for (const QString &path : std::as_const(watched))
            if (QFileInfo(path).isDir())
                m_cloudSync->watcher->addPath(path);
    }
    connect(m_cloudSync->watcher.get(), &QFileSystemWatcher::directoryChanged, this,
            [this] { fileSystemDidDetectRemoteFileChanges(); });
}

bool THWindowController::cloudSyncFolderUsable(const QString &folder) const
{
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

void THWindowController::initialiseCloudSyncingAuthenticated()
{
    makeCloudFileSystems();
    cloudLog(QStringLiteral("Checking Dropbox Account Status..."));
    if (!cloudSyncFolderUsable(settings().stringValue(THCloudSyncSettings::folder))) {
        cloudLog(QStringLiteral("Dropbox requires authorisation."));
        startFolderAuthorisation();
        return;
    }
    cloudLog(QStringLiteral("Cloud account is logged in."));
    cleanOldEnsembles();
    leechOrMerge();
    afterCloudSyncDelay(5000, [this] { scheduleSyncTimer(); });
    cloudLog(QStringLiteral("Initialisation Complete."));
}

void THWindowController::startFolderAuthorisation()
{
    if (m_cloudSync->authorising)
        return;
    m_cloudSync->authorising = true;
    m_cloudSync->folderAskedInCycle = true;
    // The chooser runs once the caller is done (set-up may run while the main context is made).
    QMetaObject::invokeMethod(
        this,
        [this] {
            THInterfaceHost *host = THUtilities::interfaceHost();
            std::optional<QStringList> chosen;
            if (host) {
                THInterfaceHost::OpenPanel panel;
                panel.title = THLocalized(QStringLiteral("CloudSyncChooseFolderTitle"));
                panel.message = THLocalized(QStringLiteral("CloudSyncChooseFolderMessage"));
                panel.canChooseFiles = false;
                panel.canChooseFolders = true;
                panel.canCreateFolders = true;
                panel.startingFolder = settings().stringValue(THCloudSyncSettings::folder);
                chosen = host->runOpenPanel(panel);
            }
            m_cloudSync->authorising = false;
            if (!chosen || chosen->isEmpty()) {
                cloudLog(QStringLiteral("Authorisation cancelled by user."));
                dropboxDidFinishLinkingWithSuccess(false);
                return;
            }
            const QString folder = QDir::cleanPath(chosen->first());
            if (!cloudSyncFolderUsable(folder)) {
                cloudLog(QStringLiteral("Link error: %1 is not a folder this computer can write to").arg(folder));
                showErrorWithTitle(THLocalized(QStringLiteral("CloudSyncFolderNotUsable")).arg(folder),
                                   THLocalized(QStringLiteral("CloudSyncUnableToSync")));
                dropboxDidFinishLinkingWithSuccess(false);
                return;
            }
            cloudLog(QStringLiteral("Authorisation complete"));
            settings().setValue(THCloudSyncSettings::folder, folder);
            // The ensemble works on the folder it was made with: it follows the new one.
            if (m_cloudSync->ensemble) {
                m_cloudSync->ensemble->dismantle();
                initialiseDropboxSession();
                makeCloudFileSystems();
            }
            dropboxDidFinishLinkingWithSuccess(true);
        },
        Qt::QueuedConnection);
}

void THWindowController::dropboxDidFinishLinkingWithSuccess(bool success)
{
    if (success) {
        cloudLog(QStringLiteral("Dropbox account linked"));
        // The diver has just acted: the first cycle runs even when automatic syncing is off.
        afterCloudSyncDelay(5000, [this] {
            m_cloudSync->manualSync = true;
            leechOrMerge();
        });
        return;
    }
    cloudLog(QStringLiteral("Failed to authorise."));
    settings().setValue(THCloudSyncSettings::enabled, false);
    settings().setValue(THCloudSyncSettings::lastSync, THCloudSyncSettings::never);
    mergeFailed();
}

void THWindowController::fixDuplicateUUIDs()
{
    THManagedObjectContext *context = m_managedObjectContext.get();
    if (!context)
        return;
    THFetchRequest request(THDive::entityName());
    THError error;
    const QList<THManagedObject *> dives = context->executeFetchRequest(request, &error);
    QSet<QString> seen;
    for (THManagedObject *dive : dives) {
        QString uuid = dive->valueForKey(THDiveKeys::uuid).toString();
        if (seen.contains(uuid)) {
            cloudLog(QStringLiteral("Fixing duplicate UUID for %1").arg(uuid));
            uuid = THUtilities::generateUniqueID();
            dive->setValueForKey(THDiveKeys::uuid, uuid);
        }
        seen.insert(uuid);
    }
    if (context->hasChanges() && !context->save(&error))
        cloudLog(QStringLiteral("The repaired dive identifiers were not saved: %1").arg(error.toString()));
}

void THWindowController::cleanOldEnsembles()
{
    if (!m_cloudSync->zipCloudFileSystem)
        return;
    QPointer<THWindowController> self(this);
    THCloudFileSystemPtr cloud = m_cloudSync->zipCloudFileSystem;
    THSyncEnsemble::ensembleIdentifiers(
        cloud,
        [self, cloud](const QStringList &identifiers, const THError &) {
            if (!self)
                return;
            cloudLog(QStringLiteral("Checking for old cloud stores."));
            const QStringList old = THUtilities::oldEnsembleIdentifiers();
            for (const QString &identifier : identifiers) {
                if (!old.contains(identifier))
                    continue;
                cloudLog(QStringLiteral("Found old cloud store: %1").arg(identifier));
                THSyncEnsemble::removeEnsemble(
                    cloud, identifier,
                    [self, identifier](const THError &error) {
                        cloudLog(QStringLiteral("Remove old cloud data: %1")
                                     .arg(error.isNull() ? QStringLiteral("(null)") : error.toString()));
                        if (self)
                            self->cleanOldEnsemblesLocalDataForIdentifier(identifier);
                    },
                    self->m_cloudSync->workers);
            }
        },
        m_cloudSync->workers);
}

void THWindowController::cleanOldEnsemblesLocalDataForIdentifier(const QString &identifier)
{
    cloudLog(QStringLiteral("Cleaning local cache for %1").arg(identifier));
    const QFileInfoList entries =
        QDir(cloudCacheFolder()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() != identifier)
            continue;
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        cloudLog(
            QStringLiteral("Removed %1: %2")
                .arg(entry.filePath(), removed ? QStringLiteral("(null)") : QStringLiteral("could not be removed")));
    }
}

// ---- Leech or merge, the sync cycle --------------------------------------------------------

void THWindowController::leechOrMerge()
{
    cloudLog(QStringLiteral("Beginning Data Sync"));
    if (!m_cloudSync->ensemble) {
        initialiseCloudSyncing();
        return;
    }
    if (m_cloudSync->ensemble->isLeeched()) {
        synchronise();
        return;
    }
    cloudLog(QStringLiteral("Store is not leeched"));
    m_cloudSync->manualSync = true;
    if (m_cloudSync->syncProgressTitle)
        m_cloudSync->syncProgressTitle->setText(THLocalized(QStringLiteral("Initialising Cloud Sync...")));
    QPointer<THWindowController> self(this);
    m_cloudSync->ensemble->leechPersistentStore([self](const THError &error) {
        if (!self)
            return;
        if (error.isNull()) {
            self->m_cloudSync->syncInProgress = false;
            self->afterCloudSyncDelay(5000, [self] {
                if (self)
                    self->synchronise();
            });
            return;
        }
        // The operation that ended the earlier sync (a deleech after the shared folder changed)
        // may still hold the ensemble: leeching is tried again when it is free.
        if (error.domain == THSyncErrorDomain && error.code == THSyncErrorBusy) {
            self->afterCloudSyncDelay(250, [self] {
                if (self && self->m_cloudSync->ensemble)
                    self->leechOrMerge();
            });
            return;
        }
        cloudLog(QStringLiteral("Could not leech ensemble: %1").arg(error.toString()));
        self->mergeFailed();
        self->checkCloudFailureAfterLeech(error);
    });
}

void THWindowController::synchronise()
{
    if (m_cloudSync->syncInProgress) {
        cloudLog(QStringLiteral("Aborting sync, as a sync is already in progress."));
        return;
    }
    if (!settings().boolValue(THCloudSyncSettings::enabled)) {
        cloudLog(QStringLiteral("Cloud sync is not enabled."));
        return;
    }
    if (!m_cloudSync->manualSync && settings().intValue(THCloudSyncSettings::delay) == 0) {
        cloudLog(QStringLiteral("Autosyncing is disabled."));
        return;
    }
    if (!m_cloudSync->ensemble) {
        // Disabled, revoked or reset since: set-up runs again first.
        leechOrMerge();
        return;
    }
    cloudLog(QStringLiteral("Beginning sync"));
    m_cloudSync->manualSync = false;
    if (m_cloudSync->syncProgressTitle)
        m_cloudSync->syncProgressTitle->setText(THLocalized(QStringLiteral("Syncing Data...")));
    // The diver's unsaved edits are saved first; merging over them (the store's values win)
    // would lose them, so a failed save ends the cycle with the error shown.
    if (!saveAction()) {
        cloudLog(QStringLiteral("The logbook could not be saved; this sync ends."));
        mergeFailed();
        return;
    }
    m_cloudSync->syncInProgress = true;
    QPointer<THWindowController> self(this);
    THSyncEnsemble *ensemble = m_cloudSync->ensemble.get();
    ensemble->processPendingChanges([self, ensemble](const THError &) {
        if (!self || self->m_cloudSync->ensemble.get() != ensemble)
            return;
        ensemble->merge([self](const THError &error) {
            if (!self)
                return;
            if (error.isNull()) {
                const THNodePtr selected = self->selectedNode();
                self->rebuildOutlineView();
                if (selected)
                    self->reselectNode(selected);
                cloudLog(QStringLiteral("Merge completed successfully."));
                self->synchroniseImages();
                return;
            }
            cloudLog(QStringLiteral("Error merging: %1").arg(error.toString()));
            if (error.domain == THSyncErrorDomain && error.code == THSyncErrorLeechRequired) {
                // The store was let go of by the ensemble: leech once more in this cycle. The
                // flag is cleared so that the cycle after the leech can run.
                self->m_cloudSync->syncInProgress = false;
                if (self->m_cloudSync->releechedInCycle) {
                    cloudLog(
                        QStringLiteral("The store could not follow the folder after leeching again; this sync ends."));
                    self->mergeFailed();
                    return;
                }
                self->m_cloudSync->releechedInCycle = true;
                self->leechOrMerge();
                return;
            }
            self->checkCloudFailureAfterMerge(error);
            self->mergeFailed();
        });
    });
}

void THWindowController::mergeFailed()
{
    m_cloudSync->syncInProgress = false;
    hideSyncProgress();
}

void THWindowController::cloudSyncComplete()
{
    cloudLog(QStringLiteral("Cloud Sync Complete"));
    m_cloudSync->syncInProgress = false;
    m_cloudSync->folderAskedInCycle = false;
    m_cloudSync->releechedInCycle = false;
    hideSyncProgress();
    const QLocale locale;
    settings().setValue(THCloudSyncSettings::lastSync,
                        locale.toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
    if (THViewController *current = currentViewController())
        current->updateBottomLabel();
    rebuildSiteMenu();
}

// ---- Triggers ------------------------------------------------------------------------------

void THWindowController::triggerManualSync()
{
    cloudLog(QStringLiteral("Manually initiating sync"));
    m_cloudSync->manualSync = true;
    if (!m_cloudSync->syncInProgress) {
        m_cloudSync->folderAskedInCycle = false;
        m_cloudSync->releechedInCycle = false;
    }
    synchronise();
}

void THWindowController::triggerNotificationSync()
{
    if (m_cloudSync->syncInProgress)
        return;
    cloudLog(QStringLiteral("Syncing from notification."));
    m_cloudSync->manualSync = true;
    m_cloudSync->folderAskedInCycle = false;
    m_cloudSync->releechedInCycle = false;
    synchronise();
}

void THWindowController::fileSystemDidDetectRemoteFileChanges()
{
    // New device folders are watched as they appear.
    if (m_cloudSync->watcher) {
        const QString root =
            QDir(settings().stringValue(THCloudSyncSettings::folder)).filePath(THUtilities::ensembleIdentifier());
        const QString changes = QDir(root).filePath(QStringLiteral("changes"));
        QStringList wanted{root, changes};
        for (const QFileInfo &device : QDir(changes).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            wanted.append(device.filePath());
        const QStringList watched = m_cloudSync->watcher->directories();
        for (const QString &path : std::as_const(wanted))
            if (!watched.contains(path) && QFileInfo(path).isDir())
                m_cloudSync->watcher->addPath(path);
    }
    if (m_cloudSync->syncInProgress) {
        cloudLog(QStringLiteral("Ignoring dropbox changes during sync."));
        return;
    }
    cloudLog(QStringLiteral("Dropbox changes detected, initiating sync."));
    triggerNotificationSync();
}

void THWindowController::scheduleSyncTimer()
{
    m_cloudSync->cloudSyncTimer.reset();
    const int index = settings().intValue(THCloudSyncSettings::delay);
    const int seconds = syncIntervalSeconds(index);
    if (index == 0) {
        cloudLog(QStringLiteral("Autosyncing timer disabled."));
        return;
    }
    if (seconds == 0)
        return;
    cloudLog(QStringLiteral("Scheduling sync every %1 seconds").arg(seconds));
    m_cloudSync->cloudSyncTimer = std::make_unique<QTimer>();
    m_cloudSync->cloudSyncTimer->setInterval(seconds * 1000);
    connect(m_cloudSync->cloudSyncTimer.get(), &QTimer::timeout, this, [this] { synchroniseTimerFired(); });
    m_cloudSync->cloudSyncTimer->start();
}

void THWindowController::synchroniseTimerFired()
{
    cloudLog(QStringLiteral("Initiating scheduled sync."));
    if (!m_cloudSync->syncInProgress) {
        m_cloudSync->folderAskedInCycle = false;
        m_cloudSync->releechedInCycle = false;
    }
    synchronise();
}

// ---- Failures ------------------------------------------------------------------------------

namespace {

// Whether the failure's file-system errors include a refused access.
bool accessRefused(const THError &error, bool logEach)
{
    bool refused = false;
    const QVariantList errors = error.userInfo.value(QStringLiteral("errors")).toList();
    for (const QVariant &entry : errors) {
        const THError e = entry.value<THError>();
        if (logEach)
            cloudLog(QStringLiteral("Leech Error: %1").arg(e.toString()));
        if (e.domain == THCloudFileSystemErrorDomain && e.code == THCloudFileSystemErrorUnauthorised) {
            cloudLog(QStringLiteral("Authorisation Failure. Will request again"));
            refused = true;
        }
    }
    return refused;
}

}

void THWindowController::checkCloudFailureAfterLeech(const THError &error)
{
    bool ask = false;
    if (error.userInfo.contains(QStringLiteral("errors"))) {
        ask = accessRefused(error, true);
    } else if (error.userInfo.contains(QStringLiteral("requestError"))) {
        cloudLog(QStringLiteral("Invalid Access Token. Will request again"));
        ask = true;
    }
    if (ask)
        handleAppFolderRemoval();
}

void THWindowController::checkCloudFailureAfterMerge(const THError &error)
{
    bool ask = accessRefused(error, false);
    // The folder gone or out of reach is this build's expired access.
    if (!error.userInfo.value(QStringLiteral("requestError")).toString().isEmpty()) {
        cloudLog(QStringLiteral("expired/invalid access token"));
        ask = true;
    }
    if (ask)
        handleAppFolderRemoval();
}

void THWindowController::handleAppFolderRemoval()
{
    cloudLog(QStringLiteral("Handling app removal"));
    if (m_cloudSync->folderAskedInCycle) {
        // Asked once in this cycle already: the cycle ends with the error shown, never a loop.
        cloudLog(QStringLiteral("The sync folder is still not usable; this sync ends."));
        mergeFailed();
        showErrorWithTitle(THLocalized(QStringLiteral("CloudSyncFolderStillNotUsable"))
                               .arg(settings().stringValue(THCloudSyncSettings::folder)),
                           THLocalized(QStringLiteral("CloudSyncUnableToSync")));
        return;
    }
    startFolderAuthorisation();
}

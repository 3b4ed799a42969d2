#pragma once

// The main window's cloud sync state (THWindowController+CloudSync*.cpp), private to the
// application layer.

#include "app/THCloudSyncSettings.h"
#include "app/THWindowController.h"
#include "model/THStoreWorkerPool.h"
#include "sync/cloud/THSyncEnsemble.h"
#include "sync/images/THImageSync.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <memory>

// Forwards what the ensemble reports to the window.
class THWindowControllerEnsembleDelegate : public THSyncEnsembleDelegate {
public:
    explicit THWindowControllerEnsembleDelegate(THWindowController *wc) : m_wc(wc) {}
    void ensembleDidSaveMergeChanges(THSyncEnsemble *, const THSaveChanges &changes) override
    {
        m_wc->ensembleDidSaveMergeChanges(changes);
    }
    void ensembleDidDeleech(THSyncEnsemble *, const THError &error) override { m_wc->ensembleDidDeleech(error); }

private:
    THWindowController *m_wc;
};

struct THWindowController::CloudSync {
    explicit CloudSync(THWindowController *wc) : delegate(wc) {}
    // A window that goes away runs no photo sync any more.
    ~CloudSync() { imageSyncRunning->store(false); }

    THWindowControllerEnsembleDelegate delegate;
    std::unique_ptr<THSyncEnsemble> ensemble;
    THCloudFileSystemPtr cloudFileSystem;
    THCloudFileSystemPtr zipCloudFileSystem;
    std::unique_ptr<QTimer> cloudSyncTimer;
    // Watches the ensemble's folders in the sync folder for other computers' files.
    std::unique_ptr<QFileSystemWatcher> watcher;
    bool syncInProgress = false;
    bool manualSync = false;
    bool syncedAfterIdentityChange = false;
    // The sync folder was asked for again in this cycle; a second failure ends the cycle.
    bool folderAskedInCycle = false;
    // The store was leeched again after it could no longer follow the folder in this cycle.
    bool releechedInCycle = false;
    // The folder chooser is up (or queued).
    bool authorising = false;
    CloudFileSystemMaker fileSystemMaker;
    double timeScale = 1.0;

    // Quit: waiting for the pending changes to be published.
    bool quitPending = false;
    bool readyToQuit = false;
    QElapsedTimer quitClock;

    QToolButton *syncButton = nullptr;
    QProgressBar *syncProgressBar = nullptr;
    QLabel *syncProgressTitle = nullptr;

    // Photo sync (THWindowController+ImageSync.cpp): the window's answers and the engine on the
    // cloud file system.
    std::unique_ptr<THImageSyncHost> imageSyncHost;
    std::unique_ptr<THImageSync> imageSync;
    // Whether photo sync runs, read on other threads (the database optimisation asks).
    std::shared_ptr<std::atomic<bool>> imageSyncRunning = std::make_shared<std::atomic<bool>>(false);

    // The window's own cloud calls (removing the pictures' folder, old ensembles, the ensemble on
    // reset). Last, so it goes first: the window's going drops the calls not yet begun and waits
    // for the one in hand; no completion reaches the window after that.
    THStoreWorkerPool workers;
};

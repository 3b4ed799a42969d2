// Photo sync: the second half of every sync cycle, after a successful merge. The engine
// (sync/images) moves the image files on the cloud file system; the window shows its progress,
// asks before many photos are synced for the first time, redraws the pictures that arrived and
// ends the cycle.

#include "app/THWindowController.h"
#include "app/THWindowControllerCloudSync.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilities+Interface.h"

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

namespace {

void imageSyncLog(const QString &line)
{
    THLog(QStringLiteral("[CloudSync] ") + line);
}

// The window's answers to the engine.
class WindowImageSyncHost final : public THImageSyncHost {
public:
    WindowImageSyncHost(THWindowController *wc, std::shared_ptr<std::atomic<bool>> running)
        : m_wc(wc), m_running(std::move(running))
    {
    }

    void imageSyncShowStatus(const QString &title, double fraction) override
    {
        m_wc->syncProgressTitle()->setText(THLocalized(title));
        m_wc->syncProgressTitle()->setVisible(true);
        m_wc->syncProgressBar()->setVisible(true);
        m_wc->syncButton()->setEnabled(false);
        m_wc->syncActivityDidMakeProgressWithValue(fraction);
    }

    void imageSyncShowProgress(double fraction) override { m_wc->syncActivityDidMakeProgressWithValue(fraction); }

    bool imageSyncConfirmPhotos(qint64 count) override
    {
        THInterfaceHost *host = THUtilities::interfaceHost();
        if (!host)
            return false;
        THInterfaceHost::Alert alert;
        alert.messageText = THLocalized(QStringLiteral("SyncPhotos"));
        alert.informativeText = THLocalized(QStringLiteral("ConfirmSyncPhotos")).arg(count);
        alert.buttons = {THLocalized(QStringLiteral("Yes")), THLocalized(QStringLiteral("No"))};
        // Only "Yes" syncs them: a closed alert is not a consent to move every photo.
        return host->runModalAlert(alert).button == 0;
    }

    void imageSyncDidTransfer(const THImageSyncTransferOperation &transfer) override
    {
        // Views that were never opened are null and get nothing.
        THViewController *view = nullptr;
        switch (transfer.objectType) {
        case THImageSyncObjectTypeCertification:
            view = m_wc->certsController();
            break;
        case THImageSyncObjectTypeCritter:
            view = m_wc->crittersController();
            break;
        case THImageSyncObjectTypeGearItem:
        case THImageSyncObjectTypeGearGroup:
            view = m_wc->gearController();
            break;
        case THImageSyncObjectTypeDiveSite:
            view = m_wc->siteController();
            break;
        case THImageSyncObjectTypeDiver:
            if (THViewController *divers = m_wc->diversController())
                divers->refreshSelectedImage();
            return;
        case THImageSyncObjectTypeDiveImage:
            if (transfer.transferType == THImageSyncTransferOperation::Download) {
                if (THViewController *critters = m_wc->crittersController())
                    critters->imageDownloadCompleted(transfer.uuid);
            }
            return;
        default:
            return;
        }
        if (view)
            view->refreshThumbnailForObjectWithId(transfer.uuid);
    }

    bool imageSyncMayDeleteLocalFiles() override
    {
        // An import or the automatic adding of photos copies pictures into the image folders
        // before the store names them.
        return !m_wc->isImporting() && !m_wc->isAutoAdding() && !m_wc->autoAdder();
    }

    void imageSyncDidFinish() override
    {
        m_running->store(false);
        // A cycle ended elsewhere (the ensemble was taken down) is not ended again.
        if (m_wc->syncInProgress())
            m_wc->cloudSyncComplete();
    }

private:
    THWindowController *m_wc;
    std::shared_ptr<std::atomic<bool>> m_running;
};

}

void THWindowController::synchroniseImages()
{
    CloudSync &state = *m_cloudSync;
    THCloudFileSystemPtr cloud = state.cloudFileSystem;
    if (!cloud || !managedObjectContext()) {
        imageSyncLog(QStringLiteral("No sync folder: images not synchronised."));
        if (state.syncInProgress)
            cloudSyncComplete();
        return;
    }
    if (!state.imageSyncHost) {
        state.imageSyncHost = std::make_unique<WindowImageSyncHost>(this, state.imageSyncRunning);
        // The database optimisation leaves the photo folder alone while photo sync runs.
        setPhotoSyncRunningCheck([running = state.imageSyncRunning] { return running->load(); });
    }
    if (state.imageSync) {
        // A run still going belongs to a cycle that was ended without it.
        state.imageSync->cancel();
        // Released later: this may run from within the old engine's last call.
        state.imageSync.release()->deleteLater();
    }
    // Made for each run, so a new folder or logbook is always the one synced.
    state.imageSync = std::make_unique<THImageSync>(state.imageSyncHost.get(), managedObjectContext(), cloud,
                                                    THImageSync::PagedListing);
    state.syncInProgress = true;
    state.imageSyncRunning->store(true);
    state.imageSync->synchroniseImages();
}

void THWindowController::triggerNotificationImageSync()
{
    if (m_cloudSync->syncInProgress) {
        imageSyncLog(QStringLiteral("Aborting image sync, as a sync is already in progress."));
        return;
    }
    synchroniseImages();
}

THImageSync *THWindowController::imageSync() const
{
    return m_cloudSync->imageSync.get();
}

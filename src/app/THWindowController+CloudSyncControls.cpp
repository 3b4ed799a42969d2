// Cloud sync: the status line's sync controls, what the ensemble reports, switching sync off,
// revoking and resetting, and the quit that waits for the pending changes.

#include "app/THWindowController.h"
#include "app/THWindowControllerCloudSync.h"

#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "sync/cloud/THSyncError.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QToolButton>

namespace {

// Puts one prefix on this file's sync messages, so that they can be picked out of the shared log.
void controlsLog(const QString &line)
{
    THLog(QStringLiteral("[CloudSync] ") + line);
}

// Lets a result be logged whether or not the operation failed: a removal that worked reads
// "Removed cloud with error: (null)".
QString describe(const THError &error)
{
    return error.isNull() ? QStringLiteral("(null)") : error.toString();
}

// The progress bar's steps for a fraction 0..1.
constexpr int progressSteps = 1000;

}

// ---- Status line ---------------------------------------------------------------------------

void THWindowController::buildCloudSyncControls(QHBoxLayout *statusLine)
{
    // Comes before everything else here, because the widget pointers are stored in it and the
    // methods below dereference m_cloudSync without testing it.
    m_cloudSync = std::make_unique<CloudSync>(this);
    auto *title = new QLabel;
    title->setObjectName(QStringLiteral("syncProgressTitle"));
    title->setVisible(false);
    auto *bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("syncProgressBar"));
    bar->setRange(0, progressSteps);
    bar->setTextVisible(false);
    bar->setMaximumWidth(120);
    bar->setVisible(false);
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("syncButton"));
    button->setText(THLocalized(QStringLiteral("CloudSyncNow")));
    button->setToolTip(THLocalized(QStringLiteral("CloudSyncNowToolTip")));
    button->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button starts disabled. In this code hideSyncProgress enables it, and
    // syncActivityDidBegin disables it again for as long as an activity runs.
    button->setEnabled(false);
    connect(button, &QToolButton::clicked, this, [this] { triggerManualSync(); });
    statusLine->addWidget(title);
    statusLine->addWidget(bar);
    statusLine->addWidget(button);
    m_cloudSync->syncProgressTitle = title;
    m_cloudSync->syncProgressBar = bar;
    m_cloudSync->syncButton = button;

    // The ensemble's activity (and photo sync's) drives the bar, whichever ensemble reports it.
    THNotificationCenter &center = THNotificationCenter::defaultCenter();
    // The observers capture the bare window controller, so they must not outlive it; their handles
    // are collected in m_notificationObservers for that reason.
    m_notificationObservers.append(center.addObserver(THSyncActivityDidBeginNotification,
                                                      [this](const THNotification &) { syncActivityDidBegin(); }));
    m_notificationObservers.append(
        center.addObserver(THSyncActivityDidMakeProgressNotification, [this](const THNotification &notification) {
            syncActivityDidMakeProgress(notification.userInfo);
        }));
    m_notificationObservers.append(center.addObserver(THSyncActivityWillEndNotification,
                                                      [this](const THNotification &) { syncActivityDidEnd(); }));
}

QToolButton *THWindowController::syncButton() const
{
    return m_cloudSync->syncButton;
}

QProgressBar *THWindowController::syncProgressBar() const
{
    return m_cloudSync->syncProgressBar;
}

QLabel *THWindowController::syncProgressTitle() const
{
    return m_cloudSync->syncProgressTitle;
}

// Starts each activity from an empty bar, so nothing of the previous run's progress stays visible,
// and blocks the button so that no manual sync is started on top of a running one.
void THWindowController::syncActivityDidBegin()
{
    m_cloudSync->syncProgressBar->setVisible(true);
    m_cloudSync->syncProgressTitle->setVisible(true);
    m_cloudSync->syncButton->setEnabled(false);
    m_cloudSync->syncProgressBar->setValue(0);
}

void THWindowController::syncActivityDidMakeProgress(const QVariantMap &userInfo)
{
    // A notification without a "progress" entry yields an invalid QVariant, which converts to 0.0
    // and puts the bar back at its start.
    syncActivityDidMakeProgressWithValue(userInfo.value(QStringLiteral("progress")).toDouble());
}

// The end of an activity changes nothing on the status line: the bar and the disabled button stay
// until hideSyncProgress is called.
void THWindowController::syncActivityDidEnd() {}

void THWindowController::syncActivityDidMakeProgressWithValue(double value)
{
    // The value is clamped before it is scaled, so a report of 1.2 gives 1000 and a negative one
    // gives 0. The conversion truncates: 0.4567 becomes step 456.
    m_cloudSync->syncProgressBar->setValue(int(qBound(0.0, value, 1.0) * progressSteps));
}

// The counterpart of syncActivityDidBegin. The ways of switching sync off call it too, so the
// status line is usable again once they are done.
void THWindowController::hideSyncProgress()
{
    m_cloudSync->syncProgressBar->setVisible(false);
    m_cloudSync->syncProgressTitle->setVisible(false);
    m_cloudSync->syncButton->setEnabled(true);
}

// ---- What the ensemble reports -------------------------------------------------------------

void THWindowController::ensembleDidSaveMergeChanges(const THSaveChanges &changes)
{
    mergeChanges(changes);
}

void THWindowController::ensembleDidDeleech(const THError &error)
{
    controlsLog(QStringLiteral("Deleeched: %1").arg(error.localizedDescription()));
    mergeFailed();
    if (error.domain == THSyncErrorDomain && error.code == THSyncErrorEnsembleIdentityChanged) {
        // A changed identity gets one fresh attempt. While the flag is set, a further identity
        // change is only logged and passed to mergeFailed, which keeps a permanently changed
        // identity from causing an endless round of leeching and deleeching.
        if (!m_cloudSync->syncedAfterIdentityChange)
            afterCloudSyncDelay(2000, [this] { leechOrMerge(); });
        m_cloudSync->syncedAfterIdentityChange = true;
    }
}

// ---- Switching off, revoking, resetting ----------------------------------------------------

void THWindowController::deleechStore()
{
    controlsLog(QStringLiteral("Deleeching store"));
    // With no ensemble there is nothing to detach from, but the other sync objects may still
    // exist, so the clean-up runs at once.
    if (!m_cloudSync->ensemble) {
        dismantleEnsemble();
        hideSyncProgress();
        return;
    }
    QPointer<THWindowController> self(this);
    // The ensemble must live until it has finished deleeching, so dismantling waits for the
    // callback. An error is logged and does not stop the clean-up. The QPointer turns null if the
    // window controller is destroyed first, and the callback then does nothing.
    m_cloudSync->ensemble->deleechPersistentStore([self](const THError &error) {
        if (!self)
            return;
        if (!error.isNull())
            THLog(QStringLiteral("[CloudSync]: Error deleeching: %1").arg(error.toString()));
        self->dismantleEnsemble();
        self->hideSyncProgress();
    });
}

void THWindowController::revokeDropboxPermissions()
{
    controlsLog(QStringLiteral("Revoking Dropbox and deleeching."));
    QPointer<THWindowController> self(this);
    // The closing steps are shared by both paths below: they run directly without an ensemble, or
    // after deleeching, whether that succeeded or failed. Sync therefore ends up switched off even
    // when the cloud could not be reached.
    auto finish = [self] {
        if (!self)
            return;
        self->unlinkDropboxAccount();
        self->dismantleEnsemble();
        self->hideSyncProgress();
        THSettings::shared().setValue(THCloudSyncSettings::enabled, false);
        THSettings::shared().setValue(THCloudSyncSettings::lastSync, THCloudSyncSettings::never);
    };
    if (!m_cloudSync->ensemble) {
        finish();
        return;
    }
    m_cloudSync->ensemble->deleechPersistentStore([finish](const THError &error) {
        if (!error.isNull())
            THLog(QStringLiteral("[CloudSync]: Error deleeching: %1").arg(error.toString()));
        finish();
    });
}

void THWindowController::resetCloudDataIncludingImages(bool includeImages)
{
    // Without an ensemble (sync never set up in this run) the chosen folder's copy is still
    // removed.
    if (!m_cloudSync->ensemble && !THSettings::shared().stringValue(THCloudSyncSettings::folder).isEmpty()) {
        initialiseDropboxSession();
        makeCloudFileSystems();
    }
    QPointer<THWindowController> self(this);
    auto afterDeleech = [self, includeImages](const THError &error) {
        if (!self)
            return;
        if (!error.isNull())
            THLog(QStringLiteral("[CloudSync]: Error deleeching: %1").arg(error.toString()));
        // Must run before dismantleEnsemble, which drops this file system. The removal's own
        // callback captures nothing of the window, so it may arrive after the window is gone.
        if (THCloudFileSystemPtr zip = self->m_cloudSync->zipCloudFileSystem)
            THSyncEnsemble::removeEnsemble(
                zip, THUtilities::ensembleIdentifier(),
                [](const THError &removal) {
                    THLog(QStringLiteral("[CloudSync]: Removed cloud with error: %1").arg(describe(removal)));
                },
                self->m_cloudSync->workers);
        self->hideSyncProgress();
        // removeCloudImages still needs cloudFileSystem, so with images included the dismantling
        // is left to that method; otherwise it happens here.
        if (includeImages)
            self->removeCloudImages();
        else
            self->dismantleEnsemble();
    };
    // With an ensemble the clean-up belongs to the callback; without one it is called directly
    // further down, with a null error, after the settings have been switched off.
    if (m_cloudSync->ensemble)
        m_cloudSync->ensemble->deleechPersistentStore(afterDeleech);
    THSettings::shared().setValue(THCloudSyncSettings::enabled, false);
    THSettings::shared().setValue(THCloudSyncSettings::lastSync, THCloudSyncSettings::never);
    controlsLog(QStringLiteral("Reset complete."));
    if (!m_cloudSync->ensemble)
        afterDeleech(THError());
}

void THWindowController::removeCloudImages()
{
    controlsLog(QStringLiteral("Removing images from cloud."));
    THCloudFileSystemPtr cloud = m_cloudSync->cloudFileSystem;
    // Without a file system no image can be removed, but the caller has left the dismantling to
    // this method, so it still has to be done.
    if (!cloud) {
        dismantleEnsemble();
        return;
    }
    QPointer<THWindowController> self(this);
    cloud->removeItemAsync(
        QStringLiteral("/") + THUtilities::ensembleImageIdentifier(),
        [self](const THError &error) {
            // The error is logged even when the window has gone; only the dismantling needs the
            // window.
            if (!error.isNull())
                controlsLog(QStringLiteral("Error removing images: %1").arg(error.toString()));
            if (self)
                self->dismantleEnsemble();
        },
        m_cloudSync->workers);
}

// Ends everything that could still use the ensemble or the file systems before dropping them: the
// image sync is cancelled first, then the ensemble is dismantled, then the pointers are released.
// Absent objects are skipped, so the method also suits a sync that was only partly set up.
void THWindowController::dismantleEnsemble()
{
    if (m_cloudSync->imageSync)
        m_cloudSync->imageSync->cancel();
    m_cloudSync->imageSyncRunning->store(false);
    if (m_cloudSync->ensemble)
        m_cloudSync->ensemble->dismantle();
    m_cloudSync->ensemble.reset();
    m_cloudSync->cloudFileSystem.reset();
    m_cloudSync->zipCloudFileSystem.reset();
    m_cloudSync->watcher.reset();
    m_cloudSync->cloudSyncTimer.reset();
    m_cloudSync->syncInProgress = false;
}

void THWindowController::unlinkDropboxAccount()
{
    controlsLog(QStringLiteral("Unlinking dropbox account."));
    // Unlinking amounts to forgetting the chosen folder; no request is sent from here.
    THSettings::shared().remove(THCloudSyncSettings::folder);
}

// ---- Quit ----------------------------------------------------------------------------------

THWindowController::TerminateReply THWindowController::terminateAfterPublishingChanges()
{
    // readyToQuit is set just before the window is closed, so a quit request that follows from
    // that close passes here. quitPending makes repeated requests during the wait return without
    // starting a second publication or a second deadline.
    if (m_cloudSync->readyToQuit)
        return TerminateNow;
    if (m_cloudSync->quitPending)
        return TerminateLater;
    // Only a leeched ensemble has a cloud copy to publish to; in other cases the quit need not
    // wait.
    if (!m_cloudSync->ensemble || !m_cloudSync->ensemble->isLeeched())
        return TerminateNow;
    controlsLog(QStringLiteral("Processing pending changes..."));
    m_cloudSync->quitPending = true;
    m_cloudSync->quitClock.start();
    // The sync timer goes first, so that it cannot start another sync that would keep the ensemble
    // busy during the quit.
    m_cloudSync->cloudSyncTimer.reset();
    if (m_cloudSync->syncProgressTitle) {
        m_cloudSync->syncProgressTitle->setText(THLocalized(QStringLiteral("CloudSyncPublishingBeforeQuit")));
        m_cloudSync->syncProgressTitle->setVisible(true);
    }
    // What is not published by then stays in the store's change log and goes at the next start.
    QPointer<THWindowController> self(this);
    // The deadline and the publication race each other. Whichever comes first sets readyToQuit,
    // and the other sees it and returns, so the window is closed once.
    afterCloudSyncDelay(10000, [self] {
        if (!self || self->m_cloudSync->readyToQuit)
            return;
        controlsLog(QStringLiteral("Pending changes not published in time; they go at the next start."));
        self->m_cloudSync->readyToQuit = true;
        self->m_window->close();
    });
    publishBeforeQuit();
    return TerminateLater;
}

// Calls itself again while the ensemble is busy. Any other outcome, including a different error,
// counts as finished, so a failed publication does not hold up the quit.
void THWindowController::publishBeforeQuit()
{
    QPointer<THWindowController> self(this);
    m_cloudSync->ensemble->processPendingChanges([self](const THError &error) {
        if (!self || self->m_cloudSync->readyToQuit)
            return;
        // A sync still running holds the ensemble: publishing is tried again when it is free.
        if (error.domain == THSyncErrorDomain && error.code == THSyncErrorBusy) {
            // With retries 250 apart and a deadline of 10000, at most about 40 attempts fit in.
            // The ensemble is tested again because it may have been dismantled during the delay,
            // and this method dereferences it unchecked.
            self->afterCloudSyncDelay(250, [self] {
                if (self && !self->m_cloudSync->readyToQuit && self->m_cloudSync->ensemble)
                    self->publishBeforeQuit();
            });
            return;
        }
        controlsLog(QStringLiteral("Ready for shutdown"));
        self->m_cloudSync->readyToQuit = true;
        self->m_window->close();
    });
}

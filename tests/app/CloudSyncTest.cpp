// The main window's cloud sync over a temporary folder: the timer, the cycle and its refusals,
// recovery from the folder's failures, switching off, resetting, and the quit.

#include "app/CloudSyncTestSupport.h"

#include <QFile>
#include <sqlite3.h>
#include <QMainWindow>
#include <QProgressBar>
#include <QSet>
#include <QTest>
#include <QToolButton>

using namespace THCloudSyncTest;

namespace {

// A window whose set-up has leeched and finished its first cycle.
void waitForFirstCycle(SyncingWindow &w)
{
    // The ASSERT macros return from the function they stand in, so this helper has to be void. The
    // whole log is printed on failure, since a missing completion line alone does not tell where
    // the cycle stopped.
    ASSERT_TRUE(w.waitForLog(complete)) << w.log.lines().join('\n').toStdString();
    ASSERT_NE(w.wc()->ensemble(), nullptr);
    ASSERT_TRUE(w.wc()->ensemble()->isLeeched());
    ASSERT_FALSE(w.wc()->syncInProgress());
}

// Leaves the dive unsaved on purpose: some tests save it themselves, others need the cycle or the
// quit to do it. The uuid is taken as given, so duplicates can be made too.
THManagedObject *insertDive(THManagedObjectContext *context, const QString &uuid, const QString &notes)
{
    THManagedObject *dive = context->insertNewObjectForEntityForName(QStringLiteral("Dive"));
    dive->setValueForKey(QStringLiteral("uuid"), uuid);
    dive->setValueForKey(QStringLiteral("notes"), notes);
    return dive;
}

}

TEST(CloudSyncTimer, IntervalsByDelayIndexAndRefusedCyclesWhileOff)
{
    SyncingWindow w({}, 2, false);
    // Zero seconds means that no timer may exist. Indexes 1 to 5 give 15 and 30 minutes, then 1, 6
    // and 24 hours. Index 0 switches the timer off, while 6 and -1 lie outside the list and must
    // not schedule anything either.
    const struct {
        int index;
        int seconds;
    } cases[] = {{0, 0}, {1, 900}, {2, 1800}, {3, 3600}, {4, 21600}, {5, 86400}, {6, 0}, {-1, 0}};
    for (const auto &c : cases) {
        THSettings::shared().setValue(THCloudSyncSettings::delay, c.index);
        w.log.clear();
        w.wc()->scheduleSyncTimer();
        // The same window serves all rows, so index 6 is tried while the daily timer of index 5
        // exists. A null timer there shows that the earlier one was dropped and not just left as
        // it was.
        QTimer *timer = w.wc()->cloudSyncTimer();
        if (c.seconds == 0) {
            EXPECT_EQ(timer, nullptr) << c.index;
        } else {
            ASSERT_NE(timer, nullptr) << c.index;
            EXPECT_TRUE(timer->isActive());
            EXPECT_FALSE(timer->isSingleShot());
            EXPECT_EQ(timer->interval(), c.seconds * 1000);
            EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Scheduling sync every %1 seconds").arg(c.seconds)));
        }
        // Only index 0 is reported as a disabled timer; for 6 and -1 there is no timer and no such
        // line.
        EXPECT_EQ(w.log.contains(QStringLiteral("[CloudSync] Autosyncing timer disabled.")), c.index == 0) << c.index;
    }
    // A delay changed while sync is off still schedules; its cycles are refused.
    THSettings::shared().setValue(THCloudSyncSettings::delay, 1);
    w.wc()->scheduleSyncTimer();
    w.log.clear();
    w.wc()->synchroniseTimerFired();
    // The complete log is compared, so after the refusal nothing more may happen, and no ensemble
    // is made for the refused cycle.
    EXPECT_EQ(w.log.lines(), (QStringList{QStringLiteral("[CloudSync] Initiating scheduled sync."),
                                          QStringLiteral("[CloudSync] Cloud sync is not enabled.")}));
    EXPECT_EQ(w.wc()->ensemble(), nullptr);
}

// With delay index 0, synchronise refuses to run unless the manual flag is set. One cycle uses the
// flag up: it is false after the first cycle, and already false again while the cycle started by
// triggerManualSync is running.
TEST(CloudSyncCycle, AutomaticSyncOffStillRunsTheFirstCycleAndManualOnes)
{
    SyncingWindow w({}, 0);
    // The cycle after the first leech runs: leeching sets the manual flag.
    waitForFirstCycle(w);
    EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Store is not leeched")));
    EXPECT_NE(THSettings::shared().stringValue(THCloudSyncSettings::lastSync), THCloudSyncSettings::never);
    EXPECT_FALSE(w.wc()->manualSync());
    EXPECT_TRUE(w.wc()->syncButton()->isEnabled());
    EXPECT_FALSE(w.wc()->syncProgressBar()->isVisible());

    w.log.clear();
    w.wc()->synchronise();
    EXPECT_EQ(w.log.lines(), QStringList{QStringLiteral("[CloudSync] Autosyncing is disabled.")});

    // The flag is set by hand to imitate a running cycle. The refusal must name the running cycle
    // even though automatic sync is off too. The flag is cleared again afterwards so that the
    // manual sync below can start.
    w.wc()->setSyncInProgress(true);
    w.wc()->synchronise();
    EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Aborting sync, as a sync is already in progress.")));
    w.wc()->setSyncInProgress(false);

    w.log.clear();
    w.wc()->triggerManualSync();
    EXPECT_FALSE(w.wc()->manualSync()) << "cleared when the cycle begins";
    // Read with no wait in between: the cycle has begun by the time triggerManualSync returns.
    EXPECT_TRUE(w.wc()->syncInProgress());
    EXPECT_TRUE(w.waitForLog(complete));
}

TEST(CloudSyncCycle, TwoComputersShareDivesAndTriggersDuringACycleAreDropped)
{
    SyncingWindow w;
    OtherComputer other(w.folder);
    waitForFirstCycle(w);
    // The timer starts a little after set-up, at the chosen interval.
    ASSERT_TRUE(THShellTest::waitFor([&] { return w.wc()->cloudSyncTimer() != nullptr; }));
    EXPECT_EQ(w.wc()->cloudSyncTimer()->interval(), 1800 * 1000);

    // The order matters: the other computer joins the folder, saves its dive and publishes it
    // before this window's cycle starts, so that the cycle's merge finds the dive there.
    other.call(&THSyncEnsemble::leechNow);
    insertDive(other.context.get(), QStringLiteral("dive-from-other"), QStringLiteral("Blue Hole"));
    other.save();
    other.call(&THSyncEnsemble::processPendingChangesNow);

    // This window's unsaved edit is saved by the cycle and published.
    insertDive(w.context(), QStringLiteral("dive-from-window"), QStringLiteral("Thistlegorm"));
    w.log.clear();
    w.wc()->triggerManualSync();
    // The triggers below test a running cycle only if one is running; otherwise they would start
    // cycles of their own. All three come before completion, and the single "Beginning sync" shows
    // that none was kept for later.
    ASSERT_TRUE(w.wc()->syncInProgress());
    w.wc()->triggerNotificationSync();
    w.wc()->fileSystemDidDetectRemoteFileChanges();
    w.wc()->synchroniseTimerFired();
    ASSERT_TRUE(w.waitForLog(complete));
    EXPECT_EQ(w.log.count(QStringLiteral("[CloudSync] Beginning sync")), 1);
    EXPECT_FALSE(w.log.contains(QStringLiteral("[CloudSync] Syncing from notification.")));
    EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Ignoring dropbox changes during sync.")));
    EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Aborting sync, as a sync is already in progress.")));
    EXPECT_FALSE(w.context()->hasChanges());

    THManagedObject *arrived = diveWithUuid(w.context(), QStringLiteral("dive-from-other"));
    ASSERT_NE(arrived, nullptr);
    EXPECT_EQ(arrived->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("Blue Hole"));
    // The other way round: the window has published its dive, but the other computer sees it only
    // after a merge of its own.
    other.call(&THSyncEnsemble::mergeNow);
    ASSERT_NE(diveWithUuid(other.context.get(), QStringLiteral("dive-from-window")), nullptr);

    // Outside a cycle another computer's files start one.
    w.log.clear();
    // The call that was ignored during the cycle now starts one, so it is the running cycle that
    // makes the difference.
    w.wc()->fileSystemDidDetectRemoteFileChanges();
    EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Syncing from notification.")));
    EXPECT_TRUE(w.waitForLog(complete));
}

TEST(CloudSyncRecovery, LeechRequiredClearsTheFlagAndLeechesOncePerCycle)
{
    SyncingWindow w;
    waitForFirstCycle(w);
    const THError leechRequired = THSyncError::make(THSyncErrorLeechRequired, QStringLiteral("folded away"));

    // Publishing and the merge fail once: one more round, then the cycle completes.
    w.fileSystem->failWithError(leechRequired, 2);
    w.log.clear();
    w.wc()->triggerManualSync();
    ASSERT_TRUE(w.waitForLog(complete));
    // The count stays at 1 here and also after the four failures below, so more failures do not
    // bring further rounds within a cycle.
    EXPECT_EQ(w.log.count(QStringLiteral("[CloudSync] Beginning Data Sync")), 1);
    EXPECT_FALSE(w.wc()->syncInProgress());

    // Failing again after that round ends the cycle; a later cycle still runs.
    w.fileSystem->failWithError(leechRequired, 4);
    w.log.clear();
    w.wc()->triggerManualSync();
    // This cycle never logs completion, so the wait is for its end instead: all four failures
    // used, two in the first round and two in the extra one, and the progress flag cleared.
    ASSERT_TRUE(THShellTest::waitFor([&] { return w.fileSystem->failures == 0 && !w.wc()->syncInProgress(); }));
    THShellTest::settle();
    EXPECT_EQ(w.log.count(QStringLiteral("[CloudSync] Beginning Data Sync")), 1);
    EXPECT_FALSE(w.log.contains(complete));
    EXPECT_TRUE(w.wc()->syncButton()->isEnabled());
    // No failures are left now. Completing shows that the limit on rounds counts for one cycle and
    // does not block the next.
    w.wc()->triggerManualSync();
    EXPECT_TRUE(w.waitForLog(complete));
}

TEST(CloudSyncRecovery, IdentityChangeLeechesAgainOnlyOnce)
{
    // Deleting the ensemble's folder makes the cloud forget this computer. The first time, the
    // window leeches again, which brings the folder back, and syncedAfterIdentityChange becomes
    // true. When the folder goes a second time in the same window, the store is deleeched and
    // stays so, which keeps a folder that is deleted again and again from causing endless
    // leeching.
    SyncingWindow w;
    waitForFirstCycle(w);
    const QString ensembleFolder = QDir(w.folder).filePath(THUtilities::ensembleIdentifier());

    ASSERT_TRUE(QDir(ensembleFolder).removeRecursively());
    w.log.clear();
    w.wc()->triggerManualSync();
    ASSERT_TRUE(w.waitForLog(complete));
    EXPECT_TRUE(w.wc()->syncedAfterIdentityChange());
    EXPECT_EQ(w.log.count(QStringLiteral("[CloudSync] Store is not leeched")), 1);
    EXPECT_TRUE(w.wc()->ensemble()->isLeeched());
    EXPECT_TRUE(QFileInfo(ensembleFolder).isDir());

    ASSERT_TRUE(QDir(ensembleFolder).removeRecursively());
    w.log.clear();
    w.wc()->triggerManualSync();
    // Completion is not expected this time, so the test waits for the deleeching line and the end
    // of the cycle. The line is matched by its beginning because more text follows the colon.
    ASSERT_TRUE(THShellTest::waitFor([&] {
        return w.log.lines().filter(QStringLiteral("[CloudSync] Deleeched:")).size() == 1 && !w.wc()->syncInProgress();
    }));
    // Longer than the (shortened) wait before a re-leech.
    QTest::qWait(200);
    EXPECT_FALSE(w.log.contains(QStringLiteral("[CloudSync] Beginning Data Sync")));
    EXPECT_FALSE(w.wc()->ensemble()->isLeeched());
}

TEST(CloudSyncRecovery, UnusableFolderIsAskedForOncePerCycle)
{
    // Both error codes must lead to the same handling and differ only in the line they log. Each
    // is taken through three outcomes, every one with a fresh window: the chooser is cancelled, a
    // usable folder is chosen, and the chosen folder fails as well.
    const struct {
        int code;
        const char *logLine;
    } cases[] = {{THCloudFileSystemErrorUnauthorised, "[CloudSync] Authorisation Failure. Will request again"},
                 {THCloudFileSystemErrorUnavailable, "[CloudSync] expired/invalid access token"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // Cancelling the chooser turns sync off.
        {
            // No answer is prepared for the folder chooser in this block, which counts as
            // cancelling it.
            SyncingWindow w;
            waitForFirstCycle(w);
            w.fileSystem->failWith(c.code, 2);
            w.wc()->triggerManualSync();
            ASSERT_TRUE(
                THShellTest::waitFor([&] { return !THSettings::shared().boolValue(THCloudSyncSettings::enabled); }));
            EXPECT_TRUE(w.log.contains(QString::fromLatin1(c.logLine)));
            EXPECT_EQ(w.host().openPanels.size(), 1);
            EXPECT_TRUE(w.host().openPanels.first().canChooseFolders);
            // The first cycle had completed, so this shows that giving up the folder also puts the
            // last sync back to never.
            EXPECT_EQ(THSettings::shared().stringValue(THCloudSyncSettings::lastSync), THCloudSyncSettings::never);
            EXPECT_FALSE(w.wc()->syncInProgress());
        }
        // A usable folder chosen: the logbook syncs there.
        {
            SyncingWindow w;
            waitForFirstCycle(w);
            QTemporaryDir moved;
            w.host().openPanelAnswer = QStringList{moved.path()};
            // The failures run out after two calls, so the cycle can go on to completion once the
            // new folder is chosen. The setting then names that folder, and an ensemble folder has
            // been made in it.
            w.fileSystem->failWith(c.code, 2);
            w.log.clear();
            w.wc()->triggerManualSync();
            ASSERT_TRUE(w.waitForLog(complete)) << w.log.lines().join('\n').toStdString();
            EXPECT_EQ(w.host().openPanels.size(), 1);
            EXPECT_EQ(THSettings::shared().stringValue(THCloudSyncSettings::folder), moved.path());
            EXPECT_TRUE(QFileInfo(QDir(moved.path()).filePath(THUtilities::ensembleIdentifier())).isDir());
        }
        // The folder fails again after it was chosen: the cycle ends with the error shown.
        {
            SyncingWindow w;
            waitForFirstCycle(w);
            w.host().openPanelAnswer = QStringList{w.folder};
            w.persistentFailure = c.code;
            // A count of 1 << 30, over a thousand million, is never used up here, so the folder
            // keeps failing however often it is tried.
            w.fileSystem->failWith(c.code, 1 << 30);
            w.wc()->triggerManualSync();
            ASSERT_TRUE(THShellTest::waitFor([&] { return !w.host().alerts.isEmpty(); }));
            THShellTest::settle();
            // Leaves time for a second chooser or alert to appear before they are counted. One of
            // each is allowed: the folder is asked for once, and the next failure is shown as an
            // error. Sync stays enabled, unlike after a cancelled chooser.
            QTest::qWait(100);
            EXPECT_EQ(w.host().openPanels.size(), 1);
            EXPECT_EQ(w.host().alerts.size(), 1);
            EXPECT_FALSE(w.wc()->syncInProgress());
            EXPECT_TRUE(THSettings::shared().boolValue(THCloudSyncSettings::enabled));
            // The next cycle may ask again.
            w.persistentFailure = 0;
            // Lowers the huge count left from above to two, so this cycle fails, asks and then
            // completes. The panels are counted over the window's whole life, hence 2 for one
            // chooser in each cycle.
            w.fileSystem->failures = 2;
            w.log.clear();
            w.wc()->triggerManualSync();
            ASSERT_TRUE(w.waitForLog(complete));
            EXPECT_EQ(w.host().openPanels.size(), 2);
        }
    }
}

TEST(CloudSyncSwitchingOff, DisableAndRevoke)
{
    {
        SyncingWindow w;
        waitForFirstCycle(w);
        w.wc()->deleechStore();
        // Deleeching ends in the background, and the ensemble going is the sign that it is over.
        // The file systems and the timer are checked only after that.
        ASSERT_TRUE(THShellTest::waitFor([&] { return w.wc()->ensemble() == nullptr; }));
        EXPECT_EQ(w.wc()->cloudFileSystem(), nullptr);
        EXPECT_EQ(w.wc()->zipCloudFileSystem(), nullptr);
        EXPECT_EQ(w.wc()->cloudSyncTimer(), nullptr);
        // Deleeching keeps the folder setting, whereas the revoke below removes it, switches sync
        // off and sets the last sync back to never.
        EXPECT_EQ(THSettings::shared().stringValue(THCloudSyncSettings::folder), w.folder);
        // The folder keeps the other computers' logbook.
        EXPECT_TRUE(QFileInfo(QDir(w.folder).filePath(THUtilities::ensembleIdentifier())).isDir());
        EXPECT_FALSE(w.log.lines().filter(QStringLiteral("Error deleeching")).size());
    }
    {
        SyncingWindow w;
        waitForFirstCycle(w);
        w.wc()->revokeDropboxPermissions();
        ASSERT_TRUE(THShellTest::waitFor([&] { return w.wc()->ensemble() == nullptr; }));
        EXPECT_FALSE(THSettings::shared().contains(THCloudSyncSettings::folder));
        EXPECT_FALSE(THSettings::shared().boolValue(THCloudSyncSettings::enabled));
        EXPECT_EQ(THSettings::shared().stringValue(THCloudSyncSettings::lastSync), THCloudSyncSettings::never);
    }
}

TEST(CloudSyncSwitchingOff, ResetRemovesTheLogbookAndOptionallyTheImages)
{
    for (bool includeImages : {true, false}) {
        SCOPED_TRACE(includeImages);
        SyncingWindow w;
        waitForFirstCycle(w);
        // The pictures have a folder of their own beside the logbook's, which lets a reset remove
        // one and keep the other. A real file two levels down makes sure that the removal has to
        // cope with a folder that is not empty.
        const QString images = QDir(w.folder).filePath(THUtilities::ensembleImageIdentifier());
        ASSERT_TRUE(QDir().mkpath(images + QStringLiteral("/photos/abc")));
        QFile photo(images + QStringLiteral("/photos/abc/shark.jpg"));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        photo.write("jpeg");
        photo.close();

        w.wc()->resetCloudDataIncludingImages(includeImages);
        // Checked directly after the call: the settings change at once, while the cloud's files
        // are removed later and are waited for below.
        EXPECT_FALSE(THSettings::shared().boolValue(THCloudSyncSettings::enabled));
        EXPECT_EQ(THSettings::shared().stringValue(THCloudSyncSettings::lastSync), THCloudSyncSettings::never);
        const QString ensembleFolder = QDir(w.folder).filePath(THUtilities::ensembleIdentifier());
        ASSERT_TRUE(THShellTest::waitFor([&] { return !QFileInfo::exists(ensembleFolder) && !w.wc()->ensemble(); }));
        // The removal's completion, which comes after the folder went.
        EXPECT_TRUE(w.waitForLog(QStringLiteral("[CloudSync]: Removed cloud with error: (null)")));
        THShellTest::settle();
        // Looked at only after the removal has reported its completion, so when the pictures are
        // to be kept, a late removal of them would still be noticed.
        EXPECT_EQ(QFileInfo::exists(images), !includeImages);
    }
}

// The window closing while a removal of the reset is held in the cloud: the closing waits for
// the call in hand, drops the removal queued behind it, and no completion arrives.
TEST(CloudSyncSwitchingOff, ClosingTheWindowWaitsForTheCallInHandAndDropsTheRest)
{
    SyncingWindow w;
    waitForFirstCycle(w);
    const QString images = QDir(w.folder).filePath(THUtilities::ensembleImageIdentifier());
    ASSERT_TRUE(QDir().mkpath(images + QStringLiteral("/photos/abc")));
    // A share of the file system is held here so that its counters can still be read after the
    // window, and whatever the window owned, is gone.
    std::shared_ptr<InjectingFileSystem> cloud = w.fileSystem;
    cloud->holdRemovals = true;
    // The removal is let go once the window's own widgets are gone, the window's last step, and
    // has ended before the rest of the closing goes on: the pool's thread is free to take up the
    // next call then, so it must have been dropped already.
    QObject::connect(w.wc()->window(), &QObject::destroyed, [cloud] {
        // Release has to come before the loop, because the held removal cannot end without it. The
        // loop blocks the thread that is destroying the window, so the rest of the closing cannot
        // run until that removal has ended.
        cloud->releaseRemovals = true;
        while (cloud->heldEnded.load() == 0)
            QThread::yieldCurrentThread();
    });
    w.wc()->resetCloudDataIncludingImages(true);
    // The hold was set on this object, so the reset must still be working through the same file
    // system; with a new one nothing would be held.
    ASSERT_EQ(w.fileSystem, cloud);
    // The window may be closed only once a removal is really being held, since the handler above
    // waits for a held one to end.
    ASSERT_TRUE(THShellTest::waitFor([&] { return cloud->heldBegun.load() == 1; }));

    w.window.reset();
    EXPECT_EQ(cloud->heldEnded.load(), 1) << "the call in hand ended before the window was gone";
    // A completion posted to this thread would still be waiting in the event queue. Delivering the
    // queue now makes the checks below meaningful: no removal line in the log, and the pictures
    // still there.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(cloud->pictureRemovals.load(), 0) << "the removal queued behind it did not run";
    EXPECT_TRUE(QFileInfo::exists(images));
    for (const QString &line : w.log.lines())
        EXPECT_FALSE(line.startsWith(QStringLiteral("[CloudSync]: Removed cloud"))) << line.toStdString();
}

TEST(CloudSyncSetUp, OldEnsembleLeavesTheFolderAndTheCache)
{
    QString cloudFolder;
    // The folder setting is already stored when this function runs. It lays out the old store both
    // in the cloud folder and in the local cache, so that set-up finds the two of them.
    SyncingWindow w([&] {
        const QString folder = THSettings::shared().stringValue(THCloudSyncSettings::folder);
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/MainStore/changes")));
        ASSERT_TRUE(QDir().mkpath(cloudCache() + QStringLiteral("/MainStore/downloads")));
    });
    waitForFirstCycle(w);
    ASSERT_TRUE(THShellTest::waitFor([&] { return !QFileInfo::exists(w.folder + QStringLiteral("/MainStore")); }));
    ASSERT_TRUE(THShellTest::waitFor([&] { return !QFileInfo::exists(cloudCache() + QStringLiteral("/MainStore")); }));
    // The current ensemble's name begins with the old one's, so the clean-up must match the whole
    // name: MainStore goes and MainStore.v2 stays.
    EXPECT_TRUE(QFileInfo(w.folder + QStringLiteral("/MainStore.v2")).isDir());
    EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Found old cloud store: MainStore")));
}

TEST(CloudSyncSetUp, DuplicateDiveUuidsAreRenewedAfterTheFirst)
{
    const QList<QStringList> cases = {{"a", "a", "b"}, {"a", "b", "a", "b"}, {"a", "a", "a"}, {"a", "b", "c"}};
    for (const QStringList &uuids : cases) {
        SCOPED_TRACE(uuids.join(',').toStdString());
        SyncingWindow w({}, 2, false);
        for (const QString &uuid : uuids)
            insertDive(w.context(), uuid, QString());
        THError error;
        ASSERT_TRUE(w.context()->save(&error));
        THFetchRequest request(QStringLiteral("Dive"));
        // The request names no sort order, so which dive counts as the first is taken from the
        // fetched list and not from the order of insertion.
        const QList<THManagedObject *> before = w.context()->executeFetchRequest(request);
        QStringList kept;
        QSet<QString> seen;
        for (THManagedObject *dive : before) {
            const QString uuid = dive->valueForKey(QStringLiteral("uuid")).toString();
            // An empty entry marks a dive whose uuid must be renewed. If the dives are fetched as
            // a, b, a, b, the list becomes a, b, empty, empty.
            kept.append(seen.contains(uuid) ? QString() : uuid);
            seen.insert(uuid);
        }
        w.wc()->fixDuplicateUUIDs();
        // The renewed uuids must already be saved when the call returns, since no one here saves
        // them.
        EXPECT_FALSE(w.context()->hasChanges());
        QSet<QString> after;
        for (int i = 0; i < before.size(); ++i) {
            const QString uuid = before[i]->valueForKey(QStringLiteral("uuid")).toString();
            // The first holder of a uuid keeps it, as other computers may know the dive by it. A
            // renewed uuid may not equal any of the original ones, including those of other dives.
            if (!kept[i].isEmpty())
                EXPECT_EQ(uuid, kept[i]);
            else
                EXPECT_FALSE(uuids.contains(uuid)) << uuid.toStdString();
            after.insert(uuid);
        }
        // As many different uuids as dives: for a, a, a the two renewed ones must also differ from
        // each other.
        EXPECT_EQ(after.size(), before.size());
    }
}

TEST(CloudSyncQuit, WaitsForPendingChangesAtMostTheTimeAllowed)
{
    // Published before the window closes: the other computer gets the dive.
    {
        SyncingWindow w;
        waitForFirstCycle(w);
        w.wc()->window()->show();
        // The full wait: publishing has time to finish on a loaded machine.
        w.wc()->setCloudSyncTimeScale(1.0);
        // The dive is not saved here, so the quit has to save it as well as publish it for the
        // other computer to receive it.
        insertDive(w.context(), QStringLiteral("last-dive"), QStringLiteral("Before quitting"));
        EXPECT_EQ(w.wc()->applicationShouldTerminate(), THWindowController::TerminateLater);
        // A second request while waiting waits too.
        EXPECT_EQ(w.wc()->applicationShouldTerminate(), THWindowController::TerminateLater);
        ASSERT_TRUE(THShellTest::waitFor([&] { return !w.wc()->window()->isVisible(); }, 12000));
        EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Ready for shutdown")));
        OtherComputer other(w.folder);
        other.call(&THSyncEnsemble::leechNow);
        EXPECT_NE(diveWithUuid(other.context.get(), QStringLiteral("last-dive")), nullptr);
    }
    // The folder does not answer in time: the window closes anyway.
    {
        SyncingWindow w;
        waitForFirstCycle(w);
        w.wc()->window()->show();
        insertDive(w.context(), QStringLiteral("late-dive"), QString());
        // Each delayed answer takes 1500 ms, but the window must be gone within 1000 ms. It can
        // therefore not have waited for the folder, and the line that reports readiness must be
        // missing.
        w.fileSystem->delayMs = 1500;
        EXPECT_EQ(w.wc()->applicationShouldTerminate(), THWindowController::TerminateLater);
        ASSERT_TRUE(THShellTest::waitFor([&] { return !w.wc()->window()->isVisible(); }, 1000));
        EXPECT_FALSE(w.log.contains(QStringLiteral("[CloudSync] Ready for shutdown")));
    }
    // Sync never set up: the quit is at once.
    {
        SyncingWindow w({}, 2, false);
        EXPECT_EQ(w.wc()->applicationShouldTerminate(), THWindowController::TerminateNow);
    }
}

TEST(CloudSyncCycle, AFailedSaveEndsTheCycleAndKeepsTheEdits)
{
    // SQLite retries a locked database for the busy timeout before it gives up. With 50 ms the
    // save fails quickly instead of holding up the test.
    SyncingWindow w({}, 2, true, {{THStoreOption::BusyTimeout, 50}});
    waitForFirstCycle(w);
    // Another program holds the logbook's write lock.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(w.wc()->persistentStoreCoordinator()->storePath().toUtf8().constData(), &db), SQLITE_OK);
    // An exclusive transaction on a second connection keeps the window's own connection from
    // writing until the rollback.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    insertDive(w.context(), QStringLiteral("unsaved-dive"), QStringLiteral("Kept"));
    w.log.clear();
    // The save is tried inside this call, which is why the lock can be released right after it and
    // the save has still failed.
    w.wc()->triggerManualSync();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] The logbook could not be saved; this sync ends.")));
    EXPECT_EQ(w.host().alerts.size(), 1);
    EXPECT_FALSE(w.wc()->syncInProgress());
    EXPECT_TRUE(w.context()->hasChanges());
    // Gives a cycle that wrongly went on the time to reach its merge before the log is searched
    // for one.
    QTest::qWait(100);
    EXPECT_FALSE(w.log.contains(QStringLiteral("[CloudSync] Merge completed successfully.")));
    ASSERT_NE(diveWithUuid(w.context(), QStringLiteral("unsaved-dive")), nullptr);
    // The next cycle saves and syncs them.
    w.wc()->triggerManualSync();
    EXPECT_TRUE(w.waitForLog(complete));
    EXPECT_FALSE(w.context()->hasChanges());
}

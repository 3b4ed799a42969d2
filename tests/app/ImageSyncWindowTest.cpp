// Photo sync run by the main window over a temporary shared folder: pictures follow the logbook
// in both directions, many photos are synced only after the diver agreed, and every cycle ends
// exactly once.

#include "app/CloudSyncTestSupport.h"
#include "platform/THLocalization.h"

#include <QFileInfo>
#include <QImage>
#include <QProgressBar>

using namespace THCloudSyncTest;

namespace {

// Looks the site up by uuid in the given context and returns null when nothing matches, so a
// caller can tell a site that has not arrived from one that has.
THManagedObject *siteWithUuid(THManagedObjectContext *context, const QString &uuid)
{
    THFetchRequest request(QStringLiteral("DiveSite"));
    request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("uuid == %@"), {uuid}));
    const QList<THManagedObject *> found = context->executeFetchRequest(request);
    return found.isEmpty() ? nullptr : found.first();
}

// One manual cycle to its end; the window settles after it so that a second end would show.
bool runCycle(SyncingWindow &w)
{
    // The set-up cycle has already logged the same closing line. Without clearing the log first,
    // the wait below would succeed at once, before the manual cycle had done anything.
    w.log.clear();
    w.wc()->triggerManualSync();
    const bool ended = w.waitForLog(complete);
    // waitForLog returns as soon as one closing line is there, so a second one could still be on
    // its way. Callers can then compare the count with exactly 1.
    THShellTest::settle();
    return ended;
}

}

TEST(ImageSyncWindow, PicturesFollowTheLogbookBothWaysAndTheCycleEndsOnce)
{
    SyncingWindow w;
    // Made after the window because it needs the window's folder, and so destroyed before it,
    // while the temporary folder still exists.
    OtherComputer other(w.folder);
    // Waits for the cycle that set-up starts by itself; no sync has been triggered by the test
    // yet.
    ASSERT_TRUE(w.waitForLog(complete)) << w.log.lines().join('\n').toStdString();
    EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Syncing Images")));
    EXPECT_TRUE(QFileInfo(QDir(w.folder).filePath(QStringLiteral("images/sites"))).isDir());

    // The other computer adds a site; its photo sync put the picture in the folder.
    other.call(&THSyncEnsemble::leechNow);
    insert(other.context.get(), QStringLiteral("DiveSite"),
           {{QStringLiteral("uuid"), QStringLiteral("site-other")},
            {QStringLiteral("image"), QStringLiteral("reef.jpg")}});
    other.save();
    // The site is saved first, so that it is in the other computer's store when its changes are
    // processed.
    other.call(&THSyncEnsemble::processPendingChangesNow);
    ASSERT_TRUE(writePicture(QDir(w.folder).filePath(QStringLiteral("images/sites/reef.jpg"))));

    // This window adds one whose picture is on this computer only.
    THManagedObject *local = insert(
        w.context(), QStringLiteral("DiveSite"),
        {{QStringLiteral("uuid"), QStringLiteral("site-here")}, {QStringLiteral("image"), QStringLiteral("wall.jpg")}});
    // The object itself tells where its picture belongs on this computer, so the file is written
    // to the very path it reports for wall.jpg.
    const QString localPicture = local->valueForKey(QStringLiteral("imageFullPath")).toString();
    ASSERT_FALSE(localPicture.isEmpty());
    ASSERT_TRUE(writePicture(localPicture));

    ASSERT_TRUE(runCycle(w)) << w.log.lines().join('\n').toStdString();
    EXPECT_EQ(w.log.count(complete), 1);
    EXPECT_EQ(w.log.count(QStringLiteral("[CloudSync] Syncing Images")), 1);
    EXPECT_FALSE(w.wc()->syncInProgress());
    EXPECT_FALSE(w.wc()->syncProgressBar()->isVisible());

    // The site was inserted only in the other computer's store, so finding it here shows that the
    // cycle merged it. Its picture must then have come down from the folder, and wall.jpg gone up.
    THManagedObject *arrived = siteWithUuid(w.context(), QStringLiteral("site-other"));
    ASSERT_NE(arrived, nullptr);
    const QString arrivedPicture = arrived->valueForKey(QStringLiteral("imageFullPath")).toString();
    EXPECT_TRUE(QFileInfo(arrivedPicture).isFile()) << arrivedPicture.toStdString();
    EXPECT_TRUE(QFileInfo(QDir(w.folder).filePath(QStringLiteral("images/sites/wall.jpg"))).isFile());
    EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Images synchronised.")));

    // Photo sync alone, outside a cycle; refused while one runs.
    w.log.clear();
    // Stands in for a running cycle: only the flag is set, and the request made under it must
    // start nothing.
    w.wc()->setSyncInProgress(true);
    w.wc()->triggerNotificationImageSync();
    EXPECT_FALSE(w.log.contains(QStringLiteral("[CloudSync] Syncing Images")));
    w.wc()->setSyncInProgress(false);
    w.wc()->triggerNotificationImageSync();
    // Asked before the event loop turns again, so the running state has to be set by the time the
    // trigger returns.
    EXPECT_TRUE(THWindowController::isPhotoSyncRunning());
    ASSERT_TRUE(w.waitForLog(complete));
    THShellTest::settle();
    EXPECT_FALSE(THWindowController::isPhotoSyncRunning());
    EXPECT_EQ(w.log.count(complete), 1);
    // Counted since the log was cleared, so the refused request must not have been kept and run
    // later either.
    EXPECT_EQ(w.log.count(QStringLiteral("[CloudSync] Syncing Images")), 1);
}

TEST(ImageSyncWindow, MoreThanAHundredPhotosAreSyncedOnlyAfterYes)
{
    // The answer is the index of the alert's button, in the order checked below: 0 is Yes, 1 is
    // No. Each round has a window and a shared folder of its own.
    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer == 0 ? "Yes" : "No");
        SyncingWindow w([] { THSettings::shared().setValue(THCloudSyncSettings::includePhotos, true); });
        ASSERT_TRUE(w.waitForLog(complete));
        EXPECT_TRUE(w.host().alerts.isEmpty()) << "no photos yet";

        THManagedObject *dive =
            insert(w.context(), QStringLiteral("Dive"),
                   {{QStringLiteral("uuid"), QStringLiteral("dive-photos")}, {QStringLiteral("syncPhotos"), true}});
        QString firstPhoto;
        // Indexes 0 to 100 give 101 photos, one over the hundred. Only photo-0.jpg gets a file
        // from this test, so the number in the question reflects photo records, not files written.
        for (int i = 0; i < 101; ++i) {
            THManagedObject *photo = insert(w.context(), QStringLiteral("DiveImage"),
                                            {{QStringLiteral("path"), QStringLiteral("photo-%1.jpg").arg(i)}});
            photo->setObjectForKey(QStringLiteral("relationshipDive"), dive);
            if (i == 0)
                firstPhoto = photo->valueForKey(QStringLiteral("fullPath")).toString();
        }
        ASSERT_FALSE(firstPhoto.isEmpty());
        ASSERT_TRUE(writePicture(firstPhoto));

        // Queued before the cycle starts, because the question comes up while runCycle is still
        // waiting.
        w.host().answerNext(answer);
        ASSERT_TRUE(runCycle(w)) << w.log.lines().join('\n').toStdString();
        EXPECT_EQ(w.log.count(complete), 1);
        ASSERT_EQ(w.host().alerts.size(), 1);
        // A reference into the host's list of alerts, so it is read before the next cycle, which
        // could add to that list.
        const THInterfaceHost::Alert &asked = w.host().alerts.first();
        EXPECT_EQ(asked.messageText, THLocalized(QStringLiteral("SyncPhotos")));
        EXPECT_TRUE(asked.informativeText.contains(QStringLiteral("101"))) << asked.informativeText.toStdString();
        EXPECT_EQ(asked.buttons, (QStringList{THLocalized(QStringLiteral("Yes")), THLocalized(QStringLiteral("No"))}));

        const bool yes = answer == 0;
        // Photos were switched on before set-up. Yes leaves them on and records the consent; No
        // switches them off and leaves the consent unset.
        EXPECT_EQ(THSettings::shared().boolValue(THCloudSyncSettings::includePhotos), yes);
        EXPECT_EQ(THSettings::shared().boolValue(THCloudSyncSettings::confirmPhotos), yes);
        EXPECT_EQ(QFileInfo(QDir(w.folder).filePath(QStringLiteral("images/photos/dive-photos/photo-0.jpg"))).isFile(),
                  yes);
        EXPECT_TRUE(QFileInfo(firstPhoto).isFile()) << "the local photo stays either way";

        // Either answer holds: the next cycle does not ask again.
        ASSERT_TRUE(runCycle(w));
        // The host's list was never cleared, so a size of 1 covers both cycles.
        EXPECT_EQ(w.host().alerts.size(), 1);
    }
}

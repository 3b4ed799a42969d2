// Two computers share a cloud folder: the logbook follows through the sync engine, and its
// pictures and dive photos follow through photo sync, one cycle on each side.

#include "ImageSyncTestSupport.h"

#include "../cloud/CloudSyncTestSupport.h"
#include "platform/THSettings.h"
#include "support/THTestSupport.h"
#include "sync/cloud/THFolderCloudFileSystem.h"
#include "util/THUtilities.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace THImageSyncTest;

namespace {

// One of the two computers. Each has its own host, so the transfers recorded for B are B's alone.
struct Side {
    QString home;
    std::unique_ptr<THSyncTest::Computer> computer;
    RecordingHost host;
    void activate() const { qputenv("XDG_DATA_HOME", QFile::encodeName(home)); }
};

}

TEST(ImageSyncTwoComputersTest, PicturesAndPhotosFollowAddsAndRemovals)
{
    THTest::TemporaryDataHome restore;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The settings object is shared by the whole process, so the end of the test removes this
    // value again.
    THSettings::shared().setValue(QStringLiteral("cloudSyncIncludePhotos"), true);
    const QString cloudRoot = dir.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloudRoot);
    // Photo sync works on the same folder that both computers get as their cloud root for the
    // logbook.
    auto cloud = std::make_shared<THFolderCloudFileSystem>(cloudRoot);
    Side a, b;
    a.home = dir.filePath(QStringLiteral("a"));
    b.home = dir.filePath(QStringLiteral("b"));
    a.activate();
    a.computer =
        std::make_unique<THSyncTest::Computer>(dir.filePath(QStringLiteral("a/store")), cloudRoot, 1'700'000'000'000);
    b.activate();
    b.computer =
        std::make_unique<THSyncTest::Computer>(dir.filePath(QStringLiteral("b/store")), cloudRoot, 1'700'000'500'000);
    a.computer->leech();
    b.computer->leech();
    // The logbook goes first: photo sync works from the records in the context, so B must have
    // received A's added or deleted records before its pictures can follow. For the same reason
    // A's cycle has to run before B's.
    auto cycle = [&](Side &side) {
        side.activate();
        side.computer->sync();
        return runCycle(side.computer->context(), cloud, THImageSync::PagedListing, side.host);
    };

    // Added on A.
    a.activate();
    THManagedObject *site =
        a.computer->insert(QStringLiteral("DiveSite"), {{QStringLiteral("image"), QStringLiteral("reef.png")}});
    THManagedObject *dive = a.computer->insert(QStringLiteral("Dive"), {{QStringLiteral("syncPhotos"), true}});
    THManagedObject *photo =
        a.computer->insert(QStringLiteral("DiveImage"), {{QStringLiteral("path"), QStringLiteral("shot.png")}});
    photo->setObjectForKey(QStringLiteral("relationshipDive"), dive);
    a.computer->save();
    // Read while the objects still exist, as the site is deleted further down; the dive's uuid
    // also names its photo folder on both sides.
    const QString siteUuid = site->valueForKey(QStringLiteral("uuid")).toString();
    const QString diveUuid = dive->valueForKey(QStringLiteral("uuid")).toString();
    // A must be active here, because the image folders are found through the current data
    // location. The two seeds differ, so mixed-up files would fail the comparisons below.
    writeFile(THUtilities::siteImageFolder() + QStringLiteral("/reef.png"), png(1));
    writeFile(THUtilities::diveImageFolderForDive(dive) + QStringLiteral("/shot.png"), png(2));
    ASSERT_TRUE(cycle(a));
    ASSERT_TRUE(cycle(b));
    b.activate();
    EXPECT_EQ(readFile(b.home + QStringLiteral("/Thalvon/Site Images/reef.png")), png(1));
    EXPECT_EQ(readFile(b.home + QStringLiteral("/Thalvon/Photos/%1/shot.png").arg(diveUuid)), png(2));
    // ASSERT, since at(0) on an empty list would be out of range. The site picture is expected
    // ahead of the dive photo.
    ASSERT_EQ(b.host.transfers.size(), 2);
    EXPECT_EQ(b.host.transfers.at(0).uuid, siteUuid);

    // Removed on A: gone from the cloud after A's cycle and from B after B's.
    a.activate();
    a.computer->context().deleteObject(site);
    // The dive itself stays; only its single photo goes, and the check below expects its whole
    // cloud folder to be gone.
    a.computer->context().deleteObject(photo);
    a.computer->save();
    ASSERT_TRUE(cycle(a));
    // Can be checked at once, as runCycle also waits for removals that the run itself does not
    // wait for. B has not run yet, so this is A's work alone.
    EXPECT_FALSE(remoteExists(*cloud, QStringLiteral("/images/sites/reef.png")));
    EXPECT_FALSE(remoteExists(*cloud, QStringLiteral("/images/photos/%1").arg(diveUuid)));
    ASSERT_TRUE(cycle(b));
    EXPECT_FALSE(QFile::exists(b.home + QStringLiteral("/Thalvon/Site Images/reef.png")));
    EXPECT_FALSE(QFile::exists(b.home + QStringLiteral("/Thalvon/Photos/%1/shot.png").arg(diveUuid)));

    b.computer.reset();
    a.computer.reset();
    THSettings::shared().remove(QStringLiteral("cloudSyncIncludePhotos"));
}

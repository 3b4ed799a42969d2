// Photo sync over a shared folder (paged recursive listing) and over an in-memory cloud walked
// folder by folder: the catalogue folders, the dive photo folders, the question above 100
// photos.

#include "ImageSyncTestSupport.h"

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

// One way to run the suite: the listing method together with the cloud that SetUp picks for it.
struct Backend {
    // Becomes part of the test's name, so it must be unique and hold just letters, digits or
    // underscores.
    const char *name;
    // A THImageSync listing value, handed unchanged to Station::cycle.
    int backend;
};

// Each TEST_P on this fixture runs once per Backend row, with a station, cloud and host of its
// own. Tests prepare objects and files on both sides, call cycle() and then look at what lies
// where.
class ImageSyncTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs and clears the
        // settings.
        ASSERT_TRUE(m_dir.isValid());
        THSettings::shared().setValue(QStringLiteral("cloudSyncIncludePhotos"), true);
        // Starts with the question about many photos unanswered, so a test that expects no
        // question relies on its low photo count and not on an earlier consent.
        THSettings::shared().setValue(QStringLiteral("cloudSyncConfirmPhotos"), false);
        m_station = std::make_unique<Station>(m_dir.filePath(QStringLiteral("home")));
        // The paged listing runs against a real directory, whose root has to exist beforehand; the
        // folder walk runs against memory. Tests must therefore reach the cloud through putRemote
        // and remoteExists and not through file paths.
        if (GetParam().backend == THImageSync::PagedListing) {
            QDir().mkpath(m_dir.filePath(QStringLiteral("cloud")));
            m_cloud = std::make_shared<THFolderCloudFileSystem>(m_dir.filePath(QStringLiteral("cloud")));
        } else {
            m_cloud = std::make_shared<MemoryCloud>();
        }
    }
    // The station goes first, while its directory and the settings still exist. The settings are
    // shared by the whole process, so keys left behind would leak into later tests.
    void TearDown() override
    {
        m_station.reset();
        THSettings::shared().remove(QStringLiteral("cloudSyncIncludePhotos"));
        THSettings::shared().remove(QStringLiteral("cloudSyncConfirmPhotos"));
    }
    // Runs one sync with this fixture's host. The host keeps its records from one cycle to the
    // next, so a test that judges a second cycle alone has to clear them first.
    bool cycle() { return m_station->cycle(m_cloud, GetParam().backend, m_host); }

    // Declared first and so destroyed last, after the station and the temporary directory.
    THTest::TemporaryDataHome m_restore;
    QTemporaryDir m_dir;
    std::unique_ptr<Station> m_station;
    THCloudFileSystemPtr m_cloud;
    RecordingHost m_host;
};

// One catalogue folder: which attribute of which entity names its pictures, and where they lie on
// each side.
struct Folder {
    const char *entity;
    const char *nameKey;
    // A function and not a path, because this table is built before any fixture exists; the tests
    // call it once the station is set up. The argument is an optional error, passed as null here.
    QString (*folder)(THError *);
    // The folder's name below /images/ in the cloud, which differs from the entity's name.
    const char *remote;
};

// Metadata gives one upload and each of the other eight rows one upload and one download, so a
// cycle over this table moves 9 + 8 = 17 pictures. A new row changes that total. The card's back
// is left out, since it shares its local folder with the front, and has its own test.
const Folder kFolders[] = {
    {"Metadata", "all", &THUtilities::metaImageFolder, "meta"},
    {"Critter", "image", &THUtilities::critterImageFolder, "critters"},
    {"GearItem", "image", &THUtilities::gearImageFolder, "gear"},
    {"GearGroup", "image", &THUtilities::groupImageFolder, "gear_groups"},
    {"Tag", "image", &THUtilities::tagImageFolder, "tags"},
    {"DiveSite", "image", &THUtilities::siteImageFolder, "sites"},
    {"Diver", "photo", &THUtilities::personalImageFolder, "divers"},
    {"Certification", "cardFront", &THUtilities::certificationImageFolder, "certFront"},
    {"DiveLog", "image", &THUtilities::diveLogImageFolder, "smart_logs"},
};

}

// Per catalogue folder: a picture only here goes up, one only in the cloud comes down, one on
// neither side stays absent, a remote file no object names leaves the cloud and a local file no
// object names is deleted.
TEST_P(ImageSyncTest, CatalogueFoldersFollowBothWays)
{
    // Raised for each picture written, so no two files are made from the same seed.
    int seed = 0;
    for (const Folder &f : kFolders) {
        const QString entity = QString::fromLatin1(f.entity);
        const QString key = QString::fromLatin1(f.nameKey);
        const QString local = f.folder(nullptr);
        const QString remote = QStringLiteral("/images/") + QString::fromLatin1(f.remote);
        SCOPED_TRACE(entity.toStdString());
        // A second metadata object for the download case would break the one-per-store rule, so
        // this row tests the upload and the two orphans and skips the rest.
        if (entity == QLatin1String("Metadata")) {
            // One metadata record per store: its picture goes up.
            m_station->insert(entity, {{key, QStringLiteral("meta-up.png")}});
            writeFile(local + QStringLiteral("/meta-up.png"), png(++seed));
            putRemote(*m_cloud, remote + QStringLiteral("/orphan.png"), png(++seed));
            writeFile(local + QStringLiteral("/stray.png"), png(++seed));
            continue;
        }
        // The entity's name is part of the file name, so a picture that ended up in another
        // entity's folder would not satisfy the checks below.
        m_station->insert(entity, {{key, entity + QStringLiteral("-up.png")}});
        writeFile(local + QLatin1Char('/') + entity + QStringLiteral("-up.png"), png(++seed));
        // Named by an object but put in the cloud alone, so the cycle has to fetch it.
        m_station->insert(entity, {{key, entity + QStringLiteral("-down.png")}});
        putRemote(*m_cloud, remote + QLatin1Char('/') + entity + QStringLiteral("-down.png"), png(++seed));
        // Named by an object with no file on either side: the cycle must cope with it and still
        // succeed.
        m_station->insert(entity, {{key, entity + QStringLiteral("-none.png")}});
        // Both sides get a file that no object names, under different names, so each deletion is
        // checked by itself.
        putRemote(*m_cloud, remote + QStringLiteral("/orphan.png"), png(++seed));
        writeFile(local + QStringLiteral("/stray.png"), png(++seed));
    }
    m_station->save();
    ASSERT_TRUE(cycle());

    // Checked in a second loop because one cycle covers all the folders; a fault in one folder
    // could otherwise hide behind the setup of the next.
    for (const Folder &f : kFolders) {
        const QString entity = QString::fromLatin1(f.entity);
        const QString local = f.folder(nullptr);
        const QString remote = QStringLiteral("/images/") + QString::fromLatin1(f.remote);
        SCOPED_TRACE(entity.toStdString());
        EXPECT_FALSE(remoteExists(*m_cloud, remote + QStringLiteral("/orphan.png")));
        EXPECT_FALSE(QFile::exists(local + QStringLiteral("/stray.png")));
        if (entity == QLatin1String("Metadata")) {
            EXPECT_TRUE(remoteExists(*m_cloud, remote + QStringLiteral("/meta-up.png")));
            continue;
        }
        EXPECT_TRUE(remoteExists(*m_cloud, remote + QLatin1Char('/') + entity + QStringLiteral("-up.png")));
        // Uploading must copy and not move, and the local file must survive the orphan check
        // because an object names it.
        EXPECT_TRUE(QFile::exists(local + QLatin1Char('/') + entity + QStringLiteral("-up.png")));
        EXPECT_TRUE(QFile::exists(local + QLatin1Char('/') + entity + QStringLiteral("-down.png")));
        EXPECT_FALSE(QFile::exists(local + QLatin1Char('/') + entity + QStringLiteral("-none.png")));
        EXPECT_FALSE(remoteExists(*m_cloud, remote + QLatin1Char('/') + entity + QStringLiteral("-none.png")));
    }
    // 8 uploads (metadata included) and 8 downloads, each reported to the window once.
    EXPECT_EQ(m_host.transfers.size(), 17);
    // The transfers come last in a cycle: no later step puts up another title.
    EXPECT_EQ(m_host.titles.last(), QStringLiteral("Transferring images..."));

    // A second cycle finds nothing to move.
    m_host.transfers.clear();
    // The first cycle's transfers were cleared above, so an entry now would mean that a file
    // already present on both sides was moved again.
    ASSERT_TRUE(cycle());
    EXPECT_TRUE(m_host.transfers.isEmpty());
}

// The card's front and back share one local folder: each side's file survives the other side's
// orphan check because the alternate attribute counts, and each goes to its own remote folder.
TEST_P(ImageSyncTest, CardBackSurvivesThroughTheAlternate)
{
    const QString folder = THUtilities::certificationImageFolder();
    // A single object names both pictures, each through its own attribute. Judged by cardFront
    // alone, back.png would look like an orphan in the shared folder, and the other way round.
    m_station->insert(QStringLiteral("Certification"), {{QStringLiteral("cardFront"), QStringLiteral("front.png")},
                                                        {QStringLiteral("cardBack"), QStringLiteral("back.png")}});
    m_station->save();
    writeFile(folder + QStringLiteral("/front.png"), png(1));
    writeFile(folder + QStringLiteral("/back.png"), png(2));
    ASSERT_TRUE(cycle());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/front.png")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/back.png")));
    EXPECT_TRUE(remoteExists(*m_cloud, QStringLiteral("/images/certFront/front.png")));
    EXPECT_TRUE(remoteExists(*m_cloud, QStringLiteral("/images/certBack/back.png")));
    // Sharing the local folder must not send the back picture up as a front: the upload goes by
    // the attribute that names the file.
    EXPECT_FALSE(remoteExists(*m_cloud, QStringLiteral("/images/certFront/back.png")));
}

// "gear" and "gear_groups" keep their own files: a gear item is not served from the groups'
// folder, and the groups' file is judged by the groups alone.
TEST_P(ImageSyncTest, FolderPrefixesDoNotCaptureEachOther)
{
    // The gear item names reg.png, but the file is put into gear_groups below. Matching remote
    // paths by the bare prefix "/images/gear" would also catch "/images/gear_groups" and take it
    // for the item's picture.
    m_station->insert(QStringLiteral("GearItem"), {{QStringLiteral("image"), QStringLiteral("reg.png")}});
    m_station->insert(QStringLiteral("GearGroup"), {{QStringLiteral("image"), QStringLiteral("group.png")}});
    m_station->save();
    putRemote(*m_cloud, QStringLiteral("/images/gear_groups/reg.png"), png(1));
    putRemote(*m_cloud, QStringLiteral("/images/gear_groups/group.png"), png(2));
    ASSERT_TRUE(cycle());
    EXPECT_FALSE(QFile::exists(THUtilities::gearImageFolder() + QStringLiteral("/reg.png")));
    EXPECT_TRUE(QFile::exists(THUtilities::groupImageFolder() + QStringLiteral("/group.png")));
    // No gear group names reg.png, so it is an orphan in that folder, although a gear item has a
    // picture of the same name.
    EXPECT_FALSE(remoteExists(*m_cloud, QStringLiteral("/images/gear_groups/reg.png")));
}

// Dive photos: those of a syncing dive go up into photos/<dive uuid>; a remote photo counts
// only against its own dive; the folder of a dive that no longer syncs leaves the cloud.
TEST_P(ImageSyncTest, DivePhotosFollowTheirDive)
{
    // Three dives: A has its photos here, B has its photo in the cloud, and the third is created
    // with false and so does not sync.
    THManagedObject *a = m_station->diveWithPhotos({QStringLiteral("a1.png"), QStringLiteral("shared.png")});
    THManagedObject *b = m_station->diveWithPhotos({QStringLiteral("b1.png")});
    THManagedObject *off = m_station->diveWithPhotos({QStringLiteral("c1.png")}, false);
    m_station->save();
    // The uuid names the dive's folder below photos/, so the remote paths are built from it.
    const QString uuidA = a->valueForKey(QStringLiteral("uuid")).toString();
    const QString uuidB = b->valueForKey(QStringLiteral("uuid")).toString();
    const QString uuidOff = off->valueForKey(QStringLiteral("uuid")).toString();
    const QString folderA = THUtilities::diveImageFolderForDive(a);
    writeFile(folderA + QStringLiteral("/a1.png"), png(1));
    writeFile(folderA + QStringLiteral("/shared.png"), png(2));
    // b1 waits in the cloud; the local folder of dive B is gone and is made again.
    putRemote(*m_cloud, QStringLiteral("/images/photos/%1/b1.png").arg(uuidB), png(3));
    // The download must create the missing folder before it can store b1.png.
    QDir(THUtilities::diveImageFolderForDive(b)).removeRecursively();
    // Named by dive A, but lying in dive B's folder: an orphan there.
    putRemote(*m_cloud, QStringLiteral("/images/photos/%1/shared.png").arg(uuidB), png(4));
    putRemote(*m_cloud, QStringLiteral("/images/photos/%1/c1.png").arg(uuidOff), png(5));
    // The third dive's photo lies on both sides, which shows that the cloud copy goes while the
    // local one is left alone.
    writeFile(THUtilities::diveImageFolderForDive(off) + QStringLiteral("/c1.png"), png(5));

    ASSERT_TRUE(cycle());
    EXPECT_TRUE(remoteExists(*m_cloud, QStringLiteral("/images/photos/%1/a1.png").arg(uuidA)));
    EXPECT_TRUE(remoteExists(*m_cloud, QStringLiteral("/images/photos/%1/shared.png").arg(uuidA)));
    // Comparing the bytes and not just the presence proves that the file came from the cloud copy
    // made with png(3).
    EXPECT_EQ(readFile(THUtilities::diveImageFolderForDive(b) + QStringLiteral("/b1.png")), png(3));
    // A's own shared.png is made with png(2) and goes up into A's folder, while the png(4) copy
    // goes from B's: a name counts within its dive and not across all dives.
    EXPECT_FALSE(remoteExists(*m_cloud, QStringLiteral("/images/photos/%1/shared.png").arg(uuidB)));
    // The dive's folder itself has to go, not just the photo in it.
    EXPECT_FALSE(remoteExists(*m_cloud, QStringLiteral("/images/photos/%1").arg(uuidOff)));
    // The photo of the dive that does not sync stays on this computer.
    EXPECT_TRUE(QFile::exists(THUtilities::diveImageFolderForDive(off) + QStringLiteral("/c1.png")));
}

// With dive photos switched off nothing under photos/ moves, yet the folders of dives that no
// longer sync still leave the cloud.
TEST_P(ImageSyncTest, PhotosOffMovesNoPhotosButClearsUnusedFolders)
{
    // Overrides the value set in SetUp; TearDown removes the key.
    THSettings::shared().setValue(QStringLiteral("cloudSyncIncludePhotos"), false);
    // a1.png will lie here and a2.png in the cloud, so a transfer in either direction would show.
    THManagedObject *a = m_station->diveWithPhotos({QStringLiteral("a1.png"), QStringLiteral("a2.png")});
    THManagedObject *gone = m_station->diveWithPhotos({QStringLiteral("g.png")}, false);
    m_station->save();
    const QString uuidA = a->valueForKey(QStringLiteral("uuid")).toString();
    writeFile(THUtilities::diveImageFolderForDive(a) + QStringLiteral("/a1.png"), png(1));
    putRemote(*m_cloud, QStringLiteral("/images/photos/%1/a2.png").arg(uuidA), png(2));
    putRemote(*m_cloud, QStringLiteral("/images/photos/%1/stray.png").arg(uuidA), png(3));
    putRemote(*m_cloud, QStringLiteral("/images/photos/%1/g.png").arg(gone->valueForKey("uuid").toString()), png(4));
    ASSERT_TRUE(cycle());
    EXPECT_FALSE(remoteExists(*m_cloud, QStringLiteral("/images/photos/%1/a1.png").arg(uuidA)));
    EXPECT_FALSE(QFile::exists(THUtilities::diveImageFolderForDive(a) + QStringLiteral("/a2.png")));
    // No dive names stray.png, and with photos on it would be removed as an orphan. It stays
    // because the folders of syncing dives are not compared at all while photos are off.
    EXPECT_TRUE(remoteExists(*m_cloud, QStringLiteral("/images/photos/%1/stray.png").arg(uuidA)));
    // Clearing goes by whether the dive syncs, which does not depend on the photo setting.
    EXPECT_FALSE(remoteExists(*m_cloud, QStringLiteral("/images/photos/%1").arg(gone->valueForKey("uuid").toString())));
    EXPECT_EQ(m_host.questions, 0);
}

// Runs the suite over both listing methods; the lambda turns the row's name into the readable end
// of each test name.
INSTANTIATE_TEST_SUITE_P(Backends, ImageSyncTest,
                         ::testing::Values(Backend{"PagedListingOverSharedFolder", THImageSync::PagedListing},
                                           Backend{"FolderWalkOverFakeCloud", THImageSync::FolderWalk}),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

// ---- The question above 100 photos ----------------------------------------------------------

namespace {

// Input and expected outcome of one run: the first three fields set the scene, the last three say
// what must follow.
struct QuestionCase {
    // How many photos the dive names, not how many files exist.
    int photos;
    // The value of cloudSyncConfirmPhotos before the cycle.
    bool alreadyConfirmed;
    // What the host replies if it is asked; it has no effect when no question comes.
    bool answer;
    bool asked;
    // Checked twice: as the include setting after the cycle and by whether the photo went up.
    bool photosStayOn;
    // The value of cloudSyncConfirmPhotos after the cycle, so a yes must be remembered and a no
    // must not.
    bool confirmedAfter;
};

// Holds no state: the test builds its own station and cloud in an inner block, so that they are
// gone before the settings are read.
class ImageSyncQuestionTest : public ::testing::TestWithParam<QuestionCase> {};

}

TEST_P(ImageSyncQuestionTest, AsksOnlyAboveOneHundredPhotos)
{
    const QuestionCase c = GetParam();
    THTest::TemporaryDataHome restore;
    QTemporaryDir dir;
    THSettings::shared().setValue(QStringLiteral("cloudSyncIncludePhotos"), true);
    THSettings::shared().setValue(QStringLiteral("cloudSyncConfirmPhotos"), c.alreadyConfirmed);
    {
        // The station ends with this block, before the settings are compared and removed.
        Station station(dir.filePath(QStringLiteral("home")));
        QStringList names;
        for (int i = 0; i < c.photos; ++i)
            names.append(QStringLiteral("p%1.png").arg(i));
        THManagedObject *dive = station.diveWithPhotos(names);
        station.save();
        // Just p0.png gets a file. The count must come from the names in the store: with 101 names
        // and this one file, the host is still told 101.
        writeFile(THUtilities::diveImageFolderForDive(dive) + QStringLiteral("/p0.png"), png(1));
        auto cloud = std::make_shared<MemoryCloud>();
        RecordingHost host;
        host.answer = c.answer;
        THTest::LogCapture log;
        ASSERT_TRUE(station.cycle(cloud, THImageSync::FolderWalk, host));
        EXPECT_EQ(host.questions, c.asked ? 1 : 0);
        // Without a question the host is given no count, so there is nothing to compare.
        if (c.asked) {
            EXPECT_EQ(host.askedCount, c.photos);
        }
        EXPECT_TRUE(log.contains(QStringLiteral("[CloudSync] Total photos to sync: %1").arg(c.photos)));
        // p0.png is the one photo that can move, so its presence in the cloud tells whether photos
        // were synced in this same cycle.
        const bool uploaded =
            remoteExists(*cloud, QStringLiteral("/images/photos/%1/p0.png").arg(dive->valueForKey("uuid").toString()));
        EXPECT_EQ(uploaded, c.photosStayOn);
    }
    // A no must do more than skip this cycle: it switches the photo setting off, so later cycles
    // leave photos out too.
    EXPECT_EQ(THSettings::shared().boolValue(QStringLiteral("cloudSyncIncludePhotos")), c.photosStayOn);
    EXPECT_EQ(THSettings::shared().boolValue(QStringLiteral("cloudSyncConfirmPhotos")), c.confirmedAfter);
    THSettings::shared().remove(QStringLiteral("cloudSyncIncludePhotos"));
    THSettings::shared().remove(QStringLiteral("cloudSyncConfirmPhotos"));
}

// The limit itself does not ask: 100 passes silently and 101 asks. A yes keeps photos on and is
// remembered, a no turns them off. In the last row the answer is false but consent was given
// before, so photos staying on proves that the host was not consulted.
INSTANTIATE_TEST_SUITE_P(Counts, ImageSyncQuestionTest,
                         ::testing::Values(QuestionCase{100, false, false, false, true, false},
                                           QuestionCase{101, false, true, true, true, true},
                                           QuestionCase{101, false, false, true, false, false},
                                           QuestionCase{101, true, false, false, true, true}));

// The sole dive does not sync, so there are no photos to handle, yet its folder in the cloud must
// still be cleared.
TEST(ImageSyncNoPhotosTest, NoSyncablePhotosAddsNoDiveFolders)
{
    THTest::TemporaryDataHome restore;
    QTemporaryDir dir;
    THSettings::shared().setValue(QStringLiteral("cloudSyncIncludePhotos"), true);
    Station station(dir.filePath(QStringLiteral("home")));
    THManagedObject *off = station.diveWithPhotos({QStringLiteral("x.png")}, false);
    station.save();
    auto cloud = std::make_shared<MemoryCloud>();
    // Gives the cloud a folder for the dive that does not sync, so that there is something to
    // clear.
    putRemote(*cloud, QStringLiteral("images/photos/%1/x.png").arg(off->valueForKey("uuid").toString()), png(1));
    RecordingHost host;
    THTest::LogCapture log;
    ASSERT_TRUE(station.cycle(cloud, THImageSync::FolderWalk, host));
    EXPECT_TRUE(log.contains(QStringLiteral("[CloudSync] No syncable photos found.")));
    // With nothing to sync, no dive folder may be queued for comparison; the log shows this where
    // the files could not.
    EXPECT_FALSE(log.contains(QStringLiteral("Processing Image Operation: DiveImage")));
    EXPECT_FALSE(remoteExists(*cloud, QStringLiteral("images/photos/%1").arg(off->valueForKey("uuid").toString())));
    // Clearing stops at the dive's folder: the parent photos folder stays even when nothing is
    // left in it.
    EXPECT_TRUE(remoteExists(*cloud, QStringLiteral("images/photos")));
    THSettings::shared().remove(QStringLiteral("cloudSyncIncludePhotos"));
}

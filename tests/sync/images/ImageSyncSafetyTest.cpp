// Photo sync against what must never happen: paths built from hostile names or through links,
// retries that block the window, deletions after a failed fetch, torn pictures kept.

#include "ImageSyncTestSupport.h"

#include "model/THDataModel.h"
#include "platform/THSettings.h"
#include "support/THTestSupport.h"
#include "sync/cloud/THFolderCloudFileSystem.h"
#include "util/THUtilities.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace THImageSyncTest;

namespace {

class ImageSyncSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        THSettings::shared().setValue(QStringLiteral("cloudSyncIncludePhotos"), true);
        m_station = std::make_unique<Station>(m_dir.filePath(QStringLiteral("home")));
        m_cloudRoot = m_dir.filePath(QStringLiteral("cloud"));
        QDir().mkpath(m_cloudRoot);
        m_folder = std::make_shared<THFolderCloudFileSystem>(m_cloudRoot);
        m_faulty = std::make_shared<FaultyCloud>(m_folder);
    }
    void TearDown() override
    {
        m_station.reset();
        THSettings::shared().remove(QStringLiteral("cloudSyncIncludePhotos"));
    }
    bool cycle(const QList<int> &delays = {})
    {
        return m_station->cycle(m_faulty, THImageSync::PagedListing, m_host, delays);
    }

    THTest::TemporaryDataHome m_restore;
    QTemporaryDir m_dir;
    std::unique_ptr<Station> m_station;
    QString m_cloudRoot;
    std::shared_ptr<THFolderCloudFileSystem> m_folder;
    std::shared_ptr<FaultyCloud> m_faulty;
    RecordingHost m_host;
};

}

// Names that would leave their folder, links to places outside and the cloud's own work files:
// nothing outside the image folders is read, written or removed, and nothing of theirs is
// uploaded or deleted.
TEST_F(ImageSyncSafetyTest, HostileNamesAndLinksTouchNothingOutside)
{
    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/victim.png"), png(1));
    writeFile(outside + QStringLiteral("/x.png"), png(2));
    writeFile(outside + QStringLiteral("/evil.png"), png(3));
    const QStringList before = treeOf(outside);

    const QString critters = THUtilities::critterImageFolder();
    for (const QString &name :
         {QStringLiteral("../x.png"), QStringLiteral("a/b.png"), outside + QStringLiteral("/evil.png"),
          QStringLiteral("a\\b.png"), QStringLiteral(".hidden.png"), QStringLiteral("linked.png")})
        m_station->insert(QStringLiteral("Critter"), {{QStringLiteral("image"), name}});
    // A named picture that is a link to a file outside, an unnamed link, and a linked folder.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/victim.png"), critters + QStringLiteral("/linked.png")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/x.png"), critters + QStringLiteral("/unnamed.png")));
    ASSERT_TRUE(QFile::link(outside, critters + QStringLiteral("/elsewhere")));
    // A dive whose uuid would climb out of the photo folder.
    THManagedObject *dive = m_station->diveWithPhotos({QStringLiteral("x.png")});
    dive->setValueForKey(QStringLiteral("uuid"), QStringLiteral("../../../outside"));
    // A linked dive folder of a well-named dive.
    THManagedObject *linkedDive = m_station->diveWithPhotos({QStringLiteral("victim.png")});
    const QString linkedFolder =
        THUtilities::diveImageFolder() + QLatin1Char('/') + linkedDive->valueForKey(QStringLiteral("uuid")).toString();
    QDir(linkedFolder).removeRecursively();
    ASSERT_TRUE(QFile::link(outside, linkedFolder));
    m_station->save();
    // The cloud's work files and conflict copies are not images of ours.
    putRemote(*m_folder, QStringLiteral("/images/critters/victim.png"), png(9));
    writeFile(m_cloudRoot + QStringLiteral("/images/critters/.half.png.1234.upload"), QByteArray("torn"));
    writeFile(m_cloudRoot + QStringLiteral("/images/critters/b (conflicted copy).png"), png(4));

    THTest::LogCapture log;
    ASSERT_TRUE(cycle());

    EXPECT_EQ(treeOf(outside), before);
    EXPECT_EQ(readFile(outside + QStringLiteral("/victim.png")), png(1));
    EXPECT_EQ(readFile(outside + QStringLiteral("/x.png")), png(2));
    EXPECT_TRUE(QFileInfo(critters + QStringLiteral("/linked.png")).isSymLink());
    EXPECT_TRUE(QFileInfo(critters + QStringLiteral("/unnamed.png")).isSymLink());
    EXPECT_TRUE(QFileInfo(linkedFolder).isSymLink());
    for (const QString &file : treeOf(m_cloudRoot))
        EXPECT_TRUE(file.startsWith(QLatin1String("images/"))) << file.toStdString();
    EXPECT_TRUE(QFile::exists(m_cloudRoot + QStringLiteral("/images/critters/.half.png.1234.upload")));
    EXPECT_TRUE(QFile::exists(m_cloudRoot + QStringLiteral("/images/critters/b (conflicted copy).png")));
    EXPECT_TRUE(log.contains(QStringLiteral("Refused unsafe image name: ../x.png")));
    EXPECT_TRUE(log.contains(QStringLiteral("Refused unsafe dive uuid: ../../../outside")));
    EXPECT_TRUE(m_host.transfers.isEmpty());
}

// Requests that cannot be made are tried again from a timer, 1 + 5 times, while the event loop
// keeps turning; then the file waits for the next cycle, which moves it.
TEST_F(ImageSyncSafetyTest, RequestErrorsAreRetriedFromATimerThenLeft)
{
    m_station->insert(QStringLiteral("DiveSite"), {{QStringLiteral("image"), QStringLiteral("reef.png")}});
    m_station->save();
    writeFile(THUtilities::siteImageFolder() + QStringLiteral("/reef.png"), png(1));
    m_faulty->failNext(FaultyCloud::Upload, -1);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    THTest::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(cycle({40, 40, 40, 40, 40}));
    EXPECT_GE(clock.elapsed(), 200);
    EXPECT_EQ(m_faulty->calls(FaultyCloud::Upload), 6);
    EXPECT_GE(ticks, 20) << "the event loop stood still while waiting";
    EXPECT_FALSE(remoteExists(*m_folder, QStringLiteral("/images/sites/reef.png")));
    EXPECT_EQ(log.lines().filter(QStringLiteral("[CloudSync] Request Error:")).size(), 6);
    ASSERT_FALSE(log.lines().filter(QStringLiteral("Image sync left 1 failed")).isEmpty());
    EXPECT_TRUE(log.lines()
                    .filter(QStringLiteral("Image sync left 1 failed"))
                    .first()
                    .contains(QStringLiteral("/images/sites/reef.png")));

    // A passing outage: two failures, then the file goes up in the same cycle.
    m_faulty->failNext(FaultyCloud::Upload, 2);
    ASSERT_TRUE(cycle({5, 5, 5, 5, 5}));
    EXPECT_TRUE(remoteExists(*m_folder, QStringLiteral("/images/sites/reef.png")));
}

// Any other failure is a failure: counted and named, the file is kept for the next cycle.
TEST_F(ImageSyncSafetyTest, TornOrFailedDownloadsAreNotKept)
{
    m_station->insert(QStringLiteral("DiveSite"), {{QStringLiteral("image"), QStringLiteral("torn.png")}});
    m_station->insert(QStringLiteral("Critter"), {{QStringLiteral("image"), QStringLiteral("fish.png")}});
    m_station->save();
    const QByteArray whole = png(7);
    putRemote(*m_folder, QStringLiteral("/images/sites/torn.png"), whole.left(whole.size() - 20));
    putRemote(*m_folder, QStringLiteral("/images/critters/fish.png"), png(8));
    m_faulty->failNext(FaultyCloud::Download, 1, 500);

    THTest::LogCapture log;
    ASSERT_TRUE(cycle());
    const QString sites = THUtilities::siteImageFolder();
    EXPECT_TRUE(treeOf(sites).isEmpty()) << treeOf(sites).join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(m_host.transfers.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Image sync left 2 failed for the next cycle")));
    // The remote file stays: the object still names it.
    EXPECT_TRUE(remoteExists(*m_folder, QStringLiteral("/images/sites/torn.png")));

    putRemote(*m_folder, QStringLiteral("/images/sites/torn.png"), whole);
    ASSERT_TRUE(cycle());
    EXPECT_EQ(readFile(sites + QStringLiteral("/torn.png")), whole);
    EXPECT_EQ(readFile(THUtilities::critterImageFolder() + QStringLiteral("/fish.png")), png(8));
}

// Local files are deleted only after a fetch that succeeded, and not while something may be
// writing pictures the store does not name yet.
TEST_F(ImageSyncSafetyTest, NothingIsDeletedWithoutACertainAnswer)
{
    const QString stray = THUtilities::gearImageFolder() + QStringLiteral("/stray.png");
    writeFile(stray, png(1));
    putRemote(*m_folder, QStringLiteral("/images/gear/orphan.png"), png(2));

    // A writer at work: nothing local goes, the remote orphan does.
    m_host.mayDelete = false;
    ASSERT_TRUE(cycle());
    EXPECT_TRUE(QFile::exists(stray));
    EXPECT_FALSE(remoteExists(*m_folder, QStringLiteral("/images/gear/orphan.png")));

    // A store that cannot answer: nothing is deleted on either side.
    putRemote(*m_folder, QStringLiteral("/images/gear/orphan.png"), png(2));
    m_host.mayDelete = true;
    auto broken = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THManagedObjectContext context(THConcurrencyType::MainQueue, broken);
    THImageSync sync(&m_host, &context, m_faulty, THImageSync::PagedListing);
    sync.synchroniseImages();
    ASSERT_TRUE(THTest::waitUntil([&] { return m_host.finished == 2; }, 10000));
    THTest::waitUntil([] { return false; }, 100);
    EXPECT_TRUE(QFile::exists(stray));
    EXPECT_TRUE(remoteExists(*m_folder, QStringLiteral("/images/gear/orphan.png")));
    EXPECT_FALSE(sync.failures().isEmpty());
}

// The window runs between the folders being compared: a card picture named meanwhile (a phone
// merge, an edit) in the folder that the card's front and back share is not taken for an orphan
// when the back folder is compared after it.
TEST_F(ImageSyncSafetyTest, APictureNamedDuringTheComparisonIsKept)
{
    ASSERT_TRUE(cycle()); // every folder made, so each step of progress is one folder compared
    m_host.titles.clear();
    const QString picture = THUtilities::certificationImageFolder() + QStringLiteral("/card_front.png");
    bool named = false;
    m_host.onProgress = [&](double) {
        if (named || !m_host.titles.contains(QStringLiteral("Syncing Images...")))
            return;
        // After the front folder (the eighth of ten), before the back folder.
        if (m_host.lastFraction < 0.75 || m_host.lastFraction > 0.85)
            return;
        named = true;
        writeFile(picture, png(3));
        m_station->insert(QStringLiteral("Certification"),
                          {{QStringLiteral("cardFront"), QStringLiteral("card_front.png")}});
        m_station->save();
    };
    ASSERT_TRUE(cycle());
    ASSERT_TRUE(named);
    EXPECT_TRUE(QFile::exists(picture));
}

// A listing that fails ends the photo sync with nothing removed; a missing image root is made.
TEST_F(ImageSyncSafetyTest, ListingFailureRemovesNothingAndMissingRootIsMade)
{
    m_station->insert(QStringLiteral("Tag"), {{QStringLiteral("image"), QStringLiteral("t.png")}});
    m_station->save();
    writeFile(THUtilities::tagImageFolder() + QStringLiteral("/t.png"), png(1));
    THTest::LogCapture log;
    ASSERT_TRUE(cycle());
    EXPECT_TRUE(log.contains(QStringLiteral("[CloudSync] Missing root image folder.")));
    EXPECT_TRUE(remoteExists(*m_folder, QStringLiteral("/images/tags/t.png")));
    EXPECT_TRUE(QFileInfo(m_cloudRoot + QStringLiteral("/images/smart_logs")).isDir());

    putRemote(*m_folder, QStringLiteral("/images/tags/orphan.png"), png(2));
    m_faulty->failNext(FaultyCloud::List, -1, 500);
    ASSERT_TRUE(cycle());
    m_faulty->failNext(FaultyCloud::List, 0);
    EXPECT_TRUE(remoteExists(*m_folder, QStringLiteral("/images/tags/orphan.png")));
    EXPECT_TRUE(log.contains(QStringLiteral("[CloudSync] Unknown Error:")));
}

namespace {

// Passes calls on to another cloud; folder listings wait at a gate until the flag given is set.
class GatedListingCloud : public THCloudFileSystem {
public:
    explicit GatedListingCloud(THCloudFileSystemPtr inner) : m_inner(std::move(inner)) {}
    std::shared_ptr<const std::atomic_bool> gate;
    std::atomic<int> calls{0};
    std::atomic<int> listings{0};
    std::atomic<int> returned{0};

    bool connect(THError *error) override { return count(m_inner->connect(error)); }
    bool fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error) override
    {
        return count(m_inner->fileExists(path, exists, isDirectory, error));
    }
    bool contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error) override
    {
        ++calls;
        ++listings;
        while (!gate->load())
            QThread::msleep(1);
        const bool listed = m_inner->contentsOfDirectory(path, items, error);
        ++returned;
        return listed;
    }
    bool createDirectory(const QString &path, THError *error) override
    {
        return count(m_inner->createDirectory(path, error));
    }
    bool removeItem(const QString &path, THError *error) override { return count(m_inner->removeItem(path, error)); }
    bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) override
    {
        return count(m_inner->uploadLocalFile(localPath, path, error));
    }
    bool downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error) override
    {
        return count(m_inner->downloadFromPath(path, localPath, maxBytes, error));
    }

private:
    bool count(bool result)
    {
        ++calls;
        return result;
    }
    THCloudFileSystemPtr m_inner;
};

}

// The photo sync's going (the window closing) while a listing is held in the cloud, for both
// listings: the going waits for the call in hand, and the run goes no further and never ends
// at the host.
TEST_F(ImageSyncSafetyTest, LettingTheSyncGoWaitsForTheCallInHandAndEndsTheRun)
{
    m_station->insert(QStringLiteral("Tag"), {{QStringLiteral("image"), QStringLiteral("t.png")}});
    m_station->save();
    writeFile(THUtilities::tagImageFolder() + QStringLiteral("/t.png"), png(1));
    ASSERT_TRUE(QDir().mkpath(m_cloudRoot + QStringLiteral("/images/tags")));
    for (int backend : {THImageSync::PagedListing, THImageSync::FolderWalk}) {
        SCOPED_TRACE(backend);
        auto cloud = std::make_shared<GatedListingCloud>(m_folder);
        RecordingHost host;
        auto sync = std::make_unique<THImageSync>(&host, &m_station->context(), cloud, backend);
        cloud->gate = sync->stopFlag();
        sync->synchroniseImages();
        ASSERT_TRUE(THTest::waitUntil([&] { return cloud->listings.load() == 1; }));

        sync.reset();
        EXPECT_EQ(cloud->returned.load(), cloud->listings.load()) << "the listing in hand ended before the sync went";
        const int callsMade = cloud->calls.load();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(cloud->calls.load(), callsMade) << "nothing of the run went on";
        EXPECT_EQ(host.finished, 0);
        EXPECT_FALSE(remoteExists(*m_folder, QStringLiteral("/images/tags/t.png")));
    }
}

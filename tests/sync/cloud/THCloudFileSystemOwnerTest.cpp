// The cloud's background calls belong to an owner: its going waits for the call in hand, drops
// the calls not yet begun and lets no completion run after it.
#include "model/THStoreWorkerPool.h"
#include "support/THTestSupport.h"
#include "sync/cloud/THFolderCloudFileSystem.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// A cloud folder whose uploads are held at a gate that opens once the given flag is set (the
// owner's, set as it goes).
class GatedCloud : public THFolderCloudFileSystem {
public:
    GatedCloud(const QString &root, std::shared_ptr<const std::atomic_bool> gate)
        : THFolderCloudFileSystem(root), m_gate(std::move(gate))
    {
    }
    bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) override
    {
        ++entered;
        while (!m_gate->load())
            QThread::msleep(1);
        const bool uploaded = THFolderCloudFileSystem::uploadLocalFile(localPath, path, error);
        ++returned;
        return uploaded;
    }
    std::atomic<int> entered{0};
    std::atomic<int> returned{0};

private:
    std::shared_ptr<const std::atomic_bool> m_gate;
};

}

TEST(CloudFileSystemOwner, LettingTheOwnerGoWaitsForTheCallInHandAndDropsTheRest)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("cloud"));
    ASSERT_TRUE(QDir().mkpath(root));
    const QString local = dir.filePath(QStringLiteral("change.bin"));
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, 'x'));
    }

    auto owner = std::make_unique<THStoreWorkerPool>(1);
    auto cloud = std::make_shared<GatedCloud>(root, owner->cancelFlag());
    QStringList completed;
    bool ranAfter = false;
    cloud->uploadLocalFileAsync(
        local, QStringLiteral("/first.bin"), [&](const THError &) { completed << QStringLiteral("first"); }, *owner);
    cloud->uploadLocalFileAsync(
        local, QStringLiteral("/second.bin"), [&](const THError &) { completed << QStringLiteral("second"); }, *owner);
    THCloudFileSystem::runInBackground([&ranAfter] { ranAfter = true; },
                                       [&completed] { completed << QStringLiteral("work"); }, *owner);
    ASSERT_TRUE(THTest::waitUntil([&] { return cloud->entered.load() == 1; }));

    // The first upload is held at the gate, which opens only as the owner goes.
    owner.reset();
    EXPECT_EQ(cloud->returned.load(), 1) << "the call in hand ended before its owner was gone";
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/first.bin")).size(), 64 * 1024) << "and left its file whole";

    // Nothing else of it runs afterwards: whatever it queued for the main thread is delivered now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(cloud->entered.load(), 1);
    EXPECT_FALSE(ranAfter);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/second.bin")));
    EXPECT_EQ(completed, QStringList()) << "no completion after the owner went";
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"first.bin"});
}

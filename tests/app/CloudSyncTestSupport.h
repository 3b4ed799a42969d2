#pragma once

// Shared pieces of the cloud sync tests: a sync folder whose file system fails on demand, the
// main window syncing through it, and a second computer (a bare ensemble on a store of its own)
// sharing the folder.

#include "app/THCloudSyncSettings.h"
#include "app/THShellTestSupport.h"
#include "app/THWindowController.h"
#include "model/THDataModel.h"
#include "model/THUtilities+Store.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THPredicate.h"
#include "sync/cloud/THFolderCloudFileSystem.h"
#include "sync/cloud/THSyncEnsemble.h"
#include "sync/cloud/THSyncError.h"
#include "sync/cloud/THZipCloudFileSystem.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace THCloudSyncTest {

// The chosen folder, with failures injected into the check that starts every leech, publish
// and merge: the next `failures` checks fail with `failure`, each after `delayMs`.
class InjectingFileSystem : public THCloudFileSystem {
public:
    explicit InjectingFileSystem(const QString &folder) : m_inner(std::make_shared<THFolderCloudFileSystem>(folder)) {}

    std::atomic<int> failures{0};
    std::atomic<int> delayMs{0};
    std::atomic<int> connects{0};
    THError failure;

    void failWith(int code, int times)
    {
        failure = THSyncError::fileSystem(code, QStringLiteral("injected failure %1").arg(code));
        failures = times;
    }
    void failWithError(const THError &error, int times)
    {
        failure = error;
        failures = times;
    }

    bool connect(THError *error) override
    {
        ++connects;
        if (delayMs > 0)
            QThread::msleep(delayMs);
        if (failures > 0) {
            --failures;
            THSetError(error, failure);
            return false;
        }
        return m_inner->connect(error);
    }
    bool fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error) override
    {
        return m_inner->fileExists(path, exists, isDirectory, error);
    }
    bool contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error) override
    {
        return m_inner->contentsOfDirectory(path, items, error);
    }
    bool createDirectory(const QString &path, THError *error) override { return m_inner->createDirectory(path, error); }
    // While holdRemovals is set, removals of the ensemble's folder wait until releaseRemovals is;
    // counted as they begin and end. Removals of the pictures' folder are counted.
    std::atomic<bool> holdRemovals{false};
    std::atomic<bool> releaseRemovals{false};
    std::atomic<int> heldBegun{0};
    std::atomic<int> heldEnded{0};
    std::atomic<int> pictureRemovals{0};
    bool removeItem(const QString &path, THError *error) override
    {
        if (path == QLatin1Char('/') + THUtilities::ensembleImageIdentifier())
            ++pictureRemovals;
        if (!holdRemovals || path != QLatin1Char('/') + THUtilities::ensembleIdentifier())
            return m_inner->removeItem(path, error);
        ++heldBegun;
        while (!releaseRemovals)
            QThread::msleep(1);
        const bool removed = m_inner->removeItem(path, error);
        ++heldEnded;
        return removed;
    }
    bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) override
    {
        return m_inner->uploadLocalFile(localPath, path, error);
    }
    bool downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error) override
    {
        return m_inner->downloadFromPath(path, localPath, maxBytes, error);
    }

private:
    std::shared_ptr<THFolderCloudFileSystem> m_inner;
};

// Keeps every log line while alive.
class LogRecorder {
public:
    LogRecorder()
    {
        m_previous = THLogging::setSink([this](const QString &line) {
            QMutexLocker lock(&m_mutex);
            m_lines.append(line);
        });
    }
    ~LogRecorder() { THLogging::setSink(m_previous); }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    int count(const QString &line) const { return int(lines().count(line)); }
    bool contains(const QString &line) const { return count(line) > 0; }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    THLogging::Sink m_previous;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// The log line of a finished sync cycle.
inline const QString complete = QStringLiteral("[CloudSync] Cloud Sync Complete");

// A small JPEG picture at path (its folder made first).
inline bool writePicture(const QString &path, QSize size = QSize(16, 16))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image.save(path, "JPG");
}

// A new object of entity in context with values (each one checked).
inline THManagedObject *insert(THManagedObjectContext *context, const QString &entity, const QVariantMap &values)
{
    THManagedObject *object = context->insertNewObjectForEntityForName(entity);
    for (auto it = values.begin(); it != values.end(); ++it)
        EXPECT_TRUE(object->setValueForKey(it.key(), it.value())) << it.key().toStdString();
    return object;
}

inline QString cloudCache()
{
    return QDir(THUtilities::applicationSupportFolder()).filePath(QStringLiteral("Cloud Cache"));
}

// The cloud settings a test writes, cleared before and after it.
inline QStringList cloudSettingKeys()
{
    return {THCloudSyncSettings::enabled,       THCloudSyncSettings::backend,       THCloudSyncSettings::delay,
            THCloudSyncSettings::includePhotos, THCloudSyncSettings::confirmPhotos, THCloudSyncSettings::lastSync,
            THCloudSyncSettings::folder};
}

// The main window syncing through a temporary folder. Set-up runs when the main context is made
// (in the constructor); the fixed waits are a hundredth of their length.
class SyncingWindow {
public:
    // storeOptions: extra options of the window's own connection to the logbook.
    explicit SyncingWindow(const std::function<void()> &beforeSetUp = {}, int delayIndex = 2, bool enabled = true,
                           const QVariantMap &storeOptions = {})
        : settings(cloudSettingKeys())
    {
        THAppTest::prepareApplication();
        QDir(cloudCache()).removeRecursively();
        folder = cloud.path();
        THSettings::shared().setValue(THCloudSyncSettings::enabled, enabled);
        THSettings::shared().setValue(THCloudSyncSettings::delay, delayIndex);
        THSettings::shared().setValue(THCloudSyncSettings::folder, folder);
        if (beforeSetUp)
            beforeSetUp();
        window = std::make_unique<THShellTest::Window>(
            [](THShellTest::Logbook &) {},
            [this, storeOptions](THPersistentStoreCoordinatorPtr coordinator) {
                if (!storeOptions.isEmpty()) {
                    QVariantMap options = THUtilities::storeOptions();
                    options.insert(storeOptions);
                    const QString path = coordinator->storePath();
                    coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
                    THError error;
                    EXPECT_TRUE(coordinator->addPersistentStore(path, options, &error));
                }
                auto wc = std::make_unique<THWindowController>(nullptr, coordinator);
                wc->setCloudSyncTimeScale(0.01);
                wc->setCloudFileSystemMaker([this](const QString &root) {
                    fileSystem = std::make_shared<InjectingFileSystem>(root);
                    if (persistentFailure)
                        fileSystem->failWith(persistentFailure, 1 << 30);
                    return fileSystem;
                });
                return wc;
            });
    }
    ~SyncingWindow()
    {
        // The window's going waits for its cloud calls (the engine's, the photo sync's and its
        // own) before the folders go.
        window.reset();
        QCoreApplication::processEvents();
    }

    THWindowController *wc() const { return window->wc.get(); }
    THManagedObjectContext *context() const { return window->context(); }
    THAppTest::ScriptedInterfaceHost &host() const { return window->host; }
    bool waitForLog(const QString &line, int count = 1, int timeoutMs = 10000) const
    {
        return THShellTest::waitFor([&] { return log.count(line) >= count; }, timeoutMs);
    }

    LogRecorder log;
    THAppTest::SettingsGuard settings;
    QTemporaryDir cloud;
    QString folder;
    std::shared_ptr<InjectingFileSystem> fileSystem;
    // Every file system made from now on fails its checks with this code (0: none).
    int persistentFailure = 0;
    std::unique_ptr<THShellTest::Window> window;
};

// Another computer sharing the folder: its own store and local data, blocking calls.
class OtherComputer : public THSyncEnsembleDelegate {
public:
    explicit OtherComputer(const QString &cloudFolder)
    {
        coordinator = store.coordinator;
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
        context->setMergePolicy(THMergePolicy::MergeByPropertyStoreTrump);
        THSyncEnsembleConfiguration config;
        config.identifier = THUtilities::ensembleIdentifier();
        config.storePath = store.path;
        config.model = THDataModel::currentModel();
        config.cloudFileSystem = std::make_shared<THZipCloudFileSystem>(
            std::make_shared<THFolderCloudFileSystem>(cloudFolder), local.filePath(QStringLiteral("work")));
        config.localDataRoot = local.path();
        ensemble = std::make_unique<THSyncEnsemble>(config, this);
    }
    ~OtherComputer() override { ensemble.reset(); }

    void ensembleDidSaveMergeChanges(THSyncEnsemble *, const THSaveChanges &changes) override
    {
        context->mergeChangesFromContextDidSave(changes);
    }
    void ensembleDidDeleech(THSyncEnsemble *, const THError &) override {}

    bool call(bool (THSyncEnsemble::*operation)(THError *))
    {
        THError error;
        const bool ok = (ensemble.get()->*operation)(&error);
        EXPECT_TRUE(ok) << error.toString().toStdString();
        return ok;
    }
    void save()
    {
        THError error;
        EXPECT_TRUE(context->save(&error)) << error.toString().toStdString();
    }

    THAppTest::TemporaryStore store;
    QTemporaryDir local;
    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;
    std::unique_ptr<THSyncEnsemble> ensemble;
};

// The dive with that uuid in a context, or null.
inline THManagedObject *diveWithUuid(THManagedObjectContext *context, const QString &uuid)
{
    THFetchRequest request(QStringLiteral("Dive"));
    request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("uuid == %@"), {uuid}));
    const QList<THManagedObject *> found = context->executeFetchRequest(request);
    return found.isEmpty() ? nullptr : found.first();
}

}

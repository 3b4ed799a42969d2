#pragma once

// Photo sync under test: a station (one computer's data folder, store and main context), an
// in-memory cloud that lists like a folder walk, a wrapper that makes chosen cloud calls fail,
// and a host that records what the window would be told.

#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "sync/cloud/THCloudFileSystem.h"
#include "sync/images/THImageSync.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <memory>

namespace THImageSyncTest {

// A small PNG picture; seed changes its bytes.
QByteArray png(int seed = 0);

// A cloud held in memory. Paths with and without a leading "/" name the same place.
class MemoryCloud : public THCloudFileSystem {
public:
    bool connect(THError *error) override;
    bool fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error) override;
    bool contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error) override;
    bool createDirectory(const QString &path, THError *error) override;
    bool removeItem(const QString &path, THError *error) override;
    bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) override;
    bool downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error) override;

private:
    static QString key(const QString &path);
    QMutex m_mutex;
    QHash<QString, QByteArray> m_files;
    QSet<QString> m_folders{QString()};
};

// Passes calls on to another cloud, except that calls of one kind fail with the given code
// (503: the request could not be made) the given number of times, or always (-1).
class FaultyCloud : public THCloudFileSystem {
public:
    enum Call { List, Create, Remove, Upload, Download };
    explicit FaultyCloud(THCloudFileSystemPtr inner) : m_inner(std::move(inner)) {}
    void failNext(Call call, int times, int code = 503);
    int calls(Call call) const { return m_calls[call]; }

    bool connect(THError *error) override { return m_inner->connect(error); }
    bool fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error) override;
    bool contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error) override;
    bool createDirectory(const QString &path, THError *error) override;
    bool removeItem(const QString &path, THError *error) override;
    bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) override;
    bool downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error) override;

private:
    bool fails(Call call, THError *error);
    THCloudFileSystemPtr m_inner;
    std::atomic<int> m_remaining[5] = {0, 0, 0, 0, 0};
    std::atomic<int> m_code[5] = {503, 503, 503, 503, 503};
    std::atomic<int> m_calls[5] = {0, 0, 0, 0, 0};
};

class RecordingHost : public THImageSyncHost {
public:
    void imageSyncShowStatus(const QString &title, double fraction) override;
    void imageSyncShowProgress(double fraction) override
    {
        lastFraction = fraction;
        if (onProgress)
            onProgress(fraction);
    }
    bool imageSyncConfirmPhotos(qint64 count) override;
    void imageSyncDidTransfer(const THImageSyncTransferOperation &transfer) override { transfers.append(transfer); }
    bool imageSyncMayDeleteLocalFiles() override { return mayDelete; }
    void imageSyncDidFinish() override { ++finished; }

    QStringList titles;
    double lastFraction = -1;
    int questions = 0;
    qint64 askedCount = 0;
    bool answer = true;
    bool mayDelete = true;
    QList<THImageSyncTransferOperation> transfers;
    int finished = 0;
    // Runs at each step of progress, as the window's event loop may between two steps.
    std::function<void(double)> onProgress;
};

// One computer: its data folder (the image folders live in it) and its logbook store. Only one
// station is active at a time: activating points the data location at its folder.
class Station {
public:
    explicit Station(const QString &folder);
    ~Station();
    void activate();
    QString home() const { return m_home; }
    THManagedObjectContext &context() { return *m_context; }
    THPersistentStoreCoordinatorPtr coordinator() const { return m_coordinator; }

    THManagedObject *insert(const QString &entity, const QVariantMap &values = {});
    void save();
    // A dive whose photos sync (or not) with the named photos.
    THManagedObject *diveWithPhotos(const QStringList &names, bool syncPhotos = true);

    // Runs one photo sync to its end against cloud; false when it did not end in time.
    bool cycle(const THCloudFileSystemPtr &cloud, int backend, RecordingHost &host, const QList<int> &retryDelays = {});

private:
    QString m_home;
    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_context;
};

// Runs one photo sync of context to its end against cloud; false when it did not end in time.
bool runCycle(THManagedObjectContext &context, const THCloudFileSystemPtr &cloud, int backend, RecordingHost &host,
              const QList<int> &retryDelays = {});

// Writes bytes to a file, making its folder.
void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// A file placed in the cloud (through a temporary local file).
void putRemote(THCloudFileSystem &cloud, const QString &path, const QByteArray &bytes);
bool remoteExists(THCloudFileSystem &cloud, const QString &path);
// Every file under folder, relative to it, sorted.
QStringList treeOf(const QString &folder);

}

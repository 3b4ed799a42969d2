#pragma once

#include "platform/THError.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class THStoreWorkerPool;

// One entry of a cloud folder listing.
struct THCloudItem {
    QString name;
    bool isDirectory = false;
    qint64 size = 0;
};

// Where the sync engine and photo sync keep their files: a tree of folders and files addressed
// by "/"-separated paths from the root of the cloud ("/MainStore.v2/changes/…"). The calls
// block and may run on any thread; failures come back as THError values of
// THCloudFileSystemErrorDomain (404 for a missing item, 503 when the cloud cannot be reached,
// 401 when access was refused). The *Async forms run the call on a worker thread and deliver
// the completion on the main thread.
//
// Background work has an owner: the pool given, kept by the object that starts the work (the
// sync engine, the photo sync, the window). The owner's going drops the work not yet begun,
// waits for the call in hand and lets no completion run after it. None of it runs on Qt's
// global pool, which nothing but the application object's going waits for.
//
// Paths are our own (the engine builds them from names it checked); an implementation still
// refuses paths that climb out of its root.
class THCloudFileSystem : public std::enable_shared_from_this<THCloudFileSystem> {
public:
    virtual ~THCloudFileSystem() = default;

    // Whether the cloud can be reached now (the folder exists, the account is usable).
    virtual bool connect(THError *error) = 0;
    virtual bool fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error) = 0;
    virtual bool contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error) = 0;
    // Makes the folder and any missing parents; an existing one is fine.
    virtual bool createDirectory(const QString &path, THError *error) = 0;
    // Removes a file or a folder with all it holds; a missing item is fine.
    virtual bool removeItem(const QString &path, THError *error) = 0;
    // Copies a local file to the path; readers never see it half written.
    virtual bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) = 0;
    // Copies the file at path to a new local file. A file larger than maxBytes (none: -1) fails
    // with THCloudFileSystemErrorTooLarge before its bytes are copied: what the folder holds
    // comes from elsewhere, and the caller knows how large a file of its kind can honestly be.
    virtual bool downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error) = 0;
    // Uploads several files (local path, path) in the order given: each is in place only after
    // every one before it, so readers that take a folder's files in sequence never meet a gap.
    // Stops at the first failure. The default uploads one after another; an implementation may
    // prepare later files while earlier ones travel.
    using Upload = std::pair<QString, QString>;
    virtual bool uploadLocalFiles(const std::vector<Upload> &files, THError *error);

    // Completions on the main thread; the call runs on owner's threads (see the class comment).
    using Completion = std::function<void(const THError &error)>;
    void removeItemAsync(const QString &path, Completion completion, THStoreWorkerPool &owner);
    void contentsOfDirectoryAsync(const QString &path,
                                  std::function<void(const QList<THCloudItem> &, const THError &)> completion,
                                  THStoreWorkerPool &owner);
    void uploadLocalFileAsync(const QString &localPath, const QString &path, Completion completion,
                              THStoreWorkerPool &owner);
    void downloadFromPathAsync(const QString &path, const QString &localPath, qint64 maxBytes, Completion completion,
                               THStoreWorkerPool &owner);
    void createDirectoryAsync(const QString &path, Completion completion, THStoreWorkerPool &owner);

    // Runs work on one of owner's threads, then done on the main thread
    // unless the owner has gone meanwhile (both at once on the calling thread when there is no
    // application object). The file system is kept alive meanwhile.
    static void runInBackground(std::function<void()> work, std::function<void()> done, THStoreWorkerPool &owner);
};

using THCloudFileSystemPtr = std::shared_ptr<THCloudFileSystem>;

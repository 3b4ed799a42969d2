#pragma once

#include "THCloudFolderListing.h"
#include "THImageSyncHost.h"
#include "THImageSyncOperation.h"
#include "THImageSyncTransferOperation.h"

#include "model/THStoreWorkerPool.h"
#include "sync/cloud/THCloudFileSystem.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class THManagedObject;
class THManagedObjectContext;

// Photo sync: keeps the image files that the store names (catalogue pictures and the photos of
// the dives that sync them) in step between the local image folders and the folder tree under
// "images" in the cloud. One run lists the remote tree, builds one operation per remote folder,
// creates the missing folders, compares each folder with its objects and its local folder,
// removes orphans, then moves the files one at a time and tells the host when it is done.
//
// Everything runs on the main thread; listings, copies and removals run on workers through the
// cloud file system and complete on the main thread, so the window keeps painting.
//
// Backend 0 lists the tree recursively in pages with a cursor and reports paths with a leading
// "/"; backend 1 walks it breadth-first, folder by folder, and reports paths without one.
class THImageSync : public QObject {
    Q_OBJECT
public:
    enum Backend { PagedListing = 0, FolderWalk = 1 };

    THImageSync(THImageSyncHost *host, THManagedObjectContext *context, THCloudFileSystemPtr cloudFileSystem,
                int backend, QObject *parent = nullptr);
    ~THImageSync() override;

    // Waits before the retries of a request that could not be made, in milliseconds; after the
    // last one the file is left for the next cycle. Default 1, 2, 4, 8 and 16 seconds.
    void setRetryDelays(const QList<int> &milliseconds) { m_retryDelays = milliseconds; }
    // Files per page of the paged listing.
    void setListingPageSize(int entries) { m_pageSize = entries; }

    bool isRunning() const { return m_running; }
    // Starts one photo sync; ignored while one runs.
    void synchroniseImages();
    // Stops a running photo sync without telling the host (the cycle was ended elsewhere).
    void cancel();

    // Waits for the cloud calls started so far (a run does not wait for its removals of orphans);
    // true when none is left within msecs (-1: no limit).
    bool waitForCloudCalls(int msecs = -1) { return m_workers.waitForDone(msecs); }
    // Set as the sync goes, which then waits for the cloud call in hand: a call that can take
    // long may watch it and end early.
    std::shared_ptr<const std::atomic_bool> stopFlag() const { return m_workers.cancelFlag(); }

    // Files that failed in the last run (remote paths), and the text naming them.
    const QStringList &failures() const { return m_failures; }

    // True when a file name or dive uuid can be used on a path: not empty, no "/", "\", NUL or
    // "..", not starting with ".". Temporary names and conflict copies are not image names
    // either.
    static bool isSyncableName(const QString &name);

    // The steps, in the order they run (public so the window and tests can follow them).
    void listRemoteImageFolderContentsWithCursor(const QString &cursor);
    void addDropboxImagesFromResponse(const THCloudListingPage &page);
    void processCloudKitFoldersWithCompletion(std::function<void(const QStringList &)> completion);
    void processImages();
    void addPhotoOperations();
    void createNextFolder();
    void didCreateRemoteFolder(const QString &path);
    void processImageOperations();
    void synchroniseImagesWithOperation(const QStringList &remoteFiles, const THImageSyncOperation &operation);
    void checkForOrphanedPhotoFolders();
    void transferImages();
    void transferNextImage();
    void didCompleteImageTransferOperation(const THImageSyncTransferOperation &transfer, bool moved = true);

    // State of one run, readable by tests.
    QList<THImageSyncOperation> imageSyncOperations;
    QList<THImageSyncTransferOperation> imageSyncTransfers;
    std::optional<QStringList> imageSyncFolders;
    QStringList remoteImages;
    QStringList remoteFolders;
    std::optional<QStringList> cloudKitFolders;
    qsizetype imageSyncTotal = 0;
    qsizetype imageSyncCurrent = 0;
    qsizetype imageSyncTransferTotal = 0;
    qsizetype imageSyncTransferCurrent = 0;

private:
    QString imageRoot() const; // "/images" or "images"
    QString folderPath(const QString &remoteName) const;

public:
    // A request that could not be made (the cloud is unreachable): worth trying again soon.
    static bool isRequestError(const THError &error);

private:
    // Runs again after the next retry delay; false when the retries are used up.
    bool retryLater(std::function<void()> again);
    void finish();
    void fail(const QString &what, const QString &message);
    // The objects of an operation; nullopt when the fetch failed.
    std::optional<QList<THManagedObject *>> objectsForOperation(const THImageSyncOperation &operation);
    // Every value of the name attributes of an entity (for the local orphans); nullopt when the
    // fetch failed.
    const QSet<QString> *namesOfEntity(const QString &entity, const QString &key);
    void removeLocalOrphans(const THImageSyncOperation &operation);
    // Whether an object of entity names the file by key now (true when the store cannot say).
    bool isNamedNow(const QString &entity, const QString &key, const QString &name);
    void continueImageOperations();

    THImageSyncHost *m_host;
    THManagedObjectContext *m_context;
    THCloudFileSystemPtr m_cloud;
    int m_backend;
    std::shared_ptr<THCloudFolderListing> m_listing;
    QList<int> m_retryDelays{1000, 2000, 4000, 8000, 16000};
    int m_pageSize = 2000;
    int m_attempt = 0; // retries of the current folder or transfer
    bool m_running = false;
    bool m_listingComplete = true; // every remote folder was listed
    bool m_rootMissing = false;
    quint64 m_generation = 0; // completions of an earlier run are ignored
    QStringList m_failures;
    // Set to stop the transfer worker of this run.
    std::shared_ptr<std::atomic<bool>> m_stopTransfers = std::make_shared<std::atomic<bool>>(false);
    // Caches of one comparison.
    QHash<QString, QStringList> m_filesByFolder;
    QHash<THManagedObjectID, QList<THManagedObject *>> m_photosByDive;
    bool m_photosFetched = false;
    bool m_photosFetchFailed = false;
    QHash<QString, std::optional<QSet<QString>>> m_entityNames;
    // The cloud calls' thread, one at a time in the order started. Last, so it goes first: the
    // sync's going drops the calls not yet begun and waits for the one in hand before anything
    // they use is let go.
    THStoreWorkerPool m_workers;
};

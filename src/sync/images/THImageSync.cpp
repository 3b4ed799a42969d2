/*
 * Runs a picture sync cycle from its start to its end, apart from comparing and moving the files.
 * It lists the remote image folder, by pages or by walking it folder by folder, builds one
 * operation per remote folder, creates the folders that are missing and hands over to
 * processImageOperations. Each step starts the next from its callback, and finish() closes the
 * cycle and tells the host. Callbacks compare m_running and m_generation with what they captured,
 * so an answer that arrives after a cancel or in a later cycle is dropped.
 */
#include "THImageSync.h"

#include "model/THEntityKeys.h"
#include "model/THUtilities+Fetch.h"
#include "model/THUtilities+Store.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "sync/cloud/THSyncError.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {

// Decides in processImages whether dive photos take part at all; declining the question in
// addPhotoOperations turns it off.
const QString kIncludePhotos = QStringLiteral("cloudSyncIncludePhotos");
// Set once the user has agreed to a large number of photos, so later cycles do not ask again.
const QString kConfirmPhotos = QStringLiteral("cloudSyncConfirmPhotos");
// Above this many dive photos the user is asked once before they are synchronised.
constexpr qint64 kPhotosWithoutQuestion = 100;

void logLine(const QString &line)
{
    THLog(QStringLiteral("[CloudSync] ") + line);
}

// Conflict copies made by file-sync clients beside a file both sides changed.
bool isConflictCopy(const QString &name)
{
    // Matches anywhere in the name and in any case, so "reef (Conflicted Copy).jpg" is caught.
    return name.contains(QLatin1String("conflicted copy"), Qt::CaseInsensitive)
           || name.contains(QLatin1String(".sync-conflict-"), Qt::CaseInsensitive)
           || name.contains(QLatin1String("(Case Conflict"), Qt::CaseInsensitive);
}

}

// Only stores what it is given; work begins with synchroniseImages(). The host is called without a
// null check, so it has to be a valid pointer, whereas a missing cloud file system is reported as
// a failure when a cycle starts.
THImageSync::THImageSync(THImageSyncHost *host, THManagedObjectContext *context, THCloudFileSystemPtr cloudFileSystem,
                         int backend, QObject *parent)
    : QObject(parent), m_host(host), m_context(context), m_cloud(std::move(cloudFileSystem)), m_backend(backend)
{
}

// The transfer worker shares ownership of this flag, so it can still read it after this object is
// gone. It looks between files, so a copy already under way runs to its end.
THImageSync::~THImageSync()
{
    m_stopTransfers->store(true);
}

// Accepts a name only if it can stand as a single path component, since names are joined to local
// and remote folders. Two dots are refused anywhere, so "a..b.jpg" fails as well as "..", and a
// leading dot is kept for work files.
bool THImageSync::isSyncableName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1String(".."))
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    return !isConflictCopy(name);
}

// The leading slash has to match the form of the listed paths, because folders are compared as
// plain strings: the folder walk strips leading slashes from what it collects, while the paged
// listing is asked for a path that starts with one.
QString THImageSync::imageRoot() const
{
    const QString identifier = THUtilities::ensembleImageIdentifier();
    return m_backend == PagedListing ? QLatin1Char('/') + identifier : identifier;
}

// "photos/u1" becomes "id/photos/u1" in the folder walk and "/id/photos/u1" with paged listing.
// The result is compared with remoteFolders and looks up the groups in m_filesByFolder.
QString THImageSync::folderPath(const QString &remoteName) const
{
    return imageRoot() + QLatin1Char('/') + remoteName;
}

// Tells a request that could not be made from a failure of one item. The first kind is tried again
// after a delay and ends the cycle when the delays run out; the second is recorded and the work
// goes on with the next item.
bool THImageSync::isRequestError(const THError &error)
{
    return error.userInfo.contains(QStringLiteral("requestError"))
           || (error.domain == THCloudFileSystemErrorDomain && error.code == THCloudFileSystemErrorUnavailable);
}

// Schedules another try and returns true, or returns false once each delay has been used, which
// leaves giving up to the caller. With three delays, three retries are scheduled and the fourth
// call returns false. Folder creation and transfers share m_attempt, so both set it back to 0 when
// they start and when they move on.
bool THImageSync::retryLater(std::function<void()> again)
{
    if (m_attempt >= m_retryDelays.size())
        return false;
    const int delay = m_retryDelays.at(m_attempt++);
    const quint64 generation = m_generation;
    QTimer::singleShot(delay, this, [this, generation, again = std::move(again)] {
        if (m_running && generation == m_generation)
            again();
    });
    return true;
}

// Only records and logs. The caller decides whether the cycle goes on or ends with finish().
void THImageSync::fail(const QString &what, const QString &message)
{
    logLine(QStringLiteral("Failed: %1: %2").arg(what, message));
    m_failures.append(what);
}

// Stops the cycle without telling the host. A running worker keeps the old stop flag, now true,
// and pending callbacks no longer match the generation.
void THImageSync::cancel()
{
    m_running = false;
    m_stopTransfers->store(true);
    // A new flag for the next cycle. Setting the old one back to false could let a worker that has
    // not yet looked at it carry on.
    m_stopTransfers = std::make_shared<std::atomic<bool>>(false);
    ++m_generation;
    imageSyncOperations.clear();
    imageSyncTransfers.clear();
    imageSyncFolders.reset();
    cloudKitFolders.reset();
    remoteImages.clear();
    remoteFolders.clear();
}

// Ends a cycle once: cancel() clears m_running, so a second call returns at the top. The host is
// told last, when the state is already reset, so it may start a new cycle from that call.
void THImageSync::finish()
{
    if (!m_running)
        return;
    if (m_failures.isEmpty()) {
        logLine(QStringLiteral("Images synchronised."));
    } else {
        // Names ten failures at most; 13 failures give ten names and "and 3 more".
        QStringList named = m_failures.mid(0, 10);
        if (m_failures.size() > named.size())
            named.append(QStringLiteral("and %1 more").arg(m_failures.size() - named.size()));
        logLine(QStringLiteral("Image sync left %1 failed for the next cycle: %2")
                    .arg(m_failures.size())
                    .arg(named.join(QStringLiteral(", "))));
    }
    cancel();
    m_filesByFolder.clear();
    m_photosByDive.clear();
    m_entityNames.clear();
    m_host->imageSyncDidFinish();
}

// ---- Listing -------------------------------------------------------------------------------

void THImageSync::synchroniseImages()
{
    // A call during a running cycle is ignored and not queued.
    if (m_running)
        return;
    logLine(QStringLiteral("Syncing Images"));
    m_running = true;
    ++m_generation;
    m_failures.clear();
    // Assumed whole until a folder of the walk cannot be listed. A paged listing that fails ends
    // the cycle instead, so it does not need to clear this.
    m_listingComplete = true;
    m_rootMissing = false;
    m_host->imageSyncShowStatus(QStringLiteral("Syncing Images..."), 0);
    remoteImages.clear();
    remoteFolders.clear();
    if (!m_cloud) {
        fail(QStringLiteral("images"), QStringLiteral("no cloud file system"));
        finish();
        return;
    }
    if (m_backend == PagedListing) {
        m_listing = std::make_shared<THCloudFolderListing>(m_cloud, m_workers, m_pageSize);
        listRemoteImageFolderContentsWithCursor(QString());
    } else {
        logLine(QStringLiteral("Querying CloudKit for images"));
        // The argument is ignored because processImages reads remoteImages itself. Capturing this
        // is enough, as the walk checks that the object still exists before it reaches the
        // completion.
        processCloudKitFoldersWithCompletion([this](const QStringList &) { processImages(); });
    }
}

// An empty cursor asks for the first page; any other continues from the page before. Both branches
// pass their page to addDropboxImagesFromResponse, which calls back here while there is more.
void THImageSync::listRemoteImageFolderContentsWithCursor(const QString &cursor)
{
    const quint64 generation = m_generation;
    QPointer<THImageSync> self(this);
    if (cursor.isEmpty()) {
        logLine(QStringLiteral("Querying Dropbox for images"));
        m_listing->listFolder(imageRoot(), [self, generation](const THCloudListingPage &page, const THError &error) {
            if (!self || !self->m_running || generation != self->m_generation)
                return;
            if (error.isNull()) {
                self->addDropboxImagesFromResponse(page);
            } else if (error.domain == THCloudFileSystemErrorDomain && error.code == THCloudFileSystemErrorNotFound) {
                logLine(QStringLiteral("Missing root image folder."));
                // A missing root means an empty cloud, not a failure. The empty page lets the
                // cycle go on, and processImages puts the root first among the folders to create.
                self->m_rootMissing = true;
                self->addDropboxImagesFromResponse(THCloudListingPage());
            } else {
                logLine(QStringLiteral("Unknown Error: %1").arg(error.message));
                self->fail(self->imageRoot(), error.message);
                self->finish();
            }
        });
        return;
    }
    m_listing->listFolderContinue(cursor, [self, generation](const THCloudListingPage &page, const THError &error) {
        if (!self || !self->m_running || generation != self->m_generation)
            return;
        // A page missing in the middle ends the cycle before any comparison, since the files it
        // would have listed would look absent from the cloud.
        if (!error.isNull()) {
            THLog(QStringLiteral("%1\n%2\n").arg(error.toString(), error.message));
            self->fail(self->imageRoot(), error.message);
            self->finish();
            return;
        }
        self->addDropboxImagesFromResponse(page);
    });
}

void THImageSync::addDropboxImagesFromResponse(const THCloudListingPage &page)
{
    logLine(QStringLiteral("Dropbox Response contains %1 entries (more=%2)")
                .arg(page.entries.size())
                .arg(int(page.hasMore)));
    // Files and folders are collected across all pages, and the comparison starts after the last
    // one.
    for (const THCloudListingEntry &entry : page.entries)
        (entry.isFolder ? remoteFolders : remoteImages).append(entry.displayPath);
    if (page.hasMore) {
        logLine(QStringLiteral("Requesting more: %1").arg(page.cursor));
        listRemoteImageFolderContentsWithCursor(page.cursor);
        return;
    }
    logLine(QStringLiteral("Finished checking files, processing"));
    processImages();
}

// Walks the tree breadth first, one folder per call: it takes the first of the queue, adds the
// subfolders found to the end and calls itself again. The completion runs when the queue is empty.
void THImageSync::processCloudKitFoldersWithCompletion(std::function<void(const QStringList &)> completion)
{
    // An unset queue means the walk has not begun, while an empty one means it is done. It is
    // reset at the end so that the next cycle begins at the root again.
    if (!cloudKitFolders)
        cloudKitFolders = QStringList{QLatin1Char('/') + THUtilities::ensembleImageIdentifier()};
    if (cloudKitFolders->isEmpty()) {
        cloudKitFolders.reset();
        if (completion)
            completion(remoteImages);
        return;
    }
    const QString folder = cloudKitFolders->takeFirst();
    const quint64 generation = m_generation;
    QPointer<THImageSync> self(this);
    m_cloud->contentsOfDirectoryAsync(
        folder,
        [self, generation, folder, completion = std::move(completion)](const QList<THCloudItem> &items,
                                                                       const THError &error) mutable {
            if (!self || !self->m_running || generation != self->m_generation)
                return;
            if (!error.isNull()) {
                // The folder counts as empty; nothing listed may be removed this cycle.
                logLine(QStringLiteral("Could not list %1: %2").arg(folder, error.message));
                self->m_listingComplete = false;
            }
            QString base = folder;
            // "/id" becomes "id", so collected paths read "id/photos" and match what folderPath
            // builds for this backend. Subfolders are therefore queued without the leading slash.
            while (base.startsWith(QLatin1Char('/')))
                base.remove(0, 1);
            for (const THCloudItem &item : items) {
                const QString path = base + QLatin1Char('/') + item.name;
                if (item.isDirectory) {
                    self->remoteFolders.append(path);
                    self->cloudKitFolders->append(path);
                } else {
                    self->remoteImages.append(path);
                }
            }
            self->processCloudKitFoldersWithCompletion(std::move(completion));
        },
        m_workers);
}

// ---- Operations and folders ----------------------------------------------------------------

void THImageSync::processImages()
{
    // Rebuilt in each cycle from the fixed operations, with one more per dive if photos are
    // included. What follows works out which of their folders the listing did not show.
    imageSyncOperations = THImageSyncFixedOperations();
    imageSyncTransfers.clear();
    if (THSettings::shared().boolValue(kIncludePhotos))
        addPhotoOperations();
    // The host may have cancelled while it was asking about the photos.
    if (!m_running)
        return;

    const QSet<QString> present(remoteFolders.cbegin(), remoteFolders.cend());
    // Keeps the queue free of duplicates, so operations that share a remote folder create it once.
    // Adding at the front is for parents, which must exist before what lies in them.
    auto queue = [this](const QString &path, bool first) {
        if (!imageSyncFolders)
            imageSyncFolders = QStringList();
        if (imageSyncFolders->contains(path))
            return;
        if (first)
            imageSyncFolders->prepend(path);
        else
            imageSyncFolders->append(path);
    };
    for (const THImageSyncOperation &operation : std::as_const(imageSyncOperations)) {
        const QString path = folderPath(operation.remoteName);
        if (!present.contains(path))
            queue(path, false);
    }
    const QString photos = folderPath(QStringLiteral("photos"));
    if (m_backend == FolderWalk && !present.contains(photos))
        queue(photos, true);
    // Put in front last, so it ends up first: the order is "id", "id/photos", then folders such as
    // "id/gear" and "id/photos/u1".
    if (m_rootMissing)
        queue(imageRoot(), true);

    if (imageSyncFolders && !imageSyncFolders->isEmpty()) {
        logLine(QStringLiteral("Creating missing folders."));
        m_host->imageSyncShowStatus(QStringLiteral("Creating Folders..."), 0);
        imageSyncCurrent = 0;
        imageSyncTotal = imageSyncFolders->size();
        m_attempt = 0;
        createNextFolder();
    } else {
        imageSyncFolders.reset();
        processImageOperations();
    }
}

// Adds one operation for each dive that syncs its photos and has at least one. Failing or
// declining here leaves the fixed operations in place, so the other pictures still sync.
void THImageSync::addPhotoOperations()
{
    THError error;
    const qint64 count = THUtilities::countOfObjectsForEntityNamed(
        QStringLiteral("DiveImage"),
        THPredicate::predicateWithFormat(QStringLiteral("%K.%K == YES"),
                                         {THDiveImageKeys::relationshipDive, THDiveKeys::syncPhotos}),
        m_context, &error);
    // A negative count reports a failed fetch, unlike 0, which is a normal end.
    if (count < 0) {
        fail(QStringLiteral("photos"), error.message);
        return;
    }
    logLine(QStringLiteral("Total photos to sync: %1").arg(count));
    if (count < 1) {
        logLine(QStringLiteral("No syncable photos found."));
        return;
    }
    THSettings &settings = THSettings::shared();
    // 100 photos pass without a question, 101 ask unless the user agreed before.
    if (count > kPhotosWithoutQuestion && !settings.boolValue(kConfirmPhotos)) {
        const bool agreed = m_host->imageSyncConfirmPhotos(count);
        // Checked before the answer is used, so a cancel during the question changes no setting.
        if (!m_running)
            return;
        if (!agreed) {
            settings.setValue(kIncludePhotos, false);
            settings.sync();
            return;
        }
        settings.setValue(kConfirmPhotos, true);
        settings.sync();
    }
    const QList<THManagedObject *> dives = THUtilities::objectsForEntityNamed(
        QStringLiteral("Dive"),
        THPredicate::predicateWithFormat(QStringLiteral("%K == YES AND %K.@count > 0"),
                                         {THDiveKeys::syncPhotos, THDiveKeys::relationshipDiveImages}),
        m_context, &error);
    if (!error.isNull()) {
        fail(QStringLiteral("photos"), error.message);
        return;
    }
    for (THManagedObject *dive : dives) {
        const QString uuid = dive->valueForKey(THDiveKeys::uuid).toString();
        // The uuid becomes a folder name in the remote path, so it has to pass the same test as a
        // file name.
        if (!isSyncableName(uuid)) {
            logLine(QStringLiteral("Refused unsafe dive uuid: %1").arg(uuid));
            continue;
        }
        THImageSyncOperation operation;
        operation.objectType = THImageSyncObjectTypeDiveImage;
        operation.imageNameKeyPath = THDiveImageKeys::path;
        operation.imagePathKeyPath = THDiveImageKeys::fullPath;
        operation.predicate = THPredicate::predicateWithFormat(
            QStringLiteral("%K == %@"), {THDiveImageKeys::relationshipDive, QVariant::fromValue(dive->objectID())});
        // With the dive set, objectsForOperation takes the photos from its shared groups instead
        // of running this operation's predicate.
        operation.dive = dive->objectID();
        operation.localBasePath = THUtilities::diveImageFolderForDive(dive);
        operation.remoteName = QStringLiteral("photos/%1").arg(uuid);
        imageSyncOperations.append(operation);
    }
}

// Creates the first folder of the queue and leaves it there until the answer arrives, so a retry
// takes the same one. An empty queue, also reached when the last folder failed, starts the
// comparison.
void THImageSync::createNextFolder()
{
    if (!imageSyncFolders || imageSyncFolders->isEmpty()) {
        imageSyncFolders.reset();
        processImageOperations();
        return;
    }
    const QString path = imageSyncFolders->first();
    const quint64 generation = m_generation;
    QPointer<THImageSync> self(this);
    m_cloud->createDirectoryAsync(
        path,
        [self, generation, path](const THError &error) {
            if (!self || !self->m_running || generation != self->m_generation)
                return;
            if (error.isNull()) {
                self->m_attempt = 0;
                self->didCreateRemoteFolder(path);
                return;
            }
            if (isRequestError(error)) {
                logLine(QStringLiteral("Request Error: %1").arg(error.message));
                if (self->retryLater([self] { self->createNextFolder(); }))
                    return;
                // The cloud cannot be reached: the rest waits for the next cycle.
                self->fail(path, error.message);
                self->finish();
                return;
            }
            // The fault lies with this folder alone, so it leaves the queue and the next one
            // starts with a full set of retries. The operation for the folder still runs.
            self->m_attempt = 0;
            self->fail(path, error.message);
            self->imageSyncFolders->removeAll(path);
            self->createNextFolder();
        },
        m_workers);
}

// Takes the created folder off the queue and goes on with the next or with the comparison. Failed
// folders are not counted, so the progress can end below 1.
void THImageSync::didCreateRemoteFolder(const QString &path)
{
    logLine(QStringLiteral("Created remote image folder: %1").arg(path));
    ++imageSyncCurrent;
    m_host->imageSyncShowProgress(imageSyncTotal > 0 ? double(imageSyncCurrent) / double(imageSyncTotal) : 1.0);
    if (imageSyncFolders)
        imageSyncFolders->removeAll(path);
    if (!imageSyncFolders || imageSyncFolders->isEmpty()) {
        logLine(QStringLiteral("All folders created."));
        imageSyncFolders.reset();
        processImageOperations();
        return;
    }
    createNextFolder();
}

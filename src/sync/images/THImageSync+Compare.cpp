// Photo sync: the comparison of each remote folder with its objects and its local folder, and
// the removal of what no object names any more.
#include "THImageSync.h"

#include "model/THEntityKeys.h"
#include "model/THUtilities+Fetch.h"
#include "model/THUtilities+Store.h"
#include "platform/THLog.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace {

// Shares the "[CloudSync] " prefix with the other steps of the sync, so one search of the log
// shows a cycle from listing to last transfer.
void logCompare(const QString &line)
{
    THLog(QStringLiteral("[CloudSync] ") + line);
}

// The longest the comparison holds the main thread before letting the window paint.
constexpr qint64 kSliceMilliseconds = 30;

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole string comes back;
// "id/gear/a.jpg" gives "a.jpg".
QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Gives the text before the last slash, "id/photos/u1" for "id/photos/u1/a.jpg". A path without a
// slash has an empty parent, as has one whose only slash comes first.
QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

}

// Finds the objects one operation compares. Its two empty-looking results differ: nullopt means
// the store could not answer and the caller must touch nothing, while an empty list means that no
// object names a picture, which lets the remote files of the folder count as orphans. An operation
// without a dive runs its own predicate; one with a dive is answered from the shared photo groups.
std::optional<QList<THManagedObject *>> THImageSync::objectsForOperation(const THImageSyncOperation &operation)
{
    THError error;
    if (operation.dive.isNull()) {
        const QList<THManagedObject *> objects =
            THUtilities::objectsForEntityNamed(operation.entityName(), operation.predicate, m_context, &error);
        if (!error.isNull())
            return std::nullopt;
        return objects;
    }
    // The photos of every dive are fetched once and grouped by dive.
    if (!m_photosFetched) {
        // Set before the fetch, so a failed fetch is remembered through m_photosFetchFailed and
        // later dives of this comparison get nullopt without asking the store again.
        m_photosFetched = true;
        const QList<THManagedObject *> photos = THUtilities::objectsForEntityNamed(
            QStringLiteral("DiveImage"),
            THPredicate::predicateWithFormat(QStringLiteral("%K.%K == YES"),
                                             {THDiveImageKeys::relationshipDive, THDiveKeys::syncPhotos}),
            m_context, &error);
        m_photosFetchFailed = !error.isNull();
        for (THManagedObject *photo : photos)
            if (THManagedObject *dive = photo->objectForKey(THDiveImageKeys::relationshipDive))
                m_photosByDive[dive->objectID()].append(photo);
    }
    if (m_photosFetchFailed)
        return std::nullopt;
    // A dive with no group gets an empty list here, which is a valid answer and not a failure.
    return m_photosByDive.value(operation.dive);
}

// Collects the non-empty values of one key over all objects of the entity, with no predicate, and
// keeps the set under "entity.key" for later operations. Null means the fetch failed, which
// callers must not confuse with an empty set.
const QSet<QString> *THImageSync::namesOfEntity(const QString &entity, const QString &key)
{
    const QString cacheKey = entity + QLatin1Char('.') + key;
    auto it = m_entityNames.find(cacheKey);
    if (it == m_entityNames.end()) {
        THError error;
        const QVariantList rows =
            THUtilities::objectsForEntity(entity, QStringList{key}, THPredicatePtr(), m_context, &error);
        std::optional<QSet<QString>> names;
        if (error.isNull()) {
            names.emplace();
            names->reserve(rows.size());
            for (const QVariant &row : rows) {
                const QString name = row.toMap().value(key).toString();
                if (!name.isEmpty())
                    names->insert(name);
            }
        }
        // A failed fetch is stored too, as an empty optional, so it is not repeated for the next
        // operation on the same key.
        it = m_entityNames.insert(cacheKey, names);
    }
    return it->has_value() ? &it->value() : nullptr;
}

// Turns the flat listing into groups keyed by direct parent folder, then starts the sliced
// comparison. Groups that no operation asks for stay in the map and are dropped at the end
// unexamined.
void THImageSync::processImageOperations()
{
    m_host->imageSyncShowStatus(QStringLiteral("Syncing Images..."), 0);
    imageSyncCurrent = 0;
    imageSyncTotal = imageSyncOperations.size();

    // Each listed file goes to the folder that holds it, once: "gear" never takes the files of
    // "gear_groups", and files deeper down belong to no operation.
    m_filesByFolder.clear();
    m_filesByFolder.reserve(remoteImages.size() / 4 + 1);
    for (const QString &path : std::as_const(remoteImages)) {
        const QString name = lastComponent(path);
        if (!isSyncableName(name))
            continue; // temporary uploads, conflict copies, hostile names: never ours to touch
        m_filesByFolder[parentFolder(path)].append(path);
    }
    // The paths now live in m_filesByFolder. Of the listing, remoteFolders is still needed for the
    // closing check of photo folders.
    remoteImages.clear();
    continueImageOperations();
}

// Works from imageSyncCurrent onwards, so a later slice resumes where the earlier one stopped.
// After the last operation it removes unused photo folders, drops the caches of this comparison
// and goes on to the transfers that the operations queued.
void THImageSync::continueImageOperations()
{
    // The comparison runs in slices so that the window keeps painting between them.
    QElapsedTimer slice;
    slice.start();
    while (imageSyncCurrent < imageSyncOperations.size()) {
        const THImageSyncOperation operation = imageSyncOperations.at(imageSyncCurrent);
        // take() hands each group out once. A second operation with the same remoteName would get
        // an empty list and see its pictures as missing from the cloud.
        synchroniseImagesWithOperation(m_filesByFolder.take(folderPath(operation.remoteName)), operation);
        // The host is called during an operation and may cancel. The operations are then already
        // emptied, and going on would leave the loop for the closing steps.
        if (!m_running)
            return;
        ++imageSyncCurrent;
        m_host->imageSyncShowProgress(imageSyncTotal > 0 ? double(imageSyncCurrent) / double(imageSyncTotal) : 1.0);
        // The time is checked between operations, so a slice finishes at least one of them and a
        // long one can run past the 30 ms. After the last operation there is nothing left to yield
        // for.
        if (slice.elapsed() >= kSliceMilliseconds && imageSyncCurrent < imageSyncOperations.size()) {
            // Both cancel() and a new start raise m_generation, so a timer left from an earlier
            // cycle finds another number and does nothing, even when a new cycle is already
            // running.
            const quint64 generation = m_generation;
            QTimer::singleShot(0, this, [this, generation] {
                if (m_running && generation == m_generation)
                    continueImageOperations();
            });
            return;
        }
    }
    // Has to run before remoteFolders is cleared, because its candidates come from there.
    checkForOrphanedPhotoFolders();
    imageSyncOperations.clear();
    remoteImages.clear();
    remoteFolders.clear();
    m_filesByFolder.clear();
    m_photosByDive.clear();
    m_photosFetched = false;
    m_entityNames.clear();
    logCompare(QStringLiteral("Image operations processed."));
    transferImages();
}

// Compares by file name alone: in the cloud but not here queues a download, here but not in the
// cloud queues an upload, and both or neither queues nothing. Contents are not compared, so a
// picture changed under the same name is not moved. Transfers are only queued here, while removals
// of orphans start at once.
void THImageSync::synchroniseImagesWithOperation(const QStringList &remoteFiles, const THImageSyncOperation &operation)
{
    const QString entity = operation.entityName();
    logCompare(QStringLiteral("Processing Image Operation: %1.%2").arg(entity, operation.imageNameKeyPath));
    if (entity.isEmpty())
        return;
    const std::optional<QList<THManagedObject *>> fetched = objectsForOperation(operation);
    if (!fetched) {
        // Without the objects nothing can be told apart: nothing moves and nothing is removed.
        fail(folderPath(operation.remoteName), QStringLiteral("the %1 objects could not be fetched").arg(entity));
        return;
    }

    // Keyed by bare name, since object names carry no folder. If a name is listed twice, the first
    // path is kept.
    QHash<QString, QString> remoteByName;
    remoteByName.reserve(remoteFiles.size());
    for (const QString &path : remoteFiles) {
        const QString name = lastComponent(path);
        if (!remoteByName.contains(name))
            remoteByName.insert(name, path);
    }

    QSet<QString> names;
    names.reserve(fetched->size());
    for (THManagedObject *object : *fetched) {
        const QString name = object->valueForKey(operation.imageNameKeyPath).toString();
        if (name.isEmpty())
            continue;
        // Recorded before the checks below, so that a picture skipped for its name, its empty path
        // or a link still protects its remote file from the orphan removal.
        names.insert(name);
        if (!isSyncableName(name)) {
            logCompare(QStringLiteral("Refused unsafe image name: %1").arg(name));
            continue;
        }
        const QString localPath = object->valueForKey(operation.imagePathKeyPath).toString();
        if (localPath.isEmpty())
            continue;
        const QFileInfo local(localPath);
        const QString folder = local.absolutePath();
        // Looks at the file and at the folder directly holding it; links further up the path are
        // not examined.
        if (local.isSymLink() || QFileInfo(folder).isSymLink()) {
            logCompare(QStringLiteral("Skipped linked image: %1").arg(localPath));
            continue;
        }
        const bool localExists = local.isFile();
        const auto remote = remoteByName.constFind(name);
        THImageSyncTransferOperation transfer;
        if (remote != remoteByName.cend() && !localExists) {
            // A failure here is only logged, and the download is queued all the same.
            if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
                logCompare(QStringLiteral("Failed to create directory: %1").arg(folder));
            transfer.transferType = THImageSyncTransferOperation::Download;
            transfer.localPath = localPath;
            transfer.remotePath = *remote;
        } else if (remote == remoteByName.cend() && localExists) {
            transfer.transferType = THImageSyncTransferOperation::Upload;
            transfer.localPath = localPath;
            transfer.remotePath = QStringLiteral("%1/%2").arg(operation.remotePath(), name);
        } else {
            continue;
        }
        transfer.objectType = operation.objectType;
        transfer.uuid = object->valueForKey(THEveryEntityKeys::uuid).toString();
        imageSyncTransfers.append(transfer);
    }

    // Remote files that no object of this folder names, once the listing was whole.
    if (m_listingComplete) {
        // The names are those of this operation's objects, so a file used by an object of another
        // operation does not count as used in this folder.
        for (auto it = remoteByName.cbegin(); it != remoteByName.cend(); ++it) {
            if (names.contains(it.key()))
                continue;
            const QString path = it.value();
            logCompare(QStringLiteral("Found Orphaned Remote %1 File: %2").arg(entity, path));
            // The removal runs on the workers and the comparison does not wait for it. The
            // callback holds nothing but the path, so it does not depend on this object still
            // existing, and a failure is logged without joining m_failures.
            m_cloud->removeItemAsync(
                path,
                [path](const THError &error) {
                    if (error.isNull())
                        logCompare(QStringLiteral("Removed orphaned image %1").arg(path));
                    else
                        logCompare(QStringLiteral("Failed to remove orphaned file %1: %2").arg(path, error.message));
                },
                m_workers);
        }
    }
    removeLocalOrphans(operation);
}

// Asks the store afresh instead of the cached name sets, as the last question before a local file
// is deleted.
bool THImageSync::isNamedNow(const QString &entity, const QString &key, const QString &name)
{
    THFetchRequest request(entity);
    request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("%K == %@"), {key, name}));
    THError error;
    const qint64 count = m_context->countForFetchRequest(request, &error);
    // A store that cannot answer keeps the file.
    return !error.isNull() || count > 0;
}

// Deletes files of the operation's local folder that no object names. It checks against the names
// of the whole entity, not just the operation's own objects, so a file in one dive's folder stays
// if a photo of another dive has the same name.
void THImageSync::removeLocalOrphans(const THImageSyncOperation &operation)
{
    if (operation.localBasePath.isEmpty() || QFileInfo(operation.localBasePath).isSymLink())
        return;
    if (!m_host->imageSyncMayDeleteLocalFiles())
        return;
    const QString entity = operation.entityName();
    const QSet<QString> *names = namesOfEntity(entity, operation.imageNameKeyPath);
    const QSet<QString> *alternates =
        operation.alternateKeyPath.isEmpty() ? nullptr : namesOfEntity(entity, operation.alternateKeyPath);
    // A failed fetch would make every file look unused: nothing is deleted then.
    if (!names || (!operation.alternateKeyPath.isEmpty() && !alternates))
        return;
    // Symbolic links are neither followed nor removed; names starting with "." are work files.
    const QDir folder(operation.localBasePath);
    // QDir::Hidden is left out of the filter, which is what hides dot names on Unix. The temporary
    // ".name.xxxxxxxx.download" files of the transfers rely on it.
    const QStringList entries = folder.entryList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (names->contains(entry) || (alternates && alternates->contains(entry)))
            continue;
        // The names were read once for the whole comparison, which lets the window run between
        // its slices: a picture named since then (an edit, a phone merge) is looked up afresh.
        if (isNamedNow(entity, operation.imageNameKeyPath, entry)
            || (!operation.alternateKeyPath.isEmpty() && isNamedNow(entity, operation.alternateKeyPath, entry)))
            continue;
        const QString path = folder.filePath(entry);
        // A file that cannot be removed is passed over without a log line and stays where it is.
        if (QFile::remove(path))
            logCompare(QStringLiteral("Unlinked: %1").arg(path));
    }
}

// Removes folders directly under "photos" whose dive has no syncing photo left. A dive without
// photos is absent from the set built below, so its remote folder goes too.
void THImageSync::checkForOrphanedPhotoFolders()
{
    logCompare(QStringLiteral("Checking for unused remote folders."));
    if (!m_listingComplete)
        return;
    const QString photoRoot = folderPath(QStringLiteral("photos"));
    QStringList candidates;
    // "id/photos/u1" qualifies, while "id/photos/u1/old" has another parent and goes only along
    // with the folder above it.
    for (const QString &folder : std::as_const(remoteFolders))
        if (folder.startsWith(photoRoot + QLatin1Char('/')) && parentFolder(folder) == photoRoot)
            candidates.append(folder);
    if (candidates.isEmpty())
        return;
    // The dives whose photos still sync, found once.
    THError error;
    // Fetched from the store and not derived from imageSyncOperations: with photo syncing switched
    // off or declined there are no dive operations, and judging by them would remove every photo
    // folder.
    const QList<THManagedObject *> photos = THUtilities::objectsForEntityNamed(
        QStringLiteral("DiveImage"),
        THPredicate::predicateWithFormat(QStringLiteral("%K.%K == YES"),
                                         {THDiveImageKeys::relationshipDive, THDiveKeys::syncPhotos}),
        m_context, &error);
    // Going on with an empty result would make every candidate look unused.
    if (!error.isNull()) {
        fail(photoRoot, QStringLiteral("the photos could not be fetched"));
        return;
    }
    QSet<QString> syncing;
    for (THManagedObject *photo : photos)
        if (THManagedObject *dive = photo->objectForKey(THDiveImageKeys::relationshipDive))
            syncing.insert(dive->valueForKey(THDiveKeys::uuid).toString());
    for (const QString &folder : std::as_const(candidates)) {
        const QString uuid = lastComponent(folder);
        if (syncing.contains(uuid) || !isSyncableName(uuid))
            continue;
        m_cloud->removeItemAsync(
            folder,
            [folder](const THError &result) {
                if (result.isNull())
                    logCompare(QStringLiteral("Removed orphan photo folder: %1").arg(folder));
                else
                    logCompare(
                        QStringLiteral("Failed to remove orphan photo folder %1: %2").arg(folder, result.message));
            },
            m_workers);
    }
}

/*
 * Supplies both ends of a photo sync for tests and runs it to completion. A Station opens a store
 * in its own folder and points the data location there; runCycle then lets a THImageSync work
 * between that station's context and a cloud. MemoryCloud keeps files and folders in two tables
 * under normalised paths, with one mutex around each use of them. FaultyCloud can stand in front
 * of a cloud and refuse chosen kinds of call before they reach it. RecordingHost gathers what the
 * sync reports, and its finished counter tells runCycle that the run is over.
 */
#include "ImageSyncTestSupport.h"

#include "model/THDataModel.h"
#include "support/THTestSupport.h"
#include "sync/cloud/THSyncError.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryFile>

namespace THImageSyncTest {

// The same seed gives the same picture, so a test can compare a copied file with a fresh png()
// call. Seed 1 fills with (37, 11, 200). Seeds 0 to 255 all give different colours, 256 gives that
// of 0 again, and a negative seed would give components out of range.
QByteArray png(int seed)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(seed * 37 % 256, seed * 11 % 256, 200));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// ---- MemoryCloud ---------------------------------------------------------------------------

QString MemoryCloud::key(const QString &path)
{
    // "/images//sites/" becomes "images/sites"; "/" and "" both become "", the root, which
    // m_folders holds from the start.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

bool MemoryCloud::connect(THError *)
{
    return true;
}

// A missing path is an answer, not a failure: the call returns true with *exists false. Only
// isDirectory may be null.
bool MemoryCloud::fileExists(const QString &path, bool *exists, bool *isDirectory, THError *)
{
    QMutexLocker lock(&m_mutex);
    const QString k = key(path);
    const bool folder = m_folders.contains(k);
    *exists = folder || m_files.contains(k);
    if (isDirectory)
        *isDirectory = folder;
    return true;
}

bool MemoryCloud::contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error)
{
    QMutexLocker lock(&m_mutex);
    // Cleared before the folder is looked up, so a failed call leaves no old entries behind.
    items->clear();
    const QString k = key(path);
    if (!m_folders.contains(k)) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorNotFound, QStringLiteral("no folder ") + k));
        return false;
    }
    // Keys have no leading slash, so the root needs an empty prefix; "/" would match nothing.
    const QString prefix = k.isEmpty() ? QString() : k + QLatin1Char('/');
    // Accepts direct children only: under "images", "images/sites" passes and
    // "images/sites/reef.png" does not, for its second slash. The size test keeps the root's own
    // empty key out of the root's listing.
    auto child = [&](const QString &p) {
        return p.startsWith(prefix) && p.size() > prefix.size() && !p.mid(prefix.size()).contains(QLatin1Char('/'));
    };
    QStringList folders;
    for (const QString &f : std::as_const(m_folders))
        if (child(f))
            folders.append(f);
    QStringList files;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        if (child(it.key()))
            files.append(it.key());
    // The hash and the set have no fixed order; sorting makes listings repeatable, folders first.
    folders.sort();
    files.sort();
    for (const QString &f : folders)
        items->append({f.mid(prefix.size()), true, 0});
    for (const QString &f : files)
        items->append({f.mid(prefix.size()), false, m_files.value(f).size()});
    return true;
}

bool MemoryCloud::createDirectory(const QString &path, THError *)
{
    QMutexLocker lock(&m_mutex);
    QStringList parts = key(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at;
    for (const QString &part : parts) {
        // Each ancestor gets its own entry: "images/photos/x" adds "images", "images/photos" and
        // "images/photos/x". Without them a listing of a parent would fail as not found.
        at = at.isEmpty() ? part : at + QLatin1Char('/') + part;
        m_folders.insert(at);
    }
    return true;
}

// Takes a file or a whole folder, and succeeds when nothing is there.
bool MemoryCloud::removeItem(const QString &path, THError *)
{
    QMutexLocker lock(&m_mutex);
    const QString k = key(path);
    m_files.remove(k);
    m_folders.remove(k);
    // The slash keeps the removal of "images/a" from also taking "images/ab".
    const QString prefix = k + QLatin1Char('/');
    m_folders.removeIf([&](const QString &f) { return f.startsWith(prefix); });
    m_files.removeIf([&](const QHash<QString, QByteArray>::iterator it) { return it.key().startsWith(prefix); });
    return true;
}

bool MemoryCloud::uploadLocalFile(const QString &localPath, const QString &path, THError *error)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        THSetError(error,
                   THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot read ") + localPath));
        return false;
    }
    const QByteArray bytes = file.readAll();
    const QString k = key(path);
    // Must come before the lock: createDirectory locks the same mutex, which is not recursive, and
    // would deadlock. The section drops the file name, so "images/sites/reef.png" makes
    // "images/sites", and a file at the root makes no folder.
    createDirectory(k.section(QLatin1Char('/'), 0, -2), nullptr);
    QMutexLocker lock(&m_mutex);
    m_files.insert(k, bytes);
    return true;
}

bool MemoryCloud::downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error)
{
    // The bytes are copied out under the lock and written after it is released, so slow disk work
    // does not hold up other calls.
    QByteArray bytes;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_files.constFind(key(path));
        if (it == m_files.cend()) {
            THSetError(error,
                       THSyncError::fileSystem(THCloudFileSystemErrorNotFound, QStringLiteral("no file ") + path));
            return false;
        }
        bytes = *it;
    }
    // A negative maxBytes means no limit, and a file of exactly maxBytes passes. The check comes
    // before the local file is opened, which would empty it.
    if (maxBytes >= 0 && bytes.size() > maxBytes) {
        THSetError(error,
                   THSyncError::fileSystem(THCloudFileSystemErrorTooLarge, QStringLiteral("too large: ") + path));
        return false;
    }
    QFile file(localPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        THSetError(error,
                   THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot write ") + localPath));
        return false;
    }
    return true;
}

// ---- FaultyCloud ---------------------------------------------------------------------------

void FaultyCloud::failNext(Call call, int times, int code)
{
    // Replaces the count still left for this kind of call and does not add to it; 0 turns the
    // failures off.
    m_remaining[call] = times;
    m_code[call] = code;
}

bool FaultyCloud::fails(Call call, THError *error)
{
    // Counted before the decision, so calls() includes the refused ones.
    ++m_calls[call];
    int left = m_remaining[call].load();
    if (left == 0)
        return false;
    // Only a positive count runs down: with 2, two calls fail and the third passes, while -1 stays
    // and fails every time.
    if (left > 0)
        --m_remaining[call];
    THSetError(error, THSyncError::fileSystem(m_code[call], QStringLiteral("injected failure %1").arg(m_code[call])));
    return true;
}

bool FaultyCloud::fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error)
{
    // Existence checks share the List kind with listings, so they use up the same failures and add
    // to the same count.
    if (fails(List, error))
        return false;
    return m_inner->fileExists(path, exists, isDirectory, error);
}

bool FaultyCloud::contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error)
{
    if (fails(List, error))
        return false;
    return m_inner->contentsOfDirectory(path, items, error);
}

bool FaultyCloud::createDirectory(const QString &path, THError *error)
{
    // A refused call stops at the &&, so the inner cloud stays unchanged.
    return !fails(Create, error) && m_inner->createDirectory(path, error);
}

bool FaultyCloud::removeItem(const QString &path, THError *error)
{
    return !fails(Remove, error) && m_inner->removeItem(path, error);
}

bool FaultyCloud::uploadLocalFile(const QString &localPath, const QString &path, THError *error)
{
    return !fails(Upload, error) && m_inner->uploadLocalFile(localPath, path, error);
}

bool FaultyCloud::downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error)
{
    return !fails(Download, error) && m_inner->downloadFromPath(path, localPath, maxBytes, error);
}

// ---- RecordingHost -------------------------------------------------------------------------

void RecordingHost::imageSyncShowStatus(const QString &title, double fraction)
{
    titles.append(title);
    lastFraction = fraction;
}

bool RecordingHost::imageSyncConfirmPhotos(qint64 count)
{
    // The reply is fixed beforehand in answer; the counter shows whether the question came up at
    // all.
    ++questions;
    askedCount = count;
    return answer;
}

// ---- Station -------------------------------------------------------------------------------

Station::Station(const QString &folder) : m_home(folder)
{
    // SQLite does not create missing folders, so this must precede opening the store.
    QDir().mkpath(folder);
    activate();
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    // EXPECT, because a fatal ASSERT returns from its function and cannot be used in a
    // constructor.
    EXPECT_TRUE(m_coordinator->addPersistentStore(folder + QStringLiteral("/Logbook.sqlite"), {}, &error))
        << error.toString().toStdString();
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
}

Station::~Station()
{
    m_context.reset();
    m_coordinator.reset();
}

void Station::activate()
{
    // This holds for the whole process and outlasts the station, until another activation or the
    // test changes it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home));
}

THManagedObject *Station::insert(const QString &entity, const QVariantMap &values)
{
    THManagedObject *object = m_context->insertNewObjectForEntityForName(entity);
    for (auto it = values.begin(); it != values.end(); ++it)
        EXPECT_TRUE(object->setValueForKey(it.key(), it.value())) << it.key().toStdString();
    return object;
}

void Station::save()
{
    THError error;
    // A failure here ends only save(); the calling test runs on.
    ASSERT_TRUE(m_context->save(&error)) << error.toString().toStdString();
}

THManagedObject *Station::diveWithPhotos(const QStringList &names, bool syncPhotos)
{
    // Makes records only: the caller still has to save them and to write the picture files.
    THManagedObject *dive = insert(QStringLiteral("Dive"), {{QStringLiteral("syncPhotos"), syncPhotos}});
    for (const QString &name : names) {
        THManagedObject *photo = insert(QStringLiteral("DiveImage"), {{QStringLiteral("path"), name}});
        photo->setObjectForKey(QStringLiteral("relationshipDive"), dive);
    }
    return dive;
}

bool Station::cycle(const THCloudFileSystemPtr &cloud, int backend, RecordingHost &host, const QList<int> &retryDelays)
{
    // Another station may have been activated since, and the sync would then work on that one's
    // image folders.
    activate();
    return runCycle(*m_context, cloud, backend, host, retryDelays);
}

bool runCycle(THManagedObjectContext &context, const THCloudFileSystemPtr &cloud, int backend, RecordingHost &host,
              const QList<int> &retryDelays)
{
    // A host may serve several runs: on its second, before is 1 and the wait ends when finished
    // reaches 2.
    const int before = host.finished;
    THImageSync sync(&host, &context, cloud, backend);
    sync.setListingPageSize(3); // several pages even for small trees
    if (!retryDelays.isEmpty())
        sync.setRetryDelays(retryDelays);
    sync.synchroniseImages();
    const bool ended = THTest::waitUntil([&] { return host.finished > before; }, 20000);
    // Removals of orphans are not waited for by the run: wait for the sync's cloud calls, then
    // deliver their reports.
    while (!sync.waitForCloudCalls(10))
        QCoreApplication::processEvents();
    // The loop can end without handling events after the last call, and sync is destroyed on
    // return, so reports still queued are delivered here.
    QCoreApplication::processEvents();
    return ended;
}

// ---- Files ---------------------------------------------------------------------------------

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putRemote(THCloudFileSystem &cloud, const QString &path, const QByteArray &bytes)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(bytes);
    // Closing flushes the bytes, since the upload opens the file anew by name; the file itself
    // stays until the object is destroyed.
    file.close();
    THError error;
    ASSERT_TRUE(cloud.uploadLocalFile(file.fileName(), path, &error)) << error.toString().toStdString();
}

bool remoteExists(THCloudFileSystem &cloud, const QString &path)
{
    bool exists = false;
    THError error;
    // The result is not checked: if the call fails without setting exists, the answer is false.
    cloud.fileExists(path, &exists, nullptr, &error);
    return exists;
}

QStringList treeOf(const QString &folder)
{
    QStringList files;
    // Hidden and system entries are included so that leftovers show up too; empty folders leave no
    // trace.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

}

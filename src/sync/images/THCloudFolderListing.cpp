/*
 * Lists a folder tree breadth first, one page at a time. The first call checks the start folder
 * and makes a walk; each page reads folders from the walk's queue until enough entries are ready,
 * then parks the walk under a new cursor if something remains. Continuing takes the walk back out
 * by that cursor. The mutex guards only the table of parked walks and their order, and the
 * asynchronous forms run the blocking ones on the owner's threads.
 */
#include "THCloudFolderListing.h"

#include "sync/cloud/THSyncError.h"

#include <QUuid>

namespace {

// Walks left unfinished (a cycle that ended early) are forgotten beyond this many.
constexpr int kMaximumOpenWalks = 8;

// The root already ends in a slash, so its children become "/a", not "//a".
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

}

// A page size below 1 becomes 1: with 0 no folder would be read and hasMore would stay set for
// good.
THCloudFolderListing::THCloudFolderListing(THCloudFileSystemPtr fileSystem, THStoreWorkerPool &owner, int pageSize)
    : m_fileSystem(std::move(fileSystem)), m_owner(owner), m_pageSize(pageSize > 0 ? pageSize : 1)
{
}

THCloudListingPage THCloudFolderListing::listFolderNow(const QString &path, THError *error)
{
    // Gives the walk one form of path: "images/gear/" becomes "/images/gear", and an empty path
    // becomes "/".
    QString start = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    while (start.size() > 1 && start.endsWith(QLatin1Char('/')))
        start.chop(1);
    bool exists = false;
    bool isDirectory = false;
    THError failure;
    if (!m_fileSystem->fileExists(start, &exists, &isDirectory, &failure)) {
        THSetError(error, failure);
        return {};
    }
    if (!exists || !isDirectory) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorNotFound,
                                                  QStringLiteral("path/not_found/ %1").arg(start)));
        return {};
    }
    auto walk = std::make_shared<Walk>();
    walk->pending.append(start);
    return nextPage(walk, error);
}

THCloudListingPage THCloudFolderListing::listFolderContinueNow(const QString &cursor, THError *error)
{
    std::shared_ptr<Walk> walk;
    {
        QMutexLocker lock(&m_mutex);
        // Taking the walk out makes a cursor good for one call and gives this call the walk alone,
        // so it can be changed without the lock. If the page then fails, the walk is gone and the
        // listing has to start over.
        walk = m_walks.take(cursor);
        m_cursorOrder.removeAll(cursor);
    }
    if (!walk) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorNotFound,
                                                  QStringLiteral("reset: the listing cursor is no longer valid")));
        return {};
    }
    return nextPage(walk, error);
}

THCloudListingPage THCloudFolderListing::nextPage(const std::shared_ptr<Walk> &walk, THError *error)
{
    THCloudListingPage page;
    // A folder is read whole, so ready may overshoot the page: with a page size of 2, a start
    // folder of 5 files gives pages of 2, 2 and 1 from a single read.
    while (walk->ready.size() < m_pageSize && !walk->pending.isEmpty()) {
        const QString folder = walk->pending.takeFirst();
        QList<THCloudItem> items;
        THError failure;
        if (!m_fileSystem->contentsOfDirectory(folder, &items, &failure)) {
            // A folder removed while the walk ran is simply gone.
            if (failure.domain == THCloudFileSystemErrorDomain && failure.code == THCloudFileSystemErrorNotFound)
                continue;
            THSetError(error, failure);
            return {};
        }
        for (const THCloudItem &item : items) {
            const QString path = joined(folder, item.name);
            walk->ready.append({item.isDirectory, path});
            if (item.isDirectory)
                walk->pending.append(path);
        }
    }
    const qsizetype count = std::min<qsizetype>(m_pageSize, walk->ready.size());
    page.entries = walk->ready.mid(0, count);
    walk->ready.remove(0, count);
    // A pending folder counts as more though it may prove empty, so the last page can have no
    // entries.
    page.hasMore = !walk->ready.isEmpty() || !walk->pending.isEmpty();
    if (page.hasMore) {
        page.cursor = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QMutexLocker lock(&m_mutex);
        m_walks.insert(page.cursor, walk);
        m_cursorOrder.append(page.cursor);
        while (m_cursorOrder.size() > kMaximumOpenWalks)
            m_walks.remove(m_cursorOrder.takeFirst());
    }
    return page;
}

void THCloudFolderListing::listFolder(const QString &path, Completion completion)
{
    auto page = std::make_shared<THCloudListingPage>();
    auto error = std::make_shared<THError>();
    // The worker fills page and error for the completion to read; self keeps the listing alive
    // during the work.
    auto self = shared_from_this();
    THCloudFileSystem::runInBackground([self, path, page, error] { *page = self->listFolderNow(path, error.get()); },
                                       [page, error, completion = std::move(completion)] {
                                           if (completion)
                                               completion(*page, *error);
                                       },
                                       m_owner);
}

void THCloudFolderListing::listFolderContinue(const QString &cursor, Completion completion)
{
    auto page = std::make_shared<THCloudListingPage>();
    auto error = std::make_shared<THError>();
    auto self = shared_from_this();
    THCloudFileSystem::runInBackground(
        [self, cursor, page, error] { *page = self->listFolderContinueNow(cursor, error.get()); },
        [page, error, completion = std::move(completion)] {
            if (completion)
                completion(*page, *error);
        },
        m_owner);
}

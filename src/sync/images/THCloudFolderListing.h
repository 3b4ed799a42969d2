#pragma once

#include "sync/cloud/THCloudFileSystem.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>

// One entry of a recursive folder listing: a file or a folder with its display path, which
// starts with "/" ("/images/gear/x.jpg").
struct THCloudListingEntry {
    bool isFolder = false;
    QString displayPath;
};

// One page of a recursive listing. When hasMore is set, the listing goes on from cursor.
struct THCloudListingPage {
    QList<THCloudListingEntry> entries;
    QString cursor;
    bool hasMore = false;
};

// A recursive listing of one folder of a cloud file system, delivered in pages with a cursor,
// as a cloud-storage service's listing answers. The walk runs on a worker thread; completions
// arrive on the main thread. A missing start folder is answered with an error of code 404 of
// THCloudFileSystemErrorDomain (the route error "path not found"); a folder that vanishes
// during the walk is left out; any other failure ends the listing with that error. Symbolic
// links are not listed (the file system does not report them). Made with std::make_shared:
// the asynchronous forms keep the listing alive until they complete. The walks run on the
// owner's threads (see THCloudFileSystem): the owner's going waits for them.
class THCloudFolderListing : public std::enable_shared_from_this<THCloudFolderListing> {
public:
    THCloudFolderListing(THCloudFileSystemPtr fileSystem, THStoreWorkerPool &owner, int pageSize = 2000);

    using Completion = std::function<void(const THCloudListingPage &page, const THError &error)>;
    void listFolder(const QString &path, Completion completion);
    void listFolderContinue(const QString &cursor, Completion completion);

    // The blocking forms behind the above.
    THCloudListingPage listFolderNow(const QString &path, THError *error);
    THCloudListingPage listFolderContinueNow(const QString &cursor, THError *error);

private:
    struct Walk {
        QStringList pending; // folders still to list, as display paths
        QList<THCloudListingEntry> ready; // entries found but not yet handed out
    };
    THCloudListingPage nextPage(const std::shared_ptr<Walk> &walk, THError *error);

    THCloudFileSystemPtr m_fileSystem;
    THStoreWorkerPool &m_owner;
    int m_pageSize;
    QMutex m_mutex;
    QHash<QString, std::shared_ptr<Walk>> m_walks; // by cursor
    QStringList m_cursorOrder; // oldest first, so abandoned walks are dropped
};

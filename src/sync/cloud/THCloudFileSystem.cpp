/*
 * Runs the blocking file system calls on a worker thread and brings their results back to the main
 * thread. Each Async method wraps its blocking call and its completion in two functions and hands
 * them to runInBackground, which starts the first on the owner's pool and queues the second to the
 * application object. The two share a heap-allocated error, written by the worker and read only
 * afterwards on the main thread, so it needs no lock. The owner's cancel flag decides at each
 * stage whether to go on.
 */
#include "THCloudFileSystem.h"
#include "model/THStoreWorkerPool.h"
#include "platform/THThreadHandOver.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

void THCloudFileSystem::runInBackground(std::function<void()> work, std::function<void()> done,
                                        THStoreWorkerPool &owner)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no main thread to deliver to, so work and done run
    // here in turn and the cancel flag is not asked.
    if (!app) {
        work();
        if (done)
            done();
        return;
    }
    // The flag outlives the owner: a completion already queued when the owner goes sees it.
    auto cancelled = owner.cancelFlag();
    // The job holds the flag and not the owner, which may be gone by then. It is mutable so that
    // done can be moved on below; in a const lambda the move would copy.
    auto job = [work = std::move(work), done = std::move(done), app, cancelled]() mutable {
        if (cancelled->load())
            return;
        work();
        // The owner may have gone while work ran: what work did stays done, and only the
        // completion is dropped.
        if (cancelled->load())
            return;
        THThreadHandOver::invoke(app, [done = std::move(done), cancelled] {
            if (done && !cancelled->load())
                done();
        });
    };
    owner.start(std::move(job));
}

bool THCloudFileSystem::uploadLocalFiles(const std::vector<Upload> &files, THError *error)
{
    // Nothing is rolled back: if the second of three files fails, the first stays uploaded and the
    // third is not tried. An empty list succeeds.
    for (const auto &[local, path] : files)
        if (!uploadLocalFile(local, path, error))
            return false;
    return true;
}

void THCloudFileSystem::removeItemAsync(const QString &path, Completion completion, THStoreWorkerPool &owner)
{
    // Keeps the file system alive until the job is done. The object must already be held by a
    // shared_ptr, or shared_from_this throws. The call's bool result is dropped, so the completion
    // learns of a failure from the error alone.
    auto self = shared_from_this();
    auto error = std::make_shared<THError>();
    runInBackground([self, path, error] { self->removeItem(path, error.get()); },
                    [error, completion = std::move(completion)] {
                        if (completion)
                            completion(*error);
                    },
                    owner);
}

void THCloudFileSystem::contentsOfDirectoryAsync(
    const QString &path, std::function<void(const QList<THCloudItem> &, const THError &)> completion,
    THStoreWorkerPool &owner)
{
    auto self = shared_from_this();
    auto error = std::make_shared<THError>();
    // Filled by the worker and passed on by reference, so a completion must copy what it wants to
    // keep.
    auto items = std::make_shared<QList<THCloudItem>>();
    runInBackground([self, path, error, items] { self->contentsOfDirectory(path, items.get(), error.get()); },
                    [error, items, completion = std::move(completion)] {
                        if (completion)
                            completion(*items, *error);
                    },
                    owner);
}

void THCloudFileSystem::uploadLocalFileAsync(const QString &localPath, const QString &path, Completion completion,
                                             THStoreWorkerPool &owner)
{
    auto self = shared_from_this();
    auto error = std::make_shared<THError>();
    runInBackground([self, localPath, path, error] { self->uploadLocalFile(localPath, path, error.get()); },
                    [error, completion = std::move(completion)] {
                        if (completion)
                            completion(*error);
                    },
                    owner);
}

void THCloudFileSystem::downloadFromPathAsync(const QString &path, const QString &localPath, qint64 maxBytes,
                                              Completion completion, THStoreWorkerPool &owner)
{
    auto self = shared_from_this();
    auto error = std::make_shared<THError>();
    // downloadFromPath takes the cloud path first, uploadLocalFile the local one; both are
    // QString, so a swap would still compile.
    runInBackground(
        [self, localPath, path, maxBytes, error] { self->downloadFromPath(path, localPath, maxBytes, error.get()); },
        [error, completion = std::move(completion)] {
            if (completion)
                completion(*error);
        },
        owner);
}

void THCloudFileSystem::createDirectoryAsync(const QString &path, Completion completion, THStoreWorkerPool &owner)
{
    auto self = shared_from_this();
    auto error = std::make_shared<THError>();
    runInBackground([self, path, error] { self->createDirectory(path, error.get()); },
                    [error, completion = std::move(completion)] {
                        if (completion)
                            completion(*error);
                    },
                    owner);
}

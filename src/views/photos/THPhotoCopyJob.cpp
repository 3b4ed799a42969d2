#include "THPhotoCopyJob.h"

#include "THDivePhotoFiles.h"

#include "platform/THThreadHandOver.h"
#include "util/THExifCache.h"

#include <QHash>
#include <atomic>

struct THPhotoCopyJob::Shared {
    std::atomic<bool> cancelled{false};
};

THPhotoCopyJob::THPhotoCopyJob(QList<Task> tasks, QObject *parent)
    : QObject(parent), m_tasks(std::move(tasks)), m_shared(std::make_shared<Shared>())
{
}

THPhotoCopyJob::~THPhotoCopyJob()
{
    cancel();
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

bool THPhotoCopyJob::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

void THPhotoCopyJob::cancel()
{
    m_shared->cancelled = true;
}

void THPhotoCopyJob::start()
{
    if (m_thread)
        return;
    // The destructor waits for the worker, so the job outlives it; calls queued to a job that
    // is gone are dropped.
    THPhotoCopyJob *self = this;
    m_thread = QThread::create([self, tasks = m_tasks, shared = m_shared] {
        QList<Result> results;
        // A source copied into several dives is read once.
        QHash<QString, std::optional<QDateTime>> dates;
        int done = 0;
        for (const Task &task : tasks) {
            if (shared->cancelled)
                break;
            Result result;
            result.task = task;
            result.copy = THDivePhotoFiles::copyIntoFolder(task.source, task.folder, task.name, &result.error);
            if (!result.copy.isEmpty() && task.readDate) {
                // Read from the copy: the same bytes, in a regular file that holds still.
                auto known = dates.constFind(task.source);
                if (known == dates.cend())
                    known = dates.insert(task.source, THExifCache(result.copy).dateTaken());
                result.taken = *known;
            }
            results.append(result);
            ++done;
            THThreadHandOver::invoke(self,
                                     [self, done, total = int(tasks.size())] { Q_EMIT self->progress(done, total); });
        }
        const bool cancelled = results.size() < tasks.size();
        THThreadHandOver::invoke(self, [self, results, cancelled] { Q_EMIT self->finished(results, cancelled); });
    });
    m_thread->start();
}

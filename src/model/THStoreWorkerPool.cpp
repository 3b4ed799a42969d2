#include "THStoreWorkerPool.h"

#include "platform/store/THStoreMemory.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Tasks running in any pool, and whether freed memory is to be released when none does.
std::atomic_int runningTasks{0};
std::atomic_bool releaseWhenIdle{false};

}

THStoreWorkerPool::Running::Running()
{
    runningTasks.fetch_add(1);
}

THStoreWorkerPool::Running::~Running()
{
    // The request is set before the count is read (releaseFreedMemoryWhenIdle), and the count
    // dropped here before the request is read: one of the two sees the other, and the exchange
    // lets only one release.
    if (runningTasks.fetch_sub(1) == 1 && releaseWhenIdle.exchange(false))
        THStoreMemory::releaseFreedMemory();
}

void THStoreWorkerPool::releaseFreedMemoryWhenIdle()
{
    releaseWhenIdle.store(true);
    if (runningTasks.load() == 0 && releaseWhenIdle.exchange(false))
        THStoreMemory::releaseFreedMemory();
}

THStoreWorkerPool::THStoreWorkerPool(int threads)
{
    m_pool.setMaxThreadCount(qMax(1, threads));
    m_pool.setObjectName(QStringLiteral("THStoreWorkerPool"));
}

THStoreWorkerPool::~THStoreWorkerPool()
{
    cancelAndWait();
}

void THStoreWorkerPool::cancelAndWait()
{
    m_cancel->store(true);
    // Tasks not yet begun are dropped; those running see the flag at their next check.
    m_pool.clear();
    m_pool.waitForDone();
}

void THStoreWorkerPool::yieldToOtherThreads()
{
    // Linux keeps a nice value per thread: this one alone is lowered.
    constexpr int kBackgroundNice = 10;
    const id_t thread = id_t(gettid());
    if (getpriority(PRIO_PROCESS, thread) < kBackgroundNice)
        setpriority(PRIO_PROCESS, thread, kBackgroundNice);
}

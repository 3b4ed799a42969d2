#include "THStoreWorkerPool.h"

#include "platform/store/THStoreMemory.h"

#include <mutex>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Tasks of any pool started and not yet gone, whether freed memory is to be released when there
// are none, and who waits to be told it was.
std::atomic_int pendingTasks{0};
std::atomic_bool releaseWhenIdle{false};
std::mutex releaseMutex;
std::vector<std::function<void()>> releaseWaiting;

void releaseFreedMemory()
{
    THStoreMemory::releaseFreedMemory();
    std::vector<std::function<void()>> told;
    {
        std::lock_guard<std::mutex> lock(releaseMutex);
        told.swap(releaseWaiting);
    }
    for (const std::function<void()> &released : told)
        released();
}

}

THStoreWorkerPool::Pending::Pending()
{
    pendingTasks.fetch_add(1);
}

THStoreWorkerPool::Pending::~Pending()
{
    // The request is set before the count is read (releaseFreedMemoryWhenIdle), and the count
    // dropped here before the request is read: one of the two sees the other, and the exchange
    // lets only one release.
    if (m_counted && pendingTasks.fetch_sub(1) == 1 && releaseWhenIdle.exchange(false))
        releaseFreedMemory();
}

void THStoreWorkerPool::releaseFreedMemoryWhenIdle(std::function<void()> released)
{
    if (released) {
        std::lock_guard<std::mutex> lock(releaseMutex);
        releaseWaiting.push_back(std::move(released));
    }
    releaseWhenIdle.store(true);
    if (pendingTasks.load() == 0 && releaseWhenIdle.exchange(false))
        releaseFreedMemory();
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

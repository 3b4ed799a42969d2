#include "THStoreWorkerPool.h"

#include "platform/store/THStoreMemory.h"

#include <mutex>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Tasks of any pool started and not yet gone, whether anyone waits for there to be none, and who.
std::atomic_int pendingTasks{0};
std::atomic_bool idleWanted{false};
std::mutex idleMutex;
std::vector<std::function<void()>> idleWaiting;

void callIdleWaiting()
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> lock(idleMutex);
        due.swap(idleWaiting);
    }
    for (const std::function<void()> &idle : due)
        idle();
}

}

THStoreWorkerPool::Pending::Pending()
{
    pendingTasks.fetch_add(1);
}

THStoreWorkerPool::Pending::~Pending()
{
    // The wish is set before the count is read (whenIdle), and the count dropped here before
    // the wish is read: one of the two sees the other, and the exchange lets only one call.
    if (m_counted && pendingTasks.fetch_sub(1) == 1 && idleWanted.exchange(false))
        callIdleWaiting();
}

void THStoreWorkerPool::whenIdle(std::function<void()> idle)
{
    {
        std::lock_guard<std::mutex> lock(idleMutex);
        idleWaiting.push_back(std::move(idle));
    }
    idleWanted.store(true);
    if (pendingTasks.load() == 0 && idleWanted.exchange(false))
        callIdleWaiting();
}

void THStoreWorkerPool::releaseFreedMemoryWhenIdle(std::function<void()> released)
{
    whenIdle([released = std::move(released)] {
        THStoreMemory::releaseFreedMemory();
        if (released)
            released();
    });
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

void THStoreWorkerPool::cancel()
{
    m_cancel->store(true);
    // Tasks not yet begun are dropped; those running see the flag at their next check.
    m_pool.clear();
}

void THStoreWorkerPool::cancelAndWait()
{
    cancel();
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

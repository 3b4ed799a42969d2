#include "THStoreWorkerPool.h"

#include <sys/resource.h>
#include <unistd.h>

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

#include "THStoreWorkerPool.h"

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

#include "samples/THSampleCache.h"

#include "samples/THSampleUtils.h"

#include <cstring>

namespace {

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    if (a.constData() == b.constData())
        return true; // the same shared buffer
    return std::memcmp(a.constData(), b.constData(), std::size_t(a.size())) == 0;
}

qint64 costOf(const QByteArray &blob, const std::vector<THSample> &samples)
{
    return qint64(blob.size()) + qint64(samples.size() * sizeof(THSample)) + 64;
}

}

THSampleCache::THSampleCache(qint64 costLimit) : m_entries(qsizetype(costLimit)) {}

THSampleCache &THSampleCache::shared()
{
    static THSampleCache cache; // made once, even when first used from several threads
    return cache;
}

THSampleList THSampleCache::samplesForObjectID(const THManagedObjectID &objectID, const QByteArray &blob)
{
    const bool cacheable = !objectID.isNull();
    if (cacheable) {
        std::lock_guard lock(m_mutex);
        if (Entry *entry = m_entries.object(objectID); entry && sameBytes(entry->blob, blob))
            return entry->samples;
    }

    // Decoding runs outside the lock so that other dives are served meanwhile.
    auto decoded = std::make_shared<const std::vector<THSample>>(THSampleUtils::sampleArrayFromData(blob));
    if (cacheable) {
        std::lock_guard lock(m_mutex);
        // An entry too costly for the cache is not kept (QCache then deletes it at once).
        m_entries.insert(objectID, new Entry{blob, decoded}, qsizetype(costOf(blob, *decoded)));
    }
    return decoded;
}

void THSampleCache::resetCacheForObjectID(const THManagedObjectID &objectID)
{
    std::lock_guard lock(m_mutex);
    m_entries.remove(objectID);
}

void THSampleCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

qsizetype THSampleCache::count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.count();
}

qint64 THSampleCache::totalCost() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.totalCost();
}

qint64 THSampleCache::costLimit() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.maxCost();
}

void THSampleCache::setCostLimit(qint64 costLimit)
{
    std::lock_guard lock(m_mutex);
    m_entries.setMaxCost(qsizetype(costLimit));
}

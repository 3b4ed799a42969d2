#pragma once

#include "platform/store/THManagedObjectID.h"
#include "samples/THSample.h"

#include <QByteArray>
#include <QCache>

#include <memory>
#include <mutex>
#include <vector>

// A decoded profile, shared read-only by every caller (any thread may hold and read it).
using THSampleList = std::shared_ptr<const std::vector<THSample>>;

// Decoded profiles kept per dive, by the dive's object id. An entry remembers the blob it was
// decoded from and serves only that blob: a dive whose samples changed is decoded again even if
// nobody reset its entry, so a stale profile is never handed out. The cache is bounded by an
// approximate memory cost (decoded samples plus the blob), dropping the least recently used
// entries first, and may be used from several threads at once.
class THSampleCache {
public:
    static constexpr qint64 kDefaultCostLimit = qint64(64) * 1024 * 1024;

    explicit THSampleCache(qint64 costLimit = kDefaultCostLimit);
    THSampleCache(const THSampleCache &) = delete;
    THSampleCache &operator=(const THSampleCache &) = delete;

    // The process-wide cache, made once on first use.
    static THSampleCache &shared();

    // The samples of blob, from the cache when the object's entry was decoded from the same
    // bytes. Never null (an empty list when nothing can be read). A null id is decoded without
    // being cached.
    THSampleList samplesForObjectID(const THManagedObjectID &objectID, const QByteArray &blob);
    void resetCacheForObjectID(const THManagedObjectID &objectID);
    void clear();

    qsizetype count() const;
    qint64 totalCost() const;
    qint64 costLimit() const;
    void setCostLimit(qint64 costLimit);

private:
    struct Entry {
        QByteArray blob;
        THSampleList samples;
    };

    mutable std::mutex m_mutex;
    QCache<THManagedObjectID, Entry> m_entries;
};

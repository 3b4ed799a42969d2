#pragma once

#include "platform/THError.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

// Pictures made from files off the GUI thread for the catalogue cards, the image wells and the
// photo grid: a small pool of worker threads reads and shapes each picture (through the bounded
// image reader), and one cache, bounded in bytes and emptied least recently used first, keeps
// the results for every view.
//
// A request names a cache key (the file and the shape asked for), the file and the shaping work;
// its answer comes back on the GUI thread to each receiver that asked for that key and has not
// cancelled. Requests for a key already on its way join it. A request whose every receiver
// cancelled before a worker took it up is dropped without reading the file, so a grid that
// scrolls on leaves no decoding behind for the cells it left.
//
// Everything but the shaping work runs on the GUI thread.
class THThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // Reads and shapes the file; runs on a worker thread. A null image means unreadable.
    using Shaper = std::function<QImage(const QString &path)>;
    using Completion = std::function<void(const QImage &image)>;

    // The loader every view shares, made on first use; the application object's going deletes
    // it (which waits for its workers).
    static THThumbnailLoader &shared();

    explicit THThumbnailLoader(QObject *parent = nullptr);
    ~THThumbnailLoader() override;

    // True when the key has an answer in the cache (a null image when the file was
    // unreadable); *image receives it and it becomes the most recently used.
    bool cachedImage(const QString &key, QImage *image = nullptr);

    // Asks for the key's picture: done runs on the GUI thread with it unless receiver is gone
    // or cancelled it first. A key in the cache answers at once.
    void request(const QString &key, const QString &path, const Shaper &shaper, QObject *receiver, Completion done);
    // The receiver no longer wants the key (its cell scrolled away).
    void cancel(const QString &key, const QObject *receiver);
    // Every request of the receiver.
    void cancelAll(const QObject *receiver);
    // True while the key is asked for and not yet answered.
    bool isPending(const QString &key) const { return m_pending.contains(key); }
    int pendingCount() const { return int(m_pending.size()); }

    // Forgets the cached answers of path (every shape), so that the next request reads the
    // file again (a picture replaced on disk).
    void forgetPath(const QString &path);
    void clear();

    // The cache's bound and what it holds now, in bytes of image memory.
    void setCacheLimit(qint64 bytes);
    qint64 cacheLimit() const { return m_cache.maxCost(); }
    qint64 cacheBytes() const { return m_cache.totalCost(); }
    // How many files the workers have read (requests dropped before reading are not counted).
    qint64 filesRead() const { return m_filesRead.load(); }
    // Waits until the workers are idle (tests and benchmarks).
    bool waitForDone(int msecs = -1);
    // How many files are read at once (4 unless changed).
    void setMaxThreadCount(int count) { m_pool.setMaxThreadCount(count); }

    static constexpr qint64 defaultCacheLimit = qint64(128) * 1024 * 1024;

private:
    struct Pending {
        std::atomic<bool> cancelled{false};
        QString path;
        struct Waiter {
            QPointer<QObject> receiver;
            const QObject *identity;
            Completion done;
        };
        QList<Waiter> waiters;
    };
    void deliver(const QString &key, const std::shared_ptr<Pending> &pending, const QImage &image);
    void insert(const QString &key, const QString &path, const QImage &image);

    QThreadPool m_pool;
    QCache<QString, QImage> m_cache;
    QHash<QString, QList<QString>> m_keysOfPath;
    QHash<QString, std::shared_ptr<Pending>> m_pending;
    std::atomic<qint64> m_filesRead{0};
};

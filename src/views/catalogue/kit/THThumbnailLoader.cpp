#include "THThumbnailLoader.h"
#include "platform/THThreadHandOver.h"

#include <QCoreApplication>
#include <QRunnable>

namespace {

THThumbnailLoader *sharedLoader = nullptr;

// Runs as the application object goes, before Qt's own teardown: the shared loader drops what
// is queued and waits for a picture already being read.
void deleteSharedLoader()
{
    delete sharedLoader;
    sharedLoader = nullptr;
}

}

THThumbnailLoader &THThumbnailLoader::shared()
{
    // Made on first use on the GUI thread; the application object's going deletes it.
    if (!sharedLoader) {
        sharedLoader = new THThumbnailLoader;
        qAddPostRoutine(deleteSharedLoader);
    }
    return *sharedLoader;
}

THThumbnailLoader::THThumbnailLoader(QObject *parent) : QObject(parent)
{
    // A few decoders at a time: enough to fill a page quickly, while the rest of the machine
    // (and the GUI thread) keeps its cores.
    m_pool.setMaxThreadCount(4);
    m_pool.setExpiryTimeout(5000);
    m_cache.setMaxCost(defaultCacheLimit);
}

THThumbnailLoader::~THThumbnailLoader()
{
    for (const auto &pending : std::as_const(m_pending))
        pending->cancelled = true;
    m_pool.clear();
    m_pool.waitForDone();
}

bool THThumbnailLoader::cachedImage(const QString &key, QImage *image)
{
    QImage *found = m_cache.object(key);
    if (!found)
        return false;
    if (image)
        *image = *found;
    return true;
}

void THThumbnailLoader::request(const QString &key, const QString &path, const Shaper &shaper, QObject *receiver,
                                Completion done)
{
    QImage cached;
    if (cachedImage(key, &cached)) {
        if (done)
            done(cached);
        return;
    }
    auto it = m_pending.find(key);
    if (it != m_pending.end()) {
        for (const Pending::Waiter &waiter : std::as_const((*it)->waiters))
            if (waiter.identity == receiver)
                return; // already waiting for it
        (*it)->waiters.append({receiver, receiver, std::move(done)});
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->path = path;
    pending->waiters.append({receiver, receiver, std::move(done)});
    m_pending.insert(key, pending);

    // The loader's going waits for its workers, so they may use it; the answer is queued to
    // the loader itself, and a loader gone by then takes its queued calls with it.
    THThreadHandOver::start(&m_pool, [this, key, path, shaper, pending] {
        if (pending->cancelled)
            return;
        ++m_filesRead;
        const QImage image = shaper ? shaper(path) : QImage();
        if (pending->cancelled)
            return;
        THThreadHandOver::invoke(this, [this, key, pending, image] { deliver(key, pending, image); });
    });
}

void THThumbnailLoader::deliver(const QString &key, const std::shared_ptr<Pending> &pending, const QImage &image)
{
    auto it = m_pending.find(key);
    if (it == m_pending.end() || *it != pending)
        return; // cancelled meanwhile, or asked again since
    m_pending.erase(it);
    insert(key, pending->path, image);
    for (const Pending::Waiter &waiter : std::as_const(pending->waiters))
        if (waiter.receiver && waiter.done)
            waiter.done(image);
}

void THThumbnailLoader::insert(const QString &key, const QString &path, const QImage &image)
{
    // An unreadable file is remembered too (at a token cost), so that it is not read again at
    // every repaint.
    const qint64 bytes = std::max<qint64>(image.sizeInBytes(), 64);
    m_cache.insert(key, new QImage(image), bytes);
    QList<QString> &keys = m_keysOfPath[path];
    if (!keys.contains(key))
        keys.append(key);
    // The cache drops old entries by itself; drop their index entries now and then.
    if (m_keysOfPath.size() > 2 * m_cache.count() + 256) {
        for (auto it = m_keysOfPath.begin(); it != m_keysOfPath.end();) {
            it->removeIf([this](const QString &k) { return !m_cache.contains(k); });
            if (it->isEmpty())
                it = m_keysOfPath.erase(it);
            else
                ++it;
        }
    }
}

void THThumbnailLoader::cancel(const QString &key, const QObject *receiver)
{
    auto it = m_pending.find(key);
    if (it == m_pending.end())
        return;
    std::shared_ptr<Pending> pending = *it;
    pending->waiters.removeIf([receiver](const Pending::Waiter &w) { return w.identity == receiver; });
    if (pending->waiters.isEmpty()) {
        pending->cancelled = true;
        m_pending.erase(it);
    }
}

void THThumbnailLoader::cancelAll(const QObject *receiver)
{
    const QStringList keys = m_pending.keys();
    for (const QString &key : keys)
        cancel(key, receiver);
}

void THThumbnailLoader::forgetPath(const QString &path)
{
    const QList<QString> keys = m_keysOfPath.take(path);
    for (const QString &key : keys)
        m_cache.remove(key);
}

void THThumbnailLoader::clear()
{
    m_cache.clear();
    m_keysOfPath.clear();
}

void THThumbnailLoader::setCacheLimit(qint64 bytes)
{
    m_cache.setMaxCost(bytes);
}

bool THThumbnailLoader::waitForDone(int msecs)
{
    return m_pool.waitForDone(msecs);
}

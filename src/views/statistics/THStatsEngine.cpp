#include "THStatsEngine.h"

#include "model/THDive.h"
#include "platform/THNotificationCenter.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THStoreMemory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

#include <memory>
#include <mutex>

THStatsEngine::THStatsEngine(THManagedObjectContext *context, THPersistentStoreCoordinatorPtr coordinator, QObject *parent)
    : QObject(parent), m_context(context), m_coordinator(std::move(coordinator))
{
    if (m_context)
        m_observer = THNotificationCenter::defaultCenter().addObserver(
            THManagedObjectContextObjectsDidChangeNotification, [this](const THNotification &) { invalidate(); }, m_context);
}

THStatsEngine::~THStatsEngine()
{
    if (m_observer)
        THNotificationCenter::defaultCenter().removeObserver(m_observer);
}

void THStatsEngine::invalidate()
{
    // A waiting request is answered with the logbook as it was asked about.
    if (m_pending && m_pendingEpoch == m_cacheEpoch)
        m_stale = std::move(m_cache);
    m_cache.clear();
    m_reading.clear();
    ++m_cacheEpoch;
}

int THStatsEngine::request(const QList<THManagedObject *> &dives)
{
    const int request = ++m_next;
    const bool wasBusy = isBusy();

    // Unsaved changes are read from the main context, now.
    QSet<const THManagedObject *> unsaved;
    for (THManagedObject *dive : THStatsReader::divesWithUnsavedChanges(m_context))
        unsaved.insert(dive);
    m_unsaved.clear();
    m_listed.clear();
    if (m_pendingEpoch != m_cacheEpoch)
        m_stale.clear();
    QList<THManagedObjectID> missing;
    for (THManagedObject *object : dives) {
        const auto *dive = dynamic_cast<const THDive *>(object);
        if (!dive)
            continue;
        m_listed.append(object->objectID());
        if (unsaved.contains(object) || object->isInserted() || !m_coordinator)
            m_unsaved.insert(object->objectID(), THStatsReader::read(dive));
        else if (!m_cache.contains(object->objectID()) && !m_reading.contains(object->objectID()))
            missing.append(object->objectID());
    }
    m_pending = request;
    m_pendingEpoch = m_cacheEpoch;

    // The missing rows are shared between the workers, in runs of neighbouring dives.
    if (!missing.isEmpty()) {
        const int workers = int(std::min<qsizetype>(m_workers, (missing.size() + 49) / 50));
        const qsizetype share = (missing.size() + workers - 1) / workers;
        QPointer<THStatsEngine> self(this);
        const quint64 epoch = m_cacheEpoch;
        const THPersistentStoreCoordinatorPtr coordinator = m_coordinator;
        for (const THManagedObjectID &id : std::as_const(missing))
            m_reading.insert(id);
        // The profiles' figures are read once for all workers, by the first to need them.
        struct Figures {
            std::once_flag once;
            QHash<qint64, THDiveFigures> values;
        };
        auto figures = std::make_shared<Figures>();
        for (int w = 0; w < workers; ++w) {
            const QList<THManagedObjectID> part = missing.mid(w * share, share);
            THThreadHandOver::start(QThreadPool::globalInstance(), [self, part, coordinator, epoch, figures] {
                std::call_once(figures->once, [&] {
                    THError error;
                    if (!THDiveFigures::figuresOfAllDives(coordinator, &figures->values, {}, nullptr, &error))
                        figures->values.clear();
                });
                QList<THStatsDive> rows = THStatsReader::readInPrivateContext(coordinator, part, figures->values);
                // Ids the store no longer knows come back as empty rows, so that nobody waits for them.
                QSet<THManagedObjectID> read;
                for (const THStatsDive &row : std::as_const(rows))
                    read.insert(row.id);
                for (const THManagedObjectID &id : part)
                    if (!read.contains(id)) {
                        THStatsDive gone;
                        gone.id = id;
                        gone.gone = true;
                        rows.append(gone);
                    }
                THThreadHandOver::invoke(qApp, [self, epoch, rows = std::move(rows)]() mutable {
                    if (self)
                        self->arrived(epoch, std::move(rows));
                });
            });
        }
    }
    answerWhenComplete(wasBusy);
    if (!wasBusy && isBusy())
        Q_EMIT busyChanged(true);
    return request;
}

void THStatsEngine::arrived(quint64 epoch, QList<THStatsDive> rows)
{
    if (epoch == m_cacheEpoch) {
        for (THStatsDive &row : rows) {
            m_reading.remove(row.id);
            m_cache.insert(row.id, std::move(row));
        }
    } else if (m_pending && epoch == m_pendingEpoch) {
        // Read before a change of the logbook: they answer the request that asked for them only.
        for (THStatsDive &row : rows)
            m_stale.insert(row.id, std::move(row));
    } else {
        return;
    }
    answerWhenComplete(true);
}

void THStatsEngine::answerWhenComplete(bool announce)
{
    if (!m_pending)
        return;
    const bool stale = m_pendingEpoch != m_cacheEpoch;
    for (const THManagedObjectID &id : std::as_const(m_listed))
        if (!m_unsaved.contains(id) && !(stale ? m_stale.contains(id) : m_cache.contains(id)))
            return;
    const int request = m_pending;
    m_pending = 0;
    compose(request);
    m_stale.clear();
    // The workers' contexts are gone: what they read goes back to the system.
    if (announce)
        THStoreMemory::releaseFreedMemory();
    if (announce)
        Q_EMIT busyChanged(false);
}

void THStatsEngine::compose(int request)
{
    const QHash<THManagedObjectID, THStatsDive> &read = m_pendingEpoch != m_cacheEpoch ? m_stale : m_cache;
    m_rows.clear();
    m_rows.reserve(m_listed.size());
    for (const THManagedObjectID &id : std::as_const(m_listed)) {
        if (const auto it = m_unsaved.constFind(id); it != m_unsaved.constEnd())
            m_rows.append(*it);
        else if (const auto found = read.constFind(id); found != read.constEnd() && !found->gone)
            m_rows.append(*found);
    }
    m_answered = request;
    Q_EMIT answered(request);
}

#include "THStatsEngine.h"

#include "model/THDive.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THStoreMemory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

THStatsEngine::THStatsEngine(THManagedObjectContext *context, THPersistentStoreCoordinatorPtr coordinator,
                             QObject *parent)
    : QObject(parent), m_context(context), m_coordinator(std::move(coordinator))
{
    if (m_context)
        m_observer = THNotificationCenter::defaultCenter().addObserver(
            THManagedObjectContextObjectsDidChangeNotification, [this](const THNotification &) { invalidate(); },
            m_context);
}

THStatsEngine::~THStatsEngine()
{
    m_readers.waitForDone();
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
    m_listed.reserve(dives.size());
    for (THManagedObject *object : dives) {
        const auto *dive = dynamic_cast<const THDive *>(object);
        if (!dive)
            continue;
        const qint64 key = object->objectID().primaryKey();
        m_listed.append(key);
        if (unsaved.contains(object) || object->isInserted() || !m_coordinator)
            m_unsaved.insert(key, THStatsReader::read(dive));
        else if (!m_cache.contains(key) && !m_reading.contains(key))
            missing.append(object->objectID());
    }
    m_pending = request;
    m_pendingEpoch = m_cacheEpoch;

    // The missing rows are read from the store's tables by one worker: a few queries over every
    // listed dive and the profiles' figures the store keeps.
    if (!missing.isEmpty()) {
        QPointer<THStatsEngine> self(this);
        const quint64 epoch = m_cacheEpoch;
        const THPersistentStoreCoordinatorPtr coordinator = m_coordinator;
        for (const THManagedObjectID &id : std::as_const(missing))
            m_reading.insert(id.primaryKey());
        THThreadHandOver::start(&m_readers, [self, missing, coordinator, epoch] {
            THError error;
            QList<THStatsDive> rows;
            if (!THStatsReader::readFromStore(coordinator, missing, &rows, &error))
                THLog(QStringLiteral("[Statistics] Could not read the dives: %1").arg(error.toString()));
            // Ids the store no longer knows come back as empty rows, so that nobody waits for them.
            QSet<qint64> read;
            read.reserve(rows.size());
            for (const THStatsDive &row : std::as_const(rows))
                read.insert(row.id.primaryKey());
            for (const THManagedObjectID &id : missing)
                if (!read.contains(id.primaryKey())) {
                    THStatsDive gone;
                    gone.id = id;
                    gone.gone = true;
                    rows.append(gone);
                }
            THThreadHandOver::invoke(qApp, [self, epoch, rows = std::move(rows)]() mutable {
                if (self)
                    self->arrived(epoch, std::move(rows));
            });
            // What the read used goes back to the system, here rather than on the window's thread.
            THStoreMemory::releaseFreedMemory();
        });
    }
    answerWhenComplete(wasBusy);
    if (!wasBusy && isBusy())
        Q_EMIT busyChanged(true);
    return request;
}

void THStatsEngine::arrived(quint64 epoch, QList<THStatsDive> rows)
{
    if (epoch == m_cacheEpoch) {
        for (const THStatsDive &row : std::as_const(rows))
            m_reading.remove(row.id.primaryKey());
        m_cache.add(std::move(rows));
    } else if (m_pending && epoch == m_pendingEpoch) {
        // Read before a change of the logbook: they answer the request that asked for them only.
        m_stale.add(std::move(rows));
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
    for (const qint64 key : std::as_const(m_listed))
        if (!m_unsaved.contains(key) && !(stale ? m_stale.contains(key) : m_cache.contains(key)))
            return;
    const int request = m_pending;
    m_pending = 0;
    compose(request);
    m_stale.clear();
    if (announce)
        Q_EMIT busyChanged(false);
}

void THStatsEngine::Rows::add(QList<THStatsDive> rows)
{
    const qsizetype list = qsizetype(m_lists.size());
    m_index.reserve(m_index.size() + rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        m_index.insert(rows.at(i).id.primaryKey(), {list, i});
    m_lists.push_back(std::move(rows));
}

void THStatsEngine::Rows::clear()
{
    m_lists = {};
    m_index = {};
}

void THStatsEngine::compose(int request)
{
    const Rows &read = m_pendingEpoch != m_cacheEpoch ? m_stale : m_cache;
    m_rows.clear();
    m_rows.reserve(m_listed.size());
    for (const qint64 key : std::as_const(m_listed)) {
        if (const auto it = m_unsaved.constFind(key); it != m_unsaved.constEnd())
            m_rows.append(*it);
        else if (const THStatsDive *found = read.find(key); found && !found->gone)
            m_rows.append(*found);
    }
    m_answered = request;
    Q_EMIT answered(request);
}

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
    m_workers.cancelAndWait();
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
        else if (!m_cache.contains(key) && !isBeingRead(key))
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
        const quint64 read = ++m_reads;
        QSet<qint64> &reading = m_reading[read];
        reading.reserve(missing.size());
        for (const THManagedObjectID &id : std::as_const(missing))
            reading.insert(id.primaryKey());
        m_workers.start([self, missing, coordinator, epoch, read, cancel = m_workers.cancelFlag()] {
            THError error;
            QList<THStatsDive> rows;
            // In an older logbook the first reader works out the figures it lacks (or waits for
            // the list's own fill): how far it has come is said on the window's thread.
            auto progress = [self](qint64 done, qint64 total) {
                THThreadHandOver::invoke(qApp, [self, done, total] {
                    if (self)
                        Q_EMIT self->figuresProgressed(done, total);
                });
            };
            if (!THStatsReader::readFromStore(coordinator, missing, &rows, &error, cancel.get(), progress)) {
                if (cancel->load())
                    return;
                THLog(QStringLiteral("[Statistics] Could not read the dives: %1").arg(error.toString()));
            }
            // Ids the store no longer knows come back as empty rows, so that nobody waits for them.
            QSet<qint64> found;
            found.reserve(rows.size());
            for (const THStatsDive &row : std::as_const(rows))
                found.insert(row.id.primaryKey());
            for (const THManagedObjectID &id : missing)
                if (!found.contains(id.primaryKey())) {
                    THStatsDive gone;
                    gone.id = id;
                    gone.gone = true;
                    rows.append(gone);
                }
            // The rows' index is made here too: the window's thread only files the list.
            Rows::Index index = Rows::indexOf(rows);
            THThreadHandOver::invoke(qApp,
                                     [self, epoch, read, rows = std::move(rows), index = std::move(index)]() mutable {
                                         if (self)
                                             self->arrived(epoch, read, std::move(rows), std::move(index));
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

void THStatsEngine::arrived(quint64 epoch, quint64 read, QList<THStatsDive> rows, QHash<qint64, qsizetype> index)
{
    if (epoch == m_cacheEpoch) {
        m_reading.remove(read);
        m_cache.add(std::move(rows), std::move(index));
    } else if (m_pending && epoch == m_pendingEpoch) {
        // Read before a change of the logbook: they answer the request that asked for them only.
        m_stale.add(std::move(rows), std::move(index));
    } else {
        return;
    }
    answerWhenComplete(true);
}

bool THStatsEngine::isBeingRead(qint64 key) const
{
    for (const QSet<qint64> &keys : m_reading)
        if (keys.contains(key))
            return true;
    return false;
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

THStatsEngine::Rows::Index THStatsEngine::Rows::indexOf(const QList<THStatsDive> &rows)
{
    Index index;
    index.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        index.insert(rows.at(i).id.primaryKey(), i);
    return index;
}

void THStatsEngine::Rows::add(QList<THStatsDive> rows, Index index)
{
    m_lists.push_back(std::move(rows));
    m_indexes.push_back(std::move(index));
}

void THStatsEngine::Rows::clear()
{
    m_lists = {};
    m_indexes = {};
}

void THStatsEngine::compose(int request)
{
    const Rows &read = m_pendingEpoch != m_cacheEpoch ? m_stale : m_cache;
    // The answer looks at the rows where they are kept: nothing is copied, however many dives.
    auto answer = std::make_shared<Answer>();
    answer->lists = read.lists();
    answer->unsaved = m_unsaved;
    answer->rows.reserve(m_listed.size());
    const QHash<qint64, THStatsDive> &unsaved = answer->unsaved;
    for (const qint64 key : std::as_const(m_listed)) {
        if (const auto it = unsaved.constFind(key); it != unsaved.constEnd())
            answer->rows.append(&*it);
        else if (const THStatsDive *found = read.find(key); found && !found->gone)
            answer->rows.append(found);
    }
    m_answer = std::move(answer);
    m_answered = request;
    Q_EMIT answered(request);
}

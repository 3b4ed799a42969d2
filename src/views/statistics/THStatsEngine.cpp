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

#include <algorithm>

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
    // The worker starts afresh with the first request of the new state; a request already asked
    // is worked on with the rows of the state it was asked in.
    ++m_epoch;
}

int THStatsEngine::request(const QList<THManagedObject *> &dives)
{
    const int request = ++m_next;
    const bool wasBusy = isBusy();

    // Only the dives' keys are noted here; unsaved changes are read from the main context, now.
    Asked asked;
    asked.request = request;
    asked.epoch = m_epoch;
    QSet<const THManagedObject *> unsaved;
    for (THManagedObject *dive : THStatsReader::divesWithUnsavedChanges(m_context))
        unsaved.insert(dive);
    asked.listed.reserve(dives.size());
    // Every object of the dives' entity is a dive: the class is asked once, not for each object.
    const THEntityDescription *diveEntity = nullptr;
    for (THManagedObject *object : dives) {
        if (!object)
            continue;
        if (!diveEntity || object->entity() != diveEntity) {
            if (!dynamic_cast<const THDive *>(object))
                continue;
            if (object->entity())
                diveEntity = object->entity();
        }
        const qint64 key = object->primaryKey();
        asked.listed.append(key);
        if (!m_coordinator || object->isInserted() || (!unsaved.isEmpty() && unsaved.contains(object)))
            asked.unsaved.insert(key, THStatsReader::read(static_cast<const THDive *>(object)));
    }
    m_pending = request;
    m_latest->store(request);

    if (!m_coordinator) {
        // Every row was read from the context: nothing is left for a worker.
        Kept none;
        apply(request, work(none, asked, m_coordinator, nullptr, {}, nullptr));
        if (wasBusy)
            Q_EMIT busyChanged(false);
        return request;
    }
    QPointer<THStatsEngine> self(this);
    m_workers.start([self, kept = m_kept, latest = m_latest, asked = std::move(asked), coordinator = m_coordinator,
                     cancel = m_workers.cancelFlag()] {
        // A request made since supersedes this one and reads what it lacks itself.
        if (cancel->load() || latest->load() != asked.request)
            return;
        // In an older logbook the first read works out the figures it lacks (or waits for the
        // list's own fill): how far it has come is said on the window's thread.
        auto progress = [self](qint64 done, qint64 total) {
            THThreadHandOver::invoke(qApp, [self, done, total] {
                if (self)
                    Q_EMIT self->figuresProgressed(done, total);
            });
        };
        bool read = false;
        std::shared_ptr<const Answer> answer = work(*kept, asked, coordinator, cancel.get(), progress, &read);
        if (!answer)
            return;
        THThreadHandOver::invoke(qApp, [self, request = asked.request, answer = std::move(answer)]() mutable {
            if (self)
                self->arrived(request, std::move(answer));
        });
        // What the read used goes back to the system, here rather than on the window's thread.
        if (read)
            THStoreMemory::releaseFreedMemory();
    });
    if (!wasBusy)
        Q_EMIT busyChanged(true);
    return request;
}

std::shared_ptr<const THStatsEngine::Answer> THStatsEngine::work(Kept &kept, const Asked &asked,
                                                                 const THPersistentStoreCoordinatorPtr &coordinator,
                                                                 const std::atomic_bool *cancel,
                                                                 const THDiveFigures::Progress &progress, bool *read)
{
    // Rows read for an earlier state of the logbook answer none of this one's requests. A
    // request asked before a change still finds the rows of its own state here: the requests
    // come in order, so none of a later state has been worked on yet.
    if (kept.epoch != asked.epoch) {
        kept.rows.clear();
        kept.epoch = asked.epoch;
    }
    std::vector<qint64> missing;
    for (const qint64 key : asked.listed)
        if (!asked.unsaved.contains(key) && !kept.rows.find(key))
            missing.push_back(key);

    // The missing rows are read from the store's tables: a few queries over the dives and the
    // profiles' figures the store keeps.
    if (!missing.empty()) {
        if (read)
            *read = true;
        THError error;
        QList<THStatsDive> rows;
        std::vector<qint64> unreadable;
        if (!THStatsReader::readFromStore(coordinator, missing, &rows, &error, cancel, progress, &unreadable)) {
            if (cancel && cancel->load())
                return nullptr;
            THLog(QStringLiteral("[Statistics] Could not read the dives: %1").arg(error.toString()));
        }
        // Keys the store no longer holds, or cannot give, get empty rows, so that they are not read
        // again.
        QSet<qint64> found;
        found.reserve(rows.size());
        for (const THStatsDive &row : std::as_const(rows))
            found.insert(row.id.primaryKey());
        const QString storeIdentifier = coordinator ? coordinator->storeIdentifier() : QString();
        for (const qint64 key : missing)
            if (!found.contains(key)) {
                THStatsDive gone;
                gone.id = THManagedObjectID(storeIdentifier, THDive::entityName(), key);
                gone.gone = true;
                gone.unreadable = std::binary_search(unreadable.begin(), unreadable.end(), key);
                rows.append(gone);
                found.insert(key);
            }
        kept.rows.add(std::move(rows));
    }

    // The answer looks at the rows where they are kept: nothing is copied, however many dives.
    auto answer = std::make_shared<Answer>();
    answer->lists = kept.rows.lists();
    answer->unsaved = asked.unsaved;
    answer->rows.reserve(asked.listed.size());
    answer->listed = asked.listed.size();
    const QHash<qint64, THStatsDive> &unsaved = answer->unsaved;
    for (const qint64 key : asked.listed) {
        if (const auto it = unsaved.constFind(key); it != unsaved.constEnd())
            answer->rows.append(&*it);
        else if (const THStatsDive *found = kept.rows.find(key); found && !found->gone)
            answer->rows.append(found);
        else if (found && found->unreadable)
            ++answer->unreadable;
    }
    return answer;
}

void THStatsEngine::arrived(int request, std::shared_ptr<const Answer> answer)
{
    if (request != m_pending) {
        // Superseded by a newer request.
        dispose(std::move(answer));
        return;
    }
    apply(request, std::move(answer));
    Q_EMIT busyChanged(false);
}

void THStatsEngine::apply(int request, std::shared_ptr<const Answer> answer)
{
    m_pending = 0;
    std::shared_ptr<const Answer> previous = std::exchange(m_answer, std::move(answer));
    dispose(std::move(previous));
    m_answered = request;
    Q_EMIT answered(request);
}

void THStatsEngine::dispose(std::shared_ptr<const Answer> answer)
{
    // An answer of an earlier state may hold the last reference to thousands of rows; freeing
    // them would hold up the window's thread. (The heap is not trimmed here: the next read
    // reuses what they held.)
    if (answer && m_coordinator)
        m_workers.start([answer = std::move(answer)]() mutable { answer.reset(); });
}

void THStatsEngine::Rows::add(QList<THStatsDive> rows)
{
    Index index;
    index.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        index.insert(rows.at(i).id.primaryKey(), i);
    m_lists.push_back(std::move(rows));
    m_indexes.push_back(std::move(index));
}

void THStatsEngine::Rows::clear()
{
    m_lists = {};
    m_indexes = {};
}

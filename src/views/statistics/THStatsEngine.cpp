#include "THStatsEngine.h"

#include "model/THDive.h"
#include "platform/THNotificationCenter.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THConversionFunctions.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

#include <memory>

namespace {

// The answers of one request's workers, gathered until the last one is done.
struct Gathered {
    QMutex mutex;
    QList<THStatsDive> rows;
    int remaining = 0;
};

}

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
    m_cache.clear();
    ++m_cacheEpoch;
}

int THStatsEngine::request(const QList<THManagedObject *> &dives)
{
    const int request = ++m_next;
    // Rates are read in the display units: rows read under the other system are read again.
    const bool metric = THConversionFunctions::currentUnits() == 0;
    if (metric != m_cacheMetric) {
        invalidate();
        m_cacheMetric = metric;
    }

    // Unsaved changes are read from the main context, now.
    QSet<const THManagedObject *> unsaved;
    for (THManagedObject *dive : THStatsReader::divesWithUnsavedChanges(m_context))
        unsaved.insert(dive);
    m_unsaved.clear();
    m_listed.clear();
    QList<THManagedObjectID> missing;
    for (THManagedObject *object : dives) {
        const auto *dive = dynamic_cast<const THDive *>(object);
        if (!dive)
            continue;
        m_listed.append(object->objectID());
        if (unsaved.contains(object) || object->isInserted() || !m_coordinator)
            m_unsaved.insert(object->objectID(), THStatsReader::read(dive));
        else if (!m_cache.contains(object->objectID()))
            missing.append(object->objectID());
    }

    if (missing.isEmpty()) {
        const bool wasBusy = isBusy();
        m_pending = 0;
        compose(request, {});
        if (wasBusy)
            Q_EMIT busyChanged(false);
        return request;
    }

    // The missing rows are shared between the workers, in runs of neighbouring dives.
    const bool wasBusy = isBusy();
    m_pending = request;
    const int workers = int(std::min<qsizetype>(m_workers, (missing.size() + 49) / 50));
    auto gathered = std::make_shared<Gathered>();
    gathered->remaining = std::max(1, workers);
    const qsizetype share = (missing.size() + gathered->remaining - 1) / gathered->remaining;
    QPointer<THStatsEngine> self(this);
    const quint64 epoch = m_cacheEpoch;
    const THPersistentStoreCoordinatorPtr coordinator = m_coordinator;
    for (int w = 0; w < gathered->remaining; ++w) {
        const QList<THManagedObjectID> part = missing.mid(w * share, share);
        QThreadPool::globalInstance()->start([self, gathered, part, coordinator, request, epoch, metric] {
            QList<THStatsDive> rows = THStatsReader::readInPrivateContext(coordinator, part);
            {
                QMutexLocker lock(&gathered->mutex);
                gathered->rows += std::move(rows);
                if (--gathered->remaining > 0)
                    return;
            }
            QMetaObject::invokeMethod(
                qApp,
                [self, gathered, request, epoch, metric] {
                    if (!self)
                        return;
                    // Rows read before a change of the logbook or of the unit system answer
                    // this request only; they are not kept.
                    const bool keep = epoch == self->m_cacheEpoch && metric == self->m_cacheMetric;
                    QHash<THManagedObjectID, THStatsDive> fresh;
                    for (THStatsDive &row : gathered->rows)
                        (keep ? self->m_cache : fresh).insert(row.id, std::move(row));
                    if (request != self->m_pending)
                        return; // superseded: a newer request answers
                    self->m_pending = 0;
                    self->compose(request, fresh);
                    Q_EMIT self->busyChanged(false);
                },
                Qt::QueuedConnection);
        });
    }
    if (!wasBusy)
        Q_EMIT busyChanged(true);
    return request;
}

void THStatsEngine::compose(int request, const QHash<THManagedObjectID, THStatsDive> &fresh)
{
    m_rows.clear();
    m_rows.reserve(m_listed.size());
    for (const THManagedObjectID &id : std::as_const(m_listed)) {
        if (const auto it = m_unsaved.constFind(id); it != m_unsaved.constEnd())
            m_rows.append(*it);
        else if (const auto cached = m_cache.constFind(id); cached != m_cache.constEnd())
            m_rows.append(*cached);
        else if (const auto read = fresh.constFind(id); read != fresh.constEnd())
            m_rows.append(*read);
    }
    m_answered = request;
    Q_EMIT answered(request);
}

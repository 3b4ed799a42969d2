#pragma once

#include "platform/store/THPersistentStoreCoordinator.h"
#include "views/statistics/THStatsDive.h"

#include <QHash>
#include <QList>
#include <QObject>

class THManagedObject;
class THManagedObjectContext;

// Reads the rows of the listed dives for the statistics pane without holding up the window.
// The dives' object ids go to worker threads, each reading its share in a private context of its
// own (each profile decoded once); the rows come back as plain values and are kept, so a later
// request for the same dives answers at once until something in the logbook changes. Dives the
// main context holds unsaved changes for are read from it on the GUI thread, so the figures
// include unsaved edits. A newer request supersedes an older one: only the newest is answered.
// Used on the GUI thread.
class THStatsEngine : public QObject {
    Q_OBJECT
public:
    THStatsEngine(THManagedObjectContext *context, THPersistentStoreCoordinatorPtr coordinator, QObject *parent = nullptr);
    ~THStatsEngine() override;

    // Asks for the rows of dives (objects of the main context), in their order. Returns the
    // request's number; `answered` follows, at once when every row is at hand.
    int request(const QList<THManagedObject *> &dives);
    bool isBusy() const { return m_pending != 0; }
    // The rows of the last answered request.
    const QList<THStatsDive> &rows() const { return m_rows; }
    int answeredRequest() const { return m_answered; }
    // Forgets the kept rows (the logbook changed).
    void invalidate();
    // How many workers share a request (at least 1).
    void setWorkers(int workers) { m_workers = std::max(1, workers); }

Q_SIGNALS:
    void busyChanged(bool busy);
    void answered(int request);

private:
    void compose(int request, const QHash<THManagedObjectID, THStatsDive> &fresh);

    THManagedObjectContext *m_context;
    THPersistentStoreCoordinatorPtr m_coordinator;
    QHash<THManagedObjectID, THStatsDive> m_cache;
    bool m_cacheMetric = true;
    quint64 m_cacheEpoch = 0;
    int m_next = 0;
    int m_pending = 0; // the request waiting for workers (0: none)
    int m_answered = 0;
    int m_workers = 4;
    QList<THManagedObjectID> m_listed;
    QHash<THManagedObjectID, THStatsDive> m_unsaved;
    QList<THStatsDive> m_rows;
    int m_observer = 0;
};

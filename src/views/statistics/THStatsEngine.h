#pragma once

#include "platform/store/THPersistentStoreCoordinator.h"
#include "views/statistics/THStatsDive.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <vector>

class THManagedObject;
class THManagedObjectContext;

// Reads the rows of the listed dives for the statistics pane without holding up the window.
// The missing dives' object ids go to a worker thread that reads their rows straight from the
// store's tables, with the profiles' figures the store keeps (THStatsReader::readFromStore); the
// rows come back as plain values and are kept, so a later
// request for the same dives answers at once until something in the logbook changes (the rows
// hold the rates of both unit systems, so a change of units reads nothing). Rows still being
// read are not asked for again: a request for them waits for that worker. Dives the main
// context holds unsaved changes for are read from it on the GUI thread, so the figures include
// unsaved edits. A newer request supersedes an older one: only the newest is answered. Used on
// the GUI thread.
class THStatsEngine : public QObject {
    Q_OBJECT
public:
    THStatsEngine(THManagedObjectContext *context, THPersistentStoreCoordinatorPtr coordinator,
                  QObject *parent = nullptr);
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

Q_SIGNALS:
    void busyChanged(bool busy);
    void answered(int request);

private:
    // A worker's rows, arriving on the GUI thread.
    void arrived(quint64 epoch, QList<THStatsDive> rows);
    // Answers the waiting request once every row it lists is at hand (announce: say the engine
    // is no longer busy).
    void answerWhenComplete(bool announce);
    void compose(int request);

    THManagedObjectContext *m_context;
    THPersistentStoreCoordinatorPtr m_coordinator;
    // Rows by the dive's primary key (every row is a dive of the one store), kept in the lists
    // they arrived in, so that thousands of them are filed without being moved or copied.
    class Rows {
    public:
        // Files the rows of a list (a later row of a dive replaces an earlier one).
        void add(QList<THStatsDive> rows);
        const THStatsDive *find(qint64 key) const
        {
            const auto it = m_index.constFind(key);
            return it == m_index.constEnd() ? nullptr : &m_lists[size_t(it->first)].at(it->second);
        }
        bool contains(qint64 key) const { return m_index.contains(key); }
        void clear();

    private:
        std::vector<QList<THStatsDive>> m_lists;
        QHash<qint64, std::pair<qsizetype, qsizetype>> m_index; // list, position
    };
    Rows m_cache;
    quint64 m_cacheEpoch = 0;
    int m_next = 0;
    int m_pending = 0; // the request waiting for a worker (0: none)
    quint64 m_pendingEpoch = 0; // the logbook's state it was asked in
    int m_answered = 0;
    QList<qint64> m_listed;
    QHash<qint64, THStatsDive> m_unsaved;
    // Rows being read for the logbook's current state.
    QSet<qint64> m_reading;
    // Rows read for the waiting request after the logbook changed: they answer it, not later ones.
    Rows m_stale;
    QList<THStatsDive> m_rows;
    int m_observer = 0;
    // The store reads run here; the engine waits for them when it goes.
    QThreadPool m_readers;
};

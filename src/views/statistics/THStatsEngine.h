#pragma once

#include "model/THStoreWorkerPool.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "views/statistics/THStatsDive.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <memory>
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
    // The last answer: its rows in the request's order, looked at where they are kept, and the
    // lists and unsaved rows they are kept in, shared so that the rows stay put (for a worker
    // too) as long as anyone holds the answer, whatever the engine keeps or drops afterwards.
    struct Answer {
        THStatsRows rows;
        std::vector<QList<THStatsDive>> lists;
        QHash<qint64, THStatsDive> unsaved;
    };
    std::shared_ptr<const Answer> answer() const { return m_answer; }
    // The rows of the last answered request, in its order.
    const THStatsRows &rows() const { return m_answer->rows; }
    int answeredRequest() const { return m_answered; }
    // Forgets the kept rows (the logbook changed).
    void invalidate();

Q_SIGNALS:
    void busyChanged(bool busy);
    void answered(int request);
    // How far a read that works out the figures an older logbook lacks has come.
    void figuresProgressed(qint64 done, qint64 total);

private:
    // A worker's rows (of the read numbered read), arriving on the GUI thread.
    void arrived(quint64 epoch, quint64 read, QList<THStatsDive> rows, QHash<qint64, qsizetype> index);
    bool isBeingRead(qint64 key) const;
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
        using Index = QHash<qint64, qsizetype>; // the dive's key, its position in a list
        // The index of a list of rows (any thread: workers make it with the rows).
        static Index indexOf(const QList<THStatsDive> &rows);
        // Files the rows of a list with their index (a later row of a dive replaces an earlier one).
        void add(QList<THStatsDive> rows, Index index);
        const THStatsDive *find(qint64 key) const
        {
            for (size_t list = m_lists.size(); list-- > 0;)
                if (const auto it = m_indexes[list].constFind(key); it != m_indexes[list].constEnd())
                    return &m_lists[list].at(*it);
            return nullptr;
        }
        bool contains(qint64 key) const { return find(key) != nullptr; }
        void clear();
        // The lists the rows are kept in (sharing them keeps the rows where they are).
        const std::vector<QList<THStatsDive>> &lists() const { return m_lists; }

    private:
        std::vector<QList<THStatsDive>> m_lists;
        std::vector<Index> m_indexes;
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
    QHash<quint64, QSet<qint64>> m_reading; // by the read's number
    quint64 m_reads = 0;
    // Rows read for the waiting request after the logbook changed: they answer it, not later ones.
    Rows m_stale;
    std::shared_ptr<const Answer> m_answer = std::make_shared<const Answer>();
    int m_observer = 0;
    // The reads run here, never on Qt's global pool (an older logbook's read waits for the
    // figures' fill); the engine's going cancels them and waits.
    THStoreWorkerPool m_workers{1};
};

#pragma once

#include "model/THStoreWorkerPool.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "views/statistics/THStatsDive.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

class THManagedObject;
class THManagedObjectContext;

// Reads the rows of the listed dives for the statistics pane without holding up the window.
// The window's thread only notes the listed dives' primary keys (and reads the dives the main
// context holds unsaved changes for from it, so the figures include unsaved edits); the engine's
// worker finds which of them it has no row for yet, reads those straight from the store's
// tables, with the profiles' figures the store keeps (THStatsReader::readFromStore), and puts
// the answer together. The worker keeps the rows it read as plain values, so a later request
// for the same dives reads nothing until something in the logbook changes (the rows hold the
// rates of both unit systems, so a change of units reads nothing). Requests are worked on in
// the order they were made, one at a time, so rows one request reads are at hand for the next.
// A newer request supersedes an older one: only the newest is answered. Used on the GUI thread.
class THStatsEngine : public QObject {
    Q_OBJECT
public:
    THStatsEngine(THManagedObjectContext *context, THPersistentStoreCoordinatorPtr coordinator,
                  QObject *parent = nullptr);
    ~THStatsEngine() override;

    // Asks for the rows of dives (objects of the main context), in their order. Returns the
    // request's number; `answered` follows once the worker has the rows (at once without a
    // store: every row is then read from the context).
    int request(const QList<THManagedObject *> &dives);
    bool isBusy() const { return m_pending != 0; }
    // The last answer: its rows in the request's order, looked at where they are kept, and the
    // lists and unsaved rows they are kept in, shared so that the rows stay put (for a worker
    // too) as long as anyone holds the answer, whatever the engine keeps or drops afterwards.
    struct Answer {
        THStatsRows rows;
        std::vector<QList<THStatsDive>> lists;
        QHash<qint64, THStatsDive> unsaved;
        // The listed dives the store holds but a damaged file cannot give: they have no row.
        qsizetype unreadable = 0;
        qsizetype listed = 0; // the dives asked about
    };
    std::shared_ptr<const Answer> answer() const { return m_answer; }
    // The rows of the last answered request, in its order.
    const THStatsRows &rows() const { return m_answer->rows; }
    int answeredRequest() const { return m_answered; }
    // Forgets the kept rows (the logbook changed). A waiting request is still answered, with the
    // logbook as it was asked about.
    void invalidate();

Q_SIGNALS:
    void busyChanged(bool busy);
    void answered(int request);
    // How far a read that works out the figures an older logbook lacks has come.
    void figuresProgressed(qint64 done, qint64 total);

private:
    // Rows by the dive's primary key (every row is a dive of the one store), kept in the lists
    // they arrived in, so that thousands of them are filed without being moved or copied.
    class Rows {
    public:
        using Index = QHash<qint64, qsizetype>; // the dive's key, its position in a list
        // Files the rows of a list (a later row of a dive replaces an earlier one).
        void add(QList<THStatsDive> rows);
        const THStatsDive *find(qint64 key) const
        {
            for (size_t list = m_lists.size(); list-- > 0;)
                if (const auto it = m_indexes[list].constFind(key); it != m_indexes[list].constEnd())
                    return &m_lists[list].at(*it);
            return nullptr;
        }
        void clear();
        // The lists the rows are kept in (sharing them keeps the rows where they are).
        const std::vector<QList<THStatsDive>> &lists() const { return m_lists; }

    private:
        std::vector<QList<THStatsDive>> m_lists;
        std::vector<Index> m_indexes;
    };
    // What the worker keeps from request to request: the rows read for the logbook's state
    // numbered epoch. Only the worker's tasks touch it, one after another.
    struct Kept {
        quint64 epoch = 0;
        Rows rows;
    };
    // One request as the worker gets it.
    struct Asked {
        int request = 0;
        quint64 epoch = 0; // the logbook's state it was asked in
        QList<qint64> listed; // the dives' keys, in the request's order
        QHash<qint64, THStatsDive> unsaved; // rows read from the main context
    };
    // On the worker: reads the rows the request lacks (*read: whether it read any) and puts its
    // answer together (null when cancelled).
    static std::shared_ptr<const Answer> work(Kept &kept, const Asked &asked,
                                              const THPersistentStoreCoordinatorPtr &coordinator,
                                              const std::atomic_bool *cancel, const THDiveFigures::Progress &progress,
                                              bool *read);
    // The answer of request, arriving on the GUI thread.
    void arrived(int request, std::shared_ptr<const Answer> answer);
    void apply(int request, std::shared_ptr<const Answer> answer);
    // Lets the worker drop an answer, so that rows only it held are freed there.
    void dispose(std::shared_ptr<const Answer> answer);

    THManagedObjectContext *m_context;
    THPersistentStoreCoordinatorPtr m_coordinator;
    quint64 m_epoch = 0;
    int m_next = 0;
    int m_pending = 0; // the request waiting for the worker (0: none)
    int m_answered = 0;
    std::shared_ptr<const Answer> m_answer = std::make_shared<const Answer>();
    int m_observer = 0;
    std::shared_ptr<Kept> m_kept = std::make_shared<Kept>();
    // The newest request's number, for the worker to pass over the ones it supersedes.
    std::shared_ptr<std::atomic_int> m_latest = std::make_shared<std::atomic_int>(0);
    // The reads run here, never on Qt's global pool (an older logbook's read waits for the
    // figures' fill); the engine's going cancels them and waits.
    THStoreWorkerPool m_workers{1};
};

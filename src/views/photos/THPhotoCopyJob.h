#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>

// Copies photo files into dives' photo folders on a worker thread and reads each source's
// capture time there, so that adding many photos never holds up the window. It touches no store
// object: the caller turns the finished copies into records on its own thread. Progress and the
// end arrive on the thread that made the job; cancel stops after the file in hand.
class THPhotoCopyJob : public QObject {
    Q_OBJECT
public:
    struct Task {
        QString source; // the file to copy
        QString folder; // the dive's photo folder (it exists)
        QString name; // the copy's file name
        QString imageUuid; // the uuid of the photo record to make
        int dive = -1; // the caller's index of the dive
        bool readDate = true; // the capture time is wanted
    };
    struct Result {
        Task task;
        QString copy; // the copy's full path; empty when the copy failed
        QString error; // why it failed
        std::optional<QDateTime> taken; // the capture time (local wall clock)
    };

    explicit THPhotoCopyJob(QList<Task> tasks, QObject *parent = nullptr);
    // Cancels and waits for the worker.
    ~THPhotoCopyJob() override;

    void start();
    void cancel();
    bool isRunning() const;
    int total() const { return int(m_tasks.size()); }

Q_SIGNALS:
    void progress(int done, int total);
    // Every task that was done (copied or failed), in task order; cancelled when some were left.
    void finished(const QList<THPhotoCopyJob::Result> &results, bool cancelled);

private:
    struct Shared;
    QList<Task> m_tasks;
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
};

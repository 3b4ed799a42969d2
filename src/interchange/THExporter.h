#pragma once

#include "interchange/THExportHost.h"
#include "interchange/THExportOptions.h"
#include "interchange/THInterchangeUnits.h"
#include "platform/THWorker.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QPointer>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class THManagedObject;
class THManagedObjectContext;

// The frame every exporter runs in. The host (a content view, on the GUI thread) makes the
// exporter with std::make_shared, sets its controller, saves its own context when unsaved edits
// are to be included, and calls the format's start operation with a target path and object ids;
// the call returns at once. The job runs on a thread the exporter owns, which holds the exporter
// until it ends, reading the store through a private context of its own: only object ids go in,
// only texts and numbers come out. Each host call is queued to the GUI thread in the order sent.
// The exporter is always let go on the GUI thread (the job hands its hold back there), where
// letting it go waits for its thread; a holder that goes while a job runs calls stopAndWait.
//
// The job: didStartExporting; for each item, in the given order, the cancel flag is checked, the
// progress text sent and the item written (an item no longer in the logbook is skipped); the file
// is committed; on failure the error alert; last the completion with its outcome.
//
// The setting "units" is read once when the job starts (see THInterchangeUnits) and every value
// is converted with that reading, so a change during the job cannot mix units in one file.
class THExporter : public std::enable_shared_from_this<THExporter> {
public:
    THExporter();
    virtual ~THExporter();
    THExporter(const THExporter &) = delete;
    THExporter &operator=(const THExporter &) = delete;

    // The host; set on the GUI thread before the start.
    THExportHost *controller() const { return m_controller; }
    void setController(THExportHost *host);
    // The coordinator the job reads through. Without one the job opens the logbook on a
    // coordinator of its own (THUtilities::newManagedObjectContext).
    void setPsc(THPersistentStoreCoordinatorPtr coordinator) { m_coordinator = std::move(coordinator); }

    // Asks the running job to stop before its next item: it then drops its unfinished file and
    // ends with the outcome Cancelled. Any thread; nothing happens when no job runs.
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    // True from the start operation until the job has sent its completion.
    bool isRunning() const { return m_running.load(); }
    // For a holder that goes (GUI thread): the host hears nothing more from the job, which is
    // asked to stop. stopAndWait also returns only once the job's thread has ended (the GUI
    // thread's events go on meanwhile, see THWorker). Nothing happens when no job ran.
    void stop();
    void stopAndWait();
    // The options of the last start.
    const THExportOptions &options() const { return m_options; }

protected:
    // What the format's hooks are given, on the job's thread.
    struct Job {
        const THExportOptions &options;
        THManagedObjectContext &context;
        THInterchangeUnits units;
        qsizetype total = 0; // items given
        quint64 written = 0; // items written so far
    };

    // Builds the options and runs beginExport on a new thread. False (and nothing runs) when a
    // job of this exporter is still running or the exporter is not held by a std::shared_ptr.
    bool startExport(const QString &filename, const QList<THManagedObjectID> &objectIds, bool notify = false);
    // The job (on its thread).
    void beginExport(const THExportOptions &options);
    // Forgets a cancel request of an earlier job, before the job runs again.
    void clearCancel() { m_cancelled.store(false); }

    // ---- The format's part (job thread) ------------------------------------------------------

    // Prepares the output (opens the temporary file). false with *error on failure; false when
    // a cancel was seen (a format that reads every item ahead checks isCancelled meanwhile) ends
    // the job as cancelled. Either way discardOutput follows.
    virtual bool openOutput(Job &job, QString *error) = 0;
    // Writes one item; false with *error ends the job as failed.
    virtual bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) = 0;
    // Finishes and commits the output; false with *error when that fails (an empty *error: the
    // format has shown its alerts itself). A cancel seen here ends the job as cancelled.
    virtual bool closeOutput(Job &job, QString *error) = 0;
    // Drops unfinished output (cancel or failure, also of openOutput); an earlier file at the
    // path stays.
    virtual void discardOutput(Job &job) = 0;
    // The text sent before the item at position (1-based) of total; empty sends none. Default:
    // "ExportingXofY" with both numbers.
    virtual QString progressText(qsizetype position, qsizetype total) const;
    // The failure alert.
    virtual QString errorTitle() const = 0;
    virtual QString errorMessage(const QString &detail) const = 0;
    // False (the default): the context is emptied after each item, so pointers to its objects do
    // not outlive writeItem. A format that keeps objects between items answers true.
    virtual bool keepsObjectsBetweenItems() const { return false; }
    // Sends the format's completion operation.
    virtual void complete(THExportHost &host, quint64 count, THExportOutcome outcome) = 0;

    // ---- For the format's part ---------------------------------------------------------------

    // Runs f(host) on the GUI thread, queued; wait blocks until it ran.
    void sendToHost(std::function<void(THExportHost &)> f, bool wait = false);
    void updateProgressBar(const QString &text);
    // Shows the alert and waits until the host has shown it.
    void reportError(const QString &title, const QString &message);

private:
    // The private context of a job: on the given coordinator, else on a new one.
    std::unique_ptr<THManagedObjectContext> makeContext();

    THExportHost *m_controller = nullptr;
    QPointer<QObject> m_hostObject;
    bool m_hostIsObject = false;
    THPersistentStoreCoordinatorPtr m_coordinator;
    THExportOptions m_options;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_running{false};
    // Set by stopAndWait; read on the GUI thread only, where the host calls run.
    bool m_hostGone = false;
    // The job's thread (of the last start).
    THWorker m_worker;
};

#pragma once

#include "platform/THError.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSaveChanges.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>

// Tidies a logbook: removes buddies, tags and dive types that no dive uses, merges dive types
// that share a name, deletes photo records that belong to no dive and no event, then removes the
// files of the photo folder that no photo record names. Every line it logs begins with
// "[Optimise]".
//
// Nothing is lost to a failure or an interruption: the record changes are written in one save,
// and files are removed only after that save succeeded (a failed save removes none). Stopping
// or crashing at any point leaves records and files consistent; a later run finishes the work.
// Only regular files and empty folders inside the photo folder are removed: symbolic links are
// neither followed nor removed.
//
// run() works on the calling thread (a worker) with a private context of its own.
class THDatabaseOptimiser {
public:
    struct Progress {
        qint64 records = 0; // records checked
        qint64 files = 0; // entries of the photo folder checked
    };
    struct Outcome {
        // The record changes were written (or there were none).
        bool saved = false;
        THError error;
        // A stop request ended the run early (before the save: nothing written).
        bool stopped = false;
        // Whether the file step ran (not while photo sync runs, nor after a failed save).
        bool filesChecked = false;
        qint64 deletedRecords = 0;
        qint64 mergedTypes = 0;
        qint64 removedFiles = 0;
        // What the save wrote, for the window's context to merge.
        THSaveChanges changes;
    };

    THDatabaseOptimiser(THPersistentStoreCoordinatorPtr coordinator, QString photoFolder);

    // Called on the working thread as the work goes on (at most every 100 ms) and once at the
    // end.
    void setProgressHandler(std::function<void(const Progress &)> handler) { m_progress = std::move(handler); }
    // Asked on the working thread just before the file step: while photo sync runs, the photo
    // folder is left as it is (files may be on their way in).
    void setPhotoSyncRunningCheck(std::function<bool()> check) { m_photoSyncRunning = std::move(check); }
    // Runs on the working thread between the save and the file step.
    void setAfterSaveHook(std::function<void()> hook) { m_afterSave = std::move(hook); }
    // May be called from any thread: the run ends at its next step, keeping what is consistent.
    void requestStop() { m_stop = true; }

    Outcome run();

private:
    bool stopRequested() const { return m_stop.load(); }
    void report(bool force);
    void removeUnlinkedFiles(const QSet<QString> &names, Outcome &outcome);

    THPersistentStoreCoordinatorPtr m_coordinator;
    QString m_photoFolder;
    std::function<void(const Progress &)> m_progress;
    std::function<bool()> m_photoSyncRunning;
    std::function<void()> m_afterSave;
    std::atomic<bool> m_stop{false};
    Progress m_counts;
    QElapsedTimer m_clock;
    qint64 m_lastReport = -1;
};

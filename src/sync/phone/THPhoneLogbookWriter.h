#pragma once

#include "platform/THError.h"
#include "platform/store/THManagedObjectID.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSaveChanges.h"
#include "samples/THSample.h"

#include "platform/THWorker.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;
class THManagedObject;
class THManagedObjectContext;
struct sqlite3;

// Rebuilds the phone's logbook from the store: a Diving Log SQLite logbook (schema 4.1.0) with
// the diver, certifications, places, equipment, dive types, buddies and the dives chosen for the
// phone, in "Thalvon2.divelog.out.sqlite" of the output folder.
//
// It works in a private context of its own on the thread that runs it. First every object to be
// written gets its missing `divelogUuid` and every written picture its MD5 hash, and that is
// saved: a failed save writes nothing. Then the rows go into a copy of the empty template built
// under a temporary name, which is renamed only when whole. A table that fails stops the write
// with that table's text; nothing is then handed on. Every value is bound.
class THPhoneLogbookWriter {
public:
    static const QString outputName; // "Thalvon2.divelog.out.sqlite"

    explicit THPhoneLogbookWriter(THPersistentStoreCoordinatorPtr coordinator);
    ~THPhoneLogbookWriter();

    // The dives to write (their order does not matter: they go out by date). Unset: every dive.
    void setDivesToSync(const QList<THManagedObjectID> &dives) { m_divesToSync = dives; }
    // Where the file goes (the private temporary folder of the sync, normally).
    void setOutputFolder(const QString &folder) { m_outputFolder = folder; }
    // The empty logbook copied for each write; unset, one is made from the format's schema.
    void setTemplatePath(const QString &path) { m_templatePath = path; }
    // Called as dives are written (done, total), on the writing thread.
    void setProgress(std::function<void(int done, int total)> progress) { m_progress = std::move(progress); }
    // For tests: runs before the named table is written; answering false fails that table as
    // if SQLite had failed it.
    void setTableHook(std::function<bool(const QString &table, sqlite3 *db)> hook) { m_tableHook = std::move(hook); }

    // Writes the logbook on the calling thread. True with the file at outputPath(); false with
    // *error holding the text to show.
    bool writeNewDatabase(THError *error = nullptr);
    QString outputPath() const;
    // What the save of the assigned identifiers and hashes changed (for the other contexts).
    const std::optional<THSaveChanges> &savedChanges() const { return m_saved; }
    // The `Updated` stamp of this write (GMT).
    const QString &dbLastUpdated() const { return m_dbLastUpdated; }

    // The `ProfileInt` of a dive: its stored sample interval in whole seconds, or, for a dive that
    // has samples but no interval, their mean spacing (the format places sample i at i intervals).
    static qint64 profileInterval(const THManagedObject *dive, const std::vector<THSample> &samples);

    // Runs writeNewDatabase on a thread that the returned THWorker owns (letting it go waits for
    // the writing); done (and progress) run on the receiver's thread while the receiver is there.
    [[nodiscard]] static THWorker start(const std::shared_ptr<THPhoneLogbookWriter> &writer, QObject *receiver,
                                        std::function<void(bool ok, const THError &error)> done,
                                        std::function<void(int done, int total)> progress = {});

private:
    struct Run;
    bool prepare(Run &run, THError *error);
    bool writeTables(Run &run, sqlite3 *db, THError *error);

    THPersistentStoreCoordinatorPtr m_coordinator;
    std::optional<QList<THManagedObjectID>> m_divesToSync;
    QString m_outputFolder;
    QString m_templatePath;
    std::function<void(int, int)> m_progress;
    std::function<bool(const QString &, sqlite3 *)> m_tableHook;
    std::optional<THSaveChanges> m_saved;
    QString m_dbLastUpdated;
};

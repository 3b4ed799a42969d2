#pragma once

#include "download/THForeignSQLite.h"
#include "foreign/divinglog/THDiveLog_Buddy.h"
#include "foreign/divinglog/THDiveLog_Certification.h"
#include "foreign/divinglog/THDiveLog_Dive.h"
#include "foreign/divinglog/THDiveLog_DiveType.h"
#include "foreign/divinglog/THDiveLog_Diver.h"
#include "foreign/divinglog/THDiveLog_Gear.h"
#include "platform/THError.h"
#include "platform/THWorker.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QTemporaryDir;

// Everything of a logbook that the phone sync compares with the store, read in one go.
struct THDiveLog_Contents {
    QVariantMap summary; // empty for a file without a DBInfo row
    QList<THDiveLog_Dive> dives;
    QList<THDiveLog_Gear> equipment;
    QList<THDiveLog_Diver> divers;
    QList<THDiveLog_Certification> certifications;
    // Null when everything was read; else why not (code THForeignSQLiteErrors::Cancelled when
    // the read was cancelled), and the lists hold nothing.
    THError error;

    bool isRead() const { return error.isNull(); }
};

// Reads a Diving Log SQLite logbook (see THDiveLogFormat) into plain records. Used by the SQL
// logbook import on its thread and by the phone sync (readContents, off the window's thread);
// one reader per file, used by one thread at a time.
//
// The file is never changed: it is opened read-only. A file of an older schema (4.0.0.5 up to
// 4.1.0) is copied into a private temporary folder and the copy is upgraded and read; when the
// upgrade fails the file is read as it stands. Failures come back as values (the operation
// answers nothing and lastError() says why: SQLite's message, naming the file); the reader never
// talks to the user itself.
//
// The work a file can cause is bounded: the tables read must be stored tables (a view, a virtual
// table or computed columns refuse the file in readFile), values are capped in size, id lists
// and profiles in length, and every statement stops on the cancel request or when the reading
// runs past its time budget (see THForeignSQLite), failing with code Cancelled or OverBudget.
class THDiveLog_Logbook {
public:
    // The most samples one dive's profile gives (55 hours at one a second); the rest is dropped.
    static constexpr int kMaximumSamples = 200'000;
    // The most ids of one id list (buddies, dive types, gear of a dive) that are looked up.
    static constexpr int kMaximumListIds = 1'000;

    // Reads the logbook at path whole: readFile, summary, dives, equipment, divers and
    // certifications. Callable from any thread (it makes its own reader and lets it go);
    // shouldCancel is asked now and then from that thread.
    static THDiveLog_Contents readContents(const QString &path, const std::function<bool()> &shouldCancel = {});
    // readContents on a thread that the returned THWorker owns. `done` runs on the main thread
    // with the contents, unless the receiver (an object of the main thread) is gone by then.
    // Cancelling the worker (letting it go does so, and waits) ends the read soon; `done` then
    // gets the error code Cancelled.
    [[nodiscard]] static THWorker readContentsInBackground(const QString &path, QObject *receiver,
                                                           std::function<void(THDiveLog_Contents)> done);

    THDiveLog_Logbook();
    ~THDiveLog_Logbook();
    THDiveLog_Logbook(const THDiveLog_Logbook &) = delete;
    THDiveLog_Logbook &operator=(const THDiveLog_Logbook &) = delete;

    // Asked now and then while SQLite works; true stops the operation (it fails with the code
    // Cancelled). Set before readFile; the function may read state other threads set.
    void setCancelRequest(std::function<bool()> shouldCancel);
    // The time the reader may work in SQLite in all (THForeignSQLite's default otherwise).
    void setWorkBudget(std::chrono::milliseconds budget);

    // Opens the file and checks its version, upgrading a copy when needed. False when the file
    // cannot be opened, is not a database, or a table it reads is not a stored table. A version outside 4.0.0.5 to
    // below 5, or an upgrade that fails, is logged ("Warning: failed to upgrade logbook, but continuing anyway.") and
    // the file is read as it is.
    [[nodiscard]] bool readFile(const QString &path, THError *error = nullptr);

    // The schema version found in the file when it was opened (null when it could not be read),
    // and whether what is read is an upgraded copy.
    const QString &fileVersion() const { return m_fileVersion; }
    bool isUpgradedCopy() const { return m_copy != nullptr; }

    // "version", "program" ("<PrgName>" or "<PrgName> <AppVersion>") and "count" ("1 Dive",
    // "12 Dives"); an empty map for a file without a DBInfo row. Nothing on a query failure.
    std::optional<QVariantMap> summary(THError *error = nullptr);
    std::optional<qint64> diveCount(THError *error = nullptr);

    // Every Logbook row in row-id order, read again on each call.
    std::optional<QList<THDiveLog_Dive>> dives(THError *error = nullptr);
    // The same rows one at a time, so that memory follows one dive rather than the file; visit
    // answers false to stop early. False (with *error) when the query fails, also part-way.
    [[nodiscard]] bool enumerateDives(const std::function<bool(THDiveLog_Dive &&)> &visit, THError *error = nullptr);

    // The other tables, each read on its first successful call and kept; ordered by row id.
    std::optional<QHash<qint64, THDiveLog_Buddy>> buddies(THError *error = nullptr);
    std::optional<QList<THDiveLog_DiveType>> types(THError *error = nullptr);
    std::optional<QList<THDiveLog_Certification>> certifications(THError *error = nullptr);
    std::optional<QList<THDiveLog_Diver>> divers(THError *error = nullptr);
    std::optional<QList<THDiveLog_Gear>> equipment(THError *error = nullptr);

    // The last failure of any operation.
    const THError &lastError() const { return m_lastError; }

    // ---- Text readers -----------------------------------------------------------------------

    // Oxygen percent of a gas text: "Air" 21, "Oxygen" 100, "Nitrox 32" and "32%" 32, else the
    // leading number (0 for none).
    static int guessMixFromString(const QString &text);
    // The texts joined with ", ", or "None" for none.
    static QString concatArray(const QStringList &texts);
    // Decimal degrees of a coordinate text: a decimal number, or degrees, minutes and seconds
    // separated by the degree sign, an apostrophe and a double quote, with an optional hemisphere
    // letter (N, S, E, W in either case; S and W negative). Absent for an empty or unreadable
    // text and for a value beyond limit degrees either side.
    static std::optional<double> gpsStringToDecimal(const QString &text, double limit = 180.0);
    // A service date: a date and a time joined by "T" is that local wall-clock time; a date
    // alone is that calendar day (noon UTC, the same day in every zone). Invalid for an empty
    // or unreadable text.
    static QDateTime dateFromDiveLogString(const QString &text);
    // A logbook date ("2001-02-03") as its calendar day: noon UTC, which is that day in every
    // zone. Invalid for an empty or unreadable text.
    static QDateTime calendarDayFromString(const QString &text);

private:
    bool checkVersionAndUpdateAsNeeded();
    // Every Tank row, by the Logbook row it belongs to (empty when the file has no Tank table).
    std::optional<QHash<qint64, QList<THDiveLog_Tank>>> tanksByDive();
    bool updateDatabase(const QString &fromVersion);
    const THForeignSQLite &db() const;
    THError fail(const QString &operation, THError *error);
    struct DiveLookups;
    THDiveLog_Dive diveFromRow(const class THForeignStatement &row, const DiveLookups &lookups);

    std::function<bool()> m_shouldCancel;
    std::optional<std::chrono::milliseconds> m_workBudget;
    THForeignSQLite m_source;
    std::unique_ptr<QTemporaryDir> m_copyFolder;
    std::unique_ptr<THForeignSQLite> m_copy;
    QString m_path;
    QString m_fileVersion;
    THError m_lastError;
    std::optional<QHash<qint64, THDiveLog_Buddy>> m_buddies;
    std::optional<QList<THDiveLog_DiveType>> m_types;
    std::optional<QList<THDiveLog_Certification>> m_certifications;
    std::optional<QList<THDiveLog_Diver>> m_divers;
    std::optional<QList<THDiveLog_Gear>> m_equipment;
    // Site pictures already read, by Place row id: one picture shared by many dives is held once.
    QHash<qint64, std::pair<QByteArray, QString>> m_sitePhotos;
};

#pragma once

#include "foreign/THForeignSQLite.h"
#include "foreign/divinglog/THDiveLog_Buddy.h"
#include "foreign/divinglog/THDiveLog_Certification.h"
#include "foreign/divinglog/THDiveLog_Dive.h"
#include "foreign/divinglog/THDiveLog_DiveType.h"
#include "foreign/divinglog/THDiveLog_Diver.h"
#include "foreign/divinglog/THDiveLog_Gear.h"
#include "platform/THError.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class QTemporaryDir;

// Reads a Diving Log SQLite logbook (see THDiveLogFormat) into plain records. Used by the SQL
// logbook import on its thread and by the phone sync on the main thread; one reader per file,
// used by one thread at a time.
//
// The file is never changed: it is opened read-only. A file of an older schema (4.0.0.5 up to
// 4.1.0) is copied into a private temporary folder and the copy is upgraded and read; when the
// upgrade fails the file is read as it stands. Failures come back as values (the operation
// answers nothing and lastError() says why: SQLite's message, naming the file); the reader never
// talks to the user itself.
class THDiveLog_Logbook {
public:
    THDiveLog_Logbook();
    ~THDiveLog_Logbook();
    THDiveLog_Logbook(const THDiveLog_Logbook &) = delete;
    THDiveLog_Logbook &operator=(const THDiveLog_Logbook &) = delete;

    // Opens the file and checks its version, upgrading a copy when needed. False when the file
    // cannot be opened or is not a database. A version outside 4.0.0.5 to below 5, or an upgrade
    // that fails, is logged ("Warning: failed to upgrade logbook, but continuing anyway.") and
    // the file is read as it is.
    bool readFile(const QString &path, THError *error = nullptr);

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
    bool enumerateDives(const std::function<bool(THDiveLog_Dive &&)> &visit, THError *error = nullptr);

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
    // A service date (a logbook date, or a date and a time joined by "T") as a local date;
    // invalid for an empty text.
    static QDateTime dateFromDiveLogString(const QString &text);

private:
    bool checkVersionAndUpdateAsNeeded();
    bool updateDatabase(const QString &fromVersion);
    const THForeignSQLite &db() const;
    THError fail(const QString &operation, THError *error);
    THDiveLog_Dive diveFromRow(const class THForeignStatement &row, const QHash<qint64, THDiveLog_Buddy> &buddyList,
                               const QList<THDiveLog_DiveType> &typeList, const QList<THDiveLog_Gear> &gearList);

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

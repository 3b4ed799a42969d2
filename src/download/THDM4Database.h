#pragma once

#include "download/THForeignSQLite.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One dive of a Suunto DM4 (or DM5) logbook database as stored, with its gas mixtures, tags and
// marks. The start is the computer's wall-clock time as seconds since 1970-01-01 (the database
// keeps it in 100-ns ticks since year 1). A column the file lacks reads as absent.
struct THDM4DiveRow {
    qint64 rowNumber = 0; // 1 for the first row in start order, deleted rows counted too
    qint64 diveId = 0;
    qint64 startTime = 0;
    std::optional<qint64> duration;
    std::optional<qint64> mode;
    QString serialNumber; // SerialNumber, else SourceSerialNumber
    QString source; // the computer model; null when the column is NULL
    std::optional<double> maxDepth;
    std::optional<qint64> sampleInterval;
    QString note; // null when NULL
    std::optional<qint64> startTemperature, bottomTemperature, endTemperature;
    std::optional<qint64> startPressure, endPressure; // bar × 1000
    std::optional<qint64> altitudeMode, personalMode;
    QByteArray profileBlob, temperatureBlob, pressureBlob, sampleBlob;
    std::optional<qint64> diveNumberInSerie;
    std::optional<qint64> surfaceTime; // seconds
    std::optional<qint64> cnsEnd;
    bool deleted = false;

    struct Mixture {
        qint64 oxygen = 0;
        qint64 helium = 0;
    };
    struct Mark {
        qint64 time = 0; // seconds
        qint64 type = 0;
    };
    QList<Mixture> mixtures;
    QStringList tags;
    QList<Mark> marks;
};

// A DM4 logbook database opened read-only, as every other program's SQLite file is (see
// THForeignSQLite: the schema's own SQL untrusted, the tables read must hold stored rows, every
// statement bounded by the cancel request and a time budget). The query names only columns of
// our own list that the file's Dive table has, so logbooks of either generation read; every value
// is bound, never spliced into the text. The mixtures, tags and marks are read once each, so the
// work follows the file's size.
class THDM4Database {
public:
    THDM4Database() = default;
    ~THDM4Database();
    THDM4Database(const THDM4Database &) = delete;
    THDM4Database &operator=(const THDM4Database &) = delete;

    // Asked while SQLite works: true stops the reading (forEachDive then fails). Set before open.
    void setCancelRequest(std::function<bool()> shouldCancel) { m_db.setCancelRequest(std::move(shouldCancel)); }
    // Why the last statement was stopped, if it was.
    THForeignSQLite::Interruption interruption() const { return m_db.interruption(); }

    // False with *error set (SQLite's message, or why the file is refused) when the file cannot
    // be opened as a database with a Dive table, or a table it reads is not a stored table.
    bool open(const QString &path, QString *error);
    void close();

    // The Dive table's columns as the file has them.
    const QStringList &diveColumns() const { return m_diveColumns; }

    // Hands every row to each, in start order, with its mixtures, tags and marks; each answers
    // false to stop. False with *error set when a query cannot be prepared or stepped.
    bool forEachDive(const std::function<bool(const THDM4DiveRow &row)> &each, QString *error);

private:
    struct Children {
        QHash<qint64, QList<THDM4DiveRow::Mixture>> mixtures;
        QHash<qint64, QStringList> tags;
        QHash<qint64, QList<THDM4DiveRow::Mark>> marks;
    };
    bool readChildren(Children &children) const;

    THForeignSQLite m_db;
    QStringList m_diveColumns;
};

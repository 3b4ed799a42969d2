#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct sqlite3;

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

// A DM4 logbook database opened read-only (and with the schema's own SQL untrusted). The query
// names only columns of our own list that the file's Dive table has, so logbooks of either
// generation read; every value is bound, never spliced into the text.
class THDM4Database {
public:
    THDM4Database() = default;
    ~THDM4Database();
    THDM4Database(const THDM4Database &) = delete;
    THDM4Database &operator=(const THDM4Database &) = delete;

    // False with *error set (SQLite's message) when the file cannot be opened as a database
    // with a Dive table.
    bool open(const QString &path, QString *error);
    void close();

    // The Dive table's columns as the file has them.
    const QStringList &diveColumns() const { return m_diveColumns; }

    // Hands every row to each, in start order, with its mixtures, tags and marks; each answers
    // false to stop. False with *error set when a query cannot be prepared or stepped.
    bool forEachDive(const std::function<bool(const THDM4DiveRow &row)> &each, QString *error);

private:
    bool readChildren(THDM4DiveRow &row, QString *error);

    sqlite3 *m_db = nullptr;
    QStringList m_diveColumns;
};

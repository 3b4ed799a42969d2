#include "THDM4Database.h"

#include <QFile>

#include <sqlite3.h>

namespace {

// Ticks of 100 ns since 0001-01-01 in a second, and the seconds from then to 1970-01-01.
constexpr qint64 kTicksPerSecond = 10000000;
constexpr qint64 kSecondsTo1970 = 62135596800;

// The Dive columns this reader knows, in the order it reads them.
const QStringList &knownColumns()
{
    static const QStringList columns = {
        QStringLiteral("DiveId"),           QStringLiteral("StartTime"),         QStringLiteral("Duration"),
        QStringLiteral("Mode"),             QStringLiteral("SerialNumber"),      QStringLiteral("SourceSerialNumber"),
        QStringLiteral("Source"),           QStringLiteral("MaxDepth"),          QStringLiteral("SampleInterval"),
        QStringLiteral("Note"),             QStringLiteral("StartTemperature"),  QStringLiteral("BottomTemperature"),
        QStringLiteral("EndTemperature"),   QStringLiteral("StartPressure"),     QStringLiteral("EndPressure"),
        QStringLiteral("AltitudeMode"),     QStringLiteral("PersonalMode"),      QStringLiteral("ProfileBlob"),
        QStringLiteral("TemperatureBlob"),  QStringLiteral("PressureBlob"),      QStringLiteral("DiveNumberInSerie"),
        QStringLiteral("SurfaceTime"),      QStringLiteral("CnsEnd"),            QStringLiteral("SampleBlob"),
        QStringLiteral("Deleted"),
    };
    return columns;
}

QString message(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

std::optional<qint64> integer(sqlite3_stmt *stmt, int column)
{
    if (column < 0 || sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(stmt, column);
}

std::optional<double> real(sqlite3_stmt *stmt, int column)
{
    if (column < 0 || sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(stmt, column);
}

QString text(sqlite3_stmt *stmt, int column)
{
    if (column < 0 || sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return QString();
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return QString::fromUtf8(bytes ? bytes : "", sqlite3_column_bytes(stmt, column));
}

QByteArray blob(sqlite3_stmt *stmt, int column)
{
    if (column < 0 || sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return QByteArray();
    const void *bytes = sqlite3_column_blob(stmt, column);
    const int size = sqlite3_column_bytes(stmt, column);
    return bytes && size > 0 ? QByteArray(static_cast<const char *>(bytes), size) : QByteArray();
}

}

THDM4Database::~THDM4Database()
{
    close();
}

void THDM4Database::close()
{
    sqlite3_close(m_db);
    m_db = nullptr;
    m_diveColumns.clear();
}

bool THDM4Database::open(const QString &path, QString *error)
{
    close();
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        if (error)
            *error = message(m_db);
        close();
        return false;
    }
    // A foreign file's views, triggers and defaults run no functions of ours.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    Statement info;
    if (sqlite3_prepare_v2(m_db, "PRAGMA table_info(Dive)", -1, &info.stmt, nullptr) != SQLITE_OK) {
        if (error)
            *error = message(m_db);
        close();
        return false;
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(info.stmt)) == SQLITE_ROW)
        m_diveColumns.append(text(info.stmt, 1));
    if (step != SQLITE_DONE || m_diveColumns.isEmpty()) {
        if (error)
            *error = step != SQLITE_DONE ? message(m_db) : QStringLiteral("no such table: Dive");
        // The statement goes first: a connection with a live statement does not close.
        sqlite3_finalize(info.stmt);
        info.stmt = nullptr;
        close();
        return false;
    }
    return true;
}

bool THDM4Database::forEachDive(const std::function<bool(const THDM4DiveRow &row)> &each, QString *error)
{
    if (!m_db) {
        if (error)
            *error = QStringLiteral("The database is not open.");
        return false;
    }
    // Only names from our own list, and only those the file has, make up the query.
    QStringList selected;
    for (const QString &column : knownColumns()) {
        if (m_diveColumns.contains(column, Qt::CaseInsensitive))
            selected.append(column);
    }
    if (!selected.contains(QStringLiteral("DiveId")) || !selected.contains(QStringLiteral("StartTime"))) {
        if (error)
            *error = QStringLiteral("The Dive table has no DiveId or StartTime.");
        return false;
    }
    const QByteArray query =
        QStringLiteral("SELECT %1 FROM Dive ORDER BY StartTime ASC").arg(selected.join(QStringLiteral(", "))).toUtf8();
    Statement dives;
    if (sqlite3_prepare_v2(m_db, query.constData(), -1, &dives.stmt, nullptr) != SQLITE_OK) {
        if (error)
            *error = message(m_db);
        return false;
    }
    auto column = [&](const char *name) { return int(selected.indexOf(QLatin1String(name))); };
    const int cDiveId = column("DiveId"), cStart = column("StartTime"), cDuration = column("Duration"),
              cMode = column("Mode"), cSerial = column("SerialNumber"), cSourceSerial = column("SourceSerialNumber"),
              cSource = column("Source"), cMaxDepth = column("MaxDepth"), cInterval = column("SampleInterval"),
              cNote = column("Note"), cStartT = column("StartTemperature"), cBottomT = column("BottomTemperature"),
              cEndT = column("EndTemperature"), cStartP = column("StartPressure"), cEndP = column("EndPressure"),
              cAltitude = column("AltitudeMode"), cPersonal = column("PersonalMode"), cProfile = column("ProfileBlob"),
              cTemperatures = column("TemperatureBlob"), cPressures = column("PressureBlob"),
              cSerie = column("DiveNumberInSerie"), cSurface = column("SurfaceTime"), cCns = column("CnsEnd"),
              cSamples = column("SampleBlob"), cDeleted = column("Deleted");

    qint64 rowNumber = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(dives.stmt)) == SQLITE_ROW) {
        THDM4DiveRow row;
        row.rowNumber = ++rowNumber;
        row.diveId = integer(dives.stmt, cDiveId).value_or(0);
        // Whole seconds, floored like the database's integer arithmetic.
        const qint64 ticks = integer(dives.stmt, cStart).value_or(0);
        row.startTime = ticks / kTicksPerSecond - kSecondsTo1970;
        row.duration = integer(dives.stmt, cDuration);
        row.mode = integer(dives.stmt, cMode);
        row.serialNumber = text(dives.stmt, cSerial);
        if (row.serialNumber.isEmpty())
            row.serialNumber = text(dives.stmt, cSourceSerial);
        row.source = text(dives.stmt, cSource);
        row.maxDepth = real(dives.stmt, cMaxDepth);
        row.sampleInterval = integer(dives.stmt, cInterval);
        row.note = text(dives.stmt, cNote);
        row.startTemperature = integer(dives.stmt, cStartT);
        row.bottomTemperature = integer(dives.stmt, cBottomT);
        row.endTemperature = integer(dives.stmt, cEndT);
        row.startPressure = integer(dives.stmt, cStartP);
        row.endPressure = integer(dives.stmt, cEndP);
        row.altitudeMode = integer(dives.stmt, cAltitude);
        row.personalMode = integer(dives.stmt, cPersonal);
        row.profileBlob = blob(dives.stmt, cProfile);
        row.temperatureBlob = blob(dives.stmt, cTemperatures);
        row.pressureBlob = blob(dives.stmt, cPressures);
        row.diveNumberInSerie = integer(dives.stmt, cSerie);
        row.surfaceTime = integer(dives.stmt, cSurface);
        row.cnsEnd = integer(dives.stmt, cCns);
        row.sampleBlob = blob(dives.stmt, cSamples);
        row.deleted = integer(dives.stmt, cDeleted).value_or(0) != 0;
        if (!row.deleted && !readChildren(row, error))
            return false;
        if (!each(row))
            return true;
    }
    if (step != SQLITE_DONE) {
        if (error)
            *error = message(m_db);
        return false;
    }
    return true;
}

bool THDM4Database::readChildren(THDM4DiveRow &row, QString *error)
{
    auto run = [&](const char *sql, const std::function<void(sqlite3_stmt *)> &take) {
        Statement statement;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement.stmt, nullptr) != SQLITE_OK) {
            if (error)
                *error = message(m_db);
            return false;
        }
        sqlite3_bind_int64(statement.stmt, 1, row.diveId);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement.stmt)) == SQLITE_ROW)
            take(statement.stmt);
        if (step != SQLITE_DONE) {
            if (error)
                *error = message(m_db);
            return false;
        }
        return true;
    };
    return run("SELECT Oxygen, Helium FROM DiveMixture WHERE DiveId = ?1 ORDER BY rowid",
               [&](sqlite3_stmt *s) {
                   row.mixtures.append({integer(s, 0).value_or(0), integer(s, 1).value_or(0)});
               })
           && run("SELECT Text FROM DiveTag WHERE DiveId = ?1 ORDER BY rowid",
                  [&](sqlite3_stmt *s) {
                      const QString tag = text(s, 0);
                      if (!tag.isEmpty())
                          row.tags.append(tag);
                  })
           && run("SELECT MarkTime, Type FROM Mark WHERE DiveId = ?1 ORDER BY rowid", [&](sqlite3_stmt *s) {
                  row.marks.append({integer(s, 0).value_or(0), integer(s, 1).value_or(0)});
              });
}

/*
 * Reads a dive logbook from an SQLite file. open() connects read-only, checks the tables and notes
 * which columns the Dive table has; forEachDive() builds its query from those names, so it needs a
 * successful open() first. It loads the gas mixtures, tags and marks into hashes by dive id,
 * fetches the row ids in start order, then reads one dive at a time and hands it to the callback.
 * A missing column travels as index -1 and ends as an absent value.
 */
#include "THDM4Database.h"

#include <QHash>

#include <sqlite3.h>

namespace {

// Ticks of 100 ns since 0001-01-01 in a second, and the seconds from then to 1970-01-01.
constexpr qint64 kTicksPerSecond = 10000000;
// 719162 days of 86400 seconds.
constexpr qint64 kSecondsTo1970 = 62135596800;

// The Dive columns this reader knows, in the order it reads them.
const QStringList &knownColumns()
{
    // The order here sets only the order of the SELECT, since values are found by name later. A
    // new name also needs a column() lookup and a field in forEachDive(), or its value is selected
    // and dropped.
    static const QStringList columns = {
        QStringLiteral("DiveId"),
        QStringLiteral("StartTime"),
        QStringLiteral("Duration"),
        QStringLiteral("Mode"),
        QStringLiteral("SerialNumber"),
        QStringLiteral("SourceSerialNumber"),
        QStringLiteral("Source"),
        QStringLiteral("MaxDepth"),
        QStringLiteral("SampleInterval"),
        QStringLiteral("Note"),
        QStringLiteral("StartTemperature"),
        QStringLiteral("BottomTemperature"),
        QStringLiteral("EndTemperature"),
        QStringLiteral("StartPressure"),
        QStringLiteral("EndPressure"),
        QStringLiteral("AltitudeMode"),
        QStringLiteral("PersonalMode"),
        QStringLiteral("ProfileBlob"),
        QStringLiteral("TemperatureBlob"),
        QStringLiteral("PressureBlob"),
        QStringLiteral("DiveNumberInSerie"),
        QStringLiteral("SurfaceTime"),
        QStringLiteral("CnsEnd"),
        QStringLiteral("SampleBlob"),
        QStringLiteral("Deleted"),
    };
    return columns;
}

// The tables read: the dives must be there; the others may be missing (their reading then
// fails), but each one that is there must hold stored rows.
const QStringList &childTables()
{
    static const QStringList tables = {QStringLiteral("DiveMixture"), QStringLiteral("DiveTag"),
                                       QStringLiteral("Mark")};
    return tables;
}

std::optional<qint64> integer(const THForeignStatement &row, int column)
{
    // Index -1 stands for a column the file lacks and is tested first, because it is no index
    // isNull() could be asked about. A missing column and a stored NULL come out the same.
    if (column < 0 || row.isNull(column))
        return std::nullopt;
    return row.integer(column);
}

std::optional<double> real(const THForeignStatement &row, int column)
{
    if (column < 0 || row.isNull(column))
        return std::nullopt;
    return row.real(column);
}

QString text(const THForeignStatement &row, int column)
{
    return column < 0 ? QString() : row.text(column);
}

QByteArray blob(const THForeignStatement &row, int column)
{
    return column < 0 ? QByteArray() : row.blob(column);
}

}

THDM4Database::~THDM4Database()
{
    close();
}

void THDM4Database::close()
{
    m_db.close();
    m_diveColumns.clear();
}

bool THDM4Database::open(const QString &path, QString *error)
{
    // Closing first lets open() be called again, and a failed call leaves no column names of the
    // former file behind.
    close();
    THError failure;
    if (!m_db.open(path, THForeignSQLite::Mode::ReadOnly, &failure)
        || !m_db.requirePlainTables(QStringList{QStringLiteral("Dive")} + childTables(), childTables(), &failure)) {
        if (error)
            *error = failure.message;
        close();
        return false;
    }
    THForeignStatement info(m_db, QStringLiteral("SELECT name FROM pragma_table_info('Dive')"));
    while (info.isValid() && info.next())
        m_diveColumns.append(info.text(0));
    if (!info.isValid() || info.failed() || m_diveColumns.isEmpty()) {
        if (error)
            *error =
                m_diveColumns.isEmpty() && !info.failed() ? QStringLiteral("no such table: Dive") : m_db.lastMessage();
        close();
        return false;
    }
    return true;
}

bool THDM4Database::forEachDive(const std::function<bool(const THDM4DiveRow &row)> &each, QString *error)
{
    auto failed = [&] {
        if (error)
            *error = m_db.lastMessage();
        return false;
    };
    if (!m_db.isOpen()) {
        if (error)
            *error = QStringLiteral("The database is not open.");
        return false;
    }
    // Only names from our own list, and only those the file has, make up the query.
    QStringList selected;
    for (const QString &column : knownColumns()) {
        // SQLite compares column names without regard to case, so this test does too. What is
        // appended is the list's own spelling, which lets the exact comparisons below work.
        if (m_diveColumns.contains(column, Qt::CaseInsensitive))
            selected.append(column);
    }
    if (!selected.contains(QStringLiteral("DiveId")) || !selected.contains(QStringLiteral("StartTime"))) {
        if (error)
            *error = QStringLiteral("The Dive table has no DiveId or StartTime.");
        return false;
    }
    Children children;
    // The child tables are loaded whole before the first dive, so one that cannot be read fails
    // the call before the callback has seen a row.
    if (!readChildren(children))
        return failed();

    // The order first, then each row by its row id: the order is found without carrying every
    // row's profile through the sort.
    QList<qint64> order;
    // Several dives can share a StartTime; the row id settles such ties, which keeps the row
    // numbers the same from one reading to the next.
    THForeignStatement ordered(m_db, QStringLiteral("SELECT rowid FROM Dive ORDER BY StartTime ASC, rowid ASC"));
    while (ordered.isValid() && ordered.next())
        order.append(ordered.integer(0));
    if (!ordered.isValid() || ordered.failed())
        return failed();

    THForeignStatement dives(
        m_db, QStringLiteral("SELECT %1 FROM Dive WHERE rowid = ?1").arg(selected.join(QStringLiteral(", "))));
    if (!dives.isValid())
        return failed();
    // Positions are looked up in selected, the list the SELECT was made from. In a file that lacks
    // only Mode, cMode is -1 and SerialNumber moves from position 4 to 3.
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
    for (qint64 rowid : std::as_const(order)) {
        // SQLite refuses to bind to a statement that was stepped and not reset, so the reset comes
        // first.
        dives.reset();
        dives.bind(1, rowid);
        // next() is false both for no row and for an error, and failed() tells them apart. An
        // error can come after earlier dives were handed over, so a false result does not mean
        // that the callback saw none.
        if (!dives.next()) {
            if (dives.failed())
                return failed();
            continue; // gone since the order was read: the file is read-only to us, so never
        }
        THDM4DiveRow row;
        row.rowNumber = ++rowNumber;
        row.diveId = integer(dives, cDiveId).value_or(0);
        // Whole seconds, floored like the database's integer arithmetic.
        const qint64 ticks = integer(dives, cStart).value_or(0);
        // 630822816000000000 ticks are 63082281600 seconds; less 62135596800 that is 946684800, or
        // 2000-01-01 00:00. No time zone is applied.
        row.startTime = ticks / kTicksPerSecond - kSecondsTo1970;
        row.duration = integer(dives, cDuration);
        row.mode = integer(dives, cMode);
        row.serialNumber = text(dives, cSerial);
        // An empty serial number falls back as well, not only a missing one.
        if (row.serialNumber.isEmpty())
            row.serialNumber = text(dives, cSourceSerial);
        row.source = text(dives, cSource);
        row.maxDepth = real(dives, cMaxDepth);
        row.sampleInterval = integer(dives, cInterval);
        row.note = text(dives, cNote);
        row.startTemperature = integer(dives, cStartT);
        row.bottomTemperature = integer(dives, cBottomT);
        row.endTemperature = integer(dives, cEndT);
        row.startPressure = integer(dives, cStartP);
        row.endPressure = integer(dives, cEndP);
        row.altitudeMode = integer(dives, cAltitude);
        row.personalMode = integer(dives, cPersonal);
        row.profileBlob = blob(dives, cProfile);
        row.temperatureBlob = blob(dives, cTemperatures);
        row.pressureBlob = blob(dives, cPressures);
        row.diveNumberInSerie = integer(dives, cSerie);
        row.surfaceTime = integer(dives, cSurface);
        row.cnsEnd = integer(dives, cCns);
        row.sampleBlob = blob(dives, cSamples);
        row.deleted = integer(dives, cDeleted).value_or(0) != 0;
        // Deleted rows reach the callback too and take a row number, but their mixtures, tags and
        // marks stay empty. A NULL or missing Deleted value counts as not deleted.
        if (!row.deleted) {
            row.mixtures = children.mixtures.value(row.diveId);
            row.tags = children.tags.value(row.diveId);
            row.marks = children.marks.value(row.diveId);
        }
        // A stop asked for by the callback is a success and leaves *error alone. row lives for one
        // turn of the loop, so the callback must copy what it wants to keep.
        if (!each(row))
            return true;
    }
    return true;
}

bool THDM4Database::readChildren(Children &children) const
{
    // Each table once, in row order, by the dive it belongs to.
    THForeignStatement mixtures(m_db, QStringLiteral("SELECT DiveId, Oxygen, Helium FROM DiveMixture ORDER BY rowid"));
    // An error ends this loop just as the last row does, so failed() is asked afterwards; without
    // that a half-read table would pass as complete. The hash creates a dive's list at its first
    // row.
    while (mixtures.isValid() && mixtures.next())
        children.mixtures[mixtures.integer(0)].append({mixtures.integer(1), mixtures.integer(2)});
    if (!mixtures.isValid() || mixtures.failed())
        return false;
    THForeignStatement tags(m_db, QStringLiteral("SELECT DiveId, Text FROM DiveTag ORDER BY rowid"));
    while (tags.isValid() && tags.next()) {
        const QString tag = tags.text(1);
        // A dive whose tags are all empty gets no entry here, and value() later gives it an empty
        // list.
        if (!tag.isEmpty())
            children.tags[tags.integer(0)].append(tag);
    }
    if (!tags.isValid() || tags.failed())
        return false;
    THForeignStatement marks(m_db, QStringLiteral("SELECT DiveId, MarkTime, Type FROM Mark ORDER BY rowid"));
    while (marks.isValid() && marks.next())
        children.marks[marks.integer(0)].append({marks.integer(1), marks.integer(2)});
    return marks.isValid() && !marks.failed();
}

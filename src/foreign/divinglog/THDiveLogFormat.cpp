/*
 * Orders logbook versions, learns the table layout, creates empty logbooks and writes profile
 * samples as fixed-width digits. The schema resource is the one source for both the layout and new
 * files: schemaStatements loads it once, readTables runs it in a scratch in-memory database and
 * asks SQLite what came out, and createDiveLogBase runs it on a new file. Profile values pass
 * through fieldValue, which bounds a number to what its digits can hold, and then appendField,
 * which relies on that bound.
 */
#include "THDiveLogFormat.h"

#include "platform/THLog.h"
#include "util/THUtilities.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// The value of the run of digits at text[i...] (leading zeros dropped) and the index after it.
QStringView digitRun(const QString &text, qsizetype &i)
{
    const qsizetype start = i;
    while (i < text.size() && text[i].isDigit())
        ++i;
    QStringView run = QStringView(text).mid(start, i - start);
    // The last digit stays even when it is a zero, so "0" and "000" both give "0" and compare
    // equal.
    while (run.size() > 1 && run.front() == QLatin1Char('0'))
        run = run.mid(1);
    return run;
}

THError formatError(const QString &path, const QString &message)
{
    return THError(THUtilities::errorDomain, 1, QStringLiteral("%1: %2").arg(path, message),
                   {{QStringLiteral("path"), path}});
}

// Runs the schema statements on an open connection.
bool runSchema(sqlite3 *db, QString *message)
{
    char *error = nullptr;
    if (sqlite3_exec(db, THDiveLogFormat::schemaStatements().toUtf8().constData(), nullptr, nullptr, &error)
        != SQLITE_OK) {
        if (message)
            *message = QString::fromUtf8(error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
        return false;
    }
    return true;
}

QList<THDiveLogFormat::Table> readTables()
{
    QList<THDiveLogFormat::Table> tables;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can leave a handle behind even when it fails, so it is closed here too;
        // closing null does nothing.
        sqlite3_close_v2(db);
        return tables;
    }
    QString message;
    if (!runSchema(db, &message)) {
        THLog(QStringLiteral("[DivingLog] The logbook schema does not load: %1").arg(message));
        sqlite3_close_v2(db);
        return tables;
    }
    sqlite3_stmt *list = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid", -1, &list, nullptr);
    while (list && sqlite3_step(list) == SQLITE_ROW) {
        THDiveLogFormat::Table table;
        table.name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(list, 0)));
        sqlite3_stmt *info = nullptr;
        sqlite3_prepare_v2(db, "SELECT name, type FROM pragma_table_info(?1)", -1, &info, nullptr);
        const QByteArray name = table.name.toUtf8();
        sqlite3_bind_text(info, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        while (info && sqlite3_step(info) == SQLITE_ROW) {
            table.columns.append({QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info, 0))),
                                  QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info, 1)))});
        }
        sqlite3_finalize(info);
        tables.append(table);
    }
    sqlite3_finalize(list);
    sqlite3_close_v2(db);
    return tables;
}

}

int THDiveLogFormat::compareVersions(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // With leading zeros gone, the longer run is the larger number and runs of equal
            // length compare as text. "4.0.10" against "4.0.9" reaches "10" and "9", and two
            // digits beat one; no run is turned into an integer, so none can overflow.
            const QStringView x = digitRun(a, i);
            const QStringView y = digitRun(b, j);
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y))
                return c < 0 ? -1 : 1;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // What was compared so far was equal, so the text with something left is the later one:
    // "4.1.0" comes after "4.1".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool THDiveLogFormat::isReadableVersion(const QString &version)
{
    return !version.isNull() && compareVersions(version, oldestVersion) >= 0
           && compareVersions(version, versionLimit) < 0;
}

bool THDiveLogFormat::needsUpgrade(const QString &version)
{
    return isReadableVersion(version) && compareVersions(version, currentVersion) < 0;
}

QString THDiveLogFormat::schemaStatements()
{
    static const QString statements = [] {
        QFile file(schemaResource);
        if (!file.open(QIODevice::ReadOnly)) {
            THLog(QStringLiteral("[DivingLog] Missing resource %1").arg(schemaResource));
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }();
    return statements;
}

const QList<THDiveLogFormat::Table> &THDiveLogFormat::tables()
{
    static const QList<Table> tables = readTables();
    return tables;
}

QStringList THDiveLogFormat::columnNames(const QString &table)
{
    for (const Table &t : tables()) {
        if (t.name == table) {
            QStringList names;
            for (const Column &c : t.columns)
                names.append(c.name);
            return names;
        }
    }
    return {};
}

bool THDiveLogFormat::createDiveLogBase(const QString &path, const QString &program, const QString &appVersion,
                                        THError *error)
{
    // Refusing an existing file also keeps it from the removal at the end, which deletes what lies
    // at path after a failure.
    if (QFileInfo::exists(path)) {
        THSetError(error, formatError(path, QStringLiteral("the file exists already")));
        return false;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        THSetError(error, formatError(path, QString::fromUtf8(db ? sqlite3_errmsg(db) : "cannot open")));
        sqlite3_close_v2(db);
        return false;
    }
    QString message;
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK && runSchema(db, &message);
    if (ok) {
        sqlite3_stmt *insert = nullptr;
        ok = sqlite3_prepare_v2(db,
                                "INSERT INTO DBInfo (PrgName, DBVersion, AppVersion, UUID, Updated) "
                                "VALUES (?1, ?2, ?3, ?4, ?5)",
                                -1, &insert, nullptr)
             == SQLITE_OK;
        // Listed in the order of the placeholders; the loop binds entry i to parameter i + 1
        // because SQLite counts parameters from 1.
        const QByteArray values[] = {
            program.toUtf8(), currentVersion.toUtf8(), appVersion.toUtf8(), THUtilities::generateUniqueID().toUtf8(),
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toUtf8()};
        for (int i = 0; ok && i < 5; ++i)
            sqlite3_bind_text(insert, i + 1, values[i].constData(), int(values[i].size()), SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        if (!ok)
            message = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(insert);
    } else if (message.isEmpty()) {
        message = QString::fromUtf8(sqlite3_errmsg(db));
    }
    // Tables and row share one transaction; after a failure nothing is committed, and closing the
    // connection drops what was begun.
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok && message.isEmpty())
        message = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    if (!ok) {
        QFile::remove(path);
        THSetError(error, formatError(path, message));
    }
    return ok;
}

namespace {

// A value in units of its field, cut toward zero and held to [lowest, highest]. A value within a
// thousandth of a unit below a whole one is taken as that whole one: samples are kept as floats,
// whose nearest value to 0.7 is 0.69999999.
long fieldValue(double value, double unitsPerValue, long lowest, long highest)
{
    // NaN or an infinity is written as 0, or as the nearest bound if 0 lies outside the range.
    if (!std::isfinite(value))
        return std::clamp(0L, lowest, highest);
    const double scaled = value * unitsPerValue;
    // For 0.7 held as 0.69999999, ten units per degree give 6.9999999, the nudge 7.0009999 and the
    // cut 7; for -1.5 the steps are -15, -15.001 and -15. Clamping comes before the conversion to
    // long, so a huge value cannot overflow it.
    const double nudged = scaled + (scaled >= 0 ? 1e-3 : -1e-3);
    const double cut = std::trunc(std::clamp(nudged, double(lowest), double(highest)));
    return long(cut);
}

// Writes value into width characters as "%0*ld" would: a sign first, then zeros, then digits.
void appendField(QByteArray &out, long value, int width)
{
    // width must not exceed 8; the callers pass 3, 4 and 5.
    char digits[8];
    const bool negative = value < 0;
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = char('0' + magnitude % 10);
        magnitude /= 10;
    }
    // The sign takes the place of the leading digit, so a negative value must fit in width - 1
    // digits: -15 in three characters is first "015", then "-15". The lowest temperature, -99, is
    // the limit for that.
    if (negative)
        digits[0] = '-';
    out.append(digits, width);
}

}

void THDiveLogFormat::appendProfileRecord(QByteArray &out, double depthMetres)
{
    // 24.567 metres become 2456 centimetres and the record "024560000000".
    appendField(out, fieldValue(depthMetres, 100.0, 0, 99999), 5);
    out.append("0000000", 7);
}

void THDiveLogFormat::appendProfile2Record(QByteArray &out, double temperatureCelsius, double pressureBar)
{
    // 24.56 degrees and 200 bar give "245", "2000" and the fixed tail, together "24520001000".
    appendField(out, fieldValue(temperatureCelsius, 10.0, -99, 999), 3);
    appendField(out, fieldValue(pressureBar, 10.0, 0, 9999), 4);
    out.append("1000", 4);
}

QString THDiveLogFormat::profileRecord(double depthMetres)
{
    QByteArray record;
    appendProfileRecord(record, depthMetres);
    return QString::fromLatin1(record);
}

QString THDiveLogFormat::profile2Record(double temperatureCelsius, double pressureBar)
{
    QByteArray record;
    appendProfile2Record(record, temperatureCelsius, pressureBar);
    return QString::fromLatin1(record);
}

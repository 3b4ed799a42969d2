#pragma once

// Pieces shared by the files of THSQLiteStore. Not part of the store's public interface.

#include "THAttributeDescription.h"

#include <QFile>
#include <limits>
#include <QString>
#include <sqlite3.h>

namespace THSQLiteStoreLimits {
// The layout written by this build; files of an older layout are brought forward on opening.
constexpr int kStoreFormat = 2;
// How long a busy file is waited for, unless the options say otherwise, and the most allowed.
constexpr int kDefaultBusyTimeoutMs = 10000;
constexpr int kMaxBusyTimeoutMs = 600000;
// Primary keys are reserved in the file in blocks that double from the first size to the last.
constexpr qint64 kFirstKeyBlock = 256;
constexpr qint64 kMaxKeyBlock = 65536;
// When the file cannot be written, keys are handed out this far beyond the highest known one.
constexpr qint64 kFallbackKeyDistance = qint64(1) << 24;
// The largest primary key handed out.
constexpr qint64 kMaxPrimaryKey = std::numeric_limits<qint64>::max();
// Statements kept prepared; past this the cache starts again.
constexpr int kMaxCachedStatements = 256;
// Statements longer than this (conditions listing many values) are prepared for one use.
constexpr qsizetype kMaxCachedStatementLength = 2048;
}

namespace THSQLiteStoreSQL {

inline QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

// The value of a to-one key column (column: its qualified name) as a link: the key, or NULL for
// none. The store writes NULL for none; another program may write 0 there, so a 0 is a link only
// when the destination holds a row keyed 0 (then it can be nothing else). The condition on the
// destination is the same for every row, and SQLite evaluates it once per statement.
inline QString toOneColumn(const QString &column, const QString &destinationTable)
{
    return QStringLiteral("(CASE WHEN %1 <> 0 OR EXISTS (SELECT 1 FROM %2 WHERE Z_PK = 0) THEN %1 END)")
        .arg(column, quoted(destinationTable));
}

inline QString columnType(THAttributeType type)
{
    switch (type) {
    case THAttributeType::Integer16:
    case THAttributeType::Integer32:
    case THAttributeType::Integer64:
    case THAttributeType::Boolean:
    case THAttributeType::Date:
        return QStringLiteral("INTEGER");
    case THAttributeType::Double:
    case THAttributeType::Float:
        return QStringLiteral("REAL");
    case THAttributeType::String:
        return QStringLiteral("TEXT");
    case THAttributeType::Binary:
        return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

inline QString indexName(const QString &table, const QString &column)
{
    return QStringLiteral("I_") + table + QLatin1Char('_') + column;
}

// Opens a connection; the caller closes it also on failure.
inline int openConnection(const QString &path, int flags, sqlite3 **db)
{
    *db = nullptr;
    return sqlite3_open_v2(QFile::encodeName(path).constData(), db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
}

inline QString messageOf(sqlite3 *db, int rc)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
}

// A statement prepared for one use.
struct OneShot {
    sqlite3_stmt *stmt = nullptr;
    OneShot(sqlite3 *db, const QString &sql)
    {
        const QByteArray utf8 = sql.toUtf8();
        sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &stmt, nullptr);
    }
    ~OneShot() { sqlite3_finalize(stmt); }
    OneShot(const OneShot &) = delete;
    OneShot &operator=(const OneShot &) = delete;
};

// Resets a cached statement when leaving a scope.
struct Resetter {
    sqlite3_stmt *stmt;
    ~Resetter()
    {
        if (stmt) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    }
};

// Finalizes a statement prepared for one use when leaving a scope.
struct Finalizer {
    sqlite3_stmt *stmt;
    ~Finalizer() { sqlite3_finalize(stmt); }
};

// Registers the comparison function that predicates translated to SQL call for text tests
// ("th_compare(?, column)", the first argument a bound THComparisonPredicate).
bool registerFunctions(sqlite3 *db);
// The pointer type name of that argument.
inline const char *kComparisonPointerType = "THComparisonPredicate";

}

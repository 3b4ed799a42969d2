#include "THForeignSQLite.h"

#include "platform/THInputFile.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

#include <sqlite3.h>

namespace {

// How many virtual-machine steps pass between two looks at the cancel request and the clock.
constexpr int kProgressInterval = 4000;

// Restricts what a connection to an outside file may do, whatever its schema holds.
void harden(sqlite3 *db)
{
    sqlite3_extended_result_codes(db, 1);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // Triggers of an outside schema never run, not even on the private copy being upgraded;
    // views are never expanded (the tables read must be stored ones).
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, THForeignSQLite::kMaximumValueLength);
    // Our statements and a real schema's are small and plain; a schema built to make the
    // parser or the planner work hard is refused by these.
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1024 * 1024);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 200);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 50);
    sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 32);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 1000);
    sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 100);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);
    sqlite3_busy_timeout(db, THForeignSQLite::kBusyTimeoutMs);
}

}

THForeignSQLite::~THForeignSQLite()
{
    close();
}

bool THForeignSQLite::open(const QString &path, Mode mode, THError *error)
{
    close();
    m_path = path;
    auto fail = [&](int code, const QString &message) {
        THSetError(error, THError(THForeignSQLiteErrors::domain, code, QStringLiteral("%1: %2").arg(path, message),
                                  {{QStringLiteral("path"), path}}));
        return false;
    };
    sqlite3 *db = nullptr;
    if (mode == Mode::ReadOnly) {
        // A user's file is read once, whole, through one opening that never waits (a pipe or a
        // device in its place is refused) and tells a failed read from the end; SQLite then
        // works on those bytes. Opened by its name, SQLite would open it again (a pipe swapped
        // in meanwhile would hold it for ever) and take a failed read for the file's end.
        THInputFile::File file;
        QString why;
        switch (THInputFile::openFile(file, path, &why)) {
        case THInputFile::Opened::Yes:
            break;
        case THInputFile::Opened::NotAFile:
            return fail(THForeignSQLiteErrors::NotAFile, why);
        case THInputFile::Opened::Failed:
            return fail(THForeignSQLiteErrors::OpenFailed, why);
        }
        const qint64 size = file.size();
        if (size > kMaximumFileBytes)
            return fail(THForeignSQLiteErrors::OpenFailed,
                        THLocalized(QStringLiteral("ForeignFileTooLarge")).arg(kMaximumFileBytes));
        auto *bytes = static_cast<char *>(sqlite3_malloc64(sqlite3_uint64(qMax<qint64>(size, 1))));
        if (!bytes)
            return fail(THForeignSQLiteErrors::OpenFailed, QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM)));
        qint64 read = 0;
        while (read < size) {
            const qint64 got = file.read(bytes + read, size - read);
            if (got <= 0)
                break;
            read += got;
        }
        if (file.readFailed()) {
            sqlite3_free(bytes);
            return fail(THForeignSQLiteErrors::ReadFailed, file.readFailure());
        }
        // A database last written in write-ahead mode is read as the rollback file it also is:
        // what it holds is in these bytes, and a database in memory has no log beside it.
        if (read >= 20 && bytes[18] == 2 && bytes[19] == 2)
            bytes[18] = bytes[19] = 1;
        int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_deserialize(db, "main", reinterpret_cast<unsigned char *>(bytes), read, size,
                                     SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
        else
            sqlite3_free(bytes);
        if (rc != SQLITE_OK) {
            const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close_v2(db);
            return fail(THForeignSQLiteErrors::OpenFailed, message);
        }
    } else {
        const int rc =
            sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close_v2(db);
            return fail(THForeignSQLiteErrors::OpenFailed, message);
        }
    }
    m_db = db;
    m_spent = {};
    m_depth = 0;
    m_interruption = Interruption::None;
    m_lastFailure.clear();
    harden(m_db);
    sqlite3_progress_handler(m_db, kProgressInterval, &THForeignSQLite::progress, this);
    // SQLite opens lazily: reading the schema shows whether the file is a database at all.
    THForeignStatement probe(*this, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (!probe.isValid() || probe.step() != SQLITE_ROW) {
        THSetError(error, THError(THForeignSQLiteErrors::domain, THForeignSQLiteErrors::OpenFailed,
                                  QStringLiteral("%1: %2").arg(path, lastMessage()), {{QStringLiteral("path"), path}}));
        close();
        return false;
    }
    return true;
}

void THForeignSQLite::close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

int THForeignSQLite::progress(void *connection)
{
    return static_cast<const THForeignSQLite *>(connection)->shouldInterrupt() ? 1 : 0;
}

bool THForeignSQLite::shouldInterrupt() const
{
    if (m_shouldCancel && m_shouldCancel()) {
        m_interruption = Interruption::Cancelled;
        return true;
    }
    if (m_depth > 0) {
        const auto working = std::chrono::steady_clock::now() - m_workStarted;
        if (working > kStepBudget || m_spent + working > m_workBudget) {
            m_interruption = Interruption::OverBudget;
            return true;
        }
    }
    return false;
}

void THForeignSQLite::beginWork() const
{
    if (m_depth++ == 0)
        m_workStarted = std::chrono::steady_clock::now();
}

void THForeignSQLite::endWork() const
{
    if (m_depth > 0 && --m_depth == 0)
        m_spent += std::chrono::steady_clock::now() - m_workStarted;
}

QString THForeignSQLite::lastMessage() const
{
    switch (m_interruption) {
    case Interruption::Cancelled:
        return THLocalized(QStringLiteral("ForeignReadCancelled"));
    case Interruption::OverBudget:
        return THLocalized(QStringLiteral("ForeignReadTooLong"));
    case Interruption::None:
        break;
    }
    if (!m_lastFailure.isEmpty())
        return m_lastFailure;
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("not open");
}

void THForeignSQLite::noteFailure() const
{
    if (m_db)
        m_lastFailure = QString::fromUtf8(sqlite3_errmsg(m_db));
}

THError THForeignSQLite::error(const QString &what) const
{
    const int code = m_interruption == Interruption::Cancelled    ? THForeignSQLiteErrors::Cancelled
                     : m_interruption == Interruption::OverBudget ? THForeignSQLiteErrors::OverBudget
                                                                  : THForeignSQLiteErrors::QueryFailed;
    return THError(THForeignSQLiteErrors::domain, code, QStringLiteral("%1: %2").arg(what, lastMessage()),
                   {{QStringLiteral("path"), m_path}});
}

bool THForeignSQLite::hasTable(const QString &table) const
{
    THForeignStatement query(*this, QStringLiteral("SELECT count(*) FROM pragma_table_list "
                                                   "WHERE schema = 'main' AND name = ?1 COLLATE NOCASE"));
    query.bind(1, table);
    return query.next() && query.integer(0) > 0;
}

bool THForeignSQLite::requirePlainTables(const QStringList &tables, const QStringList &optional, THError *error) const
{
    auto refuse = [&](const QString &table, const QString &message) {
        THLog(QStringLiteral("[Foreign] %1: %2").arg(m_path, message));
        THSetError(error, THError(THForeignSQLiteErrors::domain, THForeignSQLiteErrors::NotPlainTable, message,
                                  {{QStringLiteral("path"), m_path}, {QStringLiteral("table"), table}}));
        return false;
    };
    auto failed = [&](const QString &what) {
        THSetError(error, this->error(what));
        return false;
    };
    THForeignStatement kind(*this, QStringLiteral("SELECT type FROM pragma_table_list "
                                                  "WHERE schema = 'main' AND name = ?1 COLLATE NOCASE"));
    THForeignStatement columns(*this, QStringLiteral("SELECT count(*) FROM pragma_table_xinfo(?1) WHERE hidden <> 0"));
    if (!kind.isValid() || !columns.isValid())
        return failed(QStringLiteral("Reading the tables"));
    for (const QString &table : tables) {
        kind.reset();
        kind.bind(1, table);
        if (!kind.next()) {
            if (kind.failed())
                return failed(QStringLiteral("Reading the tables"));
            if (optional.contains(table, Qt::CaseInsensitive))
                continue;
            return refuse(table, THLocalized(QStringLiteral("ForeignTableMissing")).arg(table));
        }
        const QString type = kind.text(0);
        if (type != QLatin1String("table"))
            return refuse(table,
                          THLocalized(QStringLiteral("ForeignNotPlainTable"))
                              .arg(table, type == QLatin1String("view") ? type : type + QStringLiteral(" table")));
        columns.reset();
        columns.bind(1, table);
        if (!columns.next())
            return failed(QStringLiteral("Reading the tables"));
        if (columns.integer(0) != 0)
            return refuse(table, THLocalized(QStringLiteral("ForeignComputedColumns")).arg(table));
    }
    return true;
}

bool THForeignSQLite::execute(const QString &sql, THError *error)
{
    if (!m_db) {
        THSetError(error, this->error(QStringLiteral("Failed To Query Database")));
        return false;
    }
    char *message = nullptr;
    beginWork();
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    endWork();
    if (rc != SQLITE_OK) {
        noteFailure();
        const QString text = m_interruption != Interruption::None
                                 ? lastMessage()
                                 : QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        THSetError(error, THError(THForeignSQLiteErrors::domain, THForeignSQLiteErrors::QueryFailed,
                                  QStringLiteral("Failed To Query Database: %1").arg(text),
                                  {{QStringLiteral("path"), m_path}}));
        return false;
    }
    return true;
}

bool THForeignSQLite::copyTo(const QString &path, THError *error)
{
    auto fail = [&](const QString &message) {
        THLog(QStringLiteral("[Foreign] Could not copy %1: %2").arg(m_path, message));
        THSetError(error, THError(THForeignSQLiteErrors::domain, THForeignSQLiteErrors::CopyFailed,
                                  QStringLiteral("%1: %2").arg(m_path, message), {{QStringLiteral("path"), m_path}}));
        return false;
    };
    if (!m_db)
        return fail(QStringLiteral("not open"));
    sqlite3 *target = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &target,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        const QString message = target ? QString::fromUtf8(sqlite3_errmsg(target)) : QStringLiteral("cannot open");
        sqlite3_close_v2(target);
        return fail(message);
    }
    sqlite3_backup *backup = sqlite3_backup_init(target, "main", m_db, "main");
    if (!backup) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(target));
        sqlite3_close_v2(target);
        return fail(message);
    }
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    const QString message = QString::fromUtf8(sqlite3_errmsg(target));
    sqlite3_close_v2(target);
    if (rc != SQLITE_DONE)
        return fail(message);
    return true;
}

// ---- Statements -----------------------------------------------------------------------------

THForeignStatement::THForeignStatement(const THForeignSQLite &db, const QString &sql) : m_db(&db)
{
    if (!db.handle())
        return;
    const QByteArray utf8 = sql.toUtf8();
    db.beginWork();
    const int rc = sqlite3_prepare_v2(db.handle(), utf8.constData(), int(utf8.size()), &m_stmt, nullptr);
    db.endWork();
    if (rc != SQLITE_OK) {
        db.noteFailure();
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

THForeignStatement::~THForeignStatement()
{
    sqlite3_finalize(m_stmt);
}

void THForeignStatement::bind(int index, qint64 value)
{
    if (m_stmt)
        sqlite3_bind_int64(m_stmt, index, value);
}

void THForeignStatement::bind(int index, const QString &value)
{
    if (!m_stmt)
        return;
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

int THForeignStatement::step()
{
    if (!m_stmt) {
        m_failed = true;
        return SQLITE_MISUSE;
    }
    m_db->beginWork();
    const int rc = sqlite3_step(m_stmt);
    m_db->endWork();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        m_db->noteFailure();
        m_failed = true;
    }
    return rc;
}

bool THForeignStatement::next()
{
    return step() == SQLITE_ROW;
}

void THForeignStatement::reset()
{
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    m_failed = false;
}

bool THForeignStatement::isNull(int column) const
{
    return !m_stmt || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QString THForeignStatement::text(int column) const
{
    if (isNull(column))
        return QString();
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int length = sqlite3_column_bytes(m_stmt, column);
    if (!bytes)
        return QString();
    return QString::fromUtf8(bytes, length);
}

QString THForeignStatement::text(int column, const QString &fallback) const
{
    return isNull(column) ? fallback : text(column);
}

qint64 THForeignStatement::integer(int column) const
{
    return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0;
}

double THForeignStatement::real(int column) const
{
    return m_stmt ? sqlite3_column_double(m_stmt, column) : 0.0;
}

QByteArray THForeignStatement::blob(int column) const
{
    if (isNull(column))
        return QByteArray();
    const void *bytes = sqlite3_column_blob(m_stmt, column);
    const int length = sqlite3_column_bytes(m_stmt, column);
    if (!bytes || length <= 0)
        return QByteArray();
    return QByteArray(static_cast<const char *>(bytes), length);
}

int THForeignStatement::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

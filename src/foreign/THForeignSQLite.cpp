/*
 * Opens SQLite files written by other programs, limits what their schema can do and hands out rows
 * as Qt values. open() sets the limits first and then runs a probe statement, so a connection that
 * reports success has already had its schema read. THForeignStatement prepares its text on that
 * connection; callers bind, step, read columns and then check failed(), because next() gives false
 * both at the end and on an error. A statement with no prepared handle answers with nulls and
 * zeros and fails on its first step. Messages live on the connection, so they have to be read
 * before close().
 */
#include "THForeignSQLite.h"

#include "platform/THLog.h"

#include <sqlite3.h>

namespace {

// Restricts what a connection to an outside file may do, whatever its schema holds.
void harden(sqlite3 *db)
{
    // Failures now carry the detailed codes, but SQLITE_OK, SQLITE_ROW and SQLITE_DONE keep their
    // values, so the comparisons in this class still hold.
    sqlite3_extended_result_codes(db, 1);
    // Refuses SQL that could corrupt the file on purpose, such as direct writes to shadow tables
    // or to the schema table.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // Triggers of an outside schema never run, not even on the private copy being upgraded.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    // The cap is 67,108,864 bytes. A longer value makes step() return SQLITE_TOOBIG, which shows
    // up as failed() rather than as a shortened text.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, THForeignSQLite::kMaximumValueLength);
    sqlite3_busy_timeout(db, THForeignSQLite::kBusyTimeoutMs);
}

}

THForeignSQLite::~THForeignSQLite()
{
    close();
}

bool THForeignSQLite::open(const QString &path, Mode mode, THError *error)
{
    // Lets one object be opened again for another file without leaking the first handle.
    close();
    m_path = path;
    // Neither mode has SQLITE_OPEN_CREATE, so a wrong path is an error instead of a new empty
    // database. NOMUTEX drops SQLite's own locking, which is why a connection must stay on one
    // thread.
    const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails, and the message is stored in it,
        // so the text is copied before the handle is closed. The handle is null only when memory
        // ran out; then the code's general text is used.
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        THSetError(error, THError(THForeignSQLiteErrors::domain, THForeignSQLiteErrors::OpenFailed,
                                  QStringLiteral("%1: %2").arg(path, message), {{QStringLiteral("path"), path}}));
        return false;
    }
    m_db = db;
    // Has to come before the first statement, since preparing that one already parses the file's
    // schema.
    harden(m_db);
    // SQLite opens lazily: reading the schema shows whether the file is a database at all.
    THForeignStatement probe(*this, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (!probe.isValid() || probe.step() != SQLITE_ROW) {
        THSetError(error, THError(THForeignSQLiteErrors::domain, THForeignSQLiteErrors::OpenFailed,
                                  QStringLiteral("%1: %2").arg(path, lastMessage()), {{QStringLiteral("path"), path}}));
        // The message above was read first, because after this lastMessage() says "not open". The
        // probe is still alive here and is finalised on return.
        close();
        return false;
    }
    return true;
}

void THForeignSQLite::close()
{
    // close_v2 accepts statements that are not finalised yet: the connection lingers until the
    // last one goes. Plain sqlite3_close would refuse with SQLITE_BUSY.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

QString THForeignSQLite::lastMessage() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("not open");
}

THError THForeignSQLite::error(const QString &what) const
{
    return THError(THForeignSQLiteErrors::domain, THForeignSQLiteErrors::QueryFailed,
                   QStringLiteral("%1: %2").arg(what, lastMessage()), {{QStringLiteral("path"), m_path}});
}

bool THForeignSQLite::execute(const QString &sql, THError *error)
{
    if (!m_db) {
        THSetError(error, this->error(QStringLiteral("Failed To Query Database")));
        return false;
    }
    char *message = nullptr;
    // sqlite3_exec runs each statement of the text in turn and stops at the first that fails;
    // earlier ones stay done unless the text opened a transaction.
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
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
    // Backup errors are recorded on the target connection, not on the source, so the messages
    // below come from target.
    sqlite3_backup *backup = sqlite3_backup_init(target, "main", m_db, "main");
    if (!backup) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(target));
        sqlite3_close_v2(target);
        return fail(message);
    }
    // With -1 the pages are copied in one step under a single read lock, which makes the copy a
    // consistent snapshot. A locked source gives a code other than SQLITE_DONE and counts as a
    // failure.
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    const QString message = QString::fromUtf8(sqlite3_errmsg(target));
    sqlite3_close_v2(target);
    if (rc != SQLITE_DONE)
        return fail(message);
    return true;
}

// ---- Statements -----------------------------------------------------------------------------

THForeignStatement::THForeignStatement(const THForeignSQLite &db, const QString &sql)
{
    if (!db.handle())
        return;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db.handle(), utf8.constData(), int(utf8.size()), &m_stmt, nullptr) != SQLITE_OK) {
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
    // SQLITE_TRANSIENT makes SQLite take its own copy; utf8 is gone when this method returns, well
    // before step() uses the value.
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

int THForeignStatement::step()
{
    if (!m_stmt) {
        // The flag stays set until reset(), so a loop over next() can be checked once after it
        // ends.
        m_failed = true;
        return SQLITE_MISUSE;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        m_failed = true;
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
        // sqlite3_reset keeps the bound values; clearing them means each parameter must be bound
        // again, and a forgotten one reads as NULL instead of the previous value.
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
    // The text call comes before the byte count because it may convert the value to UTF-8; the
    // count then fits the converted bytes.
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
    // A blob of zero length comes back as a null pointer, so it gives the same empty array as
    // NULL.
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

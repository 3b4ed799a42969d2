#include "THForeignSQLite.h"

#include "platform/THInputFile.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <vector>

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

// ---- A user's file, read as SQLite reads it ---------------------------------------------------
//
// A program that has its database open keeps what it wrote last in the write-ahead log beside
// the file (name-wal) until it folds it in; a program stopped part-way through a change leaves a
// rollback journal (name-journal) whose pages SQLite puts back before it reads. The file alone is
// then not what the program holds: the newest dives are missing, or a half-written change is
// there. So the file and those beside it are read together; when any is there, SQLite works on a
// copy of them all in a private folder (the log read, the journal rolled back there, never in the
// user's folder) and hands back the pages it reads. The shared-memory index beside a log is never
// copied: SQLite rebuilds it from the log. What is read is checked against the files afterwards;
// when they changed meanwhile (their program is writing), it is read again, and refused after a
// few tries.

// The files beside a database that SQLite reads with it.
const char *const kJournalSuffix = "-journal";
const char *const kLogSuffix = "-wal";
// How often the files are read again when their program wrote to them during the reading.
constexpr int kSnapshotAttempts = 4;
// The leading bytes read again to tell whether a file was written during the reading: a
// database's header (its change counter), a log's header (its salts), a journal's header.
constexpr qint64 kHeadBytes = 100;

std::mutex snapshotHookMutex;
std::function<void(int)> &snapshotHook()
{
    static std::function<void(int)> hook;
    return hook;
}

// What a name shows of a file without opening it: whether it is there, which file it is, its
// size and its times.
struct FileState {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modified = 0;
    qint64 changed = 0;
    bool operator==(const FileState &) const = default;
};

FileState stateOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        // A file that cannot be looked at is there all the same: its reading says why.
        return FileState{errno != ENOENT};
    return FileState{true,
                     st.st_dev,
                     st.st_ino,
                     qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Bytes SQLite may take over (sqlite3_malloc64), freed unless handed on.
struct SQLiteBytes {
    unsigned char *data = nullptr;
    qint64 size = 0;
    SQLiteBytes() = default;
    SQLiteBytes(const SQLiteBytes &) = delete;
    SQLiteBytes &operator=(const SQLiteBytes &) = delete;
    ~SQLiteBytes() { sqlite3_free(data); }
    unsigned char *release()
    {
        unsigned char *bytes = data;
        data = nullptr;
        return bytes;
    }
};

// Why a snapshot could not be taken: the error code and the reason.
struct Refusal {
    int code = 0;
    QString why;
};

// Reads the regular file at path whole through one opening that never waits (a pipe or a device
// in its place is refused) and that tells a failed read from the end. into gives the buffer for
// the size the file has when opened; the bytes read are answered.
std::optional<Refusal> readWhole(const QString &path, const std::function<char *(qint64)> &into, qint64 *read)
{
    THInputFile::File file;
    QString why;
    switch (THInputFile::openFile(file, path, &why)) {
    case THInputFile::Opened::Yes:
        break;
    case THInputFile::Opened::NotAFile:
        return Refusal{THForeignSQLiteErrors::NotAFile, why};
    case THInputFile::Opened::Failed:
        return Refusal{THForeignSQLiteErrors::OpenFailed, why};
    }
    const qint64 size = file.size();
    if (size > THForeignSQLite::kMaximumFileBytes)
        return Refusal{THForeignSQLiteErrors::OpenFailed,
                       THLocalized(QStringLiteral("ForeignFileTooLarge")).arg(THForeignSQLite::kMaximumFileBytes)};
    char *bytes = into(size);
    if (!bytes)
        return Refusal{THForeignSQLiteErrors::OpenFailed, QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM))};
    *read = 0;
    while (*read < size) {
        const qint64 got = file.read(bytes + *read, size - *read);
        if (got <= 0)
            break;
        *read += got;
    }
    if (file.readFailed())
        return Refusal{THForeignSQLiteErrors::ReadFailed, file.readFailure()};
    return std::nullopt;
}

// The first bytes of the file at path as they are now; null when it cannot be read.
QByteArray headOf(const QString &path, qint64 length)
{
    THInputFile::File file;
    if (THInputFile::openFile(file, path) != THInputFile::Opened::Yes)
        return QByteArray();
    const QByteArray head = file.readToEnd(length);
    return file.readFailed() ? QByteArray() : head.left(length);
}

// A file beside the database, as read.
struct SideFile {
    const char *suffix = nullptr;
    bool present = false;
    QByteArray bytes;
};

// Whether SQLite takes anything from the file beside the database: a log with a header (a
// shorter one holds no change), a journal whose first byte is not zero (SQLite's mark of a
// journal to roll back; an emptied or zeroed one is what a finished change leaves).
bool takenIn(const SideFile &side)
{
    if (!side.present)
        return false;
    if (std::strcmp(side.suffix, kLogSuffix) == 0)
        return side.bytes.size() >= 32;
    return !side.bytes.isEmpty() && side.bytes.at(0) != 0;
}

// Whether a journal names a super-journal: the change it belongs to spans several databases.
// Rolling it back would have SQLite look for that file by the name the journal gives, outside
// the private folder, and delete it once its change is over; such a journal is refused.
bool namesSuperJournal(const QByteArray &journal)
{
    static const unsigned char magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    const qsizetype size = journal.size();
    if (size < 16 || std::memcmp(journal.constData() + size - 8, magic, 8) != 0)
        return false;
    auto u32 = [&journal](qsizetype at) {
        const auto *b = reinterpret_cast<const unsigned char *>(journal.constData() + at);
        return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
    };
    const quint32 length = u32(size - 16);
    if (length == 0 || qsizetype(length) > size - 16)
        return false;
    quint32 sum = 0;
    for (qsizetype i = size - 16 - qsizetype(length); i < size - 16; ++i)
        sum += quint32(static_cast<unsigned char>(journal.at(i)));
    return sum == u32(size - 12);
}

bool writeWhole(const QString &path, const char *bytes, qint64 size, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes, size) != size || !file.flush()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

// Lets SQLite open a copy of the database and the files beside it in a private folder, which
// rolls a journal back and reads a log, and answers the pages it then reads, as one database.
std::optional<Refusal> settleCopy(SQLiteBytes &database, const std::vector<SideFile> &sides)
{
    auto refuse = [](const QString &why) {
        return Refusal{THForeignSQLiteErrors::CopyFailed,
                       THLocalized(QStringLiteral("ForeignFileCopyFailed")).arg(why)};
    };
    const QTemporaryDir folder;
    if (!folder.isValid())
        return refuse(folder.errorString());
    const QString name = folder.filePath(QStringLiteral("database"));
    QString why;
    if (!writeWhole(name, reinterpret_cast<const char *>(database.data), database.size, &why))
        return refuse(why);
    for (const SideFile &side : sides) {
        if (takenIn(side)
            && !writeWhole(name + QLatin1String(side.suffix), side.bytes.constData(), side.bytes.size(), &why))
            return refuse(why);
    }
    sqlite3_free(database.release());
    database.size = 0;

    sqlite3 *copy = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(name).constData(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc == SQLITE_OK) {
        harden(copy);
        // The first reading takes the journal or the log in.
        rc = sqlite3_exec(copy, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        sqlite3_int64 size = 0;
        database.data = sqlite3_serialize(copy, "main", &size, 0);
        database.size = size;
        if (!database.data)
            rc = sqlite3_errcode(copy) != SQLITE_OK ? sqlite3_errcode(copy) : SQLITE_NOMEM;
    }
    const QString message =
        copy && rc != SQLITE_OK ? QString::fromUtf8(sqlite3_errmsg(copy)) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close_v2(copy);
    if (rc != SQLITE_OK)
        return Refusal{THForeignSQLiteErrors::OpenFailed, message};
    return std::nullopt;
}

// Reads the user's database at path with the files beside it, as SQLite reads them, into an
// in-memory database of its own; null with *code and *why when that cannot be done.
sqlite3 *openSnapshot(const QString &path, int *code, QString *why)
{
    auto refuse = [&](const Refusal &refusal) -> sqlite3 * {
        *code = refusal.code;
        *why = refusal.why;
        return nullptr;
    };
    SQLiteBytes database;
    std::vector<SideFile> sides{{kJournalSuffix, false, {}}, {kLogSuffix, false, {}}};
    for (int attempt = 1;; ++attempt) {
        std::vector<FileState> before{stateOf(path)};
        for (const SideFile &side : sides)
            before.push_back(stateOf(path + QLatin1String(side.suffix)));

        sqlite3_free(database.release());
        const auto allocate = [&database](qint64 size) {
            database.data = static_cast<unsigned char *>(sqlite3_malloc64(sqlite3_uint64(qMax<qint64>(size, 1))));
            return reinterpret_cast<char *>(database.data);
        };
        if (const auto refusal = readWhole(path, allocate, &database.size))
            return refuse(*refusal);
        // The database first, then what is beside it: a page its program wrote to the database
        // meanwhile has its former content in the journal read after it, and one it folded in
        // from the log is still in the log read after it.
        bool vanished = false;
        for (size_t i = 0; i < sides.size(); ++i) {
            SideFile &side = sides[i];
            side.present = before[i + 1].present;
            side.bytes.clear();
            if (!side.present)
                continue;
            const QString name = path + QLatin1String(side.suffix);
            qint64 read = 0;
            const auto refusal = readWhole(
                name,
                [&side](qint64 size) {
                    side.bytes.resize(qsizetype(size));
                    return side.bytes.data();
                },
                &read);
            if (refusal && refusal->code == THForeignSQLiteErrors::OpenFailed && !stateOf(name).present) {
                vanished = true;
                continue;
            }
            if (refusal)
                return refuse({refusal->code, QStringLiteral("%1: %2").arg(name, refusal->why)});
            side.bytes.truncate(qsizetype(read));
        }
        {
            std::unique_lock lock(snapshotHookMutex);
            const std::function<void(int)> hook = snapshotHook();
            lock.unlock();
            if (hook)
                hook(attempt);
        }
        // Nothing changed while the files were read: none came or went, none was written to
        // (its size, its times, and its leading bytes, which every commit and every new log
        // rewrites, even within the clock's grain).
        bool unchanged = !vanished && stateOf(path) == before[0]
                         && headOf(path, kHeadBytes)
                                == QByteArray::fromRawData(reinterpret_cast<const char *>(database.data),
                                                           qsizetype(qMin(database.size, kHeadBytes)));
        for (size_t i = 0; unchanged && i < sides.size(); ++i) {
            const QString name = path + QLatin1String(sides[i].suffix);
            unchanged = stateOf(name) == before[i + 1]
                        && (!sides[i].present || headOf(name, kHeadBytes) == sides[i].bytes.left(kHeadBytes));
        }
        if (unchanged)
            break;
        THLog(QStringLiteral("[Foreign] %1 changed while it was read (reading %2 of %3)")
                  .arg(path)
                  .arg(attempt)
                  .arg(kSnapshotAttempts));
        if (attempt == kSnapshotAttempts)
            return refuse(
                {THForeignSQLiteErrors::BeingWritten, THLocalized(QStringLiteral("ForeignFileBeingWritten"))});
    }

    for (const SideFile &side : sides) {
        if (std::strcmp(side.suffix, kJournalSuffix) == 0 && takenIn(side) && namesSuperJournal(side.bytes))
            return refuse({THForeignSQLiteErrors::OpenFailed, THLocalized(QStringLiteral("ForeignFileSuperJournal"))});
    }
    if (std::any_of(sides.cbegin(), sides.cend(), takenIn)) {
        if (const auto refusal = settleCopy(database, sides))
            return refuse(*refusal);
    }
    // A database last written in write-ahead mode is read as the rollback file it also is: what
    // it holds is in these bytes (its log taken in above), and a database in memory has no log.
    if (database.size >= 20 && database.data[18] == 2 && database.data[19] == 2)
        database.data[18] = database.data[19] = 1;
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        const qint64 size = database.size;
        rc = sqlite3_deserialize(db, "main", database.release(), size, size,
                                 SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    }
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return refuse({THForeignSQLiteErrors::OpenFailed, message});
    }
    return db;
}

}

void THForeignSQLite::setSnapshotHookForTesting(std::function<void(int attempt)> hook)
{
    std::lock_guard lock(snapshotHookMutex);
    snapshotHook() = std::move(hook);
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
        int code = 0;
        QString why;
        db = openSnapshot(path, &code, &why);
        if (!db)
            return fail(code, why);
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

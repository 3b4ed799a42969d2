// The SQLite store: statements, reads, the write transaction of a save and key reservation.
// Opening and creating files is in THSQLiteStore+Open.cpp.
#include "THSQLiteStore.h"

#include "THComparisonPredicate.h"
#include "THPersistentStoreCoordinator.h"
#include "THSQLiteStoreInternal.h"
#include "THStoreError.h"
#include "THStoreFaultPoint.h"
#include "platform/THLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace THSQLiteStoreSQL;
using namespace THSQLiteStoreLimits;

// ---------------------------------------------------------------------------------------------
// Bound values

THSQLValue THSQLValue::fromInteger(qint64 v)
{
    THSQLValue s;
    s.kind = Kind::Integer;
    s.integer = v;
    return s;
}

THSQLValue THSQLValue::fromDouble(double v)
{
    THSQLValue s;
    s.kind = Kind::Double;
    s.real = v;
    return s;
}

THSQLValue THSQLValue::fromText(const QString &text)
{
    THSQLValue s;
    s.kind = Kind::Text;
    s.bytes = text.toUtf8();
    return s;
}

THSQLValue THSQLValue::fromPointer(const void *p)
{
    THSQLValue s;
    s.kind = Kind::Pointer;
    s.pointer = p;
    return s;
}

THSQLValue THSQLValue::fromBlob(const QByteArray &bytes)
{
    THSQLValue s;
    s.kind = Kind::Blob;
    s.bytes = bytes;
    return s;
}

THSQLValue THSQLValue::fromAttributeValue(const QVariant &value, THAttributeType type)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (type) {
    case THAttributeType::Integer16:
    case THAttributeType::Integer32:
    case THAttributeType::Integer64:
        return fromInteger(value.toLongLong());
    case THAttributeType::Boolean:
        return fromInteger(value.toBool() ? 1 : 0);
    case THAttributeType::Date:
        return fromInteger(value.toDateTime().toMSecsSinceEpoch());
    case THAttributeType::Double:
    case THAttributeType::Float:
        return fromDouble(value.toDouble());
    case THAttributeType::String:
        return fromText(value.toString());
    case THAttributeType::Binary: {
        if (value.typeId() != QMetaType::QByteArray)
            return {};
        THSQLValue s;
        s.kind = Kind::Blob;
        s.bytes = value.toByteArray();
        return s;
    }
    }
    return {};
}

namespace {

int bindOne(sqlite3_stmt *stmt, int index, const THSQLValue &v)
{
    switch (v.kind) {
    case THSQLValue::Kind::Null:
        return sqlite3_bind_null(stmt, index);
    case THSQLValue::Kind::Integer:
        return sqlite3_bind_int64(stmt, index, v.integer);
    case THSQLValue::Kind::Double:
        return sqlite3_bind_double(stmt, index, v.real);
    case THSQLValue::Kind::Text:
        return sqlite3_bind_text64(stmt, index, v.bytes.constData() ? v.bytes.constData() : "",
                                   sqlite3_uint64(v.bytes.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    case THSQLValue::Kind::Blob: {
        // A zero-length blob needs a non-null pointer, else SQLite stores NULL.
        static const char empty = 0;
        return sqlite3_bind_blob64(stmt, index, v.bytes.isEmpty() ? &empty : v.bytes.constData(),
                                   sqlite3_uint64(v.bytes.size()), SQLITE_TRANSIENT);
    }
    case THSQLValue::Kind::Pointer:
        return sqlite3_bind_pointer(stmt, index, const_cast<void *>(v.pointer), kComparisonPointerType, nullptr);
    }
    return sqlite3_bind_null(stmt, index);
}

QVariant columnValue(sqlite3_stmt *stmt, int column, THAttributeType type)
{
    const int storage = sqlite3_column_type(stmt, column);
    if (storage == SQLITE_NULL)
        return {};
    switch (type) {
    case THAttributeType::Integer16:
    case THAttributeType::Integer32:
        return QVariant(int(sqlite3_column_int64(stmt, column)));
    case THAttributeType::Integer64:
        return QVariant::fromValue<qlonglong>(sqlite3_column_int64(stmt, column));
    case THAttributeType::Boolean:
        return QVariant(sqlite3_column_int64(stmt, column) != 0);
    case THAttributeType::Date:
        return QVariant(QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(stmt, column), Qt::UTC));
    case THAttributeType::Double:
        return QVariant(sqlite3_column_double(stmt, column));
    case THAttributeType::Float:
        return QVariant(float(sqlite3_column_double(stmt, column)));
    case THAttributeType::String: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        const int bytes = sqlite3_column_bytes(stmt, column);
        if (!text || bytes <= 0)
            return QVariant(QString(QLatin1String("")));
        return QVariant(QString::fromUtf8(text, bytes));
    }
    case THAttributeType::Binary: {
        const void *blob = sqlite3_column_blob(stmt, column);
        const int bytes = sqlite3_column_bytes(stmt, column);
        if (!blob || bytes <= 0)
            return QVariant(QByteArray("", 0));
        return QVariant(QByteArray(static_cast<const char *>(blob), bytes));
    }
    }
    return {};
}

// th_compare(predicate, value): the text test of a comparison predicate on a column value, so
// that a translated predicate answers exactly what the predicate answers in memory.
void compareFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    const auto *predicate =
        argc == 2 ? static_cast<const THComparisonPredicate *>(sqlite3_value_pointer(argv[0], kComparisonPointerType))
                  : nullptr;
    if (!predicate) {
        sqlite3_result_error(context, "th_compare needs a comparison", -1);
        return;
    }
    QVariant left;
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
        const int bytes = sqlite3_value_bytes(argv[1]);
        left = text && bytes > 0 ? QString::fromUtf8(text, bytes) : QString(QLatin1String(""));
    }
    sqlite3_result_int(context, predicate->compareValues(left, predicate->rightExpression()->constantValue()) ? 1 : 0);
}

}

bool THSQLiteStoreSQL::registerFunctions(sqlite3 *db)
{
    return sqlite3_create_function_v2(db, "th_compare", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, compareFunction,
                                      nullptr, nullptr, nullptr)
           == SQLITE_OK;
}

// ---------------------------------------------------------------------------------------------
// Life and statements

THSQLiteStore::THSQLiteStore(THManagedObjectModelPtr model) : m_model(std::move(model))
{
    m_keys.resize(size_t(m_model ? m_model->entityCount() : 0));
    m_storedKeys.assign(m_keys.size(), -1);
}

THSQLiteStore::~THSQLiteStore()
{
    close();
}

void THSQLiteStore::close()
{
    QMutexLocker lock(&m_mutex);
    unregisterForDamage();
    for (sqlite3_stmt *stmt : std::as_const(m_statements))
        sqlite3_finalize(stmt);
    m_statements.clear();
    closeKeyFile();
    m_readTransaction = false;
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_contentMark = {}; // a connection opened next draws marks of its own
}

void THSQLiteStore::setProgressHandler(int instructions, std::function<void()> handler)
{
    QMutexLocker lock(&m_mutex);
    m_progressHandler = std::move(handler);
    if (!m_db)
        return;
    if (!m_progressHandler || instructions <= 0) {
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        return;
    }
    sqlite3_progress_handler(
        m_db, instructions,
        [](void *store) {
            static_cast<THSQLiteStore *>(store)->m_progressHandler();
            return 0;
        },
        this);
}

// ---------------------------------------------------------------------------------------------
// Damage

// The open connections of the process, by file, and the files found damaged. A file stays
// damaged while any connection of the process has it open (the application's own stays open
// until the program ends): a connection opened to it meanwhile refuses to write from the start.
// Never destroyed, so that stores closed during the process's exit still find it.
struct THStoreDamageRegistry {
    static THStoreDamageRegistry &shared()
    {
        static auto *registry = new THStoreDamageRegistry;
        return *registry;
    }

    void add(THSQLiteStore *store)
    {
        std::lock_guard lock(mutex);
        open.push_back(store);
        if (const auto found = damaged.constFind(store->m_fileKey); found != damaged.constEnd())
            store->learnOfDamage(*found);
    }
    void remove(THSQLiteStore *store)
    {
        std::lock_guard lock(mutex);
        open.erase(std::remove(open.begin(), open.end(), store), open.end());
        if (std::none_of(open.begin(), open.end(),
                         [store](const THSQLiteStore *s) { return s->m_fileKey == store->m_fileKey; }))
            damaged.remove(store->m_fileKey);
    }
    // Every connection to the file learns of it, each once.
    void report(const QString &fileKey, const THError &error)
    {
        std::lock_guard lock(mutex);
        const THError first = damaged.value(fileKey, error);
        damaged.insert(fileKey, first);
        for (THSQLiteStore *store : open)
            if (store->m_fileKey == fileKey)
                store->learnOfDamage(first);
    }

    std::mutex mutex;
    std::vector<THSQLiteStore *> open;
    QHash<QString, THError> damaged;
};

void THSQLiteStore::registerForDamage()
{
    const QFileInfo file(m_path);
    m_fileKey = file.canonicalFilePath().isEmpty() ? file.absoluteFilePath() : file.canonicalFilePath();
    THStoreDamageRegistry::shared().add(this);
    joinTurns();
}

void THSQLiteStore::unregisterForDamage()
{
    if (m_fileKey.isEmpty())
        return;
    leaveTurns();
    THStoreDamageRegistry::shared().remove(this);
    m_fileKey.clear();
}

// ---------------------------------------------------------------------------------------------
// The process's own turns on a file
//
// In journal mode DELETE a commit needs every reader of the file gone, and a read cannot begin
// while a commit runs. Between programs SQLite's locks take care of it, with the busy time-out as
// the most one waits for another. Between the connections of this process (the window's, its
// background writer's, the workers' readers) giving up is never right: each connection tells the
// file's turns what it holds, and one that meets a lock of the process's own waits for that turn
// to end, however long it takes:
//  - a connection about to commit (it holds the write, and needs the readers gone) waits until
//    the process's readers have ended their reads; SQLite's pending lock, held meanwhile, keeps
//    new reads from beginning;
//  - a read or a write that cannot begin waits while a connection of the process writes (a
//    writer keeps other writes out throughout, and reads as it commits or once its changes no
//    longer fit in memory).
// Only a connection that holds nothing of the file waits for another's turn (SQLite lets go of a
// shared lock before it asks to wait), and a writer waits only for readers, which wait for nothing
// here while they read: no two connections wait for each other. A committer does not wait for
// reads of its own thread (they cannot end while it waits): those meet the time-out as before.
// Locks of other programs are waited for up to the busy time-out, as they always were.
struct THSQLiteStore::FileTurns {
    struct Holder {
        const THSQLiteStore *store = nullptr;
        int state = SQLITE_TXN_NONE; // SQLITE_TXN_READ or SQLITE_TXN_WRITE
        std::thread::id thread; // the thread that began it
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Holder> holders;

    // The turns of each file with a connection of the process open. Never destroyed, so that
    // stores closed during the process's exit still find it.
    static std::shared_ptr<FileTurns> of(const QString &fileKey)
    {
        static auto *mutex = new std::mutex;
        static auto *files = new QHash<QString, std::weak_ptr<FileTurns>>;
        std::lock_guard lock(*mutex);
        std::shared_ptr<FileTurns> turns = files->value(fileKey).lock();
        if (!turns) {
            turns = std::make_shared<FileTurns>();
            files->insert(fileKey, turns);
        }
        return turns;
    }

    // Under the mutex.
    void set(const THSQLiteStore *store, int state)
    {
        auto it = std::find_if(holders.begin(), holders.end(), [store](const Holder &h) { return h.store == store; });
        if (state == SQLITE_TXN_NONE) {
            if (it == holders.end())
                return;
            holders.erase(it);
        } else if (it == holders.end()) {
            holders.push_back({store, state, std::this_thread::get_id()});
        } else {
            if (it->state == state)
                return;
            it->thread = std::this_thread::get_id();
            it->state = state;
        }
        changed.notify_all();
    }
};

void THSQLiteStore::joinTurns()
{
    if (m_fileKey.isEmpty())
        return;
    m_turns = FileTurns::of(m_fileKey);
    m_turnState = SQLITE_TXN_NONE;
    noteTurn();
}

void THSQLiteStore::leaveTurns()
{
    if (!m_turns)
        return;
    {
        std::lock_guard lock(m_turns->mutex);
        m_turns->set(this, SQLITE_TXN_NONE);
    }
    m_turns.reset();
    m_turnState = SQLITE_TXN_NONE;
}

void THSQLiteStore::noteTurn()
{
    if (!m_turns)
        return;
    const int state = m_db ? sqlite3_txn_state(m_db, "main") : SQLITE_TXN_NONE;
    if (state == m_turnState)
        return;
    std::lock_guard lock(m_turns->mutex);
    m_turns->set(this, state);
    m_turnState = state;
}

bool THSQLiteStore::waitForOwnTurn()
{
    if (!m_turns || !m_db)
        return false;
    const int state = sqlite3_txn_state(m_db, "main");
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(m_turns->mutex);
    auto &holders = m_turns->holders;
    const auto waitWhile = [&](const auto &held) {
        if (!held())
            return false;
        lock.unlock();
        THStoreFaultPoint::reach("store.ownTurn.wait");
        lock.lock();
        m_turns->changed.wait(lock, [&] { return !held(); });
        return true;
    };
    if (state == SQLITE_TXN_READ) {
        // It holds the file's shared lock (and wants more): waiting here could hold up a commit
        // that waits for it.
        m_turns->set(this, state);
        m_turnState = state;
        return false;
    }
    if (state == SQLITE_TXN_WRITE) {
        // A commit (or a write that no longer fits in memory) needs every reader gone.
        m_turns->set(this, state);
        m_turnState = state;
        const auto ownReaders = [&] {
            return std::any_of(holders.begin(), holders.end(),
                               [&](const FileTurns::Holder &h) { return h.store != this && h.thread != self; });
        };
        return waitWhile(ownReaders);
    }
    // It holds nothing: a read or a write waits while a connection of the process writes (a
    // writer locks the file against reads as it commits, or once its changes no longer fit in
    // memory; against other writes throughout).
    m_turns->set(this, SQLITE_TXN_NONE);
    m_turnState = SQLITE_TXN_NONE;
    // Unless the thread holds a read or a write through another connection to the file: the
    // writer may be waiting for that.
    if (std::any_of(holders.begin(), holders.end(), [&](const FileTurns::Holder &h) { return h.thread == self; }))
        return false;
    const auto ownTurn = [&] {
        return std::any_of(holders.begin(), holders.end(), [&](const FileTurns::Holder &h) {
            return h.store != this && h.state == SQLITE_TXN_WRITE && h.thread != self;
        });
    };
    return waitWhile(ownTurn);
}

int THSQLiteStore::onBusy(int attempt)
{
    if (m_dontWait)
        return 0;
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    if (attempt == 0)
        m_busySince = now();
    // A turn of the process's own is waited for to its end; the time-out counts from then.
    if (waitForOwnTurn()) {
        m_busySince = now();
        return 1;
    }
    if (m_busyTimeout <= 0 || now() - m_busySince >= m_busyTimeout)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

THError THSQLiteStore::damageError() const
{
    std::lock_guard lock(m_damageMutex);
    return m_damageError;
}

void THSQLiteStore::setDamageHandler(std::function<void(const THError &)> handler)
{
    std::lock_guard lock(m_damageMutex);
    m_damageHandler = std::move(handler);
}

void THSQLiteStore::learnOfDamage(const THError &error)
{
    std::function<void(const THError &)> handler;
    {
        std::lock_guard lock(m_damageMutex);
        if (m_damaged)
            return;
        m_damageError = error;
        m_damaged = true;
        handler = m_damageHandler;
    }
    if (handler)
        handler(error);
}

void THSQLiteStore::noteResult(int rc)
{
    const int primary = rc & 0xff;
    if ((primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) || m_damaged)
        return;
    const QString detail =
        QStringLiteral("%1: %2").arg(m_path, m_db ? sqliteMessage() : QString::fromUtf8(sqlite3_errstr(rc)));
    THLog(QStringLiteral("[Store] %1 is damaged; nothing more is written to it").arg(detail));
    const THError error = THMakeStoreError(THStoreErrorNotADatabase, detail);
    if (m_fileKey.isEmpty())
        learnOfDamage(error);
    else
        THStoreDamageRegistry::shared().report(m_fileKey, error);
}

int THSQLiteStore::stepStatement(sqlite3_stmt *stmt)
{
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        noteResult(rc);
    noteTurn();
    return rc;
}

QString THSQLiteStore::sqliteMessage() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
}

THError THSQLiteStore::readError(const QString &what) const
{
    const QString message = QStringLiteral("%1: %2").arg(what, sqliteMessage());
    THLog(QStringLiteral("[Store] Reading %1 failed: %2").arg(m_path, message));
    return THMakeStoreError(THStoreErrorFetchFailed, message);
}

sqlite3_stmt *THSQLiteStore::statement(const QString &sql, THError *error)
{
    if (!m_db) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return nullptr;
    }
    if (sqlite3_stmt *cached = m_statements.value(sql))
        return cached;
    if (m_statements.size() >= kMaxCachedStatements) {
        // Only statements not in use may go: a reset statement is idle.
        for (auto it = m_statements.begin(); it != m_statements.end();) {
            if (!sqlite3_stmt_busy(it.value())) {
                sqlite3_finalize(it.value());
                it = m_statements.erase(it);
            } else {
                ++it;
            }
        }
    }
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (const int rc =
            sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        rc != SQLITE_OK) {
        noteResult(rc);
        THSetError(error, THMakeStoreError(THStoreErrorFetchFailed, sqliteMessage()));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    m_statements.insert(sql, stmt);
    return stmt;
}

sqlite3_stmt *THSQLiteStore::prepareOnce(const QString &sql, THError *error)
{
    if (!m_db) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return nullptr;
    }
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &stmt, nullptr); rc != SQLITE_OK) {
        noteResult(rc);
        THSetError(error, readError(QStringLiteral("query")));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

bool THSQLiteStore::exec(const QString &sql, THError *error)
{
    if (!m_db) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
    char *message = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_exec(m_db, utf8.constData(), nullptr, nullptr, &message);
    noteTurn();
    if (rc != SQLITE_OK) {
        noteResult(rc);
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, message ? QString::fromUtf8(message)
                                                                           : QString::fromUtf8(sqlite3_errstr(rc))));
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool THSQLiteStore::bindAll(sqlite3_stmt *stmt, const std::vector<THSQLValue> &values, int first)
{
    int index = first;
    for (const THSQLValue &v : values)
        if (bindOne(stmt, index++, v) != SQLITE_OK)
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Metadata and keys

QVariantMap THSQLiteStore::metadata() const
{
    std::lock_guard lock(m_metadataMutex);
    return m_metadata;
}

bool THSQLiteStore::setMetadataValue(const QString &key, const QString &value, THError *error)
{
    QMutexLocker lock(&m_mutex);
    if (key.isEmpty() || key == THStoreMetadataKey::VersionName || key == THStoreMetadataKey::VersionHash
        || key == THStoreMetadataKey::StoreIdentifier || key == THStoreMetadataKey::StoreFormat) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorSaveFailed, QStringLiteral("metadata key %1 is reserved").arg(key)));
        return false;
    }
    if (m_readOnly || !m_db) {
        THSetError(error, THMakeStoreError(m_db ? THStoreErrorReadOnly : THStoreErrorNoStore));
        return false;
    }
    if (m_damaged) {
        THSetError(error, damageError());
        return false;
    }
    sqlite3_stmt *stmt =
        statement(QStringLiteral("INSERT OR REPLACE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)"), error);
    if (!stmt)
        return false;
    Resetter r{stmt};
    bindAll(stmt, {THSQLValue::fromText(key), THSQLValue::fromText(value)});
    if (stepStatement(stmt) != SQLITE_DONE) {
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, sqliteMessage()));
        return false;
    }
    std::lock_guard metadataLock(m_metadataMutex);
    m_metadata.insert(key, value);
    return true;
}

namespace {

// The key counters beside the store file ("<store>-keys"): one line "<entity> <highest key
// reserved>" per entity between a first line "keys 1" and a last line "end". Reservations are
// written there rather than into the store, without waiting for the disk: only keys that reach
// the store need to survive a crash of the machine, and a save that stores keys raises the
// store's own counter in its (durable) transaction. Readers and writers of the file hold its own
// lock (never the store's), so other connections and processes see every reservation at once. Every
// connection using the file holds a shared lock on it; the last one to close removes it.
QString keyFilePath(const QString &store)
{
    return store + QStringLiteral("-keys");
}

constexpr qint64 kMaxKeyFileSize = 1 << 20;

// The counters of the open file. A file that is not whole (a crash of the machine while it was
// written) holds none: the store's counters and keys then say what is taken.
void readKeyFile(int fd, const QString &path, QHash<QString, qint64> *counters, QStringList *order)
{
    counters->clear();
    order->clear();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0)
        return;
    QByteArray bytes(qsizetype(std::min<qint64>(info.st_size, kMaxKeyFileSize)), Qt::Uninitialized);
    const ssize_t read = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
    bytes.truncate(read > 0 ? qsizetype(read) : 0);
    const QList<QByteArray> lines = bytes.split('\n');
    QHash<QString, qint64> parsed;
    QStringList names;
    bool whole = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (i == 0) {
            if (line != "keys 1")
                break;
            continue;
        }
        if (line == "end") {
            whole = true;
            break;
        }
        const qsizetype space = line.indexOf(' ');
        bool ok = false;
        const qint64 value = space > 0 ? line.mid(space + 1).toLongLong(&ok) : 0;
        if (!ok || value < 0)
            break;
        const QString name = QString::fromUtf8(line.left(space));
        if (!parsed.contains(name))
            names.append(name);
        parsed.insert(name, value);
    }
    if (whole) {
        *counters = std::move(parsed);
        *order = std::move(names);
    } else {
        THLog(QStringLiteral("[Store] Ignoring the incomplete key counters in %1").arg(path));
    }
}

bool writeKeyFile(int fd, const QHash<QString, qint64> &counters, const QStringList &order)
{
    QByteArray bytes("keys 1\n");
    for (const QString &name : order)
        bytes += name.toUtf8() + ' ' + QByteArray::number(counters.value(name)) + '\n';
    bytes += "end\n";
    // No fsync: the counters need only outlive the processes that use them (see above).
    return ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == ssize_t(bytes.size())
           && ::ftruncate(fd, off_t(bytes.size())) == 0;
}

}

bool THSQLiteStore::openKeyFile()
{
    if (m_keyFile >= 0)
        return true;
    const QByteArray path = QFile::encodeName(keyFilePath(m_path));
    // A file removed by its last user between our opening and our lock is opened again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        struct stat opened {
        }, named{};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::flock(fd, LOCK_SH) != 0) {
            ::close(fd);
            return false;
        }
        if (::stat(path.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            m_keyFile = fd;
            return true;
        }
        ::close(fd);
    }
    return false;
}

void THSQLiteStore::closeKeyFile()
{
    if (m_keyFile < 0)
        return;
    // The last user removes the file: no other connection holds reservations in it.
    if (::flock(m_keyFile, LOCK_EX | LOCK_NB) == 0)
        ::unlink(QFile::encodeName(keyFilePath(m_path)).constData());
    ::close(m_keyFile);
    m_keyFile = -1;
    // Read again once a key file is held again: what was saved meanwhile may be in no key file.
    std::fill(m_storedKeys.begin(), m_storedKeys.end(), -1);
}

namespace {

// The key file's own lock, held by a reservation while it reads and writes the counters: an
// open-file-description lock, so that it parts connections of one process as well as
// processes, and is let go should its holder die.
class KeyFileLock {
public:
    explicit KeyFileLock(int fd) : m_fd(fd)
    {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int rc;
        while ((rc = ::fcntl(m_fd, F_OFD_SETLKW, &lock)) != 0 && errno == EINTR) {}
        m_held = rc == 0;
    }
    ~KeyFileLock()
    {
        if (!m_held)
            return;
        struct flock lock {};
        lock.l_type = F_UNLCK;
        lock.l_whence = SEEK_SET;
        ::fcntl(m_fd, F_OFD_SETLK, &lock);
    }
    KeyFileLock(const KeyFileLock &) = delete;
    KeyFileLock &operator=(const KeyFileLock &) = delete;
    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

}

bool THSQLiteStore::readStoredKey(const THEntityDescription *entity, bool wait, qint64 *max)
{
    // A commit of another connection locks the file for a moment: a read that may not wait for it
    // gives up at once (the busy handler answers no).
    struct DontWait {
        THSQLiteStore *store;
        bool before;
        ~DontWait() { store->m_dontWait = before; }
    } restore{this, m_dontWait};
    m_dontWait = !wait;
    *max = 0;
    sqlite3_stmt *stmt = statement(QStringLiteral("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENTITY = ?"), nullptr);
    if (!stmt)
        return false;
    {
        Resetter r{stmt};
        bindAll(stmt, {THSQLValue::fromText(entity->name())});
        const int rc = stepStatement(stmt);
        if (rc == SQLITE_ROW)
            *max = sqlite3_column_int64(stmt, 0);
        else if (rc != SQLITE_DONE) // a missing row: the rows' highest key alone counts
            return false;
    }
    stmt = statement(QStringLiteral("SELECT max(Z_PK) FROM %1").arg(quoted(entity->storage().table)), nullptr);
    if (!stmt)
        return false;
    Resetter r{stmt};
    if (stepStatement(stmt) != SQLITE_ROW)
        return false;
    *max = std::max(*max, sqlite3_column_int64(stmt, 0));
    return true;
}

void THSQLiteStore::prepareKeyReservations()
{
    QMutexLocker lock(&m_mutex);
    if (m_readOnly || m_damaged || !m_db || !openKeyFile())
        return;
    for (int e = 0; e < m_model->entityCount(); ++e) {
        qint64 max = 0;
        if (m_storedKeys[size_t(e)] < 0 && readStoredKey(m_model->entityAt(e), true, &max))
            m_storedKeys[size_t(e)] = max;
    }
}

bool THSQLiteStore::reserveKeys(const std::vector<std::pair<const THEntityDescription *, qint64>> &requests,
                                std::vector<qint64> *firsts)
{
    firsts->assign(requests.size(), 0);
    if (m_readOnly || m_damaged || !m_db)
        return false;
    if (!openKeyFile())
        return reserveKeysInStore(requests, firsts);
    // Reservations of every connection to the file, in this process or another, take turns on
    // the key file's lock. Nothing here waits for the store's locks: a reservation goes ahead
    // while another connection writes or commits (a background save), and needs no transaction.
    KeyFileLock lock(m_keyFile);
    if (!lock.held())
        return reserveKeysInStore(requests, firsts);
    QHash<QString, qint64> counters;
    QStringList order;
    readKeyFile(m_keyFile, keyFilePath(m_path), &counters, &order);
    std::vector<qint64> ends(requests.size(), 0);
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto &[entity, count] = requests[i];
        // The keys saved into the store (by connections gone since, whose reservations the key file
        // may no longer hold). Keys saved after this connection opened the key file were reserved
        // in it: while another connection commits, what was read from the store since then stands.
        qint64 &known = m_storedKeys[size_t(entity->indexInModel())];
        qint64 stored = 0;
        if (readStoredKey(entity, known < 0, &stored))
            known = std::max(known, stored);
        else if (known < 0)
            return false;
        const qint64 max = std::max(counters.value(entity->name(), 0), known);
        // Keys past the range are refused: a counter at its end (a damaged or hostile file)
        // would otherwise wrap round to keys that are taken, or negative. The other entities
        // still get theirs.
        if (count <= 0 || max < 0 || max > kMaxPrimaryKey - count) {
            THLog(QStringLiteral("[Store] No keys left for %1 in %2 (counter at %3)")
                      .arg(entity->name(), m_path)
                      .arg(max));
            continue;
        }
        (*firsts)[i] = max + 1;
        ends[i] = max + count;
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        if (ends[i] <= 0)
            continue;
        const QString name = requests[i].first->name();
        if (!counters.contains(name))
            order.append(name);
        counters.insert(name, ends[i]);
    }
    if (writeKeyFile(m_keyFile, counters, order))
        return true;
    THLog(QStringLiteral("[Store] Could not write the key counters of %1: %2")
              .arg(m_path, QString::fromLocal8Bit(strerror(errno))));
    firsts->assign(requests.size(), 0);
    return reserveKeysInStore(requests, firsts, counters);
}

bool THSQLiteStore::reserveKeysInStore(const std::vector<std::pair<const THEntityDescription *, qint64>> &requests,
                                       std::vector<qint64> *firsts, const QHash<QString, qint64> &floors)
{
    firsts->assign(requests.size(), 0);
    suspendReadSession();
    struct Resume {
        THSQLiteStore *store;
        ~Resume() { store->resumeReadSession(); }
    } resume{this};
    if (sqlite3_get_autocommit(m_db) == 0)
        return false; // never inside another transaction
    // Without a key file the reservation is a commit of the store's own counters, under the
    // store's write lock.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"), nullptr))
        return false;
    bool ok = true;
    for (size_t i = 0; ok && i < requests.size(); ++i) {
        const auto &[entity, count] = requests[i];
        qint64 max = 0;
        ok = readStoredKey(entity, true, &max);
        if (!ok)
            break;
        max = std::max(max, floors.value(entity->name(), 0));
        if (count <= 0 || max < 0 || max > kMaxPrimaryKey - count) {
            THLog(QStringLiteral("[Store] No keys left for %1 in %2 (counter at %3)")
                      .arg(entity->name(), m_path)
                      .arg(max));
            continue;
        }
        sqlite3_stmt *stmt =
            statement(QStringLiteral("INSERT OR REPLACE INTO Z_PRIMARYKEY (Z_ENTITY, Z_MAX) VALUES (?, ?)"), nullptr);
        ok = stmt != nullptr;
        if (ok) {
            Resetter r{stmt};
            bindAll(stmt, {THSQLValue::fromText(entity->name()), THSQLValue::fromInteger(max + count)});
            ok = stepStatement(stmt) == SQLITE_DONE;
        }
        if (ok)
            (*firsts)[i] = max + 1;
    }
    if (ok && exec(QStringLiteral("COMMIT"), nullptr))
        return true;
    exec(QStringLiteral("ROLLBACK"), nullptr);
    firsts->assign(requests.size(), 0);
    return false;
}

bool THSQLiteStore::reservePrimaryKeys(const THEntityDescription *entity, qint64 count, qint64 *first)
{
    QMutexLocker lock(&m_mutex);
    std::vector<qint64> firsts;
    if (count <= 0 || !reserveKeys({{entity, count}}, &firsts) || firsts[0] <= 0)
        return false;
    *first = firsts[0];
    return true;
}

qint64 THSQLiteStore::allocatePrimaryKey(const THEntityDescription *entity)
{
    QMutexLocker lock(&m_mutex);
    KeyBlock &block = m_keys[size_t(entity->indexInModel())];
    if (block.next < block.end)
        return block.next++;
    // A reservation takes the key file's lock and reads the store (or, where the key file cannot
    // be written, takes the store's write lock for a commit with the disk writes it waits for). So
    // that a new dive with its rows, gases and events does not pay one per kind of object, the first
    // reservation of this connection takes a first block for every entity at once; a block
    // used up is followed by one twice its size.
    std::vector<std::pair<const THEntityDescription *, qint64>> requests;
    if (block.size == 0) {
        for (int e = 0; e < m_model->entityCount(); ++e)
            if (m_keys[size_t(e)].size == 0)
                requests.emplace_back(m_model->entityAt(e), kFirstKeyBlock);
    } else {
        requests.emplace_back(entity, std::min<qint64>(block.size * 2, kMaxKeyBlock));
    }
    std::vector<qint64> firsts;
    const bool reserved = reserveKeys(requests, &firsts);
    for (size_t i = 0; reserved && i < requests.size(); ++i) {
        KeyBlock &b = m_keys[size_t(requests[i].first->indexInModel())];
        b.size = requests[i].second;
        if (firsts[i] > 0) {
            b.fallback = false;
            b.next = firsts[i];
            b.end = firsts[i] + b.size;
        }
    }
    if (block.next < block.end)
        return block.next++;
    if (reserved) {
        // Written, but this entity's range is used up.
        block.next = block.end = 0;
        return 0;
    }
    if (block.size == 0)
        block.size = kFirstKeyBlock;
    // The file cannot be written (read-only, or locked past the timeout): hand out keys far
    // beyond the highest known one, where other writers reserving meanwhile will not reach. The
    // save that stores them also raises the file's counter, and fails cleanly (duplicate key)
    // should a key be taken after all.
    qint64 max = std::max<qint64>(block.end - 1, 0);
    if (sqlite3_stmt *stmt =
            statement(QStringLiteral("SELECT max(Z_PK) FROM %1").arg(quoted(entity->storage().table)), nullptr)) {
        Resetter r{stmt};
        if (stepStatement(stmt) == SQLITE_ROW)
            max = std::max(max, sqlite3_column_int64(stmt, 0));
    }
    if (sqlite3_stmt *stmt = statement(QStringLiteral("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENTITY = ?"), nullptr)) {
        Resetter r{stmt};
        bindAll(stmt, {THSQLValue::fromText(entity->name())});
        if (stepStatement(stmt) == SQLITE_ROW)
            max = std::max(max, sqlite3_column_int64(stmt, 0));
    }
    if (block.fallback)
        max = std::max(max, block.end - 1);
    else if (max <= kMaxPrimaryKey - kFallbackKeyDistance)
        max += kFallbackKeyDistance;
    if (max < 0 || max > kMaxPrimaryKey - block.size) {
        THLog(QStringLiteral("[Store] No keys left for %1 in %2").arg(entity->name(), m_path));
        block.next = block.end = 0;
        return 0;
    }
    THLog(QStringLiteral("[Store] Could not reserve keys for %1 in %2; using keys after %3")
              .arg(entity->name(), m_path)
              .arg(max));
    block.fallback = true;
    block.next = max + 1;
    block.end = max + 1 + block.size;
    return block.next++;
}

// ---------------------------------------------------------------------------------------------
// Reading

QString THSQLiteStore::selectColumns(const THEntityDescription *entity) const
{
    // Z_PK, the version, then the slots in order: non-lazy attributes, then to-one keys.
    const auto &s = entity->storage();
    QStringList columns{QStringLiteral("t.Z_PK"), m_format >= 2 ? QStringLiteral("t.Z_OPT") : QStringLiteral("1")};
    for (size_t i = 0; i < entity->attributes().size(); ++i)
        if (s.attributeSlot[i] >= 0)
            columns.append(QStringLiteral("t.") + quoted(s.attributeColumns[int(i)]));
    for (int j = 0; j < s.relationshipColumns.size(); ++j)
        if (s.relationshipSlot[size_t(j)] >= 0)
            columns.append(
                THSQLiteStoreSQL::toOneColumn(QStringLiteral("t.") + quoted(s.relationshipColumns[j]),
                                              entity->relationships()[size_t(j)].destinationEntity()->storage().table));
    return columns.join(QStringLiteral(", "));
}

THPackedRow::Ptr THSQLiteStore::readRow(sqlite3_stmt *stmt, int firstColumn, const THEntityDescription *entity,
                                        qint64 version)
{
    // One pass over the columns into scratch space, then the row is made in one allocation.
    struct Slot {
        enum Kind : uint8_t { Null, Integer, Double, Bytes } kind;
        qint64 integer;
        double real;
        size_t offset, size;
    };
    thread_local std::vector<Slot> slots;
    thread_local std::vector<char> data;
    const auto &s = entity->storage();
    const auto &attributes = entity->attributes();
    slots.assign(size_t(s.slotCount), Slot{Slot::Null, 0, 0, 0, 0});
    data.clear();
    for (size_t i = 0; i < attributes.size(); ++i) {
        const int slot = s.attributeSlot[i];
        if (slot < 0)
            continue;
        const int column = firstColumn + slot;
        Slot &out = slots[size_t(slot)];
        if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
            continue;
        switch (attributes[i].attributeType()) {
        case THAttributeType::Integer16:
        case THAttributeType::Integer32:
        case THAttributeType::Integer64:
        case THAttributeType::Boolean:
        case THAttributeType::Date:
            out.kind = Slot::Integer;
            out.integer = sqlite3_column_int64(stmt, column);
            break;
        case THAttributeType::Double:
        case THAttributeType::Float:
            out.kind = Slot::Double;
            out.real = sqlite3_column_double(stmt, column);
            break;
        case THAttributeType::String:
        case THAttributeType::Binary: {
            const char *bytes = attributes[i].attributeType() == THAttributeType::String
                                    ? reinterpret_cast<const char *>(sqlite3_column_text(stmt, column))
                                    : static_cast<const char *>(sqlite3_column_blob(stmt, column));
            out.kind = Slot::Bytes;
            out.offset = data.size();
            out.size = size_t(sqlite3_column_bytes(stmt, column));
            if (bytes)
                data.insert(data.end(), bytes, bytes + out.size);
            else
                out.size = 0;
            break;
        }
        }
    }
    for (size_t j = 0; j < entity->relationships().size(); ++j) {
        const int slot = s.relationshipSlot[j];
        if (slot < 0)
            continue;
        const int column = firstColumn + slot;
        if (sqlite3_column_type(stmt, column) != SQLITE_NULL) {
            slots[size_t(slot)].kind = Slot::Integer;
            slots[size_t(slot)].integer = sqlite3_column_int64(stmt, column);
        }
    }
    THPackedRow::Builder b(s.slotCount, data.size(), version);
    for (int slot = 0; slot < s.slotCount; ++slot) {
        const Slot &in = slots[size_t(slot)];
        switch (in.kind) {
        case Slot::Null:
            b.setNull(slot);
            break;
        case Slot::Integer:
            b.setInteger(slot, in.integer);
            break;
        case Slot::Double:
            b.setDouble(slot, in.real);
            break;
        case Slot::Bytes:
            b.setBytes(slot, data.data() + in.offset, in.size);
            break;
        }
    }
    return b.finish();
}

namespace {

QString selectionSQL(const QString &columns, const QString &table, const THStoreQuery &query)
{
    QString sql = QStringLiteral("SELECT %1 FROM %2 t%3").arg(columns, table, query.joins);
    if (!query.where.isEmpty())
        sql += QStringLiteral(" WHERE ") + query.where;
    sql += QStringLiteral(" ORDER BY ") + query.orderBy + QStringLiteral("t.Z_PK");
    if (query.limit > 0 || query.offset > 0)
        sql += QStringLiteral(" LIMIT %1 OFFSET %2").arg(query.limit > 0 ? query.limit : -1).arg(query.offset);
    return sql;
}

}

bool THSQLiteStore::scanColumns(const THEntityDescription *entity, const std::vector<int> &attributes,
                                const std::function<void(qint64, sqlite3_stmt *)> &row, THError *error)
{
    QMutexLocker lock(&m_mutex);
    QStringList columns{QStringLiteral("t.Z_PK")};
    for (int attribute : attributes)
        columns.append(QStringLiteral("t.") + quoted(entity->storage().attributeColumns[attribute]));
    sqlite3_stmt *stmt = statement(
        QStringLiteral("SELECT %1 FROM %2 t").arg(columns.join(QStringLiteral(", ")), quoted(entity->storage().table)),
        error);
    if (!stmt)
        return false;
    Resetter reset{stmt};
    int rc;
    while ((rc = stepStatement(stmt)) == SQLITE_ROW)
        row(sqlite3_column_int64(stmt, 0), stmt);
    if (rc != SQLITE_DONE) {
        THSetError(error, readError(entity->name()));
        return false;
    }
    return true;
}

THSQLiteStore::Version THSQLiteStore::readVersion()
{
    Version version;
    if (!m_db)
        return version;
    // data_version moves with commits of other connections, the change count with this one's
    // writes (kept or taken back).
    sqlite3_stmt *stmt = statement(QStringLiteral("PRAGMA data_version"), nullptr);
    if (!stmt)
        return version;
    Resetter reset{stmt};
    if (stepStatement(stmt) != SQLITE_ROW)
        return version;
    version.others = sqlite3_column_int64(stmt, 0);
    version.own = sqlite3_total_changes64(m_db);
    return version;
}

THSQLiteStore::Version THSQLiteStore::version()
{
    QMutexLocker lock(&m_mutex);
    // A write is open on this thread (the lock is shared with it): rows read now may be taken back.
    if (!m_db || (sqlite3_get_autocommit(m_db) == 0 && !m_readTransaction))
        return {};
    return readVersion();
}

bool THSQLiteStore::isUnchangedSince(const Version &version)
{
    QMutexLocker lock(&m_mutex);
    return version.isValid() && m_db && sqlite3_get_autocommit(m_db) == 0 && readVersion() == version;
}

bool THSQLiteStore::inReadSession() const
{
    std::lock_guard lock(m_mutex);
    return m_readSessions > 0;
}

quint64 THSQLiteStore::contentMark()
{
    QMutexLocker lock(&m_mutex);
    const Version now = version();
    if (!now.isValid())
        return 0;
    // Marks are drawn from one count for all connections: no two stores, nor two states of one,
    // share a mark.
    static std::atomic<quint64> marks{0};
    if (m_contentMark.mark == 0 || m_contentMark.others != now.others || m_contentMark.own != now.own)
        m_contentMark = {++marks, now.others, now.own};
    return m_contentMark.mark;
}

bool THSQLiteStore::selectRows(const THStoreQuery &query, const QString &columns,
                               const std::function<void(sqlite3_stmt *)> &row, THError *error)
{
    const QString sql = selectionSQL(columns, quoted(query.entity->storage().table), query);
    // Statements are kept prepared: a condition's values are bound, so its text is the same for
    // every search of the same shape (finding a gas, a tank, a dive by its identifier). Long ones
    // (a list of many keys) are prepared for one use.
    const bool plain = sql.size() <= kMaxCachedStatementLength;
    sqlite3_stmt *stmt = plain ? statement(sql, error) : prepareOnce(sql, error);
    if (!stmt)
        return false;
    Resetter reset{plain ? stmt : nullptr};
    Finalizer finalize{plain ? nullptr : stmt};
    if (!bindAll(stmt, query.bindings)) {
        THSetError(error, readError(QStringLiteral("binding")));
        return false;
    }
    int rc;
    while ((rc = stepStatement(stmt)) == SQLITE_ROW)
        row(stmt);
    if (rc != SQLITE_DONE) {
        THSetError(error, readError(query.entity->name()));
        return false;
    }
    return true;
}

bool THSQLiteStore::fetchKeys(const THStoreQuery &query, const std::function<void(qint64)> &visit, THError *error)
{
    QMutexLocker lock(&m_mutex);
    // In key order SQLite reads the keys from the table itself, not from an index: every page of
    // the table is visited, so a damaged one shows here as it does when the rows are read.
    return selectRows(
        query, QStringLiteral("t.Z_PK"), [&visit](sqlite3_stmt *stmt) { visit(sqlite3_column_int64(stmt, 0)); }, error);
}

bool THSQLiteStore::fetchRows(const THStoreQuery &query, const RowVisitor &visit, THError *error)
{
    QMutexLocker lock(&m_mutex);
    const THEntityDescription *entity = query.entity;
    return selectRows(
        query, selectColumns(entity),
        [&](sqlite3_stmt *stmt) {
            const qint64 pk = sqlite3_column_int64(stmt, 0);
            const qint64 version = sqlite3_column_int64(stmt, 1);
            visit(pk, version, [&] { return readRow(stmt, 2, entity, version); });
        },
        error);
}

bool THSQLiteStore::fetchRow(const THEntityDescription *entity, qint64 pk, THPackedRow::Ptr *row, THError *error)
{
    QMutexLocker lock(&m_mutex);
    row->reset();
    sqlite3_stmt *stmt = statement(QStringLiteral("SELECT %1 FROM %2 t WHERE t.Z_PK = ?")
                                       .arg(selectColumns(entity), quoted(entity->storage().table)),
                                   error);
    if (!stmt)
        return false;
    Resetter r{stmt};
    sqlite3_bind_int64(stmt, 1, pk);
    const int rc = stepStatement(stmt);
    if (rc == SQLITE_ROW) {
        *row = readRow(stmt, 2, entity, sqlite3_column_int64(stmt, 1));
        return true;
    }
    if (rc == SQLITE_DONE)
        return true;
    THSetError(error, readError(QStringLiteral("%1 p%2").arg(entity->name()).arg(pk)));
    return false;
}

bool THSQLiteStore::fetchToMany(const THEntityDescription *entity, int relationship, qint64 pk,
                                std::vector<qint64> *keys, THError *error)
{
    QMutexLocker lock(&m_mutex);
    keys->clear();
    const THRelationshipDescription &r = entity->relationships()[size_t(relationship)];
    const THRelationshipDescription &inverse = *r.inverseRelationship();
    const THEntityDescription *destination = r.destinationEntity();
    QString sql;
    if (!inverse.isToMany()) {
        const int inverseIndex = destination->relationshipIndex(inverse.name());
        sql = QStringLiteral("SELECT Z_PK FROM %1 WHERE %2 = ? ORDER BY Z_PK")
                  .arg(quoted(destination->storage().table),
                       quoted(destination->storage().relationshipColumns[inverseIndex]));
    } else {
        const QString &table = entity->storage().joinTables[relationship];
        sql = entity->storage().joinOwnerSide[size_t(relationship)]
                  ? QStringLiteral("SELECT Z_B FROM %1 WHERE Z_A = ? ORDER BY Z_B").arg(quoted(table))
                  : QStringLiteral("SELECT Z_A FROM %1 WHERE Z_B = ? ORDER BY Z_A").arg(quoted(table));
    }
    sqlite3_stmt *stmt = statement(sql, error);
    if (!stmt)
        return false;
    Resetter reset{stmt};
    sqlite3_bind_int64(stmt, 1, pk);
    int rc;
    while ((rc = stepStatement(stmt)) == SQLITE_ROW)
        keys->push_back(sqlite3_column_int64(stmt, 0));
    if (rc != SQLITE_DONE) {
        keys->clear();
        THSetError(error, readError(QStringLiteral("%1.%2").arg(entity->name(), r.name())));
        return false;
    }
    return true;
}

QVariant THSQLiteStore::fetchLazyAttribute(const THEntityDescription *entity, int attribute, qint64 pk, THError *error)
{
    QMutexLocker lock(&m_mutex);
    const auto &s = entity->storage();
    const QString sql = m_format >= 2 ? QStringLiteral("SELECT Z_VALUE FROM %1 WHERE Z_PK = ?")
                                            .arg(quoted(s.lazyTables[s.lazyIndex[size_t(attribute)]]))
                                      : QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?")
                                            .arg(quoted(s.attributeColumns[attribute]), quoted(s.table));
    sqlite3_stmt *stmt = statement(sql, error);
    if (!stmt)
        return {};
    Resetter r{stmt};
    sqlite3_bind_int64(stmt, 1, pk);
    const int rc = stepStatement(stmt);
    if (rc == SQLITE_ROW)
        return columnValue(stmt, 0, entity->attributes()[size_t(attribute)].attributeType());
    if (rc != SQLITE_DONE)
        THSetError(error, readError(QStringLiteral("%1.%2").arg(entity->name(),
                                                                entity->attributes()[size_t(attribute)].name())));
    return {};
}

qint64 THSQLiteStore::countRows(const THStoreQuery &query, THError *error)
{
    QMutexLocker lock(&m_mutex);
    QString sql = QStringLiteral("SELECT count(*) FROM %1 t%2").arg(quoted(query.entity->storage().table), query.joins);
    if (!query.where.isEmpty())
        sql += QStringLiteral(" WHERE ") + query.where;
    const bool plain = sql.size() <= kMaxCachedStatementLength;
    sqlite3_stmt *stmt = plain ? statement(sql, error) : prepareOnce(sql, error);
    if (!stmt)
        return -1;
    Resetter reset{plain ? stmt : nullptr};
    Finalizer finalize{plain ? nullptr : stmt};
    if (!bindAll(stmt, query.bindings) || stepStatement(stmt) != SQLITE_ROW) {
        THSetError(error, readError(query.entity->name()));
        return -1;
    }
    return sqlite3_column_int64(stmt, 0);
}

QVariant THSQLiteStore::aggregate(const THStoreQuery &query, int attribute, bool max, THError *error)
{
    QMutexLocker lock(&m_mutex);
    const THEntityDescription *entity = query.entity;
    QString sql =
        QStringLiteral("SELECT %1(t.%2) FROM %3 t%4")
            .arg(max ? QStringLiteral("max") : QStringLiteral("min"),
                 quoted(entity->storage().attributeColumns[attribute]), quoted(entity->storage().table), query.joins);
    if (!query.where.isEmpty())
        sql += QStringLiteral(" WHERE ") + query.where;
    sqlite3_stmt *stmt = prepareOnce(sql, error);
    if (!stmt)
        return {};
    Finalizer finalize{stmt};
    if (!bindAll(stmt, query.bindings) || stepStatement(stmt) != SQLITE_ROW) {
        THSetError(error, readError(entity->name()));
        return {};
    }
    return columnValue(stmt, 0, entity->attributes()[size_t(attribute)].attributeType());
}

// ---------------------------------------------------------------------------------------------
// Read sessions

bool THSQLiteStore::isBusy() const
{
    if (!m_mutex.try_lock())
        return true;
    m_mutex.unlock();
    return false;
}

THSQLiteStore::ReadSession::ReadSession(THSQLiteStore *store) : m_store(store)
{
    if (!m_store)
        return;
    m_store->m_mutex.lock();
    if (m_store->m_readSessions++ == 0)
        m_store->resumeReadSession();
}

THSQLiteStore::ReadSession::~ReadSession()
{
    if (!m_store)
        return;
    if (--m_store->m_readSessions == 0)
        m_store->suspendReadSession();
    m_store->m_mutex.unlock();
}

bool THSQLiteStore::ReadSession::holdFile(bool wait)
{
    if (!m_store || !m_store->m_db)
        return false;
    m_store->resumeReadSession();
    if (!m_store->m_readTransaction)
        return false;
    struct DontWait {
        THSQLiteStore *store;
        bool before;
        ~DontWait() { store->m_dontWait = before; }
    } restore{m_store, m_store->m_dontWait};
    m_store->m_dontWait = !wait;
    sqlite3_stmt *stmt = m_store->statement(QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1"), nullptr);
    if (!stmt)
        return false;
    Resetter reset{stmt};
    const int rc = m_store->stepStatement(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

void THSQLiteStore::letGoOfFile()
{
    std::lock_guard lock(m_mutex);
    if (!m_readTransaction)
        return;
    suspendReadSession();
    resumeReadSession();
}

void THSQLiteStore::suspendReadSession()
{
    if (!m_readTransaction)
        return;
    m_readTransaction = false;
    // A read transaction has nothing to keep; should something have written inside it, that
    // is committed as it would have been outside.
    if (m_db && sqlite3_get_autocommit(m_db) == 0 && !step(QStringLiteral("COMMIT")))
        exec(QStringLiteral("ROLLBACK"), nullptr);
}

void THSQLiteStore::resumeReadSession()
{
    // A deferred transaction: the file's shared lock is taken by the first read.
    if (m_readSessions > 0 && !m_readTransaction && m_db && sqlite3_get_autocommit(m_db) != 0)
        m_readTransaction = step(QStringLiteral("BEGIN"));
}

bool THSQLiteStore::step(const QString &sql)
{
    sqlite3_stmt *stmt = statement(sql, nullptr);
    if (!stmt)
        return false;
    Resetter r{stmt};
    return stepStatement(stmt) == SQLITE_DONE;
}

// ---------------------------------------------------------------------------------------------
// Writing

THSQLiteStore::WriteTransaction::WriteTransaction(THSQLiteStore *store) : m_store(store) {}

THSQLiteStore::WriteTransaction::~WriteTransaction()
{
    if (!m_open)
        return;
    m_store->exec(QStringLiteral("ROLLBACK"), nullptr);
    m_store->resumeReadSession();
    m_store->m_mutex.unlock();
}

bool THSQLiteStore::WriteTransaction::begin(THError *error)
{
    m_store->m_mutex.lock();
    auto refuse = [&](const THError &e) {
        m_store->m_mutex.unlock();
        THSetError(error, e);
        return false;
    };
    if (!m_store->m_db)
        return refuse(THMakeStoreError(THStoreErrorNoStore));
    if (m_store->m_readOnly)
        return refuse(THMakeStoreError(THStoreErrorReadOnly, m_store->m_path));
    if (m_store->m_damaged)
        return refuse(m_store->damageError());
    m_store->suspendReadSession();
    if (sqlite3_get_autocommit(m_store->m_db) == 0) {
        m_store->resumeReadSession();
        return refuse(THMakeStoreError(THStoreErrorSaveFailed, QStringLiteral("a save is already running")));
    }
    THError e;
    if (!m_store->exec(QStringLiteral("BEGIN IMMEDIATE"), &e)) {
        THLog(QStringLiteral("[Store] Save to %1 failed: begin: %2").arg(m_store->m_path, e.toString()));
        m_store->resumeReadSession();
        return refuse(e);
    }
    m_open = true;
    return true;
}

bool THSQLiteStore::WriteTransaction::commit(THError *error)
{
    if (!m_open) {
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, QStringLiteral("no transaction")));
        return false;
    }
    THStoreFaultPoint::reach("save.beforeCommit");
    THError e;
    // A test's stand-in for a disk that refuses the write (full, or gone).
    if (THStoreFaultPoint::fails("save.commit")) {
        THLog(QStringLiteral("[Store] Save to %1 failed: commit: the write was refused").arg(m_store->m_path));
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, QStringLiteral("the write was refused")));
        return false; // the destructor rolls back
    }
    // Damage met while the transaction ran (by its own reads, or by another connection to the
    // file) ends it without a write.
    if (m_store->m_damaged) {
        THLog(QStringLiteral("[Store] Save to %1 refused: the file is damaged").arg(m_store->m_path));
        THSetError(error, m_store->damageError());
        return false; // the destructor rolls back
    }
    if (!m_store->exec(QStringLiteral("COMMIT"), &e)) {
        THLog(QStringLiteral("[Store] Save to %1 failed: commit: %2").arg(m_store->m_path, e.toString()));
        THSetError(error, e);
        return false; // the destructor rolls back
    }
    m_open = false;
    m_store->resumeReadSession();
    m_store->m_mutex.unlock();
    return true;
}

bool THSQLiteStore::rowVersion(const THEntityDescription *entity, qint64 pk, qint64 *version, THError *error)
{
    QMutexLocker lock(&m_mutex);
    *version = 0;
    sqlite3_stmt *stmt = statement(
        QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?")
            .arg(m_format >= 2 ? QStringLiteral("Z_OPT") : QStringLiteral("1"), quoted(entity->storage().table)),
        error);
    if (!stmt)
        return false;
    Resetter r{stmt};
    sqlite3_bind_int64(stmt, 1, pk);
    const int rc = stepStatement(stmt);
    if (rc == SQLITE_ROW) {
        *version = sqlite3_column_int64(stmt, 0);
        return true;
    }
    if (rc != SQLITE_DONE)
        THSetError(error, readError(QStringLiteral("%1 p%2").arg(entity->name()).arg(pk)));
    return false;
}

bool THSQLiteStore::writeLazy(const THEntityDescription *entity, int attribute, qint64 pk, const QVariant &value,
                              THError *error)
{
    const auto &s = entity->storage();
    const QString table = quoted(s.lazyTables[s.lazyIndex[size_t(attribute)]]);
    const THSQLValue stored =
        THSQLValue::fromAttributeValue(value, entity->attributes()[size_t(attribute)].attributeType());
    const bool present = stored.kind != THSQLValue::Kind::Null;
    sqlite3_stmt *stmt =
        statement(present ? QStringLiteral("INSERT OR REPLACE INTO %1 (Z_PK, Z_VALUE) VALUES (?, ?)").arg(table)
                          : QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(table),
                  error);
    if (!stmt)
        return false;
    Resetter r{stmt};
    sqlite3_bind_int64(stmt, 1, pk);
    if (present)
        bindOne(stmt, 2, stored);
    if (stepStatement(stmt) != SQLITE_DONE) {
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, sqliteMessage()));
        return false;
    }
    return true;
}

bool THSQLiteStore::writeRow(const THStoreSaveBatch::RowWrite &row, bool insert, THError *error)
{
    const THEntityDescription *entity = row.entity;
    const auto &s = entity->storage();
    QStringList columns;
    std::vector<THSQLValue> values;
    for (const auto &[attribute, value] : row.attributes) {
        if (s.attributeSlot[size_t(attribute)] < 0)
            continue;
        columns.append(quoted(s.attributeColumns[attribute]));
        values.push_back(
            THSQLValue::fromAttributeValue(value, entity->attributes()[size_t(attribute)].attributeType()));
    }
    for (const auto &[relationship, key] : row.toOne) {
        if (s.relationshipSlot[size_t(relationship)] < 0)
            continue;
        columns.append(quoted(s.relationshipColumns[relationship]));
        values.push_back(key ? THSQLValue::fromInteger(key.key()) : THSQLValue::null());
    }
    columns.append(QStringLiteral("Z_OPT"));
    values.push_back(THSQLValue::fromInteger(row.version));
    QString sql;
    if (insert) {
        columns.prepend(QStringLiteral("Z_PK"));
        values.insert(values.begin(), THSQLValue::fromInteger(row.pk));
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(quoted(s.table), columns.join(QStringLiteral(", ")),
                       QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    } else {
        sql = QStringLiteral("UPDATE %1 SET %2 = ? WHERE Z_PK = ?")
                  .arg(quoted(s.table), columns.join(QStringLiteral(" = ?, ")));
        values.push_back(THSQLValue::fromInteger(row.pk));
    }
    sqlite3_stmt *stmt = statement(sql, error);
    if (!stmt)
        return false;
    {
        Resetter r{stmt};
        if (!bindAll(stmt, values) || stepStatement(stmt) != SQLITE_DONE) {
            THSetError(error, THMakeStoreError(
                                  THStoreErrorSaveFailed,
                                  QStringLiteral("%1 of %2 p%3: %4")
                                      .arg(insert ? QStringLiteral("insert") : QStringLiteral("update"), entity->name())
                                      .arg(row.pk)
                                      .arg(sqliteMessage())));
            return false;
        }
    }
    for (const auto &[attribute, value] : row.attributes) {
        if (s.attributeSlot[size_t(attribute)] >= 0)
            continue;
        // A new row has no lazy rows yet: only present values are written.
        if (insert && (!value.isValid() || value.isNull()))
            continue;
        if (!writeLazy(entity, attribute, row.pk, value, error))
            return false;
    }
    return true;
}

bool THSQLiteStore::writeBatch(const THStoreSaveBatch &batch, THError *error)
{
    QMutexLocker lock(&m_mutex);
    if (!m_db || sqlite3_get_autocommit(m_db) != 0) {
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, QStringLiteral("no write transaction")));
        return false;
    }
    if (m_damaged) {
        THSetError(error, damageError());
        return false;
    }
    auto failed = [&](const QString &what) {
        const QString message = what + QStringLiteral(": ") + sqliteMessage();
        THLog(QStringLiteral("[Store] Save to %1 failed: %2").arg(m_path, message));
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, message));
        return false;
    };

    // Derived values whose inputs the batch writes go; the owners' keys are followed before and
    // after the rows change (a row moved to another owner affects both).
    const bool derived = m_model && !m_model->derivedInputs().empty();
    bool touched = false;
    if (derived) {
        THError e;
        if (!ensureDerivedTables(&e) || !dropDerivedValues(batch, true, &touched, &e))
            return failed(QStringLiteral("derived values: ") + e.message);
    }

    // Deletions first: their lazy values and join rows go with them.
    for (const auto &[entity, pk] : batch.deletes) {
        const auto &s = entity->storage();
        QStringList statements{QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(quoted(s.table))};
        for (const QString &table : s.lazyTables)
            statements.append(QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(quoted(table)));
        for (int j = 0; j < s.joinTables.size(); ++j)
            if (!s.joinTables[j].isEmpty())
                statements.append(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                      .arg(quoted(s.joinTables[j]),
                                           s.joinOwnerSide[size_t(j)] ? QStringLiteral("Z_A") : QStringLiteral("Z_B")));
        for (const QString &sql : std::as_const(statements)) {
            sqlite3_stmt *stmt = statement(sql, nullptr);
            if (!stmt)
                return failed(QStringLiteral("delete"));
            Resetter r{stmt};
            sqlite3_bind_int64(stmt, 1, pk);
            if (stepStatement(stmt) != SQLITE_DONE)
                return failed(QStringLiteral("delete of %1 p%2").arg(entity->name()).arg(pk));
        }
    }

    QHash<const THEntityDescription *, qint64> highest;
    for (const auto &row : batch.inserts) {
        THError e;
        if (!writeRow(row, true, &e))
            return failed(e.userInfo.value(QStringLiteral("detail")).toString());
        highest[row.entity] = std::max(highest.value(row.entity), row.pk);
    }
    for (const auto &row : batch.updates) {
        THError e;
        if (!writeRow(row, false, &e))
            return failed(e.userInfo.value(QStringLiteral("detail")).toString());
    }

    for (const auto &join : batch.joins) {
        sqlite3_stmt *stmt = statement(
            join.add ? QStringLiteral("INSERT OR IGNORE INTO %1 (Z_A, Z_B) VALUES (?, ?)").arg(quoted(join.table))
                     : QStringLiteral("DELETE FROM %1 WHERE Z_A = ? AND Z_B = ?").arg(quoted(join.table)),
            nullptr);
        if (!stmt)
            return failed(QStringLiteral("relationship"));
        Resetter r{stmt};
        sqlite3_bind_int64(stmt, 1, join.a);
        sqlite3_bind_int64(stmt, 2, join.b);
        if (stepStatement(stmt) != SQLITE_DONE)
            return failed(QStringLiteral("relationship"));
    }

    if (derived) {
        THError e;
        if (!dropDerivedValues(batch, false, &touched, &e) || !writeDerivedRows(batch, touched, &e))
            return failed(QStringLiteral("derived values: ") + e.message);
    }

    for (auto it = highest.constBegin(); it != highest.constEnd(); ++it) {
        sqlite3_stmt *stmt =
            statement(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = max(Z_MAX, ?) WHERE Z_ENTITY = ?"), nullptr);
        if (!stmt)
            return failed(QStringLiteral("keys"));
        Resetter r{stmt};
        bindAll(stmt, {THSQLValue::fromInteger(it.value()), THSQLValue::fromText(it.key()->name())});
        if (stepStatement(stmt) != SQLITE_DONE)
            return failed(QStringLiteral("keys"));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Bookkeeping statements

bool THSQLiteStore::execute(const QString &sql, const std::vector<THSQLValue> &values, THError *error)
{
    QMutexLocker lock(&m_mutex);
    sqlite3_stmt *stmt = statement(sql, error);
    if (!stmt)
        return false;
    if (m_damaged && !sqlite3_stmt_readonly(stmt)) {
        THSetError(error, damageError());
        return false;
    }
    if (!bindAll(stmt, values)) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, sqliteMessage()));
        return false;
    }
    const int rc = stepStatement(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, sqliteMessage()));
        return false;
    }
    return true;
}

bool THSQLiteStore::query(const QString &sql, const std::vector<THSQLValue> &values,
                          const std::function<bool(const QVariantList &)> &row, THError *error)
{
    QMutexLocker lock(&m_mutex);
    sqlite3_stmt *stmt = prepareOnce(sql, error);
    if (!stmt)
        return false;
    bool ok = bindAll(stmt, values);
    int rc = SQLITE_DONE;
    while (ok && (rc = stepStatement(stmt)) == SQLITE_ROW) {
        QVariantList columns;
        const int n = sqlite3_column_count(stmt);
        columns.reserve(n);
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                columns.append(QVariant::fromValue<qlonglong>(sqlite3_column_int64(stmt, c)));
                break;
            case SQLITE_FLOAT:
                columns.append(sqlite3_column_double(stmt, c));
                break;
            case SQLITE_TEXT:
                columns.append(columnValue(stmt, c, THAttributeType::String));
                break;
            case SQLITE_BLOB:
                columns.append(columnValue(stmt, c, THAttributeType::Binary));
                break;
            default:
                columns.append(QVariant());
            }
        }
        if (!row(columns)) {
            rc = SQLITE_DONE;
            break;
        }
    }
    if (!ok || rc != SQLITE_DONE) {
        THSetError(error, readError(QStringLiteral("bookkeeping")));
        sqlite3_finalize(stmt);
        return false;
    }
    sqlite3_finalize(stmt);
    return true;
}

bool THSQLiteStore::tableExists(const QString &table, THError *error)
{
    bool found = false;
    query(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {THSQLValue::fromText(table)},
        [&](const QVariantList &) {
            found = true;
            return false;
        },
        error);
    return found;
}

qint64 THSQLiteStore::wallClockMs() const
{
    return m_wallClock ? m_wallClock() : QDateTime::currentMSecsSinceEpoch();
}

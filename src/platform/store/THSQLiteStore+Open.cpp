// Opening a store file: checking an existing file before anything is written to it, bringing
// an older layout forward, and creating a new file so that a crash or a full disk never leaves
// a half-made store in its place.
#include "THSQLiteStore.h"

#include "THPersistentStoreCoordinator.h"
#include "THSQLiteStoreInternal.h"
#include "THStoreError.h"
#include "THStoreFaultPoint.h"
#include "platform/THLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace THSQLiteStoreSQL;
using namespace THSQLiteStoreLimits;

struct THSQLiteStore::OpenOptions {
    bool readOnly = false;
    int busyTimeout = kDefaultBusyTimeoutMs;
    QString identifier; // for a new file
};

namespace {

const char kSQLiteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// A logbook file is data, never code: triggers and views stored in it do not run on our
// connections, so a file made or changed elsewhere cannot make a save delete or rewrite rows, and
// a view in place of a table reads as no table at all. The store itself makes neither.
void restrictSchema(sqlite3 *db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
}

bool isHotJournalError(int rc)
{
    return rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY || rc == SQLITE_BUSY_RECOVERY;
}

enum class Inspection { Ok, NotADatabase, Foreign, OpenFailed, HotJournal };

// Reads the metadata of an existing file over a read-only connection, and the names of its
// tables. Never writes.
Inspection inspect(const QString &path, QVariantMap *metadata, QStringList *tables, QString *detail)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *detail = file.errorString();
        return Inspection::OpenFailed;
    }
    const QByteArray header = file.read(16);
    file.close();
    if (header.size() < 16 || memcmp(header.constData(), kSQLiteHeader, 16) != 0) {
        *detail = QStringLiteral("the file has no SQLite header");
        return Inspection::NotADatabase;
    }
    sqlite3 *db = nullptr;
    int rc = openConnection(path, SQLITE_OPEN_READONLY, &db);
    Inspection result = Inspection::Ok;
    if (rc != SQLITE_OK) {
        *detail = messageOf(db, rc);
        sqlite3_close_v2(db);
        return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT ? Inspection::NotADatabase : Inspection::OpenFailed;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kDefaultBusyTimeoutMs);
    restrictSchema(db);
    {
        OneShot q(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
        if (!q.stmt) {
            rc = sqlite3_extended_errcode(db);
        } else {
            while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW)
                tables->append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q.stmt, 0))));
        }
        if (rc != SQLITE_DONE) {
            *detail = messageOf(db, rc);
            const int primary = rc & 0xff;
            if (isHotJournalError(rc))
                result = Inspection::HotJournal;
            else if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
                result = Inspection::NotADatabase;
            else
                result = Inspection::OpenFailed;
        }
    }
    if (result == Inspection::Ok) {
        if (!tables->contains(QStringLiteral("Z_METADATA"))) {
            *detail = QStringLiteral("the database has no store metadata");
            result = Inspection::Foreign;
        } else {
            OneShot q(db, QStringLiteral("SELECT Z_KEY, Z_VALUE FROM Z_METADATA"));
            if (!q.stmt) {
                *detail = messageOf(db, sqlite3_errcode(db));
                result = Inspection::Foreign;
            } else {
                while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
                    const auto *k = reinterpret_cast<const char *>(sqlite3_column_text(q.stmt, 0));
                    const auto *v = reinterpret_cast<const char *>(sqlite3_column_text(q.stmt, 1));
                    if (k)
                        metadata->insert(QString::fromUtf8(k), v ? QString::fromUtf8(v) : QString());
                }
                if (rc != SQLITE_DONE) {
                    *detail = messageOf(db, rc);
                    result = (rc & 0xff) == SQLITE_CORRUPT ? Inspection::NotADatabase : Inspection::OpenFailed;
                } else if (metadata->value(THStoreMetadataKey::VersionHash).toString().isEmpty()
                           || metadata->value(THStoreMetadataKey::StoreIdentifier).toString().isEmpty()) {
                    *detail = QStringLiteral("the store metadata is incomplete");
                    result = Inspection::Foreign;
                }
            }
        }
    }
    sqlite3_close_v2(db);
    // Files written before the layout had a number are of the first layout.
    metadata->insert(THStoreMetadataKey::StoreFormat, metadata->value(THStoreMetadataKey::StoreFormat, 1).toInt());
    return result;
}

// A file with a hot journal (a writer crashed mid-transaction) can only be read after SQLite
// rolled the journal back, which needs a writable connection: the rollback restores the last
// committed state and changes nothing else.
bool recoverHotJournal(const QString &path)
{
    sqlite3 *db = nullptr;
    int rc = openConnection(path, SQLITE_OPEN_READWRITE, &db);
    bool ok = false;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kDefaultBusyTimeoutMs);
        restrictSchema(db);
        OneShot q(db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        ok = q.stmt && sqlite3_step(q.stmt) == SQLITE_ROW;
    }
    sqlite3_close_v2(db);
    THLog(QStringLiteral("[Store] Rolled back an interrupted transaction in %1: %2")
              .arg(path, ok ? QStringLiteral("done") : QStringLiteral("failed")));
    return ok;
}

THError inspectionError(Inspection result, const QString &path, const QString &detail)
{
    const QString text = QStringLiteral("%1: %2").arg(path, detail);
    switch (result) {
    case Inspection::NotADatabase:
        return THMakeStoreError(THStoreErrorNotADatabase, text);
    case Inspection::Foreign:
        return THMakeStoreError(THStoreErrorForeignDatabase, text);
    default:
        return THMakeStoreError(THStoreErrorOpenFailed, text);
    }
}

Inspection inspectWithRecovery(const QString &path, QVariantMap *metadata, QStringList *tables, QString *detail)
{
    Inspection result = inspect(path, metadata, tables, detail);
    if (result == Inspection::HotJournal && recoverHotJournal(path)) {
        metadata->clear();
        tables->clear();
        result = inspect(path, metadata, tables, detail);
    }
    if (result == Inspection::HotJournal)
        result = Inspection::OpenFailed;
    return result;
}

// New stores are made under a name of their own beside the final one: the store's base name,
// "-Create.", the creating process and a counter, and the store's extension.
QRegularExpression creationPattern(const QFileInfo &store)
{
    return QRegularExpression(
        QStringLiteral("^%1-Create\\.(\\d+)-\\d+\\.%2(-journal)?$")
            .arg(QRegularExpression::escape(store.completeBaseName()), QRegularExpression::escape(store.suffix())));
}

QString creationPath(const QFileInfo &store)
{
    static std::atomic<int> counter{0};
    return store.dir().filePath(QStringLiteral("%1-Create.%2-%3.%4")
                                    .arg(store.completeBaseName())
                                    .arg(qint64(::getpid()))
                                    .arg(counter.fetch_add(1))
                                    .arg(store.suffix()));
}

// Removes what an interrupted creation left: files of processes that no longer run.
void removeStaleCreations(const QFileInfo &store)
{
    const QRegularExpression pattern = creationPattern(store);
    const QStringList names = store.dir().entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        const qint64 pid = m.captured(1).toLongLong();
        if (pid > 0 && pid <= INT_MAX && (::kill(pid_t(pid), 0) == 0 || errno == EPERM))
            continue; // its maker still runs
        THLog(QStringLiteral("[Store] Removing %1, left by an interrupted creation").arg(name));
        QFile::remove(store.dir().filePath(name));
    }
}

// Moves from to to unless to exists; *existed tells that case apart from other failures.
bool renameNoReplace(const QString &from, const QString &to, bool *existed, QString *reason)
{
    *existed = false;
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        *existed = true;
        return false;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link is as exclusive.
        if (::link(f.constData(), t.constData()) == 0) {
            ::unlink(f.constData());
            return true;
        }
        if (errno == EEXIST) {
            *existed = true;
            return false;
        }
    }
    *reason = QString::fromLocal8Bit(strerror(errno));
    return false;
}

// Makes a rename in the folder durable.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}

QVariantMap THSQLiteStore::readMetadata(const QString &path, THError *error)
{
    if (!QFileInfo(path).isFile()) {
        THSetError(error, THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1: no such file").arg(path)));
        return {};
    }
    QVariantMap metadata;
    QStringList tables;
    QString detail;
    const Inspection result = inspectWithRecovery(path, &metadata, &tables, &detail);
    if (result != Inspection::Ok) {
        THSetError(error, inspectionError(result, path, detail));
        return {};
    }
    return metadata;
}

bool THSQLiteStore::open(const QString &path, const QVariantMap &options, THError *error)
{
    QMutexLocker lock(&m_mutex);
    if (m_db) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("the coordinator already has a store")));
        return false;
    }
    OpenOptions o;
    o.readOnly = options.value(THStoreOption::ReadOnly).toBool();
    if (options.contains(THStoreOption::BusyTimeout))
        o.busyTimeout = qBound(0, options.value(THStoreOption::BusyTimeout).toInt(), kMaxBusyTimeoutMs);
    o.identifier = options.value(THStoreOption::StoreIdentifier).toString();
    const QVariantMap pragmas = options.value(THStoreOption::SQLitePragmas).toMap();
    for (auto it = pragmas.constBegin(); it != pragmas.constEnd(); ++it) {
        if (it.key() != QLatin1String("journal_mode")
            || it.value().toString().compare(QLatin1String("DELETE"), Qt::CaseInsensitive) != 0)
            THLog(QStringLiteral("[Store] Ignoring store pragma %1 = %2; the store always uses journal_mode DELETE")
                      .arg(it.key(), it.value().toString()));
    }

    // A file made by another opener between our look and our creation is opened as it is.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (QFileInfo::exists(path))
            return openExisting(path, o, error);
        THError e;
        if (createNew(path, o, &e))
            return true;
        if (!e.isNull()) {
            THSetError(error, e);
            return false;
        }
    }
    THSetError(error,
               THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1 changed while it was opened").arg(path)));
    return false;
}

bool THSQLiteStore::configureConnection(int busyTimeout, bool writable)
{
    sqlite3_extended_result_codes(m_db, 1);
    m_busyTimeout = busyTimeout;
    // A file locked by a connection of the process is waited for until that connection's turn
    // ends (onBusy); one locked by another program's commit is tried again every millisecond until
    // the timeout, so that a read goes on as soon as the commit ends (SQLite's own wait sleeps
    // ever longer, up to a tenth of a second past the end).
    sqlite3_busy_handler(
        m_db, [](void *data, int attempt) { return static_cast<THSQLiteStore *>(data)->onBusy(attempt); }, this);
    restrictSchema(m_db);
    // Damaged pages are reported rather than read as values wherever SQLite can tell.
    exec(QStringLiteral("PRAGMA cell_size_check = ON"), nullptr);
    if (!registerFunctions(m_db))
        return false;
    if (writable && !exec(QStringLiteral("PRAGMA journal_mode = DELETE"), nullptr))
        THLog(QStringLiteral("[Store] Could not set the journal mode of %1: %2").arg(m_path, sqliteMessage()));
    return true;
}

bool THSQLiteStore::openBeside(const THSQLiteStore &other, THError *error, bool readOnly)
{
    // The other store's file was checked, brought to this layout and given its indexes when it
    // was opened: this connection takes it as that store found it. What it found stays as it was
    // from then on but for the metadata: the other connection itself is not waited for (its
    // thread may hold it for long).
    if (!other.m_db || (!readOnly && other.isReadOnly()) || other.m_path.isEmpty()) {
        THSetError(error, THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("no file to open beside")));
        return false;
    }
    const QString path = other.m_path;
    const int busyTimeout = other.m_busyTimeout;
    const int format = other.m_format;
    const QString identifier = other.m_storeIdentifier;
    std::function<qint64()> clock = other.m_wallClock;
    QVariantMap metadata;
    {
        std::lock_guard otherLock(other.m_metadataMutex);
        metadata = other.m_metadata;
    }
    QMutexLocker lock(&m_mutex);
    if (m_db) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("the coordinator already has a store")));
        return false;
    }
    const int rc = openConnection(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, &m_db);
    if (rc != SQLITE_OK) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1: %2").arg(path, messageOf(m_db, rc))));
        close();
        return false;
    }
    m_path = path;
    m_readOnly = sqlite3_db_readonly(m_db, "main") == 1;
    if (m_readOnly != readOnly || !configureConnection(busyTimeout, !readOnly)) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1: %2").arg(path, sqliteMessage())));
        close();
        return false;
    }
    // A page spilled to the file before the commit would lock readers out from then on.
    if (!readOnly)
        exec(QStringLiteral("PRAGMA cache_spill = OFF"), nullptr);
    m_format = format;
    m_metadata = metadata;
    m_storeIdentifier = identifier;
    m_wallClock = std::move(clock);
    registerForDamage();
    return true;
}

QStringList THSQLiteStore::requiredTables(int format) const
{
    QStringList required{QStringLiteral("Z_PRIMARYKEY")};
    for (const THEntityDescription *entity : m_model->entities()) {
        required.append(entity->storage().table);
        for (const QString &join : entity->storage().joinTables)
            if (!join.isEmpty())
                required.append(join);
        if (format >= 2)
            required.append(entity->storage().lazyTables);
    }
    return required;
}

bool THSQLiteStore::openExisting(const QString &path, const OpenOptions &options, THError *error)
{
    if (!QFileInfo(path).isFile()) {
        THSetError(error, THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1 is not a file").arg(path)));
        return false;
    }
    QVariantMap metadata;
    QStringList tables;
    QString detail;
    const Inspection result = inspectWithRecovery(path, &metadata, &tables, &detail);
    if (result != Inspection::Ok) {
        THLog(QStringLiteral("[Store] Cannot open %1: %2").arg(path, detail));
        THSetError(error, inspectionError(result, path, detail));
        return false;
    }
    if (!m_model->isCompatibleWithStoreMetadata(metadata)) {
        THError e = THMakeStoreError(
            THStoreErrorIncompatibleModel,
            QStringLiteral("%1 was written by model %2, not %3")
                .arg(path, metadata.value(THStoreMetadataKey::VersionName).toString(), m_model->versionName()));
        e.userInfo.insert(QStringLiteral("metadata"), metadata);
        THSetError(error, e);
        return false;
    }
    const int format = metadata.value(THStoreMetadataKey::StoreFormat).toInt();
    if (format < 1 || format > kStoreFormat) {
        THSetError(error, THMakeStoreError(THStoreErrorOpenFailed,
                                           QStringLiteral("%1 has store layout %2; this version reads up to %3")
                                               .arg(path)
                                               .arg(format)
                                               .arg(kStoreFormat)));
        return false;
    }
    for (const QString &table : requiredTables(format)) {
        if (!tables.contains(table)) {
            THSetError(error, THMakeStoreError(THStoreErrorNotADatabase,
                                               QStringLiteral("%1: table %2 is missing").arg(path, table)));
            return false;
        }
    }
    const int rc = openConnection(path, options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, &m_db);
    if (rc != SQLITE_OK) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1: %2").arg(path, messageOf(m_db, rc))));
        close();
        return false;
    }
    m_path = path;
    m_readOnly = options.readOnly || sqlite3_db_readonly(m_db, "main") == 1;
    if (!configureConnection(options.busyTimeout, !m_readOnly)) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1: %2").arg(path, sqliteMessage())));
        close();
        return false;
    }
    m_format = format;
    m_metadata = metadata;
    m_storeIdentifier = metadata.value(THStoreMetadataKey::StoreIdentifier).toString();
    // A file found damaged earlier in this process is not written to again, not even here.
    registerForDamage();
    if (m_format < kStoreFormat && !isReadOnly() && !upgradeFormat(error)) {
        close();
        return false;
    }
    if (!isReadOnly())
        addMissingIndexes();
    return true;
}

namespace {

// An index on the columns of the entity's attributes of those names, with the index's name;
// empty when the entity lacks one of them in a column of its table.
std::pair<QString, QString> attributesIndex(const THEntityDescription *entity, const QStringList &attributes,
                                            bool ifNotExists)
{
    const auto &s = entity->storage();
    QStringList columns, quotedColumns;
    for (const QString &attribute : attributes) {
        bool isRelationship = false;
        int i = -1;
        if (!entity->lookupProperty(attribute, &isRelationship, &i) || isRelationship || s.attributeSlot[size_t(i)] < 0
            || s.attributeColumns[i].isEmpty())
            return {};
        columns.append(s.attributeColumns[i]);
        quotedColumns.append(quoted(s.attributeColumns[i]));
    }
    const QString name = indexName(s.table, columns.join(QLatin1Char('_')));
    return {name, QStringLiteral("CREATE INDEX %1%2 ON %3 (%4)")
                      .arg(ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString(), quoted(name), quoted(s.table),
                           quotedColumns.join(QStringLiteral(", ")))};
}

std::pair<QString, QString> attributeIndex(const THEntityDescription *entity, const QString &attribute,
                                           bool ifNotExists)
{
    return attributesIndex(entity, {attribute}, ifNotExists);
}

// Objects are looked up by their global id (merging, importing, linking by uuid).
std::pair<QString, QString> uuidIndex(const THEntityDescription *entity, bool ifNotExists)
{
    if (entity->storage().uuidAttribute < 0)
        return {};
    return attributeIndex(entity, QStringLiteral("uuid"), ifNotExists);
}

// Downloads and imports look up every dive they bring by its identifier (the duplicate check):
// without an index each look-up reads the whole table.
std::pair<QString, QString> identifierIndex(const THEntityDescription *entity, bool ifNotExists)
{
    return attributeIndex(entity, QStringLiteral("identifier"), ifNotExists);
}

// The dive list opens on every dive's start, zone and duration (its order and its totals, before
// the dives themselves are read), and the source list names every dive computer: read from an
// index that holds them, each is a read of a few pages rather than of the whole table. The zone
// comes first: an index led by the start would be taken for reading whole rows in date order,
// one look-up in the table per row, which is slower than reading the table and sorting.
std::pair<QString, QString> startIndex(const THEntityDescription *entity, bool ifNotExists)
{
    return attributesIndex(
        entity, {QStringLiteral("timezone"), QStringLiteral("rawDate"), QStringLiteral("totalDuration")}, ifNotExists);
}

std::pair<QString, QString> computerIndex(const THEntityDescription *entity, bool ifNotExists)
{
    return attributeIndex(entity, QStringLiteral("computer"), ifNotExists);
}
}

QString THSQLiteStore::uuidIndexStatement(const THEntityDescription *entity, bool ifNotExists)
{
    return uuidIndex(entity, ifNotExists).second;
}

void THSQLiteStore::addMissingIndexes()
{
    // Files made before an index was part of the layout get it once. An index only speeds up
    // reads: when the file is busy the open goes on without it and a later open adds it.
    QStringList missing;
    for (const THEntityDescription *entity : m_model->entities()) {
        for (const auto &[name, sql] : {uuidIndex(entity, true), identifierIndex(entity, true),
                                        startIndex(entity, true), computerIndex(entity, true)}) {
            if (sql.isEmpty())
                continue;
            OneShot q(m_db,
                      QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = '%1'").arg(name));
            if (q.stmt && stepStatement(q.stmt) != SQLITE_ROW)
                missing.append(sql);
        }
    }
    if (missing.isEmpty())
        return;
    THError e;
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"), &e)) {
        THLog(QStringLiteral("[Store] Could not index %1 now: %2").arg(m_path, e.toString()));
        return;
    }
    for (const QString &sql : std::as_const(missing)) {
        if (!exec(sql, &e)) {
            exec(QStringLiteral("ROLLBACK"), nullptr);
            THLog(QStringLiteral("[Store] Could not index %1 now: %2").arg(m_path, e.toString()));
            return;
        }
    }
    if (!exec(QStringLiteral("COMMIT"), &e)) {
        exec(QStringLiteral("ROLLBACK"), nullptr);
        THLog(QStringLiteral("[Store] Could not index %1 now: %2").arg(m_path, e.toString()));
    }
}

bool THSQLiteStore::upgradeFormat(THError *error)
{
    // One transaction: a crash or a full disk leaves the file in its old layout.
    THError e;
    auto failed = [&](const QString &what) {
        const QString message = QStringLiteral("%1: %2").arg(what, e.isNull() ? sqliteMessage() : e.toString());
        exec(QStringLiteral("ROLLBACK"), nullptr);
        THLog(QStringLiteral("[Store] Could not bring %1 to layout %2: %3").arg(m_path).arg(kStoreFormat).arg(message));
        THSetError(error, THMakeStoreError(THStoreErrorOpenFailed, message));
        return false;
    };
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"), &e))
        return failed(QStringLiteral("begin"));
    int format = 1;
    {
        OneShot q(m_db, QStringLiteral("SELECT Z_VALUE FROM Z_METADATA WHERE Z_KEY = 'storeFormat'"));
        if (q.stmt && stepStatement(q.stmt) == SQLITE_ROW)
            format = sqlite3_column_int(q.stmt, 0);
    }
    if (format >= kStoreFormat) {
        // Another opener upgraded it meanwhile.
        exec(QStringLiteral("ROLLBACK"), nullptr);
        m_format = format;
        m_metadata.insert(THStoreMetadataKey::StoreFormat, format);
        return true;
    }
    THLog(QStringLiteral("[Store] Bringing %1 from layout %2 to layout %3").arg(m_path).arg(format).arg(kStoreFormat));
    for (const THEntityDescription *entity : m_model->entities()) {
        const auto &s = entity->storage();
        if (!exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN Z_OPT INTEGER NOT NULL DEFAULT 1").arg(quoted(s.table)),
                  &e))
            return failed(entity->name());
        for (size_t k = 0; k < s.lazyAttributes.size(); ++k) {
            const int attribute = s.lazyAttributes[k];
            const QString column = quoted(s.attributeColumns[attribute]);
            const QString table = quoted(s.lazyTables[int(k)]);
            const QString type = columnType(entity->attributes()[size_t(attribute)].attributeType());
            if (!exec(QStringLiteral("CREATE TABLE %1 (Z_PK INTEGER PRIMARY KEY, Z_VALUE %2)").arg(table, type), &e)
                || !exec(QStringLiteral("INSERT INTO %1 (Z_PK, Z_VALUE) SELECT Z_PK, %2 FROM %3 WHERE %2 IS NOT NULL")
                             .arg(table, column, quoted(s.table)),
                         &e)
                || !exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(quoted(s.table), column), &e))
                return failed(entity->name());
        }
    }
    if (!exec(QStringLiteral("INSERT OR REPLACE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES ('storeFormat', '%1')")
                  .arg(kStoreFormat),
              &e))
        return failed(QStringLiteral("metadata"));
    THStoreFaultPoint::reach("upgradeFormat.beforeCommit");
    if (!exec(QStringLiteral("COMMIT"), &e))
        return failed(QStringLiteral("commit"));
    m_format = kStoreFormat;
    m_metadata.insert(THStoreMetadataKey::StoreFormat, kStoreFormat);
    // The statements prepared for the old layout are gone with it.
    for (sqlite3_stmt *stmt : std::as_const(m_statements))
        sqlite3_finalize(stmt);
    m_statements.clear();
    return true;
}

bool THSQLiteStore::createNew(const QString &path, const OpenOptions &options, THError *error)
{
    const QFileInfo info(path);
    if (options.readOnly) {
        THSetError(error, THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1: no such file").arg(path)));
        return false;
    }
    if (!info.absoluteDir().exists()) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1: the folder does not exist").arg(path)));
        return false;
    }
    removeStaleCreations(info);

    // The whole schema is written into a file of its own and moved into place in one step: a
    // crash or a full disk before that leaves nothing at the store's path.
    const QString temporary = creationPath(info);
    auto discard = [&] {
        close();
        QFile::remove(temporary);
        QFile::remove(temporary + QStringLiteral("-journal"));
    };
    int rc = openConnection(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &m_db);
    if (rc != SQLITE_OK) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1: %2").arg(path, messageOf(m_db, rc))));
        discard();
        return false;
    }
    configureConnection(options.busyTimeout, true);
    const QString identifier = options.identifier.isEmpty()
                                   ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                   : options.identifier;
    const QVariantMap metadata{{THStoreMetadataKey::VersionName, m_model->versionName()},
                               {THStoreMetadataKey::VersionHash, m_model->versionHash()},
                               {THStoreMetadataKey::StoreIdentifier, identifier},
                               {THStoreMetadataKey::StoreFormat, kStoreFormat}};
    THError e;
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"), &e) || !createSchema(metadata, &e)
        || !exec(QStringLiteral("COMMIT"), &e)) {
        THLog(QStringLiteral("[Store] Could not create %1: %2").arg(path, e.toString()));
        discard();
        THSetError(error, THMakeStoreError(THStoreErrorOpenFailed,
                                           QStringLiteral("%1: %2").arg(
                                               path, e.userInfo.value(QStringLiteral("detail")).toString())));
        return false;
    }
    close();
    THStoreFaultPoint::reach("create.schemaWritten");

    bool existed = false;
    QString reason;
    if (!renameNoReplace(temporary, path, &existed, &reason)) {
        discard();
        if (existed)
            return false; // another opener made it: open that one
        THSetError(error, THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1: %2").arg(path, reason)));
        return false;
    }
    syncFolder(info.absolutePath());
    THStoreFaultPoint::reach("create.moved");
    return openExisting(path, options, error);
}

bool THSQLiteStore::createSchema(const QVariantMap &metadata, THError *error)
{
    QStringList ddl;
    ddl << QStringLiteral("CREATE TABLE Z_METADATA (Z_KEY TEXT PRIMARY KEY NOT NULL, Z_VALUE TEXT)")
        << QStringLiteral("CREATE TABLE Z_PRIMARYKEY (Z_ENTITY TEXT PRIMARY KEY NOT NULL, Z_MAX INTEGER NOT NULL)");
    for (const THEntityDescription *entity : m_model->entities()) {
        const auto &s = entity->storage();
        QStringList columns{QStringLiteral("Z_PK INTEGER PRIMARY KEY"),
                            QStringLiteral("Z_OPT INTEGER NOT NULL DEFAULT 1")};
        for (size_t i = 0; i < entity->attributes().size(); ++i)
            if (s.attributeSlot[i] >= 0)
                columns.append(quoted(s.attributeColumns[int(i)]) + QLatin1Char(' ')
                               + columnType(entity->attributes()[i].attributeType()));
        for (int j = 0; j < s.relationshipColumns.size(); ++j)
            if (!s.relationshipColumns[j].isEmpty())
                columns.append(quoted(s.relationshipColumns[j]) + QStringLiteral(" INTEGER"));
        ddl << QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(s.table), columns.join(QStringLiteral(", ")));
        for (size_t k = 0; k < s.lazyAttributes.size(); ++k)
            ddl << QStringLiteral("CREATE TABLE %1 (Z_PK INTEGER PRIMARY KEY, Z_VALUE %2)")
                       .arg(quoted(s.lazyTables[int(k)]),
                            columnType(entity->attributes()[size_t(s.lazyAttributes[k])].attributeType()));
        for (int j = 0; j < s.relationshipColumns.size(); ++j)
            if (!s.relationshipColumns[j].isEmpty())
                ddl << QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                           .arg(quoted(indexName(s.table, s.relationshipColumns[j])), quoted(s.table),
                                quoted(s.relationshipColumns[j]));
        if (const QString index = uuidIndexStatement(entity); !index.isEmpty())
            ddl << index;
        for (const auto &index :
             {identifierIndex(entity, false), startIndex(entity, false), computerIndex(entity, false)})
            if (!index.second.isEmpty())
                ddl << index.second;
        for (int j = 0; j < s.joinTables.size(); ++j) {
            if (s.joinTables[j].isEmpty() || !s.joinOwnerSide[size_t(j)])
                continue;
            ddl << QStringLiteral("CREATE TABLE %1 (Z_A INTEGER NOT NULL, Z_B INTEGER NOT NULL, PRIMARY KEY (Z_A, "
                                  "Z_B)) WITHOUT ROWID")
                       .arg(quoted(s.joinTables[j]))
                << QStringLiteral("CREATE INDEX %1 ON %2 (Z_B, Z_A)")
                       .arg(quoted(indexName(s.joinTables[j], QStringLiteral("Z_B"))), quoted(s.joinTables[j]));
        }
    }
    for (const QString &sql : std::as_const(ddl))
        if (!exec(sql, error))
            return false;
    for (auto it = metadata.constBegin(); it != metadata.constEnd(); ++it) {
        sqlite3_stmt *stmt = statement(QStringLiteral("INSERT INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)"), error);
        if (!stmt)
            return false;
        Resetter r{stmt};
        bindAll(stmt, {THSQLValue::fromText(it.key()), THSQLValue::fromText(it.value().toString())});
        if (stepStatement(stmt) != SQLITE_DONE) {
            THSetError(error, THMakeStoreError(THStoreErrorOpenFailed, sqliteMessage()));
            return false;
        }
    }
    for (const THEntityDescription *entity : m_model->entities()) {
        sqlite3_stmt *stmt =
            statement(QStringLiteral("INSERT INTO Z_PRIMARYKEY (Z_ENTITY, Z_MAX) VALUES (?, 0)"), error);
        if (!stmt)
            return false;
        Resetter r{stmt};
        bindAll(stmt, {THSQLValue::fromText(entity->name())});
        if (stepStatement(stmt) != SQLITE_DONE) {
            THSetError(error, THMakeStoreError(THStoreErrorOpenFailed, sqliteMessage()));
            return false;
        }
    }
    return true;
}

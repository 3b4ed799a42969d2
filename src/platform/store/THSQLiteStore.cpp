#include "THSQLiteStore.h"

#include "THPersistentStoreCoordinator.h"
#include "THStoreError.h"
#include "platform/THLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <sqlite3.h>

namespace {

constexpr int kStoreFormat = 1;
const char kSQLiteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

QString columnType(THAttributeType type)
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

QString indexName(const QString &table, const QString &column)
{
    return QStringLiteral("I_") + table + QLatin1Char('_') + column;
}

// Binds a row's to-one keys from index on, one per to-one column (a key of 0 or less as NULL);
// answers the next free index.
int bindToOneKeys(sqlite3_stmt *stmt, int index, const QStringList &columns, const std::vector<qint64> &keys)
{
    for (int j = 0; j < columns.size(); ++j) {
        if (columns[j].isEmpty())
            continue;
        const qint64 key = keys[size_t(j)];
        if (key > 0)
            sqlite3_bind_int64(stmt, index++, key);
        else
            sqlite3_bind_null(stmt, index++);
    }
    return index;
}

// Binds one attribute value; the value must outlive the statement's next step.
int bindValue(sqlite3_stmt *stmt, int index, const QVariant &value, THAttributeType type)
{
    if (!value.isValid() || value.isNull())
        return sqlite3_bind_null(stmt, index);
    switch (type) {
    case THAttributeType::Integer16:
    case THAttributeType::Integer32:
    case THAttributeType::Integer64:
        return sqlite3_bind_int64(stmt, index, value.toLongLong());
    case THAttributeType::Boolean:
        return sqlite3_bind_int64(stmt, index, value.toBool() ? 1 : 0);
    case THAttributeType::Date:
        return sqlite3_bind_int64(stmt, index, value.toDateTime().toMSecsSinceEpoch());
    case THAttributeType::Double:
    case THAttributeType::Float:
        return sqlite3_bind_double(stmt, index, value.toDouble());
    case THAttributeType::String: {
        const QByteArray utf8 = value.toString().toUtf8();
        return sqlite3_bind_text(stmt, index, utf8.constData() ? utf8.constData() : "", int(utf8.size()),
                                 SQLITE_TRANSIENT);
    }
    case THAttributeType::Binary: {
        if (value.typeId() != QMetaType::QByteArray)
            return sqlite3_bind_null(stmt, index);
        const QByteArray &bytes = *static_cast<const QByteArray *>(value.constData());
        // A zero-length blob needs a non-null pointer, else SQLite stores NULL.
        static const char empty = 0;
        return sqlite3_bind_blob64(stmt, index, bytes.isEmpty() ? &empty : bytes.constData(),
                                   sqlite3_uint64(bytes.size()), SQLITE_STATIC);
    }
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

// Opens a connection; the caller closes it also on failure.
int openConnection(const QString &path, int flags, sqlite3 **db)
{
    *db = nullptr;
    return sqlite3_open_v2(QFile::encodeName(path).constData(), db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
}

QString messageOf(sqlite3 *db, int rc)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
}

// A statement prepared for one use (not cached).
struct OneShot {
    sqlite3_stmt *stmt = nullptr;
    OneShot(sqlite3 *db, const QString &sql) { sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr); }
    ~OneShot() { sqlite3_finalize(stmt); }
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
    sqlite3_busy_timeout(db, 10000);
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
    if (metadata->contains(THStoreMetadataKey::StoreFormat))
        metadata->insert(THStoreMetadataKey::StoreFormat, metadata->value(THStoreMetadataKey::StoreFormat).toInt());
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
        sqlite3_busy_timeout(db, 10000);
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

}

THSQLiteStore::THSQLiteStore(THManagedObjectModelPtr model) : m_model(std::move(model))
{
    m_keys.resize(size_t(m_model ? m_model->entityCount() : 0));
}

THSQLiteStore::~THSQLiteStore()
{
    close();
}

void THSQLiteStore::close()
{
    QMutexLocker lock(&m_mutex);
    for (sqlite3_stmt *stmt : std::as_const(m_statements))
        sqlite3_finalize(stmt);
    m_statements.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

QString THSQLiteStore::sqliteMessage() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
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
    const bool readOnly = options.value(THStoreOption::ReadOnly).toBool();
    const int busyTimeout = options.contains(THStoreOption::BusyTimeout)
                                ? qBound(0, options.value(THStoreOption::BusyTimeout).toInt(), 600000)
                                : 10000;
    const QVariantMap pragmas = options.value(THStoreOption::SQLitePragmas).toMap();
    for (auto it = pragmas.constBegin(); it != pragmas.constEnd(); ++it) {
        if (it.key() != QLatin1String("journal_mode")
            || it.value().toString().compare(QLatin1String("DELETE"), Qt::CaseInsensitive) != 0)
            THLog(QStringLiteral("[Store] Ignoring store pragma %1 = %2; the store always uses journal_mode DELETE")
                      .arg(it.key(), it.value().toString()));
    }

    QFileInfo info(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (info.exists()) {
            if (!info.isFile()) {
                THSetError(error,
                           THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1 is not a file").arg(path)));
                return false;
            }
            QVariantMap metadata;
            QStringList tables;
            QString detail;
            const Inspection result = inspectWithRecovery(path, &metadata, &tables, &detail);
            if (result != Inspection::Ok) {
                const THError e = inspectionError(result, path, detail);
                THLog(QStringLiteral("[Store] Cannot open %1: %2").arg(path, detail));
                THSetError(error, e);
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
            QStringList required{QStringLiteral("Z_PRIMARYKEY")};
            for (const THEntityDescription *entity : m_model->entities()) {
                required.append(entity->storage().table);
                for (const QString &join : entity->storage().joinTables)
                    if (!join.isEmpty())
                        required.append(join);
            }
            for (const QString &table : std::as_const(required)) {
                if (!tables.contains(table)) {
                    THSetError(error, THMakeStoreError(THStoreErrorNotADatabase,
                                                       QStringLiteral("%1: table %2 is missing").arg(path, table)));
                    return false;
                }
            }
            const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
            const int rc = openConnection(path, flags, &m_db);
            if (rc != SQLITE_OK) {
                THSetError(error, THMakeStoreError(THStoreErrorOpenFailed,
                                                   QStringLiteral("%1: %2").arg(path, messageOf(m_db, rc))));
                close();
                return false;
            }
            sqlite3_extended_result_codes(m_db, 1);
            sqlite3_busy_timeout(m_db, busyTimeout);
            m_readOnly = readOnly || sqlite3_db_readonly(m_db, "main") == 1;
            if (!m_readOnly && !exec(QStringLiteral("PRAGMA journal_mode = DELETE"), nullptr))
                THLog(QStringLiteral("[Store] Could not set the journal mode of %1: %2").arg(path, sqliteMessage()));
            m_path = path;
            m_metadata = metadata;
            m_storeIdentifier = metadata.value(THStoreMetadataKey::StoreIdentifier).toString();
            return true;
        }

        // A new store.
        if (readOnly) {
            THSetError(error, THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1: no such file").arg(path)));
            return false;
        }
        if (!info.absoluteDir().exists()) {
            THSetError(error, THMakeStoreError(THStoreErrorOpenFailed,
                                               QStringLiteral("%1: the folder does not exist").arg(path)));
            return false;
        }
        int rc = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &m_db);
        if (rc != SQLITE_OK) {
            THSetError(error, THMakeStoreError(THStoreErrorOpenFailed,
                                               QStringLiteral("%1: %2").arg(path, messageOf(m_db, rc))));
            close();
            return false;
        }
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, busyTimeout);
        exec(QStringLiteral("PRAGMA journal_mode = DELETE"), nullptr);
        THError e;
        if (!exec(QStringLiteral("BEGIN IMMEDIATE"), &e)) {
            close();
            THSetError(error,
                       THMakeStoreError(THStoreErrorOpenFailed, e.userInfo.value(QStringLiteral("detail")).toString()));
            return false;
        }
        // Someone may have made the file meanwhile: then open it as an existing store.
        qint64 existing = 0;
        {
            OneShot q(m_db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
            if (q.stmt && sqlite3_step(q.stmt) == SQLITE_ROW)
                existing = sqlite3_column_int64(q.stmt, 0);
            else
                existing = -1;
        }
        if (existing != 0) {
            exec(QStringLiteral("ROLLBACK"), nullptr);
            close();
            info.refresh();
            continue;
        }
        const QString identifier = options.value(THStoreOption::StoreIdentifier).toString().isEmpty()
                                       ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                       : options.value(THStoreOption::StoreIdentifier).toString();
        m_metadata = {{THStoreMetadataKey::VersionName, m_model->versionName()},
                      {THStoreMetadataKey::VersionHash, m_model->versionHash()},
                      {THStoreMetadataKey::StoreIdentifier, identifier},
                      {THStoreMetadataKey::StoreFormat, kStoreFormat}};
        if (!createSchema(&e) || !exec(QStringLiteral("COMMIT"), &e)) {
            exec(QStringLiteral("ROLLBACK"), nullptr);
            close();
            // Only an empty file we just made is removed; anything else stays.
            if (QFileInfo(path).size() == 0)
                QFile::remove(path);
            THLog(QStringLiteral("[Store] Could not create %1: %2").arg(path, e.toString()));
            THSetError(error,
                       THMakeStoreError(THStoreErrorOpenFailed, e.userInfo.value(QStringLiteral("detail")).toString()));
            return false;
        }
        m_path = path;
        m_storeIdentifier = identifier;
        m_readOnly = false;
        return true;
    }
    THSetError(error,
               THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("%1 changed while it was opened").arg(path)));
    return false;
}

bool THSQLiteStore::createSchema(THError *error)
{
    QStringList ddl;
    ddl << QStringLiteral("CREATE TABLE Z_METADATA (Z_KEY TEXT PRIMARY KEY NOT NULL, Z_VALUE TEXT)")
        << QStringLiteral("CREATE TABLE Z_PRIMARYKEY (Z_ENTITY TEXT PRIMARY KEY NOT NULL, Z_MAX INTEGER NOT NULL)");
    for (const THEntityDescription *entity : m_model->entities()) {
        const auto &s = entity->storage();
        QStringList columns{QStringLiteral("Z_PK INTEGER PRIMARY KEY")};
        for (size_t i = 0; i < entity->attributes().size(); ++i)
            columns.append(quoted(s.attributeColumns[int(i)]) + QLatin1Char(' ')
                           + columnType(entity->attributes()[i].attributeType()));
        for (int j = 0; j < s.relationshipColumns.size(); ++j)
            if (!s.relationshipColumns[j].isEmpty())
                columns.append(quoted(s.relationshipColumns[j]) + QStringLiteral(" INTEGER"));
        ddl << QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(s.table), columns.join(QStringLiteral(", ")));
        for (int j = 0; j < s.relationshipColumns.size(); ++j)
            if (!s.relationshipColumns[j].isEmpty())
                ddl << QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                           .arg(quoted(indexName(s.table, s.relationshipColumns[j])), quoted(s.table),
                                quoted(s.relationshipColumns[j]));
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
    for (auto it = m_metadata.constBegin(); it != m_metadata.constEnd(); ++it) {
        sqlite3_stmt *stmt = statement(QStringLiteral("INSERT INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)"), error);
        if (!stmt)
            return false;
        Resetter r{stmt};
        const QByteArray k = it.key().toUtf8(), v = it.value().toString().toUtf8();
        sqlite3_bind_text(stmt, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) != SQLITE_DONE) {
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
        const QByteArray name = entity->name().toUtf8();
        sqlite3_bind_text(stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            THSetError(error, THMakeStoreError(THStoreErrorOpenFailed, sqliteMessage()));
            return false;
        }
    }
    return true;
}

sqlite3_stmt *THSQLiteStore::statement(const QString &sql, THError *error)
{
    if (!m_db) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return nullptr;
    }
    if (sqlite3_stmt *cached = m_statements.value(sql))
        return cached;
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
        != SQLITE_OK) {
        THSetError(error, THMakeStoreError(THStoreErrorFetchFailed, sqliteMessage()));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    m_statements.insert(sql, stmt);
    return stmt;
}

bool THSQLiteStore::exec(const QString &sql, THError *error)
{
    if (!m_db) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, message ? QString::fromUtf8(message)
                                                                           : QString::fromUtf8(sqlite3_errstr(rc))));
        sqlite3_free(message);
        return false;
    }
    return true;
}

QVariantMap THSQLiteStore::metadata() const
{
    QMutexLocker lock(&m_mutex);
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
    sqlite3_stmt *stmt =
        statement(QStringLiteral("INSERT OR REPLACE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)"), error);
    if (!stmt)
        return false;
    Resetter r{stmt};
    const QByteArray k = key.toUtf8(), v = value.toUtf8();
    sqlite3_bind_text(stmt, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) {
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, sqliteMessage()));
        return false;
    }
    m_metadata.insert(key, value);
    return true;
}

bool THSQLiteStore::reserveKeys(const THEntityDescription *entity, qint64 count, qint64 *first)
{
    if (m_readOnly || !m_db)
        return false;
    if (sqlite3_get_autocommit(m_db) == 0)
        return false; // never inside another transaction
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"), nullptr))
        return false;
    bool ok = false;
    qint64 max = 0;
    {
        sqlite3_stmt *stmt = statement(QStringLiteral("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENTITY = ?"), nullptr);
        if (stmt) {
            Resetter r{stmt};
            const QByteArray name = entity->name().toUtf8();
            sqlite3_bind_text(stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                max = sqlite3_column_int64(stmt, 0);
                ok = true;
            } else if (rc == SQLITE_DONE) {
                ok = true; // row missing: start after the highest key in the table
            }
        }
        sqlite3_stmt *maxStmt =
            statement(QStringLiteral("SELECT max(Z_PK) FROM %1").arg(quoted(entity->storage().table)), nullptr);
        if (ok && maxStmt) {
            Resetter r{maxStmt};
            if (sqlite3_step(maxStmt) == SQLITE_ROW)
                max = std::max(max, sqlite3_column_int64(maxStmt, 0));
            else
                ok = false;
        }
    }
    if (ok) {
        sqlite3_stmt *stmt =
            statement(QStringLiteral("INSERT OR REPLACE INTO Z_PRIMARYKEY (Z_ENTITY, Z_MAX) VALUES (?, ?)"), nullptr);
        ok = stmt != nullptr;
        if (ok) {
            Resetter r{stmt};
            const QByteArray name = entity->name().toUtf8();
            sqlite3_bind_text(stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, 2, max + count);
            ok = sqlite3_step(stmt) == SQLITE_DONE;
        }
    }
    if (ok && exec(QStringLiteral("COMMIT"), nullptr)) {
        *first = max + 1;
        return true;
    }
    exec(QStringLiteral("ROLLBACK"), nullptr);
    return false;
}

qint64 THSQLiteStore::allocatePrimaryKey(const THEntityDescription *entity)
{
    QMutexLocker lock(&m_mutex);
    KeyBlock &block = m_keys[size_t(entity->indexInModel())];
    if (block.next < block.end)
        return block.next++;
    block.size = std::min<qint64>(block.size * 2, 4096);
    qint64 first = 0;
    if (reserveKeys(entity, block.size, &first)) {
        block.fallback = false;
        block.next = first;
        block.end = first + block.size;
        return block.next++;
    }
    // The file cannot be written (read-only, or locked past the timeout): hand out keys far
    // beyond the highest known one, where other writers reserving meanwhile will not reach. The
    // save that stores them also raises the file's counter, and fails cleanly (duplicate key)
    // should a key be taken after all.
    qint64 max = std::max<qint64>(block.end - 1, 0);
    if (sqlite3_stmt *stmt =
            statement(QStringLiteral("SELECT max(Z_PK) FROM %1").arg(quoted(entity->storage().table)), nullptr)) {
        Resetter r{stmt};
        if (sqlite3_step(stmt) == SQLITE_ROW)
            max = std::max(max, sqlite3_column_int64(stmt, 0));
    }
    if (sqlite3_stmt *stmt = statement(QStringLiteral("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENTITY = ?"), nullptr)) {
        Resetter r{stmt};
        const QByteArray name = entity->name().toUtf8();
        sqlite3_bind_text(stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            max = std::max(max, sqlite3_column_int64(stmt, 0));
    }
    THLog(QStringLiteral("[Store] Could not reserve keys for %1 in %2; using keys after %3")
              .arg(entity->name(), m_path)
              .arg(max));
    constexpr qint64 kDistance = qint64(1) << 24;
    if (block.fallback)
        max = std::max(max, block.end - 1);
    else
        max += kDistance;
    block.fallback = true;
    block.next = max + 1;
    block.end = max + 1 + block.size;
    return block.next++;
}

void THSQLiteStore::readRow(sqlite3_stmt *stmt, const THEntityDescription *entity, THStoreRow *row)
{
    const auto &attributes = entity->attributes();
    const auto &s = entity->storage();
    row->pk = sqlite3_column_int64(stmt, 0);
    row->hasValues = true;
    row->attributes.assign(attributes.size(), QVariant());
    row->toOne.assign(entity->relationships().size(), 0);
    int column = 1;
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (attributes[i].isLazy())
            continue;
        row->attributes[i] = columnValue(stmt, column++, attributes[i].attributeType());
    }
    for (int j = 0; j < s.relationshipColumns.size(); ++j) {
        if (s.relationshipColumns[j].isEmpty())
            continue;
        row->toOne[size_t(j)] =
            sqlite3_column_type(stmt, column) == SQLITE_NULL ? 0 : sqlite3_column_int64(stmt, column);
        ++column;
    }
}

namespace {
QString selectColumns(const THEntityDescription *entity)
{
    const auto &s = entity->storage();
    QStringList columns{QStringLiteral("Z_PK")};
    for (size_t i = 0; i < entity->attributes().size(); ++i)
        if (!entity->attributes()[i].isLazy())
            columns.append(quoted(s.attributeColumns[int(i)]));
    for (const QString &c : s.relationshipColumns)
        if (!c.isEmpty())
            columns.append(quoted(c));
    return columns.join(QStringLiteral(", "));
}
}

bool THSQLiteStore::fetchRows(const THEntityDescription *entity, const std::function<bool(qint64)> &wantRow,
                              std::vector<THStoreRow> *rows, THError *error)
{
    QMutexLocker lock(&m_mutex);
    rows->clear();
    sqlite3_stmt *stmt = statement(
        QStringLiteral("SELECT %1 FROM %2 ORDER BY Z_PK").arg(selectColumns(entity), quoted(entity->storage().table)),
        error);
    if (!stmt)
        return false;
    Resetter r{stmt};
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const qint64 pk = sqlite3_column_int64(stmt, 0);
        THStoreRow &row = rows->emplace_back();
        row.pk = pk;
        if (wantRow(pk))
            readRow(stmt, entity, &row);
    }
    if (rc != SQLITE_DONE) {
        THSetError(error, THMakeStoreError(THStoreErrorFetchFailed, sqliteMessage()));
        THLog(QStringLiteral("[Store] Fetch of %1 failed: %2").arg(entity->name(), sqliteMessage()));
        return false;
    }
    return true;
}

bool THSQLiteStore::fetchRow(const THEntityDescription *entity, qint64 pk, THStoreRow *row, bool *found, THError *error)
{
    QMutexLocker lock(&m_mutex);
    *found = false;
    sqlite3_stmt *stmt = statement(
        QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?").arg(selectColumns(entity), quoted(entity->storage().table)),
        error);
    if (!stmt)
        return false;
    Resetter r{stmt};
    sqlite3_bind_int64(stmt, 1, pk);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        readRow(stmt, entity, row);
        *found = true;
        return true;
    }
    if (rc == SQLITE_DONE)
        return true;
    THSetError(error, THMakeStoreError(THStoreErrorFetchFailed, sqliteMessage()));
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
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        keys->push_back(sqlite3_column_int64(stmt, 0));
    if (rc != SQLITE_DONE) {
        THSetError(error, THMakeStoreError(THStoreErrorFetchFailed, sqliteMessage()));
        return false;
    }
    return true;
}

QVariant THSQLiteStore::fetchAttribute(const THEntityDescription *entity, int attribute, qint64 pk, bool *found,
                                       THError *error)
{
    QMutexLocker lock(&m_mutex);
    *found = false;
    sqlite3_stmt *stmt =
        statement(QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?")
                      .arg(quoted(entity->storage().attributeColumns[attribute]), quoted(entity->storage().table)),
                  error);
    if (!stmt)
        return {};
    Resetter r{stmt};
    sqlite3_bind_int64(stmt, 1, pk);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        *found = true;
        return columnValue(stmt, 0, entity->attributes()[size_t(attribute)].attributeType());
    }
    if (rc != SQLITE_DONE)
        THSetError(error, THMakeStoreError(THStoreErrorFetchFailed, sqliteMessage()));
    return {};
}

qint64 THSQLiteStore::countRows(const THEntityDescription *entity, THError *error)
{
    QMutexLocker lock(&m_mutex);
    sqlite3_stmt *stmt =
        statement(QStringLiteral("SELECT count(*) FROM %1").arg(quoted(entity->storage().table)), error);
    if (!stmt)
        return -1;
    Resetter r{stmt};
    if (sqlite3_step(stmt) != SQLITE_ROW) {
        THSetError(error, THMakeStoreError(THStoreErrorFetchFailed, sqliteMessage()));
        return -1;
    }
    return sqlite3_column_int64(stmt, 0);
}

QVariant THSQLiteStore::aggregate(const THEntityDescription *entity, int attribute, bool max, THError *error)
{
    QMutexLocker lock(&m_mutex);
    sqlite3_stmt *stmt =
        statement(QStringLiteral("SELECT %1(%2) FROM %3")
                      .arg(max ? QStringLiteral("max") : QStringLiteral("min"),
                           quoted(entity->storage().attributeColumns[attribute]), quoted(entity->storage().table)),
                  error);
    if (!stmt)
        return {};
    Resetter r{stmt};
    if (sqlite3_step(stmt) != SQLITE_ROW) {
        THSetError(error, THMakeStoreError(THStoreErrorFetchFailed, sqliteMessage()));
        return {};
    }
    return columnValue(stmt, 0, entity->attributes()[size_t(attribute)].attributeType());
}

bool THSQLiteStore::save(const THStoreSaveBatch &batch, THError *error)
{
    QMutexLocker lock(&m_mutex);
    if (!m_db) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
    if (m_readOnly) {
        THSetError(error, THMakeStoreError(THStoreErrorReadOnly, m_path));
        return false;
    }
    auto failed = [&](const QString &what) {
        const QString message = what + QStringLiteral(": ") + sqliteMessage();
        if (sqlite3_get_autocommit(m_db) == 0)
            exec(QStringLiteral("ROLLBACK"), nullptr);
        THLog(QStringLiteral("[Store] Save to %1 failed: %2").arg(m_path, message));
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, message));
        return false;
    };
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"), nullptr))
        return failed(QStringLiteral("begin"));

    // Deletions first: their join rows go with them.
    for (const auto &[entity, pk] : batch.deletes) {
        const auto &s = entity->storage();
        sqlite3_stmt *stmt = statement(QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(quoted(s.table)), nullptr);
        if (!stmt)
            return failed(QStringLiteral("delete"));
        Resetter r{stmt};
        sqlite3_bind_int64(stmt, 1, pk);
        if (sqlite3_step(stmt) != SQLITE_DONE)
            return failed(QStringLiteral("delete"));
        for (int j = 0; j < s.joinTables.size(); ++j) {
            if (s.joinTables[j].isEmpty())
                continue;
            sqlite3_stmt *js =
                statement(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                              .arg(quoted(s.joinTables[j]),
                                   s.joinOwnerSide[size_t(j)] ? QStringLiteral("Z_A") : QStringLiteral("Z_B")),
                          nullptr);
            if (!js)
                return failed(QStringLiteral("delete"));
            Resetter jr{js};
            sqlite3_bind_int64(js, 1, pk);
            if (sqlite3_step(js) != SQLITE_DONE)
                return failed(QStringLiteral("delete"));
        }
    }

    QHash<const THEntityDescription *, qint64> highest;
    for (const auto &row : batch.inserts) {
        const THEntityDescription *entity = row.entity;
        const auto &s = entity->storage();
        QStringList columns{QStringLiteral("Z_PK")};
        for (const QString &c : s.attributeColumns)
            columns.append(quoted(c));
        for (const QString &c : s.relationshipColumns)
            if (!c.isEmpty())
                columns.append(quoted(c));
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i)
            marks.append(QStringLiteral("?"));
        sqlite3_stmt *stmt =
            statement(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                          .arg(quoted(s.table), columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                      nullptr);
        if (!stmt)
            return failed(QStringLiteral("insert"));
        Resetter r{stmt};
        int index = 1;
        sqlite3_bind_int64(stmt, index++, row.pk);
        for (size_t i = 0; i < entity->attributes().size(); ++i)
            bindValue(stmt, index++, (*row.attributes)[i], entity->attributes()[i].attributeType());
        index = bindToOneKeys(stmt, index, s.relationshipColumns, row.toOne);
        if (sqlite3_step(stmt) != SQLITE_DONE)
            return failed(QStringLiteral("insert into %1").arg(entity->name()));
        highest[entity] = std::max(highest.value(entity), row.pk);
    }

    for (const auto &row : batch.updates) {
        const THEntityDescription *entity = row.entity;
        const auto &s = entity->storage();
        QStringList sets;
        for (size_t i = 0; i < entity->attributes().size(); ++i)
            if (i >= row.skipAttribute.size() || !row.skipAttribute[i])
                sets.append(quoted(s.attributeColumns[int(i)]) + QStringLiteral(" = ?"));
        for (const QString &c : s.relationshipColumns)
            if (!c.isEmpty())
                sets.append(quoted(c) + QStringLiteral(" = ?"));
        if (sets.isEmpty())
            continue;
        sqlite3_stmt *stmt = statement(
            QStringLiteral("UPDATE %1 SET %2 WHERE Z_PK = ?").arg(quoted(s.table), sets.join(QStringLiteral(", "))),
            nullptr);
        if (!stmt)
            return failed(QStringLiteral("update"));
        Resetter r{stmt};
        int index = 1;
        for (size_t i = 0; i < entity->attributes().size(); ++i)
            if (i >= row.skipAttribute.size() || !row.skipAttribute[i])
                bindValue(stmt, index++, (*row.attributes)[i], entity->attributes()[i].attributeType());
        index = bindToOneKeys(stmt, index, s.relationshipColumns, row.toOne);
        sqlite3_bind_int64(stmt, index, row.pk);
        if (sqlite3_step(stmt) != SQLITE_DONE)
            return failed(QStringLiteral("update of %1").arg(entity->name()));
        if (sqlite3_changes(m_db) == 0)
            THLog(QStringLiteral("[Store] %1 p%2 was deleted by another writer; its changes are dropped")
                      .arg(entity->name())
                      .arg(row.pk));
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
        if (sqlite3_step(stmt) != SQLITE_DONE)
            return failed(QStringLiteral("relationship"));
    }

    for (auto it = highest.constBegin(); it != highest.constEnd(); ++it) {
        sqlite3_stmt *stmt =
            statement(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = max(Z_MAX, ?) WHERE Z_ENTITY = ?"), nullptr);
        if (!stmt)
            return failed(QStringLiteral("keys"));
        Resetter r{stmt};
        sqlite3_bind_int64(stmt, 1, it.value());
        const QByteArray name = it.key()->name().toUtf8();
        sqlite3_bind_text(stmt, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) != SQLITE_DONE)
            return failed(QStringLiteral("keys"));
    }

    if (!exec(QStringLiteral("COMMIT"), nullptr))
        return failed(QStringLiteral("commit"));
    return true;
}

#pragma once

#include "THManagedObjectModel.h"
#include "platform/THError.h"

#include <QHash>
#include <QRecursiveMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// One row of an entity table as the store layer hands it over: attribute values (lazy ones
// left absent) and to-one keys (0: none; unused for to-many relationships).
struct THStoreRow {
    qint64 pk = 0;
    bool hasValues = false; // false: only the key was read (fetchRows' wantRow said no)
    std::vector<QVariant> attributes;
    std::vector<qint64> toOne;
};

// Everything one save writes, applied in one transaction.
struct THStoreSaveBatch {
    struct RowWrite {
        const THEntityDescription *entity = nullptr;
        qint64 pk = 0;
        const std::vector<QVariant> *attributes = nullptr;
        std::vector<bool> skipAttribute; // lazy values never loaded: left as they are
        std::vector<qint64> toOne;
    };
    struct JoinChange {
        QString table;
        qint64 a = 0; // key of the join table's owner side
        qint64 b = 0;
        bool add = true;
    };
    std::vector<RowWrite> inserts;
    std::vector<RowWrite> updates;
    std::vector<std::pair<const THEntityDescription *, qint64>> deletes;
    std::vector<JoinChange> joins;
};

// The SQLite side of a coordinator: one connection to one store file, the schema derived from
// the model, and the few statements contexts need. Every member locks the connection's mutex,
// so contexts of several threads may share it. All SQL names come from the validated model and
// every value is bound.
class THSQLiteStore {
public:
    explicit THSQLiteStore(THManagedObjectModelPtr model);
    ~THSQLiteStore();

    [[nodiscard]] bool open(const QString &path, const QVariantMap &options, THError *error);
    static QVariantMap readMetadata(const QString &path, THError *error);

    const QString &path() const { return m_path; }
    const QString &storeIdentifier() const { return m_storeIdentifier; }
    bool isReadOnly() const { return m_readOnly; }
    QVariantMap metadata() const;
    [[nodiscard]] bool setMetadataValue(const QString &key, const QString &value, THError *error);

    // Primary keys, reserved in the file in blocks.
    qint64 allocatePrimaryKey(const THEntityDescription *entity);

    // Reading. Every row in key order; wantRow decides per key whether its values are read.
    // No caller code runs while the statement steps, so callers may use the store again while
    // handling the rows.
    [[nodiscard]] bool fetchRows(const THEntityDescription *entity, const std::function<bool(qint64)> &wantRow,
                   std::vector<THStoreRow> *rows, THError *error);
    [[nodiscard]] bool fetchRow(const THEntityDescription *entity, qint64 pk, THStoreRow *row, bool *found, THError *error);
    [[nodiscard]] bool fetchToMany(const THEntityDescription *entity, int relationship, qint64 pk, std::vector<qint64> *keys,
                     THError *error);
    QVariant fetchAttribute(const THEntityDescription *entity, int attribute, qint64 pk, bool *found, THError *error);
    qint64 countRows(const THEntityDescription *entity, THError *error);
    QVariant aggregate(const THEntityDescription *entity, int attribute, bool max, THError *error);

    [[nodiscard]] bool save(const THStoreSaveBatch &batch, THError *error);

private:
    sqlite3_stmt *statement(const QString &sql, THError *error);
    [[nodiscard]] bool exec(const QString &sql, THError *error);
    [[nodiscard]] bool createSchema(THError *error);
    bool reserveKeys(const THEntityDescription *entity, qint64 count, qint64 *first);
    void readRow(sqlite3_stmt *stmt, const THEntityDescription *entity, THStoreRow *row);
    QString sqliteMessage() const;
    void close();

    THManagedObjectModelPtr m_model;
    mutable QRecursiveMutex m_mutex;
    sqlite3 *m_db = nullptr;
    QString m_path;
    QString m_storeIdentifier;
    QVariantMap m_metadata;
    bool m_readOnly = false;
    QHash<QString, sqlite3_stmt *> m_statements;
    struct KeyBlock {
        qint64 next = 0;
        qint64 end = 0;
        qint64 size = 8;
        bool fallback = false; // keys chosen without a reservation in the file
    };
    std::vector<KeyBlock> m_keys;
    QHash<const THEntityDescription *, QString> m_selectSql;
};

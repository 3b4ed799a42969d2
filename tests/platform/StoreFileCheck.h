/*
 * Opens the SQLite file directly and takes table and column names from each entity's storage
 * description, so what it reports does not pass through a context. The checks read over a
 * read-only connection and send their SQL through one helper, which returns rows and errors alike
 * as text. A check that cannot run therefore shows up as a finding and not as an empty result. The
 * downgrade is the one part that writes, as a single transaction. Nothing is kept between calls:
 * the helper borrows its caller's connection, and the other functions open and close their own.
 */
#pragma once

// Looks at a store file row by row, from outside the store, for the tests of saves, crashes and
// upgrades; and writes the first store layout for the tests of bringing it forward.

#include "platform/store/THManagedObjectModel.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <sqlite3.h>

namespace StoreFileCheck {

// Gives one string per row with the columns joined by "|", so key 3 with version 2 reads "3|2". A
// NULL column becomes empty text.
inline QStringList query(sqlite3 *db, const QString &sql)
{
    QStringList out;
    sqlite3_stmt *stmt = nullptr;
    // When preparing fails SQLite leaves the statement null, so there is nothing to finalize on
    // this path.
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        out.append(QStringLiteral("cannot run %1: %2").arg(sql, QString::fromUtf8(sqlite3_errmsg(db))));
        return out;
    }
    // Declared outside the loop because its last value tells a normal end from an error partway
    // through. Rows read before such an error stay in the list, followed by the message.
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        QStringList columns;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            columns.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i))));
        out.append(columns.join(QLatin1Char('|')));
    }
    if (rc != SQLITE_DONE)
        out.append(QStringLiteral("error in %1: %2").arg(sql, QString::fromUtf8(sqlite3_errmsg(db))));
    sqlite3_finalize(stmt);
    return out;
}

// Everything wrong with the file: SQLite's integrity check, to-one keys naming rows that do not
// exist, join rows and lazy values of rows that do not exist. Empty for a whole store.
inline QStringList problems(const QString &path, const THManagedObjectModel &model)
{
    QStringList out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand out a connection even when opening fails, and it still has to be closed;
        // closing a null one does nothing.
        sqlite3_close(db);
        return {QStringLiteral("cannot open %1").arg(path)};
    }
    const QStringList integrity = query(db, QStringLiteral("PRAGMA integrity_check"));
    // A sound file yields exactly one row, "ok"; otherwise the rows describe the damage.
    if (integrity != QStringList{QStringLiteral("ok")})
        out.append(QStringLiteral("integrity: ") + integrity.join(QStringLiteral("; ")));
    for (const THEntityDescription *entity : model.entities()) {
        const auto &s = entity->storage();
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            const THRelationshipDescription &r = entity->relationships()[j];
            const QString target = r.destinationEntity()->storage().table;
            // A to-one column holds the target's Z_PK. NULL means no target and is left out; any
            // other key must exist in the destination table.
            if (!r.isToMany()) {
                for (const QString &row :
                     query(db, QStringLiteral("SELECT Z_PK, \"%1\" FROM \"%2\" WHERE \"%1\" IS NOT "
                                              "NULL AND \"%1\" NOT IN (SELECT Z_PK FROM \"%3\")")
                                   .arg(s.relationshipColumns[int(j)], s.table, target)))
                    out.append(QStringLiteral("%1.%2 dangling: %3").arg(entity->name(), r.name(), row));
            } else if (!s.joinTables[int(j)].isEmpty() && s.joinOwnerSide[j]) {
                // Join tables are checked from the owner side, where Z_A refers to this entity's
                // table and Z_B to the destination's. From the other side the two columns would be
                // tested against the wrong tables.
                for (const QString &row :
                     query(db, QStringLiteral("SELECT Z_A, Z_B FROM \"%1\" WHERE Z_A NOT IN (SELECT Z_PK FROM \"%2\") "
                                              "OR Z_B NOT IN (SELECT Z_PK FROM \"%3\")")
                                   .arg(s.joinTables[int(j)], s.table, target)))
                    out.append(QStringLiteral("%1.%2 join row dangling: %3").arg(entity->name(), r.name(), row));
            }
        }
        // A lazy value shares the Z_PK of the row it belongs to, so a key missing from the entity
        // table marks a leftover value.
        for (const QString &table : s.lazyTables)
            for (const QString &row : query(db, QStringLiteral("SELECT Z_PK FROM \"%1\" WHERE Z_PK NOT IN (SELECT Z_PK "
                                                               "FROM \"%2\")")
                                                    .arg(table, s.table)))
                out.append(QStringLiteral("%1 orphan: %2").arg(table, row));
    }
    sqlite3_close(db);
    return out;
}

// The row versions (Z_OPT) of an entity's rows, by key.
inline QStringList versions(const QString &path, const THEntityDescription &entity)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    // Ordered by key, so lists taken before and after a save can be compared entry by entry.
    const QStringList out =
        query(db, QStringLiteral("SELECT Z_PK, Z_OPT FROM \"%1\" ORDER BY Z_PK").arg(entity.storage().table));
    sqlite3_close(db);
    return out;
}

// Rewrites a store of the current layout in the first one: lazy values inline in the entity
// table, no row versions, "storeFormat" 1.
inline bool downgradeToFirstLayout(const QString &path, const THManagedObjectModel &model)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    // The statements are collected first and then run in order between BEGIN and COMMIT, so the
    // layout changes as a whole or not at all.
    QStringList sql{QStringLiteral("BEGIN")};
    for (const THEntityDescription *entity : model.entities()) {
        const auto &s = entity->storage();
        for (size_t k = 0; k < s.lazyAttributes.size(); ++k) {
            // The lazy list holds indexes into the attribute columns, while its own position k
            // picks the matching lazy table.
            const QString column = s.attributeColumns[s.lazyAttributes[k]];
            // The order matters: the column must exist before the copy, and the copy must finish
            // before its source table is dropped. A row without a lazy value gets NULL.
            sql << QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN \"%2\"").arg(s.table, column)
                << QStringLiteral(
                       "UPDATE \"%1\" SET \"%2\" = (SELECT Z_VALUE FROM \"%3\" WHERE \"%3\".Z_PK = \"%1\".Z_PK)")
                       .arg(s.table, column, s.lazyTables[int(k)])
                << QStringLiteral("DROP TABLE \"%1\"").arg(s.lazyTables[int(k)]);
        }
        sql << QStringLiteral("ALTER TABLE \"%1\" DROP COLUMN Z_OPT").arg(s.table);
    }
    sql << QStringLiteral("UPDATE Z_METADATA SET Z_VALUE = '1' WHERE Z_KEY = 'storeFormat'")
        << QStringLiteral("COMMIT");
    // After the first failure the remaining statements are skipped, COMMIT included, and closing
    // the connection rolls the open transaction back.
    bool ok = true;
    for (const QString &statement : sql)
        ok = ok && sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}

// Values derived from rows and kept beside them (see THDerivedTable.h): their tables, dropping
// the values whose inputs a save writes, and reading and keeping values computed elsewhere.
#include "THSQLiteStore.h"

#include "THEntityDescription.h"
#include "THSQLiteStoreInternal.h"
#include "THStoreError.h"
#include "platform/THLog.h"

#include <QRegularExpression>
#include <QSet>

using namespace THSQLiteStoreSQL;

namespace {

// Derived values are kept per owner key, and this table holds one counter per derived table so
// that values computed outside the store can be checked before they are kept. A caller reads the
// counter with derivedGeneration, computes from the rows it reads, and hands both to
// writeDerivedValues, which refuses them if the counter has moved since. Saves move it:
// dropDerivedValues runs before and after the row writes and reports through touched whether it
// issued a drop, and writeDerivedRows then raises the counters and stores the values that came
// with the save.
const QString kGenerationTable = QStringLiteral("ZV_GENERATION");

// Null for a null owner or an index outside its list. The sign is tested before the cast, as -1
// turned into size_t would be a huge index.
const THDerivedTableDescription *describe(const THEntityDescription *owner, int table)
{
    return owner && table >= 0 && size_t(table) < owner->derivedTables().size() ? &owner->derivedTables()[size_t(table)]
                                                                                : nullptr;
}

// Values are bound by their column's type; anything else is kept as absent.
THSQLValue boundValue(const QVariant &value, THAttributeType type)
{
    if (!value.isValid() || value.isNull())
        return THSQLValue::null();
    return THSQLValue::fromAttributeValue(value, type);
}

// "SELECT Z_PK, <value columns> FROM <table>" of a derived table, followed by tail.
QString derivedRowsQuery(const THDerivedTableDescription &description, const QString &tail)
{
    // The key is column 0 and the values follow in the order of description.columns; columnValues
    // relies on this order.
    QStringList columns{QStringLiteral("Z_PK")};
    for (const auto &column : description.columns)
        columns << quoted(THDerivedTableDescription::columnName(column));
    return QStringLiteral("SELECT %1 FROM %2 %3")
        .arg(columns.join(QStringLiteral(", ")), quoted(description.table()), tail);
}

// The value columns of a row of a derived table read by "SELECT Z_PK, <columns>".
void columnValues(sqlite3_stmt *stmt, const THDerivedTableDescription &description, QVariantList *values)
{
    // Cleared first, so a caller can pass the same list for row after row.
    values->clear();
    for (size_t c = 0; c < description.columns.size(); ++c) {
        // Z_PK takes column 0, so value 0 is read from column 1.
        const int column = int(c) + 1;
        // Tested before the typed reads, which would turn a NULL into 0 and make an absent value
        // look like a real one.
        if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
            values->append(QVariant());
        else if (columnType(description.columns[c].type) == QLatin1String("INTEGER"))
            values->append(QVariant::fromValue<qlonglong>(sqlite3_column_int64(stmt, column)));
        else
            values->append(sqlite3_column_double(stmt, column));
    }
}

}

// A look-up that cannot be prepared or stepped also gives false, and no error is reported from
// here.
bool THSQLiteStore::derivedTableExists(const QString &table)
{
    sqlite3_stmt *stmt =
        statement(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), nullptr);
    if (!stmt)
        return false;
    Resetter r{stmt};
    bindAll(stmt, {THSQLValue::fromText(table)});
    return stepStatement(stmt) == SQLITE_ROW;
}

// Brings the ZV_ tables in line with the model: missing ones are created and those of other
// versions dropped. It opens no transaction of its own; writeDerivedValues calls it inside one.
bool THSQLiteStore::ensureDerivedTables(THError *error)
{
    if (!m_model || m_model->derivedInputs().empty())
        return true;
    // The tables are looked at again only when the file's schema changed (another connection
    // may have made or dropped one).
    qint64 schema = -1;
    // SQLite raises this number whenever the schema changes, so an equal number means the tables
    // are as last seen. If it cannot be read, schema stays -1 and the full check runs.
    if (sqlite3_stmt *stmt = statement(QStringLiteral("PRAGMA schema_version"), nullptr)) {
        Resetter r{stmt};
        if (stepStatement(stmt) == SQLITE_ROW)
            schema = sqlite3_column_int64(stmt, 0);
    }
    if (schema >= 0 && schema == m_derivedSchema)
        return true;

    QSet<QString> existing;
    {
        // GLOB takes the underscore literally, where LIKE would match any character in its place.
        // The inner block finalizes this query before the statements below run, since SQLite
        // refuses to drop a table while a read is in progress.
        sqlite3_stmt *stmt = prepareOnce(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB 'ZV_*'"), error);
        if (!stmt)
            return false;
        Finalizer f{stmt};
        while (stepStatement(stmt) == SQLITE_ROW)
            existing.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))));
    }
    QStringList ddl;
    // Goes first in the list because the DELETE statements added below need this table to exist.
    if (!existing.contains(kGenerationTable))
        ddl << QStringLiteral("CREATE TABLE %1 (Z_TABLE TEXT PRIMARY KEY NOT NULL, Z_VALUE INTEGER NOT NULL)")
                   .arg(kGenerationTable);
    for (const THEntityDescription *owner : m_model->entities()) {
        for (const THDerivedTableDescription &table : owner->derivedTables()) {
            // Values of another version of the computation are of no use: they go.
            const QRegularExpression other(QStringLiteral("^ZV_%1_[0-9]+$").arg(table.name));
            // With the name Foo and the current table ZV_Foo_2, ZV_Foo_1 is dropped but
            // ZV_Foo_Bar_1 stays, since only digits may follow the name. ZV_GENERATION does not
            // end in a digit and so can't match. The counter of a dropped table goes with it.
            for (const QString &name : std::as_const(existing))
                if (name != table.table() && other.match(name).hasMatch())
                    ddl << QStringLiteral("DROP TABLE %1").arg(quoted(name))
                        << QStringLiteral("DELETE FROM %1 WHERE Z_TABLE = '%2'").arg(kGenerationTable, name);
            if (existing.contains(table.table()))
                continue;
            QStringList columns{QStringLiteral("Z_PK INTEGER PRIMARY KEY")};
            for (const auto &column : table.columns)
                columns << quoted(THDerivedTableDescription::columnName(column)) + QLatin1Char(' ')
                               + columnType(column.type);
            ddl << QStringLiteral("CREATE TABLE %1 (%2)")
                       .arg(quoted(table.table()), columns.join(QStringLiteral(", ")));
        }
    }
    // Stops at the first failure and undoes nothing itself; what ran before is left to the
    // surrounding transaction.
    for (const QString &sql : std::as_const(ddl))
        if (!exec(sql, error))
            return false;
    // Read again because the statements above changed the number. If this read fails, -1 stays and
    // the next call checks the tables anew.
    m_derivedSchema = -1;
    if (sqlite3_stmt *stmt = statement(QStringLiteral("PRAGMA schema_version"), nullptr)) {
        Resetter r{stmt};
        if (stepStatement(stmt) == SQLITE_ROW)
            m_derivedSchema = sqlite3_column_int64(stmt, 0);
    }
    return true;
}

// Works in two passes around the writes of a save. Take an update that moves row 7 from owner 3 to
// owner 4: the pass with before set finds owner 3 and drops its values, the later pass finds owner
// 4. touched is only ever set to true here, so the caller must initialise it, and one variable can
// serve both passes.
bool THSQLiteStore::dropDerivedValues(const THStoreSaveBatch &batch, bool before, bool *touched, THError *error)
{
    const std::vector<THDerivedInput> &inputs = m_model->derivedInputs();
    auto drop = [&](const THDerivedInput &in, qint64 pk) {
        const QString table = quoted(describe(in.owner, in.table)->table());
        // Without ownerKeysSQL the changed row is itself the owner and its key is used directly.
        // Otherwise the subquery leads from the changed row to its owners. Both forms take the
        // row's key as parameter 1.
        const QString sql = in.ownerKeysSQL.isEmpty()
                                ? QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(table)
                                : QStringLiteral("DELETE FROM %1 WHERE Z_PK IN (%2)").arg(table, in.ownerKeysSQL);
        sqlite3_stmt *stmt = statement(sql, error);
        if (!stmt)
            return false;
        Resetter r{stmt};
        sqlite3_bind_int64(stmt, 1, pk);
        // A DELETE that matches no row also ends in SQLITE_DONE, so touched is set even when the
        // owner had no values.
        if (stepStatement(stmt) != SQLITE_DONE) {
            THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, sqliteMessage()));
            return false;
        }
        *touched = true;
        return true;
    };
    // Tells whether an update writes something the input depends on. The input's lists are flags
    // indexed by attribute or relationship number: if only attribute 2 is flagged, an update
    // writing attributes 0 and 1 drops nothing. With anyKey, every update of the entity counts.
    auto reads = [](const THDerivedInput &in, const THStoreSaveBatch::RowWrite &row) {
        if (in.anyKey)
            return true;
        for (const auto &[attribute, value] : row.attributes)
            if (in.attributes[size_t(attribute)])
                return true;
        for (const auto &[relationship, key] : row.toOne)
            if (in.relationships[size_t(relationship)])
                return true;
        return false;
    };
    // Before the writes the rows lead to the owners they led to; after them, to the new ones.
    // A new owner has no values yet, a deleted row leads nowhere afterwards.
    for (const auto &[entity, pk] : batch.deletes)
        if (before)
            for (int i : m_model->derivedInputsOfEntity(entity->indexInModel()))
                if (!drop(inputs[size_t(i)], pk))
                    return false;
    // The second pass skips inputs without ownerKeysSQL: there the owner is the row itself, its
    // key is the same before and after, and the first pass already dropped its values.
    for (const auto &row : batch.updates)
        for (int i : m_model->derivedInputsOfEntity(row.entity->indexInModel()))
            if (reads(inputs[size_t(i)], row) && (!before || !inputs[size_t(i)].ownerKeysSQL.isEmpty())
                && !drop(inputs[size_t(i)], row.pk))
                return false;
    // Inserts are not filtered by reads, since any new row may change what its owners' values are
    // computed from.
    if (!before)
        for (const auto &row : batch.inserts)
            for (int i : m_model->derivedInputsOfEntity(row.entity->indexInModel()))
                if (!inputs[size_t(i)].ownerKeysSQL.isEmpty() && !drop(inputs[size_t(i)], row.pk))
                    return false;
    return true;
}

bool THSQLiteStore::writeDerivedRows(const THStoreSaveBatch &batch, bool touched, THError *error)
{
    // One drop raises the counters of all derived tables in the model, not just the one it hit.
    // That may refuse some values that were still good, but it keeps none that are out of date.
    if (touched) {
        // Values computed elsewhere from what was read before this write are not kept.
        QSet<QString> tables;
        // A set, because several inputs may feed the same table and its counter should rise once
        // per save.
        for (const THDerivedInput &in : m_model->derivedInputs())
            tables.insert(describe(in.owner, in.table)->table());
        // The first raise stores 1, as derivedGeneration reports a missing row as 0. The counter
        // thus goes 0, 1, 2 without a row having to be made beforehand.
        for (const QString &table : std::as_const(tables))
            if (!execute(QStringLiteral("INSERT INTO %1 (Z_TABLE, Z_VALUE) VALUES (?, 1) "
                                        "ON CONFLICT (Z_TABLE) DO UPDATE SET Z_VALUE = Z_VALUE + 1")
                             .arg(kGenerationTable),
                         {THSQLValue::fromText(table)}, error))
                return false;
    }
    for (const auto &row : batch.derived) {
        const THDerivedTableDescription *table = describe(row.owner, row.table);
        // Rows with an unknown table or the wrong number of values are skipped without failing the
        // save. The count must match because writeDerivedRow indexes the values by column.
        if (!table || row.values.size() != qsizetype(table->columns.size()))
            continue;
        // Replaces what is there: these values belong to the save being written.
        if (!writeDerivedRow(*table, row.pk, row.values, true, error))
            return false;
    }
    return true;
}

// The caller must have checked that values has one entry per column. With replace an existing row
// is overwritten; without it the existing row stays and the call still succeeds.
bool THSQLiteStore::writeDerivedRow(const THDerivedTableDescription &table, qint64 pk, const QVariantList &values,
                                    bool replace, THError *error)
{
    QStringList columns{QStringLiteral("Z_PK")};
    std::vector<THSQLValue> bound{THSQLValue::fromInteger(pk)};
    for (size_t c = 0; c < table.columns.size(); ++c) {
        columns << quoted(THDerivedTableDescription::columnName(table.columns[c]));
        bound.push_back(boundValue(values[qsizetype(c)], table.columns[c].type));
    }
    // columns already includes Z_PK, so the number of placeholders equals the number of bound
    // values: two value columns give three.
    const QString sql = QStringLiteral("INSERT OR %1 INTO %2 (%3) VALUES (%4)")
                            .arg(replace ? QStringLiteral("REPLACE") : QStringLiteral("IGNORE"), quoted(table.table()),
                                 columns.join(QStringLiteral(", ")),
                                 QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    sqlite3_stmt *stmt = statement(sql, error);
    if (!stmt)
        return false;
    Resetter r{stmt};
    if (!bindAll(stmt, bound) || stepStatement(stmt) != SQLITE_DONE) {
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, sqliteMessage()));
        return false;
    }
    return true;
}

// Calls row once per stored owner in ascending key order, with m_mutex held and the query still
// open, so the callback should be brief. The list it gets is refilled for the next row: copy what
// must be kept.
bool THSQLiteStore::readDerivedValues(const THEntityDescription *owner, int table,
                                      const std::function<void(qint64, const QVariantList &)> &row, THError *error)
{
    QMutexLocker lock(&m_mutex);
    const THDerivedTableDescription *description = describe(owner, table);
    if (!description) {
        THSetError(error, THMakeStoreError(THStoreErrorUnknownEntity, QStringLiteral("derived table")));
        return false;
    }
    if (!m_db) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
    // A table not made yet simply holds no values: success, with no call to row.
    if (!derivedTableExists(description->table()))
        return true;
    sqlite3_stmt *stmt = statement(derivedRowsQuery(*description, QStringLiteral("ORDER BY Z_PK")), error);
    if (!stmt)
        return false;
    Resetter r{stmt};
    QVariantList values;
    int rc;
    while ((rc = stepStatement(stmt)) == SQLITE_ROW) {
        columnValues(stmt, *description, &values);
        row(sqlite3_column_int64(stmt, 0), values);
    }
    // Rows read before the failure have already been passed on, so a caller getting false must
    // discard what it collected.
    if (rc != SQLITE_DONE) {
        THSetError(error, readError(description->table()));
        return false;
    }
    return true;
}

// False means either that nothing is stored for pk or that reading failed; only a failure sets
// error. values is empty unless the call returns true.
bool THSQLiteStore::readDerivedRow(const THEntityDescription *owner, int table, qint64 pk, QVariantList *values,
                                   THError *error)
{
    QMutexLocker lock(&m_mutex);
    values->clear();
    const THDerivedTableDescription *description = describe(owner, table);
    if (!description || !m_db) {
        THSetError(error, THMakeStoreError(m_db ? THStoreErrorUnknownEntity : THStoreErrorNoStore));
        return false;
    }
    if (!derivedTableExists(description->table()))
        return false;
    sqlite3_stmt *stmt = statement(derivedRowsQuery(*description, QStringLiteral("WHERE Z_PK = ?")), error);
    if (!stmt)
        return false;
    Resetter r{stmt};
    sqlite3_bind_int64(stmt, 1, pk);
    const int rc = stepStatement(stmt);
    if (rc == SQLITE_ROW) {
        columnValues(stmt, *description, values);
        return true;
    }
    // SQLITE_DONE here means that there is no row for pk, which is no error.
    if (rc != SQLITE_DONE)
        THSetError(error, readError(description->table()));
    return false;
}

// Lists, in ascending order, the owners whose values still have to be computed. Only the presence
// of a row counts: an owner whose stored values are all NULL is not listed.
bool THSQLiteStore::ownersWithoutDerivedValues(const THEntityDescription *owner, int table, std::vector<qint64> *keys,
                                               THError *error)
{
    QMutexLocker lock(&m_mutex);
    keys->clear();
    const THDerivedTableDescription *description = describe(owner, table);
    if (!description || !m_db) {
        THSetError(error, THMakeStoreError(m_db ? THStoreErrorUnknownEntity : THStoreErrorNoStore));
        return false;
    }
    const QString rows = quoted(owner->storage().table);
    // Without the derived table no owner has values, so every owner is listed; naming the missing
    // table in the query would make it fail.
    const QString sql =
        derivedTableExists(description->table())
            ? QStringLiteral("SELECT t.Z_PK FROM %1 t WHERE NOT EXISTS (SELECT 1 FROM %2 v WHERE v.Z_PK = t.Z_PK) "
                             "ORDER BY t.Z_PK")
                  .arg(rows, quoted(description->table()))
            : QStringLiteral("SELECT Z_PK FROM %1 ORDER BY Z_PK").arg(rows);
    sqlite3_stmt *stmt = prepareOnce(sql, error);
    if (!stmt)
        return false;
    Finalizer f{stmt};
    int rc;
    while ((rc = stepStatement(stmt)) == SQLITE_ROW)
        keys->push_back(sqlite3_column_int64(stmt, 0));
    // A partial list would look like a complete one, so it is emptied.
    if (rc != SQLITE_DONE) {
        keys->clear();
        THSetError(error, readError(description->table()));
        return false;
    }
    return true;
}

// Must be read before the rows the values are computed from. Read afterwards, it would already
// include a save that the computation missed. -1 means failure and cannot be a real count, as
// counts start at 0 and only rise.
qint64 THSQLiteStore::derivedGeneration(const THEntityDescription *owner, int table, THError *error)
{
    QMutexLocker lock(&m_mutex);
    const THDerivedTableDescription *description = describe(owner, table);
    if (!description || !m_db) {
        THSetError(error, THMakeStoreError(m_db ? THStoreErrorUnknownEntity : THStoreErrorNoStore));
        return -1;
    }
    if (!derivedTableExists(kGenerationTable))
        return 0;
    sqlite3_stmt *stmt =
        statement(QStringLiteral("SELECT Z_VALUE FROM %1 WHERE Z_TABLE = ?").arg(kGenerationTable), error);
    if (!stmt)
        return -1;
    Resetter r{stmt};
    bindAll(stmt, {THSQLValue::fromText(description->table())});
    const int rc = stepStatement(stmt);
    if (rc == SQLITE_ROW)
        return sqlite3_column_int64(stmt, 0);
    // No save has raised this table's counter yet; the upsert in writeDerivedRows continues from
    // this 0 with 1.
    if (rc == SQLITE_DONE)
        return 0;
    THSetError(error, readError(kGenerationTable));
    return -1;
}

// Keeps values computed elsewhere if no save has dropped derived values since generation was read.
// stale may be null; it tells a caller to compute again, as opposed to a real failure.
bool THSQLiteStore::writeDerivedValues(const THEntityDescription *owner, int table, qint64 generation,
                                       const std::vector<std::pair<qint64, QVariantList>> &values, bool *stale,
                                       THError *error)
{
    if (stale)
        *stale = false;
    const THDerivedTableDescription *description = describe(owner, table);
    if (!description) {
        THSetError(error, THMakeStoreError(THStoreErrorUnknownEntity, QStringLiteral("derived table")));
        return false;
    }
    // The comparison of the counter and the inserts share this transaction, so the answer still
    // holds when the rows are written. The early returns below leave without committing.
    WriteTransaction transaction(this);
    if (!transaction.begin(error) || !ensureDerivedTables(error))
        return false;
    THError e;
    // If the values were computed at 4 and a save has since raised the counter to 5, all of them
    // are refused. An empty e means that the counter was read and differs, which is stale;
    // otherwise reading it failed, and that error is passed on.
    if (derivedGeneration(owner, table, &e) != generation) {
        if (stale)
            *stale = e.isNull();
        THSetError(error, e.isNull() ? THMakeStoreError(THStoreErrorMergeConflict, description->table()) : e);
        return false;
    }
    for (const auto &[pk, row] : values) {
        if (row.size() != qsizetype(description->columns.size()))
            continue;
        // Only for owners that are there: a value for a deleted one would never be dropped.
        sqlite3_stmt *exists =
            statement(QStringLiteral("SELECT 1 FROM %1 WHERE Z_PK = ?").arg(quoted(owner->storage().table)), error);
        if (!exists)
            return false;
        bool there = false;
        {
            // The block ends this look-up before the row is written and before the next round uses
            // the statement again.
            Resetter r{exists};
            sqlite3_bind_int64(exists, 1, pk);
            there = stepStatement(exists) == SQLITE_ROW;
        }
        // Without replace, so a row already stored, for instance by a save that brought its own
        // values, is left as it is.
        if (there && !writeDerivedRow(*description, pk, row, false, error))
            return false;
    }
    return transaction.commit(error);
}

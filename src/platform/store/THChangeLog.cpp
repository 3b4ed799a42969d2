/*
 * Keeps a log of saved changes in four tables of the store file, with a stamp per changed key that
 * lets a merge pick the latest value. enable makes the tables and stores the device id, whose
 * presence is what marks the log as on. tick supplies the clock of a new stamp, and append writes
 * the transaction, its records and the stamps they cause. transactions and records read the log
 * back, and removeUpTo trims it. Clock and device id share the state table, so tick, observe and
 * append belong inside a write transaction.
 */
#include "THChangeLog.h"

#include "THManagedObjectContextPrivate.h"
#include "THPersistentStoreCoordinator.h"
#include "THSQLiteStore.h"
#include "THStoreError.h"
#include "platform/THLog.h"

#include <QDateTime>

#include <algorithm>

namespace {

const QString kState = QStringLiteral("Z_CHANGESTATE");
// Shares the key column with attribute and relationship names and with the empty key of the object
// itself.
const QString kDeletedKey = QStringLiteral("#deleted");

// Existing tables are left alone, so enabling twice keeps the log. AUTOINCREMENT stops sequence
// numbers from being reused after removeUpTo has deleted rows; otherwise a reader that remembers
// the last sequence it saw could skip new transactions.
bool createTables(THSQLiteStore *s, THError *error)
{
    return s->execute(QStringLiteral("CREATE TABLE IF NOT EXISTS Z_CHANGESTATE (Z_KEY TEXT PRIMARY KEY, Z_VALUE TEXT)"),
                      {}, error)
           && s->execute(QStringLiteral("CREATE TABLE IF NOT EXISTS Z_CHANGETX (Z_SEQ INTEGER PRIMARY KEY "
                                        "AUTOINCREMENT, Z_CLOCK INTEGER NOT NULL, Z_DEVICE TEXT NOT NULL)"),
                         {}, error)
           && s->execute(QStringLiteral("CREATE TABLE IF NOT EXISTS Z_CHANGEREC (Z_SEQ INTEGER NOT NULL, Z_ITEM "
                                        "INTEGER NOT NULL, Z_DATA BLOB NOT NULL, PRIMARY KEY (Z_SEQ, Z_ITEM))"),
                         {}, error)
           && s->execute(QStringLiteral("CREATE TABLE IF NOT EXISTS Z_CHANGESTAMP (Z_ENTITY TEXT NOT NULL, Z_UUID "
                                        "TEXT NOT NULL, Z_KEY TEXT NOT NULL, Z_CLOCK INTEGER NOT NULL, Z_DEVICE "
                                        "TEXT NOT NULL, PRIMARY KEY (Z_ENTITY, Z_UUID, Z_KEY)) WITHOUT ROWID"),
                         {}, error);
}

THSQLValue text(const QString &s)
{
    return THSQLValue::fromText(s);
}

void addStamp(THChangeLog::ObjectStamps *out, const QString &key, const THChangeLog::Stamp &stamp)
{
    if (key == kDeletedKey) {
        out->deleted = true;
        out->deletion = stamp;
    } else if (key.isEmpty()) {
        out->object = stamp;
    } else {
        out->keys.insert(key, stamp);
    }
}

}

// The setters below reach the context's private state through this.
THManagedObjectContextPrivate *THManagedObjectPrivate::contextPrivate(THManagedObjectContext &context)
{
    return context.d.get();
}

namespace THChangeLog {

void setRecordsChanges(THManagedObjectContext &context, bool records)
{
    THManagedObjectPrivate::contextPrivate(context)->recordsChanges = records;
}

void setSaveTransactionHook(THManagedObjectContext &context, SaveTransactionHook hook)
{
    THManagedObjectPrivate::contextPrivate(context)->saveHook = std::move(hook);
}

void setWallClock(THPersistentStoreCoordinator &coordinator, std::function<qint64()> clock)
{
    if (THSQLiteStore *store = coordinator.sqliteStore())
        store->setWallClock(std::move(clock));
}

bool enable(THPersistentStoreCoordinator &coordinator, const QString &device, THError *error)
{
    THSQLiteStore *s = coordinator.sqliteStore();
    if (!s) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
    // An empty id has to be refused because isEnabled takes an empty id to mean that the log is
    // off.
    if (device.isEmpty()) {
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, QStringLiteral("no device id")));
        return false;
    }
    THSQLiteStore::WriteTransaction transaction(s);
    if (!transaction.begin(error) || !createTables(s, error))
        return false;
    // Enabling again with another id replaces the old one, while the clock and the transactions
    // already logged stay.
    if (!setStateValue(s, QStringLiteral("device"), device, error))
        return false;
    return transaction.commit(error);
}

bool disable(THPersistentStoreCoordinator &coordinator, THError *error)
{
    THSQLiteStore *s = coordinator.sqliteStore();
    if (!s) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
    THSQLiteStore::WriteTransaction transaction(s);
    if (!transaction.begin(error))
        return false;
    // The clock goes with the state table, so after a later enable tick starts from zero and the
    // wall clock again. IF EXISTS lets this succeed on a store that had no log.
    for (const char *table : {"Z_CHANGESTATE", "Z_CHANGETX", "Z_CHANGEREC", "Z_CHANGESTAMP"})
        if (!s->execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(table)), {}, error))
            return false;
    return transaction.commit(error);
}

QString deviceIdentifier(THSQLiteStore *store)
{
    // The table is looked for first, so that a store without a log answers empty instead of
    // running a query on a missing table.
    if (!store || !store->tableExists(kState, nullptr))
        return {};
    return stateValue(store, QStringLiteral("device"));
}

// A key that was not set and a query that failed look alike to the caller: both give an empty
// string.
QString stateValue(THSQLiteStore *store, const QString &key)
{
    QString value;
    if (!store)
        return value;
    store->query(
        QStringLiteral("SELECT Z_VALUE FROM Z_CHANGESTATE WHERE Z_KEY = ?"), {text(key)},
        [&](const QVariantList &row) {
            value = row.value(0).toString();
            return false;
        },
        nullptr);
    return value;
}

bool setStateValue(THSQLiteStore *store, const QString &key, const QString &value, THError *error)
{
    return store->execute(QStringLiteral("INSERT OR REPLACE INTO Z_CHANGESTATE (Z_KEY, Z_VALUE) VALUES (?, ?)"),
                          {text(key), text(value)}, error);
}

qint64 tick(THSQLiteStore *store, qint64 wallClockMs, THError *error)
{
    // With no clock stored yet, the empty string converts to 0.
    qint64 last = stateValue(store, QStringLiteral("clock")).toLongLong();
    // The test is >= because the result may be last + 1, which itself must still pass
    // isValidClock.
    if (last < 0 || last >= kMaxClock + kClockRoom) {
        // Only a clock taken from a damaged file gets here: counting on from it would overflow,
        // or give a stamp that no reader takes.
        THLog(QStringLiteral("[CloudSync] The change clock %1 was past its range and starts again").arg(last));
        last = 0;
    }
    // A wall clock set far into the future (or before 1970) counts as the edge of the range.
    const qint64 wall = std::clamp<qint64>(wallClockMs, 0, kMaxWallClockMs);
    // The shift leaves 16 low bits for counting within a millisecond. At wall clock 1000 the first
    // tick gives 65536000 and a second one in the same millisecond 65536001. If the wall clock is
    // set back, last + 1 wins and the clock still rises.
    const qint64 next = std::max(wall << 16, last + 1);
    // Stored before it is handed out, so that the next tick goes above it. The 0 returned on
    // failure is not a valid clock.
    if (!setStateValue(store, QStringLiteral("clock"), QString::number(next), error))
        return 0;
    return next;
}

bool observe(THSQLiteStore *store, qint64 clock, THError *error)
{
    if (!isValidClock(clock)) {
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, QStringLiteral("a change clock past its range")));
        return false;
    }
    // A clock in the room past kMaxClock is accepted but followed only up to kMaxClock. The room
    // is thus left for local ticks, and a peer's stamp cannot use it up.
    clock = std::min(clock, kMaxClock);
    const qint64 last = stateValue(store, QStringLiteral("clock")).toLongLong();
    // The stored clock does not go backwards: a change older than what was already seen leaves it
    // alone.
    if (clock <= last)
        return true;
    return setStateValue(store, QStringLiteral("clock"), QString::number(clock), error);
}

bool append(THSQLiteStore *store, const Stamp &stamp, const std::vector<THChangeRecord> &records, THError *error)
{
    // The transaction row comes first because its sequence number ties the records to it.
    if (!store->execute(QStringLiteral("INSERT INTO Z_CHANGETX (Z_CLOCK, Z_DEVICE) VALUES (?, ?)"),
                        {THSQLValue::fromInteger(stamp.clock), text(stamp.device)}, error))
        return false;
    qint64 sequence = 0;
    // Z_SEQ is the table's rowid, so this returns the number just given out. It has to be read
    // before the loop, whose inserts into Z_CHANGEREC change the last rowid.
    store->query(
        QStringLiteral("SELECT last_insert_rowid()"), {},
        [&](const QVariantList &row) {
            sequence = row.value(0).toLongLong();
            return false;
        },
        nullptr);
    // Numbers the records from 0 in the order given, which is the order records reads them back
    // in.
    qint64 item = 0;
    for (const THChangeRecord &r : records) {
        if (!store->execute(
                QStringLiteral("INSERT INTO Z_CHANGEREC (Z_SEQ, Z_ITEM, Z_DATA) VALUES (?, ?, ?)"),
                {THSQLValue::fromInteger(sequence), THSQLValue::fromInteger(item++), THSQLValue::fromBlob(r.encode())},
                error))
            return false;
        switch (r.kind) {
        case THChangeRecord::Kind::Delete:
            if (!markDeleted(store, r.entity, r.uuid, stamp, error))
                return false;
            break;
        // Clearing the old rows also removes a tombstone, so a uuid that was deleted and is
        // inserted again no longer counts as deleted.
        case THChangeRecord::Kind::Insert:
            // A new object: every key takes the object's stamp.
            if (!store->execute(QStringLiteral("DELETE FROM Z_CHANGESTAMP WHERE Z_ENTITY = ? AND Z_UUID = ?"),
                                {text(r.entity), text(r.uuid)}, error)
                || !setStamp(store, r.entity, r.uuid, QString(), stamp, error))
                return false;
            break;
        // Only the keys named in the record are stamped. The others keep their older stamps, so a
        // later change made elsewhere to another key of the same object can still win.
        case THChangeRecord::Kind::Update:
            for (const auto &a : r.attributes)
                if (!setStamp(store, r.entity, r.uuid, a.first, stamp, error))
                    return false;
            for (const QString &name : r.deferred)
                if (!setStamp(store, r.entity, r.uuid, name, stamp, error))
                    return false;
            for (const auto &l : r.toOne)
                if (!setStamp(store, r.entity, r.uuid, l.first, stamp, error))
                    return false;
            // Members are stamped one by one, so that changes to different members of the same
            // relationship do not compete.
            for (const auto &m : r.toMany)
                if (!setStamp(store, r.entity, r.uuid, m.relationship + QLatin1Char('|') + m.uuid, stamp, error))
                    return false;
            break;
        }
    }
    return true;
}

// To page through the log, pass the last sequence received as after; 0 starts at the oldest
// transaction.
bool transactions(THSQLiteStore *store, qint64 after, int limit, std::vector<Transaction> *out, THError *error)
{
    out->clear();
    return store->query(
        QStringLiteral("SELECT Z_SEQ, Z_CLOCK, Z_DEVICE FROM Z_CHANGETX WHERE Z_SEQ > ? ORDER BY Z_SEQ LIMIT ?"),
        {THSQLValue::fromInteger(after), THSQLValue::fromInteger(limit)},
        [&](const QVariantList &row) {
            out->push_back({row.value(0).toLongLong(), {row.value(1).toLongLong(), row.value(2).toString()}});
            return true;
        },
        error);
}

bool records(THSQLiteStore *store, qint64 sequence, const std::function<bool(const QByteArray &)> &visit,
             THError *error)
{
    return store->query(
        QStringLiteral("SELECT Z_DATA FROM Z_CHANGEREC WHERE Z_SEQ = ? ORDER BY Z_ITEM"),
        {THSQLValue::fromInteger(sequence)}, [&](const QVariantList &row) { return visit(row.value(0).toByteArray()); },
        error);
}

// Records and transaction rows go in one transaction, so that neither is left without the other.
// The stamps stay, because merges still need them once the log entries are gone.
bool removeUpTo(THSQLiteStore *store, qint64 sequence, THError *error)
{
    THSQLiteStore::WriteTransaction transaction(store);
    return transaction.begin(error)
           && store->execute(QStringLiteral("DELETE FROM Z_CHANGEREC WHERE Z_SEQ <= ?"),
                             {THSQLValue::fromInteger(sequence)}, error)
           && store->execute(QStringLiteral("DELETE FROM Z_CHANGETX WHERE Z_SEQ <= ?"),
                             {THSQLValue::fromInteger(sequence)}, error)
           && transaction.commit(error);
}

// An object without rows leaves *out with null stamps and deleted false, and still counts as
// success.
bool objectStamps(THSQLiteStore *store, const QString &entity, const QString &uuid, ObjectStamps *out, THError *error)
{
    *out = ObjectStamps();
    return store->query(
        QStringLiteral("SELECT Z_KEY, Z_CLOCK, Z_DEVICE FROM Z_CHANGESTAMP WHERE Z_ENTITY = ? AND Z_UUID = ?"),
        {text(entity), text(uuid)},
        [&](const QVariantList &row) {
            addStamp(out, row.value(0).toString(), {row.value(1).toLongLong(), row.value(2).toString()});
            return true;
        },
        error);
}

bool objectStamps(THSQLiteStore *store, const QString &entity, const QStringList &uuids,
                  std::unordered_map<QString, ObjectStamps> *out, THError *error)
{
    out->clear();
    // An empty list has to stop here: the text built below contains at least one placeholder,
    // which would have no value to go with it.
    if (uuids.isEmpty())
        return true;
    // The entity comes first because it fills the first placeholder; the uuids follow in list
    // order.
    std::vector<THSQLValue> values{text(entity)};
    values.reserve(size_t(uuids.size()) + 1);
    for (const QString &uuid : uuids) {
        values.push_back(text(uuid));
        // Making the entries up front gives objects without stamps an empty one. A uuid listed
        // twice shares one entry but is still bound twice, matching the placeholders.
        out->emplace(uuid, ObjectStamps());
    }
    // Three uuids give "?, ?, ?": two repeated pieces and the last mark without a comma.
    return store->query(
        QStringLiteral(
            "SELECT Z_UUID, Z_KEY, Z_CLOCK, Z_DEVICE FROM Z_CHANGESTAMP WHERE Z_ENTITY = ? AND Z_UUID IN (%1)")
            .arg(QStringLiteral("?, ").repeated(uuids.size() - 1) + QLatin1Char('?')),
        values,
        [&](const QVariantList &row) {
            auto it = out->find(row.value(0).toString());
            if (it != out->end())
                addStamp(&it->second, row.value(1).toString(), {row.value(2).toLongLong(), row.value(3).toString()});
            return true;
        },
        error);
}

// Replaces the key's stamp without comparing clocks, so a caller that merges has to decide
// beforehand which stamp wins.
bool setStamp(THSQLiteStore *store, const QString &entity, const QString &uuid, const QString &key, const Stamp &stamp,
              THError *error)
{
    return store->execute(
        QStringLiteral("INSERT OR REPLACE INTO Z_CHANGESTAMP (Z_ENTITY, Z_UUID, Z_KEY, Z_CLOCK, "
                       "Z_DEVICE) VALUES (?, ?, ?, ?, ?)"),
        {text(entity), text(uuid), text(key), THSQLValue::fromInteger(stamp.clock), text(stamp.device)}, error);
}

// The order matters: the delete covers all keys of the object and would take the new tombstone
// with it if it ran second.
bool markDeleted(THSQLiteStore *store, const QString &entity, const QString &uuid, const Stamp &stamp, THError *error)
{
    return store->execute(QStringLiteral("DELETE FROM Z_CHANGESTAMP WHERE Z_ENTITY = ? AND Z_UUID = ?"),
                          {text(entity), text(uuid)}, error)
           && setStamp(store, entity, uuid, kDeletedKey, stamp, error);
}

}

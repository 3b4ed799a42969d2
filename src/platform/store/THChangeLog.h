#pragma once

#include "THChangeRecord.h"
#include "platform/THError.h"

#include <QHash>
#include <QString>
#include <functional>
#include <unordered_map>
#include <vector>

class THManagedObjectContext;
class THPersistentStoreCoordinator;
class THSQLiteStore;
struct THSaveChanges;

// The store's change log: while it is on, every save of every context on the file (whatever
// coordinator opened it) adds its changes, as THChangeRecords named by uuid, to tables in the
// store file inside the save's own transaction, so a recorded save and its log entry commit or
// vanish together. Each logged transaction carries this installation's device id and a hybrid
// logical clock (wall-clock milliseconds shifted left 16 bits, raised past every clock seen).
//
// Beside the log the store keeps, per object, the stamp of the value each key holds ("" for the
// object as a whole, a relationship name for a to-one link, "relationship|uuid" for one
// many-to-many member) and a tombstone for each deleted uuid: what a merge needs to let the
// latest change win. Local saves write those stamps; a merge writes them for what it applies.
//
// Contexts that apply changes from elsewhere turn recording off (setRecordsChanges).
namespace THChangeLog {

// While the log is on, each save of a context records its changes in the save's transaction
// (the default). A context that applies changes made elsewhere turns recording off, and with it
// the willSave hooks, so that neither a second record nor a fresh `modified` stamp overwrites
// what it applies.
void setRecordsChanges(THManagedObjectContext &context, bool records);
// Runs inside each save of the context, after the changes are written and before the commit;
// false (with *error) fails the save and nothing is written. Also runs, in a transaction of its
// own, when a save has nothing to write. For bookkeeping that must commit with the save (what a
// merge has applied).
using SaveTransactionHook = std::function<bool(THSQLiteStore *store, const THSaveChanges &changes, THError *error)>;
void setSaveTransactionHook(THManagedObjectContext &context, SaveTransactionHook hook);
// The wall clock that stamps the coordinator's recorded saves (the system clock unless set;
// tests give each simulated computer its own).
void setWallClock(THPersistentStoreCoordinator &coordinator, std::function<qint64()> clock);

// The clocks a stamp may carry. The local clock follows clocks seen up to kMaxClock
// (wall-clock milliseconds of the year 3000, shifted as above) and counts on from there with
// each save; stamps read from elsewhere may lie up to kClockRoom past it, so that computers that
// followed a clock at the edge still read each other. A clock beyond (from a damaged file, or a
// peer that wants its values to win for ever) is no stamp: readers refuse it, and counting on
// from the largest clock seen can never overflow.
constexpr qint64 kMaxWallClockMs = 32'503'680'000'000; // 3000-01-01T00:00:00Z
constexpr qint64 kMaxClock = kMaxWallClockMs << 16;
constexpr qint64 kClockRoom = qint64(1) << 32;
constexpr bool isValidClock(qint64 clock)
{
    return clock > 0 && clock <= kMaxClock + kClockRoom;
}

// When a change was made: the clock, then the device id to break ties.
struct Stamp {
    qint64 clock = 0;
    QString device;
    bool isNull() const { return clock == 0; }
    bool operator<(const Stamp &o) const { return clock != o.clock ? clock < o.clock : device < o.device; }
    bool operator==(const Stamp &o) const { return clock == o.clock && device == o.device; }
};

// Turns the log on for the store with this device id (tables made if missing); the clock starts
// at the wall clock. Turning it off drops the log, the stamps, the tombstones and the state.
bool enable(THPersistentStoreCoordinator &coordinator, const QString &device, THError *error);
bool disable(THPersistentStoreCoordinator &coordinator, THError *error);
// The device id while the log is on, else empty.
QString deviceIdentifier(THSQLiteStore *store);
inline bool isEnabled(THSQLiteStore *store)
{
    return !deviceIdentifier(store).isEmpty();
}

// Small values of the log's owner (the sync), kept in the store file.
QString stateValue(THSQLiteStore *store, const QString &key);
bool setStateValue(THSQLiteStore *store, const QString &key, const QString &value, THError *error);

// The next clock: above the wall clock and above every clock seen (call inside a write
// transaction; a clock kept in the store past the valid range is dropped). observe raises
// the clock to one seen in another device's change (no further than kMaxClock); a clock that is
// not valid is refused.
qint64 tick(THSQLiteStore *store, qint64 wallClockMs, THError *error);
bool observe(THSQLiteStore *store, qint64 clock, THError *error);

// Logs one transaction and stamps what it changed (inside the save's write transaction).
bool append(THSQLiteStore *store, const Stamp &stamp, const std::vector<THChangeRecord> &records, THError *error);

struct Transaction {
    qint64 sequence = 0;
    Stamp stamp;
};
// Logged transactions after a sequence number, oldest first, at most limit.
bool transactions(THSQLiteStore *store, qint64 after, int limit, std::vector<Transaction> *out, THError *error);
// The encoded records of one transaction, in order; visit answers false to stop.
bool records(THSQLiteStore *store, qint64 sequence, const std::function<bool(const QByteArray &)> &visit,
             THError *error);
// Forgets logged transactions up to and including sequence (after they were published).
bool removeUpTo(THSQLiteStore *store, qint64 sequence, THError *error);

// The stamps of one object.
struct ObjectStamps {
    bool deleted = false;
    Stamp deletion;
    Stamp object; // of the insert; the default of keys without a stamp of their own
    QHash<QString, Stamp> keys;
    Stamp stampOf(const QString &key) const { return keys.value(key, object); }
};
bool objectStamps(THSQLiteStore *store, const QString &entity, const QString &uuid, ObjectStamps *out, THError *error);
// The stamps of several objects of one entity in one query; every uuid asked for gets an entry
// (empty stamps for an object never stamped).
bool objectStamps(THSQLiteStore *store, const QString &entity, const QStringList &uuids,
                  std::unordered_map<QString, ObjectStamps> *out, THError *error);
// key "" is the object's own stamp.
bool setStamp(THSQLiteStore *store, const QString &entity, const QString &uuid, const QString &key, const Stamp &stamp,
              THError *error);
// The object's key stamps go; a tombstone stays.
bool markDeleted(THSQLiteStore *store, const QString &entity, const QString &uuid, const Stamp &stamp, THError *error);

}

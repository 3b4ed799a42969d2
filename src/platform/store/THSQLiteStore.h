#pragma once

#include "THManagedObjectModel.h"
#include "THPackedRow.h"
#include "platform/THError.h"

#include <QByteArray>
#include <QHash>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A value bound to one parameter of a statement.
struct THSQLValue {
    enum class Kind { Null, Integer, Double, Text, Blob, Pointer };
    Kind kind = Kind::Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes;
    const void *pointer = nullptr; // a comparison predicate for th_compare()

    static THSQLValue null() { return {}; }
    static THSQLValue fromInteger(qint64 v);
    static THSQLValue fromDouble(double v);
    static THSQLValue fromText(const QString &text);
    static THSQLValue fromPointer(const void *p);
    static THSQLValue fromBlob(const QByteArray &bytes);
    // The stored form of an attribute value (dates as milliseconds, booleans as 0/1).
    static THSQLValue fromAttributeValue(const QVariant &value, THAttributeType type);
};

// A selection of one entity's rows, as a fetch, a count or an aggregate reads it: the entity
// table is alias "t"; joins and condition come from THSQLPredicateTranslator (every name from
// the validated model, every value bound). Rows come in the order given, then by key.
struct THStoreQuery {
    const THEntityDescription *entity = nullptr;
    QString joins;
    QString where; // empty: every row
    std::vector<THSQLValue> bindings; // in the order of the '?' in joins, then where
    QString orderBy; // "t.ZRAWDATE ASC, " style terms, each followed by ", "; the key comes last
    qint64 limit = 0; // 0: no limit
    qint64 offset = 0;
};

// Everything one save writes. Inserts carry every attribute and to-one key; updates carry only
// the keys that changed. Lazy attributes go to their own tables.
struct THStoreSaveBatch {
    struct RowWrite {
        const THEntityDescription *entity = nullptr;
        qint64 pk = 0;
        qint64 version = 0; // Z_OPT written with the row
        std::vector<std::pair<int, QVariant>> attributes; // attribute index, value
        std::vector<std::pair<int, THLinkKey>> toOne; // relationship index, link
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
    // Derived values computed by the saving context for owners whose inputs it writes (see
    // THDerivedTable.h); written after the rows, replacing what was kept.
    struct DerivedValues {
        const THEntityDescription *owner = nullptr;
        int table = 0;
        qint64 pk = 0;
        QVariantList values;
    };
    std::vector<DerivedValues> derived;
};

// The SQLite side of a coordinator: one connection to one store file, the schema derived from
// the model, and the statements contexts need. Every member locks the connection's mutex, so
// contexts of several threads may share it; a save holds it from begin to commit. All SQL names
// come from the validated model and every value is bound.
//
// File layout (store format 2): Z_METADATA (key, value), Z_PRIMARYKEY (entity, highest key
// saved, or reserved where no key file could be written), one table per entity "Z<Entity>" (Z_PK, Z_OPT - the row's
// version, raised by every write of the row - then one column per non-lazy attribute and per to-one relationship), one
// table "ZB_<Entity>_<attribute>" (Z_PK, Z_VALUE) per lazy attribute holding a row only for present values, and one
// join table per many-to-many relationship. A file of format 1 (lazy values inline, no versions) is read as it is when
// opened read-only and brought to format 2 in one transaction when opened for writing. Beside the file, "<file>-keys"
// holds the key reservations of the connections that use it (see reserveKeys).
class THSQLiteStore {
public:
    explicit THSQLiteStore(THManagedObjectModelPtr model);
    ~THSQLiteStore();
    THSQLiteStore(const THSQLiteStore &) = delete;
    THSQLiteStore &operator=(const THSQLiteStore &) = delete;

    [[nodiscard]] bool open(const QString &path, const QVariantMap &options, THError *error);
    // A second connection to the file another store has open for writing, for a writer of its
    // own: it writes while the other connection's thread goes on reading what the file held
    // before, until the writer's commit. Its pages stay in memory until that commit, so that the
    // file is locked against readers only while the commit runs. False when the other store has
    // no file or is not writable. With readOnly, a connection that only reads (a worker's reader):
    // the other store may be read-only too. Either way the file is taken as the other store found
    // it, without opening it again through a connection outside the process's turns on it.
    [[nodiscard]] bool openBeside(const THSQLiteStore &other, THError *error, bool readOnly = false);
    static QVariantMap readMetadata(const QString &path, THError *error);

    const QString &path() const { return m_path; }
    const QString &storeIdentifier() const { return m_storeIdentifier; }
    // Opened read-only, or found damaged since.
    bool isReadOnly() const { return m_readOnly || m_damaged; }

    // Damage. A statement of any connection that meets a damaged file (SQLite answering
    // "corrupt" or "not a database" while preparing, reading or writing) marks that file damaged
    // for as long as the process keeps a connection to it open (the application's own connection
    // lives until the program ends): from then on every connection to it refuses to write (saves,
    // key reservations, metadata, derived values, bookkeeping writes) and a save already running
    // rolls back, so the file stays byte for byte as it was. The read that met the damage fails
    // as before.
    bool isDamaged() const { return m_damaged; }
    // The first damage met (THStoreErrorNotADatabase naming the file and SQLite's report); null
    // while there is none.
    THError damageError() const;
    // Called once, when this connection learns of the damage (met by itself or by another
    // connection to the file), on the thread whose statement met it and while that connection is
    // locked: it must not use the store. Set before open.
    void setDamageHandler(std::function<void(const THError &)> handler);
    QVariantMap metadata() const;
    bool setMetadataValue(const QString &key, const QString &value, THError *error);

    // Primary keys, reserved in blocks shared out among the file's connections. 0 when no key is left (a key counter at
    // the end of the range).
    qint64 allocatePrimaryKey(const THEntityDescription *entity);
    // Reserves count consecutive keys at once, outside any transaction, for rows written in bulk
    // with keys of their own; *first is the first of them.
    bool reservePrimaryKeys(const THEntityDescription *entity, qint64 count, qint64 *first);
    // Readies reservations made while another connection commits (a save written in the
    // background): the key file is opened and the keys the store holds are read now, so that a
    // reservation then need not wait for the commit to read them.
    void prepareKeyReservations();

    // Reading. A read that meets a damaged file fails with THStoreErrorFetchFailed (never a
    // partial answer).
    //
    // The rows the query selects, in its order. For each, visit(pk, version, read) runs while
    // the statement steps; read() builds the row's values (so rows the caller already holds
    // cost nothing). visit must not use this store.
    using RowVisitor = std::function<void(qint64 pk, qint64 version, const std::function<THPackedRow::Ptr()> &read)>;
    bool fetchRows(const THStoreQuery &query, const RowVisitor &visit, THError *error);
    // Every row's key and the columns of some attributes of the entity (columns of its table),
    // in no particular order; row reads the columns from the statement (first attribute at
    // column 1).
    bool scanColumns(const THEntityDescription *entity, const std::vector<int> &attributes,
                     const std::function<void(qint64 pk, sqlite3_stmt *stmt)> &row, THError *error);
    // A mark of what the file holds: it differs from every earlier mark once a row may have
    // changed, written through this connection or committed by another (in this process or
    // not); 0 while this connection's own write is open (its rows may still be taken back).
    // Lets a caller keep values read from the file for as long as they are what it holds.
    quint64 contentMark();
    // What the file holds as this connection sees it: commits of other connections and this
    // connection's own writes (kept or taken back) move it. Read outside a transaction of the
    // calling thread; invalid when it cannot be read.
    struct Version {
        qint64 others = -1; // PRAGMA data_version
        qint64 own = -1; // the connection's change count
        bool isValid() const { return others >= 0; }
        bool operator==(const Version &other) const { return others == other.others && own == other.own; }
    };
    Version version();
    // Inside the calling thread's write transaction, before it writes: whether the file is as it
    // was at version (nothing committed by others nor written through this connection since).
    // Work gathered from reads at version may then be written as it stands.
    bool isUnchangedSince(const Version &version);
    // Whether a ReadSession is open (of the calling thread, or of another that holds the
    // connection until it ends).
    bool inReadSession() const;
    // The keys of the rows a query selects, in its order.
    bool fetchKeys(const THStoreQuery &query, const std::function<void(qint64 pk)> &visit, THError *error);
    // One row by key; *row stays null when there is none.
    bool fetchRow(const THEntityDescription *entity, qint64 pk, THPackedRow::Ptr *row, THError *error);
    bool fetchToMany(const THEntityDescription *entity, int relationship, qint64 pk, std::vector<qint64> *keys,
                     THError *error);
    // A lazy attribute's value (absent when the object has none).
    QVariant fetchLazyAttribute(const THEntityDescription *entity, int attribute, qint64 pk, THError *error);
    qint64 countRows(const THStoreQuery &query, THError *error);
    QVariant aggregate(const THStoreQuery &query, int attribute, bool max, THError *error);

    // True while another thread holds the connection (a read, a read session or a save running
    // there), so that a thread that must not wait (the window's) can come back later instead of
    // queueing behind it. Only a hint: the connection may be taken right after it answers.
    bool isBusy() const;

    // A run of reads by one thread (a parse looking up its gases and tanks, a duplicate check)
    // inside one read transaction, so that the file is locked and checked once rather than for
    // every statement. It holds the connection (other threads wait) and the file's shared lock
    // (other connections' commits wait, those of the process for as long as it lasts): keep it
    // short. Key reservations and saves inside it
    // end its transaction first; the next read starts another. Sessions nest.
    class ReadSession {
    public:
        explicit ReadSession(THSQLiteStore *store);
        ~ReadSession();
        ReadSession(const ReadSession &) = delete;
        ReadSession &operator=(const ReadSession &) = delete;
        // Takes the file's shared lock now rather than at the first read (waiting while another
        // connection commits, unless wait is false): until the session ends, no other
        // connection's commit changes what it reads. False when the file could not be read, or,
        // unless wait, when another connection's commit has it locked.
        bool holdFile(bool wait = true);

    private:
        THSQLiteStore *m_store;
    };
    // Lets go of the file's shared lock held by the calling thread's open read sessions, so that
    // another connection's commit can go ahead; their next read takes it again.
    void letGoOfFile();

    // Writing. A save runs inside one write transaction held by one thread from begin to end:
    // the context checks what changed underneath it (versions, rows deleted by others, rows it
    // did not know of) with the reads above and the two below, then writes its batch.
    class WriteTransaction {
    public:
        explicit WriteTransaction(THSQLiteStore *store);
        ~WriteTransaction(); // rolls back unless committed
        WriteTransaction(const WriteTransaction &) = delete;
        WriteTransaction &operator=(const WriteTransaction &) = delete;
        bool begin(THError *error);
        bool commit(THError *error);

    private:
        THSQLiteStore *m_store;
        bool m_open = false;
    };
    // The stored version of a row; false when the row does not exist.
    bool rowVersion(const THEntityDescription *entity, qint64 pk, qint64 *version, THError *error);
    bool writeBatch(const THStoreSaveBatch &batch, THError *error);

    // Derived values (see THDerivedTable.h). writeBatch drops the values whose inputs it writes
    // and keeps the batch's own. These read and keep values computed elsewhere; `table` is the
    // index in owner->derivedTables().
    //
    // The kept values, by owner key ascending (values in column order, absent as null). A table
    // not made yet holds none.
    bool readDerivedValues(const THEntityDescription *owner, int table,
                           const std::function<void(qint64 pk, const QVariantList &values)> &row, THError *error);
    // The values kept for one owner: true with them in *values when it has a row of them.
    bool readDerivedRow(const THEntityDescription *owner, int table, qint64 pk, QVariantList *values, THError *error);
    // The keys of the owner's rows that have no kept values, ascending.
    bool ownersWithoutDerivedValues(const THEntityDescription *owner, int table, std::vector<qint64> *keys,
                                    THError *error);
    // A number that changes whenever an input of the table is written (-1 on failure).
    qint64 derivedGeneration(const THEntityDescription *owner, int table, THError *error);
    // Keeps values computed from inputs read after derivedGeneration answered generation. When an
    // input has been written since, nothing is kept (false, *stale true). Kept values are never
    // replaced, and values of owners that are gone are left out.
    bool writeDerivedValues(const THEntityDescription *owner, int table, qint64 generation,
                            const std::vector<std::pair<qint64, QVariantList>> &values, bool *stale, THError *error);

    // Statements of the store's own bookkeeping beside the entity tables (the change log): run
    // on this connection, inside the write transaction when the caller holds one. Every value is
    // bound. query hands each result row to row() as its column values (integers as qint64,
    // reals as double, texts as QString, blobs as QByteArray, NULL as absent); row() answers
    // false to stop early.
    bool execute(const QString &sql, const std::vector<THSQLValue> &values, THError *error);
    bool query(const QString &sql, const std::vector<THSQLValue> &values,
               const std::function<bool(const QVariantList &)> &row, THError *error);
    bool tableExists(const QString &table, THError *error);
    // Calls handler about every `instructions` steps of a statement running on this connection,
    // on the thread running it, so that long work (an index built, a large save) can report
    // progress while it runs; an empty handler removes it.
    void setProgressHandler(int instructions, std::function<void()> handler);

    // The wall clock of the change log's stamps, in milliseconds since 1970 (the system clock
    // unless set).
    void setWallClock(std::function<qint64()> clock) { m_wallClock = std::move(clock); }
    qint64 wallClockMs() const;

private:
    friend class WriteTransaction;
    friend class ReadSession;
    friend struct THStoreDamageRegistry;
    struct OpenOptions;

    // Damage (THSQLiteStore.cpp). stepStatement runs a statement and notes damage in its answer; noteResult
    // does so for the answer of a prepare or an exec of this connection.
    int stepStatement(sqlite3_stmt *stmt);
    void noteResult(int rc);
    // Joins (and leaves) the process's list of open connections, which tells every connection to
    // a file once one of them met damage in it.
    void registerForDamage();
    void unregisterForDamage();
    void learnOfDamage(const THError &error);

    // Turns of the process's own connections to the file (THSQLiteStore.cpp): SQLite's locks
    // part them as they part programs, and one that met another's lock would wait at most the
    // busy time-out and then give up. Each connection tells the file's turns what it holds (a
    // read, a write, nothing) whenever that may have changed; one that meets a lock of the
    // process's own waits for that connection's turn to end, without a time-out. See FileTurns.
    struct FileTurns;
    void joinTurns();
    void leaveTurns();
    // Tells the file's turns what the connection holds now (its lock held).
    void noteTurn();
    // The busy handler's part: when what holds the file up is a turn of the process's own, waits
    // for it to end and answers true (the caller tries again); false when another program holds
    // it (or nothing the caller may wait for here).
    bool waitForOwnTurn();
    // The busy handler: the process's own turns, then other programs' locks up to the time-out.
    int onBusy(int attempt);

    // The connection's mutex, recursive: a save holds it from begin to commit and a read session
    // across its reads. Its last unlock tells the file's turns what the connection holds then
    // (a statement reset ends its read without passing through the store). A standard mutex
    // inside rather than Qt's: thread checkers see it, so their runs can tell the store's own
    // serialised access from real races.
    class ConnectionMutex {
    public:
        explicit ConnectionMutex(THSQLiteStore *store) : m_store(store) {}
        void lock()
        {
            m_mutex.lock();
            ++m_depth;
        }
        bool try_lock()
        {
            if (!m_mutex.try_lock())
                return false;
            ++m_depth;
            return true;
        }
        void unlock()
        {
            if (--m_depth == 0)
                m_store->noteTurn();
            m_mutex.unlock();
        }

    private:
        std::recursive_mutex m_mutex;
        THSQLiteStore *m_store;
        int m_depth = 0;
    };

    // Opening (THSQLiteStore+Open.cpp).
    bool openExisting(const QString &path, const OpenOptions &options, THError *error);
    // Answers false with no error when another opener made the file meanwhile.
    bool createNew(const QString &path, const OpenOptions &options, THError *error);
    bool configureConnection(int busyTimeout, bool writable);
    bool createSchema(const QVariantMap &metadata, THError *error);
    bool upgradeFormat(THError *error);
    QStringList requiredTables(int format) const;
    // The index on an entity's uuid column (empty for an entity without one).
    static QString uuidIndexStatement(const THEntityDescription *entity, bool ifNotExists = false);
    void addMissingIndexes();
    void close();

    // Statements (THSQLiteStore.cpp).
    sqlite3_stmt *statement(const QString &sql, THError *error);
    sqlite3_stmt *prepareOnce(const QString &sql, THError *error);
    bool exec(const QString &sql, THError *error);
    // Runs a selection of query's rows with these columns, row by row (the caller holds the lock).
    bool selectRows(const THStoreQuery &query, const QString &columns, const std::function<void(sqlite3_stmt *)> &row,
                    THError *error);
    // Runs a statement without values through the statement cache (BEGIN, COMMIT).
    bool step(const QString &sql);
    bool bindAll(sqlite3_stmt *stmt, const std::vector<THSQLValue> &values, int first = 1);
    // Reserves count keys for each entity in the key file, under its own lock and without writing
    // the store or waiting for its locks (else in the store in one transaction); *firsts[i] is the
    // first of the i-th entity's keys, 0 where its range is used up. False when the file cannot be
    // written.
    bool reserveKeys(const std::vector<std::pair<const THEntityDescription *, qint64>> &requests,
                     std::vector<qint64> *firsts);
    // The same without a key file: the store's own counters raised in a transaction of their own
    // (past floors, the counters a key file held, by entity name).
    bool reserveKeysInStore(const std::vector<std::pair<const THEntityDescription *, qint64>> &requests,
                            std::vector<qint64> *firsts, const QHash<QString, qint64> &floors = {});
    // The highest key of the entity the store holds (its counter, its rows); false when it could
    // not be read, or, unless wait, when another connection's commit has the file locked.
    bool readStoredKey(const THEntityDescription *entity, bool wait, qint64 *max);
    // version's reading, the connection's lock held.
    Version readVersion();
    // Ends the open read session's transaction before a write of this connection; resumed by
    // resumeReadSession once the write is over.
    void suspendReadSession();
    void resumeReadSession();
    // The key file (see reserveKeys), opened and share-locked at the first reservation; false
    // when it cannot be had. closeKeyFile removes it when no other connection uses it.
    bool openKeyFile();
    void closeKeyFile();
    THPackedRow::Ptr readRow(sqlite3_stmt *stmt, int firstColumn, const THEntityDescription *entity, qint64 version);
    QString selectColumns(const THEntityDescription *entity) const;
    QString sqliteMessage() const;
    THError readError(const QString &what) const;
    bool writeRow(const THStoreSaveBatch::RowWrite &row, bool insert, THError *error);
    bool writeLazy(const THEntityDescription *entity, int attribute, qint64 pk, const QVariant &value, THError *error);

    // Derived values (THSQLiteStore+Derived.cpp).
    bool derivedTableExists(const QString &table);
    // Makes the derived tables the model declares and drops those of other versions (inside a
    // write transaction).
    bool ensureDerivedTables(THError *error);
    // Drops the values of the owners the batch's input rows lead to, before or after the rows
    // are written; *touched tells that some input was written.
    bool dropDerivedValues(const THStoreSaveBatch &batch, bool before, bool *touched, THError *error);
    bool writeDerivedRows(const THStoreSaveBatch &batch, bool touched, THError *error);
    bool writeDerivedRow(const THDerivedTableDescription &table, qint64 pk, const QVariantList &values, bool replace,
                         THError *error);

    THManagedObjectModelPtr m_model;
    mutable ConnectionMutex m_mutex{this};
    sqlite3 *m_db = nullptr;
    struct {
        quint64 mark = 0;
        qint64 others = 0; // PRAGMA data_version when the mark was drawn
        qint64 own = 0; // the connection's change count then
    } m_contentMark;
    QString m_path;
    QString m_storeIdentifier;
    QVariantMap m_metadata;
    // Guards m_metadata once the file is open: read without the connection's lock (metadata, a
    // connection opened beside this one).
    mutable std::mutex m_metadataMutex;
    bool m_readOnly = false;
    int m_format = 0; // the layout of the open file
    QHash<QString, sqlite3_stmt *> m_statements;
    struct KeyBlock {
        qint64 next = 0;
        qint64 end = 0;
        qint64 size = 0;
        bool fallback = false; // keys chosen without a reservation in the file
    };
    std::vector<KeyBlock> m_keys;
    int m_keyFile = -1;
    // By entity: the highest key the store held when this connection last read it while holding the
    // key file (-1: not read since). Keys saved later were reserved through the key file.
    std::vector<qint64> m_storedKeys;
    bool m_dontWait = false; // the busy handler gives up at once
    int m_readSessions = 0; // open ReadSessions (nested)
    bool m_readTransaction = false; // their transaction is open
    qint64 m_derivedSchema = -1; // the schema version the derived tables were last checked at
    std::function<qint64()> m_wallClock;
    int m_busyTimeout = 0;
    qint64 m_busySince = 0; // when the current wait for a locked file began (ms, steady clock)
    std::function<void()> m_progressHandler;
    // Damage: the flag is read without the connection's lock (isReadOnly from any thread).
    std::atomic<bool> m_damaged{false};
    mutable std::mutex m_damageMutex;
    THError m_damageError;
    std::function<void(const THError &)> m_damageHandler;
    QString m_fileKey; // the file's canonical path while registered for damage
    std::shared_ptr<FileTurns> m_turns; // the turns on the file, while registered
    int m_turnState = 0; // what the turns were last told (SQLite's transaction state)
};

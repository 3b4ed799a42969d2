#pragma once

// Internal state and operations of a THManagedObjectContext, used by THManagedObject.cpp and
// the context's files:
//   THManagedObjectContext.cpp          public operations, threads, objects and faults
//   THManagedObjectContext+Changes.cpp  changes, relationships, deletion, observation, undo state
//   THManagedObjectContext+Fetch.cpp    fetches, counts and aggregates
//   THManagedObjectContext+Save.cpp     the save
//   THManagedObjectContext+Merge.cpp    merging other contexts' saves, refresh
// Not part of the store's public interface.

#include "THChangeRecord.h"
#include "THManagedObjectContext.h"
#include "THManagedObjectPrivate.h"
#include "THSQLiteStore.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

struct THManagedObjectContextPrivate {
    THManagedObjectContext *q = nullptr;
    THConcurrencyType type = THConcurrencyType::PrivateQueue;
    THMergePolicy mergePolicy = THMergePolicy::Error;
    QThread *thread = nullptr;
    std::unique_ptr<QObject> eventObject; // lives on the context's thread; target of queued calls
    THPersistentStoreCoordinatorPtr coordinator;
    const THManagedObjectModel *model = nullptr;
    std::shared_ptr<THUndoManager> undoManager;

    // Every object the context made is in exactly one of these until the context is reset or
    // destroyed (or releases it): registered by entity and key while it is in the context (new,
    // stored or deleted), or kept by entity and key after it left it (an insert undone, a saved
    // deletion, a row another context deleted) for as long as it lives, since an undo may bring
    // it back. Either way it stays the context's one object of its key: a look-up of the key
    // finds it, and no second object for the key is ever made.
    std::vector<QHash<qint64, THManagedObject *>> registry; // per entity index
    std::vector<QHash<qint64, THManagedObject *>> departed; // per entity index
    // Per entity index, ascending: the keys of objects that fetches handed out as faults
    // (THFetchRequest::returnsObjectsAsFaults) and that have not been read in a block since.
    // Firing one of them reads a block of its neighbours in the same query.
    std::vector<std::vector<qint64>> faultBlocks;
    // Unregistered objects nothing in the context refers to any more (inserts that were rolled
    // back): destroyed at the next release point (drainReleased) unless they came back or are
    // observed.
    std::vector<THManagedObject *> releasing;
    // New objects deleted before a save (an undo may bring them back).
    QSet<THManagedObject *> unsavedGone;
    bool drainScheduled = false;
    QSet<THManagedObject *> inserted, updated, deleted;
    // Changed objects by the keys their links were changed from and to: a to-one relationship's
    // old and new key, and for a many-to-many one the members added or removed and, when the
    // list first changes, all it held. Loading a to-many list finds through it the changed
    // objects that link to its owner without going through every changed object. May name
    // objects that no longer link there or left the pending sets (readers check both first);
    // emptied whenever the pending sets are.
    struct LinkKey {
        const THEntityDescription *entity;
        int relationship;
        qint64 target;
        bool operator==(const LinkKey &o) const
        {
            return entity == o.entity && relationship == o.relationship && target == o.target;
        }
    };
    struct LinkKeyHash {
        size_t operator()(const LinkKey &k) const
        {
            return std::hash<const void *>()(k.entity) ^ (std::hash<qint64>()(k.target) * 31 + size_t(k.relationship));
        }
    };
    std::unordered_map<LinkKey, std::vector<THManagedObject *>, LinkKeyHash> newLinks;
    void noteLink(THManagedObject *object, int relationship, qint64 target);
    void noteLink(THManagedObject *object, int relationship, THLinkKey target); // none: nothing
    // Notes every member a many-to-many list holds now.
    void noteMembers(THManagedObject *object, int relationship);
    static bool isManyToMany(const THEntityDescription *entity, int relationship);
    // Changes since the last processPendingChanges, for the objects-did-change notification.
    QSet<THManagedObjectID> changedInserted, changedUpdated, changedDeleted;
    bool processScheduled = false;

    struct ScheduledFile {
        QString path;
        THManagedObject *owner;
    };
    std::vector<ScheduledFile> scheduledFiles;
    // Removals that undo can still take back (+Files.cpp); expires with the context.
    struct UndoableRemovals;
    std::shared_ptr<UndoableRemovals> undoableRemovals;
    THManagedObject *deleting = nullptr;
    QList<std::pair<int, std::function<void(const THSaveChanges &)>>> didSaveObservers;
    int nextDidSaveObserver = 1;
    int observerCount = 0; // observers registered on objects of this context
    int merging = 0; // inside a merge: no undo, no change scheduling
    QSet<THManagedObject *> touched; // objects changed by a merge or undo, to settle afterwards

    // Steps taken back out of the order they were made in (+Changes.cpp). While a run or a step
    // in parts goes on, a run's step may be taken back, or undone, after steps made meanwhile,
    // and a part run after a change made between the parts. Each change of a value recorded then
    // is stamped: an attribute, a to-one link, a member of a many-to-many list (a list whose
    // members link back by a to-one link follows those links instead: followLink). A change
    // holds the stamp its value had before (restore) and the one it gets (expect). Taking a
    // change back, or doing it again, finds its stamp still there unless a change outside it set
    // the value since; that value then stands, and a change it overwrote (the diver's edit of a
    // value the command set) now takes back to the value from before the command.
    struct RecordedChange {
        QVariant value; // the value the change takes back to: an attribute's, a to-one key, membership
        quint64 restore = 0;
        quint64 expect = 0;
        bool stamped = false;
    };
    // The value stamped: an object's attribute or relationship (by property index), and the
    // member for a list.
    struct StampKey {
        const THManagedObject *object;
        int property;
        qint64 member = 0;
        bool operator==(const StampKey &) const = default;
        friend size_t qHash(const StampKey &k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.object, k.property, k.member);
        }
    };
    QHash<StampKey, quint64> stamps;
    // Recorded changes that take back to a stamp: by the stamp they overwrote.
    QHash<quint64, std::weak_ptr<RecordedChange>> overwrittenBy;
    qsizetype overwrittenLive = 0; // entries after the last pruning
    quint64 lastStamp = 0;
    // Stamps changes even when no long step goes on (the links cut by cutLinksLeft).
    int stampingAll = 0;
    // Records a change of the value from old: the change the way back is (null when nothing is
    // recorded). undoing: the recorded change being taken back or done again.
    std::shared_ptr<RecordedChange> recordChange(const StampKey &key, const QVariant &old,
                                                 const RecordedChange *undoing);
    // A value taken back to what it holds already, recording nothing: its stamp follows undoing.
    void followStamp(const StampKey &key, const RecordedChange *undoing);
    // Whether the recorded change applies: its stamp still stands.
    bool takesChange(const StampKey &key, const std::shared_ptr<RecordedChange> &change);
    void forgetStamps();

    // Objects taken out between the parts of a step run in parts, by anything but those parts
    // (a deletion, an undo of a step made meanwhile), each with the links an undo or redo run
    // since would have made to or from it. The parts left were recorded before: a link they make
    // to such an object waits for the object's way back (the deletion's undo), which makes it
    // once the object is there; a link they take out, the deletion took out already. Kept until
    // the object comes back.
    QHash<THManagedObject *, std::vector<std::function<void()>>> deletedOutsideParts;
    // Whether a link change run by undo or redo meets such an object: an added link is kept for
    // its way back (op makes it), a removed one dropped. True when it was handled so.
    // key: the other end (none for a to-one link taken out).
    bool leavesLinkToDeletion(THManagedObject *object, const THEntityDescription *destination, THLinkKey key,
                              bool adding, const std::function<void()> &op);

    // Derived values (THDerivedTable.h) of deleted stored owners. A save that deletes an owner
    // keeps the values the store holds for it, with the inputs they were computed from (its
    // stored values and those of the objects its inputs' paths reach from it); a save that
    // brings it back (an undo) writes them again instead of computing them, when those inputs
    // are still the same. An object's entries go when it is saved back or becomes a fault.
    struct DerivedInputs {
        std::vector<qint64> keys; // the objects reached, their to-one keys and list members
        std::vector<QVariant> values; // their input attributes
    };
    struct KeptDerived {
        int table = 0;
        QVariantList values;
        DerivedInputs inputs;
    };
    std::unordered_map<THManagedObject *, std::vector<KeptDerived>> keptDerived;
    // Per derived table: the generation (THSQLiteStore::derivedGeneration) the store had before
    // the context first used it (since it was made or reset), moved on by its own saves only;
    // -1 once a save finds it moved by another writer (the context may then hold inputs older
    // than the values the store keeps: no values are kept from then on), or when it could not
    // be read.
    struct DerivedGeneration {
        const THEntityDescription *owner;
        int table;
        qint64 generation;
    };
    std::vector<DerivedGeneration> derivedGenerations;
    bool derivedGenerationsNoted = false;
    void noteDerivedGenerations(THSQLiteStore *store);
    // The owner's inputs of its derived table, as the context holds them now, or (committed) as
    // the store holds them as far as the context knows; false when a list they go through is
    // not read.
    bool derivedInputs(THManagedObject *owner, int table, bool committed, DerivedInputs *inputs);
    static bool sameDerivedInputs(const DerivedInputs &a, const DerivedInputs &b);
    // Inside the save's transaction, before its writes: forgets what another writer's input
    // writes made unsure.
    bool checkDerivedGenerations(THError *error);
    // Inside the save's transaction, before its writes: the values the store keeps for the
    // owners the save deletes, with their inputs (kept once the save is committed).
    // The derived values kept of an owner a save deletes, read by the save's write itself (in
    // its transaction, before the rows go): which owner, and the inputs they were worked out of.
    struct KeptToRead {
        THManagedObject *owner = nullptr;
        const THEntityDescription *entity = nullptr;
        qint64 pk = 0;
        KeptDerived kept; // its values read by the write
    };
    using KeptRead = std::vector<std::pair<THManagedObject *, KeptDerived>>;
    void keptDerivedToRead(std::vector<KeptToRead> *toRead);
    // Drops what is kept of deleted owners for a table whose inputs another writer changed.
    void dropKeptDerived(const DerivedGeneration &table);
    // Inside the save's transaction, before it writes: which of the tables (those still known)
    // another writer moved since the context noted their generations.
    static bool movedDerivedTables(THSQLiteStore *store, const std::vector<DerivedGeneration> &tables,
                                   std::vector<bool> *moved, THError *error);
    // The values kept of the owners the save deletes, but for tables moved meanwhile.
    static bool readKeptDerived(THSQLiteStore *store, const std::vector<KeptToRead> &toRead,
                                const std::vector<DerivedGeneration> &tables, const std::vector<bool> &moved,
                                KeptRead *kept, THError *error);
    // After the save's writes: the generations its own writes moved the tables to (-1 for those
    // moved by another writer before, or not known).
    static bool readDerivedGenerations(THSQLiteStore *store, const std::vector<DerivedGeneration> &tables,
                                       const std::vector<bool> &moved, std::vector<qint64> *generations,
                                       THError *error);
    bool recordsChanges = true;
    std::function<bool(THSQLiteStore *, const THSaveChanges &, THError *)> saveHook;
    // A read of the store failed since this was last cleared (fetches report it).
    THError readFailure;
    // Why an insert was refused since the last save, rollback, reset or clearInsertRefusal.
    THError insertRefusal;
    THManagedObject *refuseInsert(const THError &error);

    ~THManagedObjectContextPrivate();

    // Objects in a stable order: by entity name, then key.
    static QList<THManagedObject *> sortedObjects(const QSet<THManagedObject *> &set);

    // Threads.
    bool checkThread(const char *operation) const;
    THSQLiteStore *store() const;

    // Objects (THManagedObjectContext.cpp).
    // A new object of the entity for a key the context holds no object of (registered: in the
    // registry, which the caller fills in; else kept among the departed ones).
    THManagedObject *createObject(const THEntityDescription *entity, qint64 pk, bool registered = false);
    THManagedObject *registered(const THEntityDescription *entity, qint64 pk) const;
    // The object of the key that left the context, if one is kept.
    THManagedObject *departedObject(const THEntityDescription *entity, qint64 pk) const;
    // The object of the key: the registered one, the departed one (its row is gone: it reads the
    // values it left with), or a new fault.
    THManagedObject *objectFor(const THEntityDescription *entity, qint64 pk);
    // The object a to-one link leads to (none: null).
    THManagedObject *objectFor(const THEntityDescription *entity, THLinkKey link)
    {
        return link ? objectFor(entity, link.key()) : nullptr;
    }
    // The departed object of a key whose row the store holds again (another context inserted
    // it once more): it comes back as a fault of that row. Null when none is kept.
    THManagedObject *returnToStore(const THEntityDescription *entity, qint64 pk);
    void registerObject(THManagedObject *object);
    void unregisterObject(THManagedObject *object);
    void destroyAllObjects();
    // Hands the unsaved objects that left the context to the next release point: the next save,
    // rollback or reset, or the next turn of the thread's event loop, whichever comes first.
    void releaseLater(const QList<THManagedObject *> &objects);
    void drainReleased();
    void noteReadFailure(const THError &error);

    // Values (THManagedObjectContext.cpp).
    void fireFault(THManagedObject *object);
    // Before a stored object leaves the context in a change that undo records: its values,
    // lazy ones and to-many lists included, are read, so that undoing the change brings it back
    // whole even once the store no longer holds them.
    void keepWhole(THManagedObject *object);
    // Reads the rows of the keys [position, position + count) of the entity's fault block into
    // those of their objects that are still faults, and forgets the keys.
    void readFaultBlock(const THEntityDescription *entity, size_t position, size_t count);
    // Reads the rows of the keys' objects that are still faults, a few dozen keys a query.
    void readFaultKeys(const THEntityDescription *entity, const std::vector<qint64> &keys);
    // Reads the rows of those objects of the entity that are still faults.
    void readFaultRows(const THEntityDescription *entity, const QString &where,
                       const std::vector<THSQLValue> &bindings);
    // Notes objects just made as faults by a fetch (keys in any order).
    void noteFaultBlock(const THEntityDescription *entity, std::vector<qint64> keys);
    void turnIntoFault(THManagedObject *object);
    // Takes a row read from the store as the object's committed values; values the object has
    // not changed follow it.
    void setRow(THManagedObject *object, THPackedRow::Ptr row);
    QVariant attribute(THManagedObject *object, int attribute); // current value, lazy ones read
    QVariant committedAttribute(THManagedObject *object, int attribute);
    THLinkKey toOne(const THManagedObject *object, int relationship) const;
    THLinkKey committedToOne(const THManagedObject *object, int relationship) const;
    THLazyValue &lazySlot(THManagedObject *object, int attribute);
    THToManyValue &toManySlot(THManagedObject *object, int relationship);
    void loadLazy(THManagedObject *object, int attribute);
    // stored: the list as a read ahead found it in the store, in place of reading it now.
    void ensureToManyLoaded(THManagedObject *object, int relationship, const std::vector<qint64> *stored = nullptr);
    const std::vector<qint64> &members(THManagedObject *object, int relationship);
    // The keys a relationship holds: the members of a to-many one, the key of a to-one one.
    std::vector<qint64> relatedKeys(THManagedObject *object, int relationship);
    // read: false when the read failed (the keys are then none).
    std::vector<qint64> storeToMany(THManagedObject *object, int relationship, bool *read = nullptr);
    THManagedObjectID idOf(const THManagedObject *object) const;
    // The current values, expanded from the row on the first change (the row stays as the
    // committed snapshot).
    THObjectEdits &edits(THManagedObject *object);

    // Raw changes of one side: recorded for undo, flagged, observed (+Changes.cpp).
    // undoing: the recorded change being taken back or done again (its stamps follow it).
    void setAttributeRaw(THManagedObject *object, int attribute, const QVariant &value,
                         const RecordedChange *undoing = nullptr);
    void setToOneRaw(THManagedObject *object, int relationship, THLinkKey key, const RecordedChange *undoing = nullptr);
    // A to-one link taken back or done again: the inverse lists follow it (a member leaves the
    // list of the object it linked to and joins the other's), then the link is set.
    void relinkToOne(THManagedObject *object, int relationship, THLinkKey key, const RecordedChange *undoing);
    void addMemberRaw(THManagedObject *object, int relationship, qint64 key, const RecordedChange *undoing = nullptr);
    void removeMemberRaw(THManagedObject *object, int relationship, qint64 key,
                         const RecordedChange *undoing = nullptr);
    // The way back of a member change of the list (wasMember: whether the member was there
    // before), recorded. A many-to-many list's membership is stamped; any other list's member
    // links back by its to-one link, which its way back follows (followLink).
    std::function<void()> memberWayBack(THManagedObject *object, int relationship, qint64 key, bool wasMember,
                                        const RecordedChange *undoing);
    // An undo or redo step that finds the list as it would leave it still records its way back.
    void keepStepInverse(THManagedObject *object, int relationship, qint64 key, bool wasMember,
                         const RecordedChange *undoing);
    // The list holds the member when, present, it links to the list's object.
    void followLink(THManagedObject *object, int relationship, qint64 key);
    // After an undo or redo took the object out: the links it still holds go, by its delete rules.
    void cutLinksLeft(THManagedObject *object);
    // Whether a member change of the stored object's list leaves the list unread: it was not
    // read yet, and the member holds the link where reading the list later finds it
    // (ensureToManyLoaded): its to-one value, or its own list, read. Every such change comes
    // with the member's, so adding a dive to a site, a tag, a buddy or a tank with thousands of
    // dives reads none of them.
    bool defersMember(THManagedObject *object, int relationship, qint64 key);
    // The change of such a list: recorded for undo, flagged and observed, the list left unread;
    // for a list whose side writes the join rows, the member is noted for the save.
    void deferMemberChange(THManagedObject *object, int relationship, qint64 key, bool add,
                           std::function<void()> inverse);
    // Inserts the object again or takes it out (recording the way back unless told not to).
    void setPresent(THManagedObject *object, bool present, bool recordUndo = true);
    void markChanged(THManagedObject *object, int property);
    void scheduleProcessing();
    void registerUndo(std::function<void()> action);
    // For an action that reads object whole from the store (one that deletes it again).
    void registerUndo(std::function<void()> action, const THManagedObjectID &object);

    // Relationship changes with their inverse.
    void setToOne(THManagedObject *object, int relationship, THManagedObject *target);
    void addToMany(THManagedObject *object, int relationship, THManagedObject *target);
    void removeToMany(THManagedObject *object, int relationship, THManagedObject *target);
    void setToManyKeys(THManagedObject *object, int relationship, const std::vector<qint64> &keys);

    // Deletion.
    void deleteObject(THManagedObject *object, bool runHook = true);
    // An object whose row another writer deleted: its delete rules apply to what this context
    // holds, and it leaves the context (merges and saves).
    void removeVanished(THManagedObject *object);

    // Observation.
    void notify(THManagedObject *object, const QString &key, int depth = 0);
    void notifyProperty(THManagedObject *object, int property);

    // Pending state.
    void settle(THManagedObject *object);
    void settleTouched();
    // Whether an unread to-many list, read now, would differ from what the store holds.
    bool unreadListDiffers(THManagedObject *object, int relationship);
    void postObjectsDidChange();
    // Back to the committed values (rollback and refresh).
    void dropChanges(THManagedObject *object, bool notifyObservers);

    // The save (+Save.cpp), step by step.
    struct SaveReport {
        // Updated objects whose row is written: the row's version in the store.
        QHash<THManagedObject *, qint64> storedVersions;
        QList<THSaveChanges::Entry> dropped;
    };
    // What a save writes, gathered from the context once it has settled what changed underneath
    // it: the batch, the change set, the change log's records, the derived values the store keeps
    // of the owners it deletes, and the derived tables whose generations its writes move.
    // What a save written by the writer takes for granted of the file instead of reading it on
    // the context's thread: the rows it updates are there at the versions the context read (or
    // just there, for a row whose columns it leaves), the rows it links to are there, and the
    // rows linked to an object it deletes are among those the context had settled (deleted with
    // it, or linked elsewhere). The writer checks them in its transaction before it writes;
    // should one fail, another writer changed the file underneath the context, and the save goes
    // back to it to be saved again as save does, reconciling with the file.
    struct Expected {
        struct Row {
            const THEntityDescription *entity;
            qint64 pk;
            qint64 version; // < 0: any
        };
        std::vector<Row> rows;
        struct Linked {
            const THEntityDescription *entity;
            int relationship;
            qint64 pk;
            std::vector<qint64> settled; // ascending
        };
        std::vector<Linked> linked;
    };
    struct Gathered {
        SaveReport report;
        // Set when the context did not reconcile with the file itself: the writer checks it.
        std::optional<Expected> expected;
        THStoreSaveBatch batch;
        THSaveChanges changes;
        std::vector<KeptToRead> keptToRead;
        QString device; // the change log's, empty when it keeps none
        std::vector<THChangeRecord> records;
        std::vector<DerivedGeneration> generations;
        // The objects it writes, as the pending sets held them.
        std::vector<THManagedObject *> inserted, updated, deleted;
    };
    // Reconciles with the file first, or, for a save the writer writes (byWriter), notes what
    // the writer is to check of the file instead, reading nothing on the context's thread.
    bool gather(Gathered &gathered, THError *error, bool byWriter = false);
    void expectOfStore(Expected *expected);
    // Inside the writer's transaction, before it writes: *met tells whether the file still holds
    // what the gathered save takes for granted (false: saved again by the context).
    static bool storeMeets(THSQLiteStore *store, const Gathered &gathered, bool *met, THError *error);
    // Writes what was gathered inside the calling thread's write transaction (any thread: it
    // reads nothing of the context), hook included; the generations the writes moved the
    // derived tables to, and the derived values kept of the owners it deletes.
    static bool writeGathered(THSQLiteStore *store, const Gathered &gathered,
                              const std::function<bool(THSQLiteStore *, const THSaveChanges &, THError *)> &hook,
                              std::vector<qint64> *generations, KeptRead *kept, THError *error);
    // Once it is committed: the objects take the saved values (those changed since, changedSince,
    // what the file holds under their changes).
    void completeSave(const Gathered &gathered, const std::vector<qint64> &generations, KeptRead &&kept,
                      const QSet<THManagedObject *> &changedSince = {});

    // A save written on a thread of the context's own (saveInBackground), through a connection
    // of the context's own to the file: what was gathered, and what the writer made of it. While
    // it is written the context's thread goes on: its reads see the file as it was when the save
    // was gathered (the gathered changes still pending) until the writer commits, and the write
    // is taken in before any read that could see its commit (ReadGuard). Changes made meanwhile
    // are noted; taking the write in marks saved only what it gathered, and leaves what changed
    // since changed against what the file then holds.
    struct PendingWrite {
        THPersistentStoreCoordinatorPtr coordinator;
        THSQLiteStore::Version version; // what the file held when the save was gathered
        // The same as the context's own connection saw it (versions of two connections differ).
        THSQLiteStore::Version contextVersion;
        Gathered gathered;
        std::function<void(bool saved, const THError &error)> done;
        std::thread thread;
        enum class Outcome { Written, Stale, Failed } outcome = Outcome::Failed;
        THError error;
        std::vector<qint64> generations;
        KeptRead kept;
        // Preparing until the writer's commit starts; ended once the outcome is set.
        enum Phase { Preparing, Committing, Ended };
        std::atomic<int> phase{Preparing};
        std::mutex mutex;
        // Owned by the context and by its writer alike (see pendingWrite): the writer notifies
        // after it let go of the mutex, when the context may have taken the write in already.
        // Any-lock variable: its notification reads its own members in the program's code,
        // where the address checker sees them.
        std::condition_variable_any ended;
        quint64 number = 0; // which write of the context this is
        // Objects changed while it was written.
        QSet<THManagedObject *> changedSince;
        // What the files given up by changes were when it was gathered (run once it is written).
        std::function<void()> filesWritten;
    };
    // Shared with the writer's thread, which lets go of its share only after its last use of
    // the write (the notification of its end): taking the write in never frees what the writer
    // still uses.
    std::shared_ptr<PendingWrite> pendingWrite;
    quint64 writes = 0;
    // Writer threads whose outcome was taken in; joined later (they only hand over and end).
    std::vector<std::thread> endedWriters;
    // The connection the writer writes through, opened at the first write in the background.
    std::unique_ptr<THSQLiteStore> writerStore;
    THSQLiteStore *writer();
    // What a settled write still has to tell (its change set, its caller): from the event loop,
    // or first thing in the next save.
    std::function<void()> unannounced;
    // Waits for the write under way and takes in what it did; what it tells follows now, or from
    // the event loop.
    void settleWrite(bool announceNow);
    void flushUnannounced();
    void joinEndedWriters();
    // Before a change of the context's set-up (a rollback, a reset, a refresh, a merge): the
    // write under way is waited for and taken in.
    void settleBeforeChange()
    {
        if (readAhead)
            readAheadSetUpChanged();
        if (pendingWrite)
            settleWrite(false);
    }
    // Before a change of an object: the write under way, if any, notes it.
    void noteChange(THManagedObject *object)
    {
        if (pendingWrite)
            pendingWrite->changedSince.insert(object);
        if (readAhead)
            readAheadTouched(object);
    }
    // Around a read of the store whose rows are added to the context's pending changes: while a
    // write is under way, either the file is held as it was when the write was gathered (its
    // commit waits until the guard ends, should it have begun), or the write has committed, or
    // holds the file for its commit, and is taken in first.
    class ReadGuard {
    public:
        explicit ReadGuard(THManagedObjectContextPrivate *d);
        ReadGuard(const ReadGuard &) = delete;
        ReadGuard &operator=(const ReadGuard &) = delete;

    private:
        std::optional<THSQLiteStore::ReadSession> m_session;
    };
    // What the files given up by changes are now, applied once a save of what is gathered now
    // is written: the removals it saved count as stored and the files it scheduled go.
    std::function<void()> filesAtGather();
    // Takes in a written save whose objects changed again meanwhile (see markSaved).
    void rebaseOnWrite(THManagedObject *object, bool rowWritten);

    void runWillSave();
    bool validateSave(THError *error);
    bool reconcileWithStore(SaveReport &report, THError *error);
    // The rows an inserted or updated object's relationship j links to that the file does not
    // link yet (as far as the context knows).
    std::vector<qint64> keysLinkedBySave(THManagedObject *object, size_t j);
    bool checkVanished(SaveReport &report, THError *error);
    bool applyDeleteRulesToUnknownRows(THError *error, bool *changed);
    bool resolveConflicts(SaveReport &report, THError *error);
    THStoreSaveBatch buildBatch(const SaveReport &report);
    // Adds the derived values of the owners this save changes inputs of (see THDerivedTable.h).
    void addDerivedValues(THStoreSaveBatch &batch);
    THSaveChanges changeSet(const SaveReport &report);
    // The change log's records of the save (written before its batch), with the log's device;
    // none when the store keeps no change log.
    void collectChanges(QString *device, std::vector<THChangeRecord> *records);
    QString uuidOfKey(const THEntityDescription *entity, qint64 key);
    QString uuidOfKey(const THEntityDescription *entity, THLinkKey key); // none: no uuid
    void markSaved(const Gathered &gathered, const QSet<THManagedObject *> &changedSince);
    void announceSave(const THSaveChanges &changes);
    void removeScheduledFiles();
    // The context's objects are back to what the store holds (rollback, reset): scheduled
    // removals are forgotten and undoable ones take the store's side.
    void forgetScheduledFiles();
    THSaveChanges::Entry entryOf(THManagedObject *object, bool withKeys);
    QStringList changedKeys(THManagedObject *object);
    bool writesColumns(THManagedObject *object) const;

    // Reads ahead (+ReadAhead.cpp): the reads under way and what they must not overwrite.
    struct ReadAhead;
    std::shared_ptr<ReadAhead> readAhead;
    quint64 valuesRead = 0; // lazy values and to-many lists read through the context's store
    void readAheadTouched(THManagedObject *object);
    void readAheadSetUpChanged();

    // Fetching (+Fetch.cpp).
    QList<THManagedObject *> matchingObjects(const THFetchRequest &request, bool sortAndLimit, THError *error);
    bool resolveObjectConstant(const QVariant &constant, const THEntityDescription **entity, qint64 *pk) const;

    // ---- Changes refused for what could not be read (THManagedObjectContext.cpp) ----
    // A read that failed is never taken for an absent value, an empty list or a row that is gone:
    // what it was to fill stays unread, read again when next asked for. A change that needs what
    // could not be read is not made: it is refused as an insert is for want of a key
    // (insertRefusal), so that its maker takes back what it made and nothing of it is saved.
    // Read failures so far, and the last one.
    quint64 readFailures = 0;
    THError lastReadFailure;
    // After a failed read, until the next turn of the thread's event loop (or a change, which
    // reads again): the reads of objects' values through their own calls (what the window shows:
    // ShownReads) fail at once without waiting for the file again; the store's own reads (a save,
    // a merge, a change) are never held back. readHeldBack notes such a read as failed.
    bool readsHeldBack = false;
    int shownReads = 0;
    bool readHeldBack();
    struct ShownReads {
        explicit ShownReads(THManagedObjectContextPrivate *d) : m_d(d) { ++d->shownReads; }
        ~ShownReads() { --m_d->shownReads; }
        ShownReads(const ShownReads &) = delete;
        ShownReads &operator=(const ShownReads &) = delete;
        THManagedObjectContextPrivate *m_d;
    };
    // Records the refusal of a change for the failed read; false.
    bool refuseChange(const THError &failure);
    // Watches the reads made before a change: refuseIfFailed (and the end of the guard) refuses
    // it when one of them failed. (Reads made during a change are not watched: an observer told
    // of it may read what the change does not need.)
    class ChangeReads {
    public:
        explicit ChangeReads(THManagedObjectContextPrivate *d);
        ~ChangeReads();
        ChangeReads(const ChangeReads &) = delete;
        ChangeReads &operator=(const ChangeReads &) = delete;
        bool failed() const;
        // True when every read went well; else the change is refused (once).
        bool refuseIfFailed();

    private:
        THManagedObjectContextPrivate *m_d;
        quint64 m_failures;
    };
    // Reads, before a change, what it reads of the store; false (the change refused) when a read
    // failed: an attribute's value with its object; the ends of a relationship's links that the
    // change moves (targets: the objects linked by it); all that deleting an object reads (it
    // and what its cascade rules reach, whole, and the other ends of their links).
    bool readForAttribute(THManagedObject *object, int attribute);
    // replacing: the list is set to targets (its other members leave).
    bool readForLink(THManagedObject *object, int relationship, const QList<THManagedObject *> &targets,
                     bool replacing = false);
    bool readForDeletion(THManagedObject *object);
    // Whether a stored object holds what keepWhole reads: its row, its lists, and its lazy values
    // when undo records.
    bool isWhole(const THManagedObject *object) const;
    // The other end of a link to key: its row, and its list of the link unless a change of it
    // leaves the list unread (defersMember).
    void readLinkEnd(THManagedObject *other, int relationship, qint64 key);
};

// Helpers shared by the object and the context.
bool THSameValue(const QVariant &a, const QVariant &b);
void THInsertSorted(std::vector<qint64> &keys, qint64 key);
bool THEraseSorted(std::vector<qint64> &keys, qint64 key);
bool THContainsSorted(const std::vector<qint64> &keys, qint64 key);
QVariantList THIDList(const QList<THManagedObjectID> &ids);
QVariantList THIDList(const QSet<THManagedObjectID> &ids);

#pragma once

#include "THFetchRequest.h"
#include "THManagedObject.h"
#include "THManagedObjectID.h"
#include "THPersistentStoreCoordinator.h"
#include "THSaveChanges.h"
#include "THStoreError.h"
#include "THUndoManager.h"
#include "platform/THError.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

struct THManagedObjectContextPrivate;

// Names of the notifications posted through THNotificationCenter (sender: the context).
// Did-save: userInfo "changes" (THSaveChanges) and "inserted", "updated", "deleted" (QVariantList
// of THManagedObjectID). Posted by every context after each successful save.
inline const QString THManagedObjectContextDidSaveNotification =
    QStringLiteral("THManagedObjectContextDidSaveNotification");
// Objects-did-change: userInfo "inserted", "updated", "deleted" (QVariantList of
// THManagedObjectID). Posted by the main context after processPendingChanges, merges, undo and
// rollback when something changed.
inline const QString THManagedObjectContextObjectsDidChangeNotification =
    QStringLiteral("THManagedObjectContextObjectsDidChangeNotification");

struct sqlite3_stmt;

// One row's columns as THManagedObjectContext::storedColumns hands them over, read in place:
// numbers and dates (milliseconds since 1970, UTC) as integers or doubles, texts as UTF-8 that is
// valid until the next row.
class THStoredColumns {
public:
    explicit THStoredColumns(sqlite3_stmt *stmt) : m_stmt(stmt) {}
    bool isNull(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QByteArrayView text(int column) const;

private:
    sqlite3_stmt *m_stmt;
};

struct THReadAheadRequest;

// A read ahead under way (THManagedObjectContext::readAhead), held by whoever waits for it:
// cancel, or letting it go, stops it unless it was handed over already; its done is then never
// called. Used on the context's thread; safe after the context is gone.
class THReadAheadTicket {
public:
    THReadAheadTicket() = default;
    explicit THReadAheadTicket(std::weak_ptr<THReadAheadRequest> request) : m_request(std::move(request)) {}
    THReadAheadTicket(THReadAheadTicket &&other) noexcept = default;
    THReadAheadTicket &operator=(THReadAheadTicket &&other) noexcept;
    THReadAheadTicket(const THReadAheadTicket &) = delete;
    THReadAheadTicket &operator=(const THReadAheadTicket &) = delete;
    ~THReadAheadTicket() { cancel(); }
    void cancel();
    // A read was started and is neither handed over nor cancelled.
    bool isPending() const;

private:
    std::weak_ptr<THReadAheadRequest> m_request;
};

enum class THConcurrencyType {
    MainQueue, // bound to the application's (GUI) thread
    PrivateQueue, // bound to the thread that creates the context (a worker)
};

// What a save does when a key it writes was changed in the store by another context since this
// context read the object (each row carries a version; a save compares it). Keys changed on one
// side only never conflict: a save writes only the keys it changed.
enum class THMergePolicy {
    // The save fails with THStoreErrorMergeConflict and writes nothing (the default of private
    // contexts).
    Error,
    // Key by key the store's value wins: the object takes it and the save writes the rest (the
    // default of the main context).
    MergeByPropertyStoreTrump,
};

// A scratch pad of objects over a coordinator's store: fetches, inserts, changes and deletions
// stay in the context until save writes them in one transaction. A context belongs to one
// thread; calls from any other thread are refused with a log line ("[Store] ...") and a
// failure result, never run.
//
// Fetches and counts see the context's unsaved inserts, changes and deletions. Each object id
// has at most one object per context.
class THManagedObjectContext {
public:
    explicit THManagedObjectContext(THConcurrencyType type = THConcurrencyType::PrivateQueue,
                                    THPersistentStoreCoordinatorPtr coordinator = {});
    ~THManagedObjectContext();
    THManagedObjectContext(const THManagedObjectContext &) = delete;
    THManagedObjectContext &operator=(const THManagedObjectContext &) = delete;

    THConcurrencyType concurrencyType() const;
    THMergePolicy mergePolicy() const;
    void setMergePolicy(THMergePolicy policy);
    void setPersistentStoreCoordinator(THPersistentStoreCoordinatorPtr coordinator);
    const THPersistentStoreCoordinatorPtr &persistentStoreCoordinator() const;
    // True on the thread the context belongs to.
    bool isOnContextThread() const;

    // Runs block on the context's thread and waits: at once when called there; a main-queue
    // context called from another thread runs it on the application thread (which must not be
    // waiting for the caller). A private-queue context called from another thread refuses
    // (log line, false).
    bool performBlockAndWait(const std::function<void()> &block);
    // Runs block later on the context's thread (through its event loop).
    void performBlock(std::function<void()> block);

    // Undo (none unless given one; the main context gets one from its owner).
    void setUndoManager(std::shared_ptr<THUndoManager> undoManager);
    THUndoManager *undoManager() const;

    // Objects.
    // A new object with a permanent id; awakeFromInsert has run. Null (with a log line) for an
    // unknown entity, without a store, or when the store has no key left for the entity (a
    // logbook whose key counter reached the end of its range).
    //
    // An insert refused for want of a key leaves the work that asked for it unfinished, so the
    // context records why (insertRefusal: THStoreErrorNoKeyLeft, with the message the diver is
    // shown) and, while that refusal stands, save writes nothing and fails with it. The caller
    // stops its work and takes back what it made (undoes its undo group, deletes its new
    // objects or rolls back), then clears the refusal; rollback and reset clear it too, and a
    // save with no pending changes forgets it.
    THManagedObject *insertNewObjectForEntityForName(const QString &entityName);
    template <typename T> T *insertNewObject(const QString &entityName)
    {
        return dynamic_cast<T *>(insertNewObjectForEntityForName(entityName));
    }
    // The first refused insert since the last save, rollback, reset or clearInsertRefusal; null
    // when there was none.
    THError insertRefusal() const;
    void clearInsertRefusal();
    // Marks the object deleted: prepareForDeletion runs, then the delete rules (cascade deletes,
    // nullify removes the object from the other side; a Deny relationship that is not empty
    // makes the next save fail). Deleting an unsaved object simply removes it.
    void deleteObject(THManagedObject *object);
    // The object of that id in this context: the registered one or a fault. Null for an id of
    // another store, an unknown entity or a null id. A fault whose row does not exist reads as
    // absent values. An object that left the context (its deletion saved, its insert undone)
    // stays the object of its id while the context keeps it (undo may bring it back): it comes
    // back as it is, outside the context (managedObjectContext() null), with the values it left
    // with; no second object is made for the id.
    THManagedObject *objectWithID(const THManagedObjectID &objectID);
    // The object with its values, or null with THStoreErrorObjectNotFound when there is no
    // such row (or it is deleted in this context).
    THManagedObject *existingObjectWithID(const THManagedObjectID &objectID, THError *error = nullptr);

    // Fetching (see THFetchRequest). On failure: empty / -1 / absent, with *error set.
    QList<THManagedObject *> executeFetchRequest(const THFetchRequest &request, THError *error = nullptr);
    QList<THManagedObjectID> executeFetchRequestForObjectIDs(const THFetchRequest &request, THError *error = nullptr);
    // Reads the values of up to `count` objects that fetches handed out as faults (lowest keys
    // first; see THFetchRequest::returnsObjectsAsFaults), for work that reads them all later
    // without waiting for them then. Returns how many of them may still be faults.
    qsizetype readFaults(const QString &entityName, qsizetype count);
    // Reads the values of those of the objects that are faults, a few queries for all of them
    // (a list about to show some rows).
    void readFaults(const QList<THManagedObject *> &objects);
    QList<QVariantMap> executeFetchRequestForDictionaries(const THFetchRequest &request, THError *error = nullptr);
    qint64 countForFetchRequest(const THFetchRequest &request, THError *error = nullptr);
    // Answers from the store alone, without reading objects, or not at all: false (and no
    // error) when the context's unsaved changes or the predicate need objects judged in memory.
    // The number of objects the request matches (offset and limit ignored).
    bool countInStore(const THFetchRequest &request, qint64 *count, THError *error = nullptr);
    // The distinct values of a key path over every object of an entity, absent ones left out, in
    // no particular order: a stored attribute ("computer"), one reached through to-one
    // relationships ("relationshipDiveSite.country"), or the object at the end of to-one
    // relationships ("relationshipDiver", as THManagedObjectID).
    bool distinctValuesInStore(const QString &entityName, const QString &keyPath, QVariantList *values,
                               THError *error = nullptr);
    // Every object's values of such a key path, where one step may be a to-many relationship
    // ("relationshipBuddies.name"): row(primary key, value) for each value present, in no
    // particular order, as the store holds them (the context's unsaved changes are not looked
    // at: the caller reads the objects it changed itself). False when the key path cannot be
    // read this way.
    bool valuesForKeyPathInStore(const QString &entityName, const QString &keyPath,
                                 const std::function<void(qint64 primaryKey, const QVariant &value)> &row,
                                 THError *error = nullptr);
    // The same for the objects whose primary keys lie from firstKey to lastKey (both included):
    // a long read taken in parts, each answered through the key's index.
    bool valuesForKeyPathInStore(const QString &entityName, const QString &keyPath, qint64 firstKey, qint64 lastKey,
                                 const std::function<void(qint64 primaryKey, const QVariant &value)> &row,
                                 THError *error = nullptr);

    // Every stored row's values of some attributes (held in the entity's own columns), read
    // without making objects: row(primary key, values) for each row, in no particular order, as
    // the store holds them (the context's unsaved changes are not looked at). False when an
    // attribute is not stored that way or the read failed.
    bool storedColumns(const QString &entityName, const QStringList &attributes,
                       const std::function<void(qint64 primaryKey, const THStoredColumns &values)> &row,
                       THError *error = nullptr);
    // A mark of the stored rows: while it is the same, storedColumns reads what it read before
    // (a change saved by this context or by another, or a file written by another process,
    // changes it). 0 when there is no store or no mark can be given now (a save is open).
    quint64 storedContentMark();

    // The largest / smallest value of an attribute over the objects the request matches (its
    // sort, offset and limit are ignored); absent when no object holds a value.
    QVariant maxValueForKey(const THFetchRequest &request, const QString &attribute, THError *error = nullptr);
    QVariant minValueForKey(const THFetchRequest &request, const QString &attribute, THError *error = nullptr);

    // Pending changes.
    bool hasChanges() const;
    QList<THManagedObject *> insertedObjects() const;
    QList<THManagedObject *> updatedObjects() const;
    QList<THManagedObject *> deletedObjects() const;
    QList<THManagedObject *> registeredObjects() const;
    // Ends the current implicit undo group and (main context) posts the objects-did-change
    // notification for what changed since the last call. The main context runs it by itself
    // once per turn of the event loop after a change.
    void processPendingChanges();
    // Drops every pending change: inserted objects leave the context, deleted ones come back,
    // changed ones get their stored values again. Clears the undo stack and scheduled files.
    // The objects that left (never saved) are destroyed at the context's next release point: the
    // next save, rollback or reset, or the next turn of its thread's event loop.
    void rollback();
    // Forgets every object (they are destroyed: pointers to them become invalid) and the undo
    // stack.
    void reset();
    // Turns the object into a fault: caches are dropped (didTurnIntoFault) and values are read
    // again on next access. mergeChanges keeps its unsaved changes on top; without it they are
    // dropped. Unsaved inserted objects are left alone.
    void refreshObject(THManagedObject *object, bool mergeChanges);

    // Writes every pending change in one transaction: inserted objects whole, updated objects
    // only in the keys they changed. willSave runs on each inserted and updated object first. On
    // failure (a non-optional attribute absent, a Deny rule, a key changed underneath by another
    // context under the Error merge policy, a read-only or full disk, any SQLite error) nothing
    // is written, the pending changes stay, and false comes back with *error set. On success
    // the change set goes to the did-save observers and the did-save notification, then files
    // scheduled by the saved deletions are removed.
    //
    // Rows deleted by another context meanwhile: the deletion wins. An object whose row is gone
    // leaves the context with its changes (its delete rules apply to what this context holds:
    // new objects that cascade from it are not inserted, links to it are cut), and rows this
    // context did not know of that still point at an object it deletes follow that object's
    // delete rules. The change set's "dropped" list and the log name what was not written.
    [[nodiscard]] bool save(THError *error = nullptr);
    // Saves as save does, with the file's part of it on a thread of the context's own, through a
    // connection of its own to the file, so that the context's thread waits neither for the disk
    // nor for another connection's lock: the changes are gathered now, outside a write transaction
    // and without reading the file; the writer then writes them in one transaction, provided the
    // file still holds what they were gathered from and what the context last read of the rows they
    // touch (else the context saves again, as save does). Meanwhile the context's thread goes on:
    // its fetches and counts see the file as it was gathered, with the changes still pending, until
    // the writer commits (a read keeps the commit waiting until it ends), and the write taken in
    // after that; its changes go on and stay unsaved once the write is taken in (the next save
    // writes them). A merge, a rollback, a reset, a refresh or another save waits for the write and
    // takes it in first. Once the write is taken in, from the event loop (or before whatever needs
    // it), the objects it wrote take the saved values, the change set goes out as save sends it,
    // and done is told how it went. A save that has nothing to write in the background (no changes,
    // a refused insert, a save hook, no event loop, no file) is done at once, as save, and done is
    // told before this returns.
    void saveInBackground(std::function<void(bool saved, const THError &error)> done);
    // Readies saves in the background ahead of the first: opens the writer's connection and
    // reads the highest stored key of every entity, which the first would otherwise read from
    // the file on the calling thread (a window's start, which reads the file anyway).
    void prepareBackgroundSaves();
    // Whether a save's write is under way.
    bool isWritingInBackground() const;
    // Waits for a save's write under way and takes it in, as a merge or a rollback would; its
    // change set and its caller are told from the event loop.
    void finishBackgroundWrite();
    // Called on the saving thread after each successful save.
    int addDidSaveObserver(std::function<void(const THSaveChanges &)> callback);
    void removeDidSaveObserver(int id);

    // Brings the changes another context saved into this one: registered objects take the
    // stored values of the changed keys (the store wins per key; unsaved local changes of other
    // keys stay), relationship lists are brought up to date, and deleted objects leave the
    // context.
    void mergeChangesFromContextDidSave(const THSaveChanges &changes);

    // Removes the file once the change that gives it up (the deletion being prepared, when
    // called from prepareForDeletion, or the change being made) is saved and can no longer be
    // undone. With an undo manager recording, the removal follows the change through undo and
    // redo and is decided when the undo manager drops the step (its levels, its actions
    // removed, a rollback, reset or the context's end): the file goes then only when the store
    // holds the change and stillNamed (when given) answers false; a change never saved
    // removes nothing. Without undo (or while it is not recording) the file goes after the next
    // successful save, forgotten when the deletion is undone or rolled back before it.
    void removeFileAfterSave(const QString &path, std::function<bool()> stillNamed = {});

    // Reads ahead, on a thread of the context's own through a read-only connection of its own
    // to the file, what deleting the objects of ids would read of the store (their rows, lazy
    // values and to-many lists, and those of the objects their cascade delete rules reach), and
    // hands it over on the context's thread through its event loop: it fills only what is still
    // unread, of objects that neither changed nor were refreshed, merged or saved since the read
    // began (what it read of those may be older than what the file holds by then). A long
    // command so finds the next dives' values in memory instead of waiting for the disk on the
    // context's thread. done(true) follows the hand-over; done(false) a read that failed or cannot
    // be had (a store without a file): the caller reads as before.
    // The context's end stops the read and waits for its thread.
    [[nodiscard]] THReadAheadTicket readAhead(const QList<THManagedObjectID> &ids, std::function<void(bool)> done);
    // How many lazy values and to-many lists the context read through its own connection to the
    // store since it was made (a measure of the reads left to its thread).
    quint64 valuesReadFromStore() const;
    // For tests: called on each read ahead's thread once it has read, before it hands over
    // (empty: none).
    static void setReadAheadReadHook(std::function<void()> hook);

private:
    friend class THManagedObject;
    friend struct THManagedObjectPrivate;
    std::unique_ptr<THManagedObjectContextPrivate> d;
};

#pragma once

// Internal state of a THManagedObject, shared by THManagedObject.cpp and the context's files.
// Not part of the store's public interface.
//
// An object that was read and not changed holds only its packed row (the stored values and the
// row's version). The first change expands the current values into THObjectEdits; the packed
// row then stays as the committed snapshot the change is measured against (undo, rollback,
// refresh, the keys a save writes, and the conflicts it sees). Lazy values and to-many lists
// live in their own small arrays, made when first used.

#include "THManagedObject.h"
#include "THPackedRow.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class THEntityDescription;
class THManagedObjectContext;

enum class THObjectState : uint8_t {
    Detached, // made, not yet in a context
    New, // inserted, not saved
    Persistent, // its row is in the store
    Deleted, // its row is in the store, deletion pending
    Gone, // left the context (insert undone, deletion saved, deleted by a merge)
};

// The current values of an object with changes (or of a new object).
struct THObjectEdits {
    std::vector<QVariant> attributes; // per attribute (lazy ones live in THLazyValue)
    std::vector<THLinkKey> toOne; // per relationship (to-one links)
    std::vector<bool> changed; // per property: attributes, then relationships
    std::vector<bool> stamped; // attributes written by setPrimitiveValueForKey
};

// One lazy attribute's value.
struct THLazyValue {
    bool loaded = false;
    QVariant value;
    // The stored value, kept from the first change on (for undo, rollback and conflicts).
    bool hasCommitted = false;
    QVariant committed;
};

// One to-many relationship's members.
struct THToManyValue {
    bool loaded = false;
    std::vector<qint64> members; // destination keys, ascending
    // The stored members, kept from the first change on.
    bool hasCommitted = false;
    std::vector<qint64> committed;
    // Members added and removed (ascending) while the list was not read, for a list whose side
    // writes the join rows: the save writes them. Reading the list takes the changes in from
    // the other side's pending links and clears these.
    std::vector<qint64> unreadAdded, unreadRemoved;
};

struct THManagedObjectContextPrivate;

struct THManagedObjectPrivate {
    // The internals of a context, for the store's own parts outside the context's files (the
    // change log); defined in THChangeLog.cpp.
    static THManagedObjectContextPrivate *contextPrivate(THManagedObjectContext &context);

    THManagedObjectContext *context = nullptr;
    const THEntityDescription *entity = nullptr;
    qint64 pk = 0;
    THObjectState state = THObjectState::Detached;
    bool hasRow = false; // the store holds its row, as far as the context knows
    bool fault = false; // values not read yet
    bool missing = false; // read, but the row did not exist
    bool inUpdated = false;
    // Brought back by an undo of its deletion, holding its lazy values: its save keeps them, so
    // that a redo deleting it again needs not read them back from the store.
    bool broughtBack = false;
    THPackedRow::Ptr row; // the committed values, with the row's version
    std::unique_ptr<THObjectEdits> edits; // current values once changed
    std::unique_ptr<THLazyValue[]> lazy; // per lazy attribute (Storage::lazyAttributes)
    std::unique_ptr<THToManyValue[]> toMany; // per relationship (used for to-many ones)
    struct ObserverEntry {
        int token;
        QString key;
        THManagedObject::Observer callback;
    };
    std::vector<ObserverEntry> observers;

    qint64 version() const { return row ? row->version() : 0; }
    bool anyChanged() const
    {
        if (edits)
            for (bool c : edits->changed)
                if (c)
                    return true;
        return false;
    }
    bool isChanged(size_t property) const { return edits && edits->changed[property]; }
    bool isStamped(size_t attribute) const { return edits && edits->stamped[attribute]; }
};

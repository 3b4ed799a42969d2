#pragma once

// Internal state of a THManagedObject, shared by THManagedObject.cpp and
// THManagedObjectContext.cpp. Not part of the store's public interface.

#include "THManagedObject.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class THEntityDescription;
class THManagedObjectContext;

enum class THObjectState {
    Detached, // made, not yet in a context
    New, // inserted, not saved
    Persistent, // its row is in the store
    Deleted, // its row is in the store, deletion pending
    Gone, // left the context (insert undone, deletion saved, deleted by a merge)
};

struct THRelationshipValue {
    qint64 toOne = 0; // to-one: destination key, 0 for none
    bool loaded = false; // to-many: members known
    std::vector<qint64> members; // to-many: destination keys, ascending
};

struct THObjectValues {
    std::vector<QVariant> attributes;
    std::vector<THRelationshipValue> relationships;
};

struct THManagedObjectPrivate {
    THManagedObjectContext *context = nullptr;
    const THEntityDescription *entity = nullptr;
    qint64 pk = 0;
    THObjectState state = THObjectState::Detached;
    bool hasRow = false; // the store holds its row, as far as the context knows
    bool fault = false; // values not read yet
    bool missing = false; // read, but the row did not exist
    bool inUpdated = false;
    THObjectValues values;
    std::vector<bool> lazyLoaded; // per attribute (lazy ones may be false)
    std::unique_ptr<THObjectValues> committed; // store values, kept from the first change on
    std::vector<bool> changed; // per property: attributes, then relationships
    std::vector<bool> stamped; // attributes written by setPrimitiveValueForKey
    struct ObserverEntry {
        int token;
        QString key;
        THManagedObject::Observer callback;
    };
    std::vector<ObserverEntry> observers;

    bool anyChanged() const
    {
        for (bool c : changed)
            if (c)
                return true;
        return false;
    }
};

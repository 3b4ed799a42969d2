#pragma once

#include "THKeyValueCoding.h"
#include "THManagedObjectID.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

class THEntityDescription;
class THManagedObjectContext;
struct THManagedObjectPrivate;

// The base of every entity class. An object belongs to one context and is used only on that
// context's thread (a call from another thread is refused with a log line); objects reach other
// threads as object ids. Objects are made by contexts (insertNewObjectForEntityForName, fetches,
// objectWithID), never by hand, and are owned by their context: they stay valid until the
// context is reset or destroyed, also after they are deleted. The one exception is an object that
// was never saved and whose insertion a rollback dropped (or that was deleted before any save and
// then rolled back): nothing can bring it back, so the context destroys it at its next release
// point (the next save, rollback or reset, or the next turn of its thread's event loop) unless
// it has observers.
//
// Stored keys are read and written by name. Values are QVariants of the attribute's canonical
// type (THAttributeDescription); absent is an invalid QVariant. A to-one relationship reads as
// THKVC::fromObject(object) and a to-many one as THKVC::fromObjects(list), members in
// primary-key order. Every relationship change also updates the inverse side.
//
// Subclasses compute derived keys in derivedValueForKey (declared with their dependencies on the
// entity, see THEntityDescription::addDerivedKey) and may override the life-cycle hooks.
class THManagedObject : public THKeyValueCoding {
public:
    THManagedObject();
    ~THManagedObject() override;
    THManagedObject(const THManagedObject &) = delete;
    THManagedObject &operator=(const THManagedObject &) = delete;

    THManagedObjectID objectID() const;
    // objectID().primaryKey() without making the id (walks over many objects).
    qint64 primaryKey() const;
    const THEntityDescription *entity() const;
    // The owning context; null once the object has left it (its insertion undone or rolled
    // back, its deletion saved, or deleted by a merge).
    THManagedObjectContext *managedObjectContext() const;

    // The key under which every object answers its objectID (predicates compare objects by
    // identity through it).
    static const QString &objectIDKey();

    // Key-value access: stored attributes and relationships first, then derivedValueForKey.
    // Unknown keys read as absent.
    QVariant valueForKey(const QString &key) const override;
    bool isKnownKey(const QString &key) const override;
    // Sets an attribute (value converted to the attribute's type; a value that does not fit is
    // refused with a log line and false), a to-one relationship (a THManagedObject of the
    // destination entity in the same context, or absent) or a to-many relationship (a
    // THObjectList). Observers are told; the change is recorded for undo.
    bool setValueForKey(const QString &key, const QVariant &value);

    // Attribute access without change tracking: no dirtying, no observers, no undo. For the
    // stamps that willSave writes; the value is still saved with the object.
    QVariant primitiveValueForKey(const QString &key) const;
    bool setPrimitiveValueForKey(const QString &key, const QVariant &value);

    // Relationships.
    THManagedObject *objectForKey(const QString &key) const; // to-one
    bool setObjectForKey(const QString &key, THManagedObject *object);
    QList<THManagedObject *> objectsForKey(const QString &key) const; // to-many, by primary key
    int countForKey(const QString &key) const; // to-many size, no faulting
    bool containsObjectForKey(const QString &key, const THManagedObject *object) const;
    bool addObjectForKey(const QString &key, THManagedObject *object);
    bool removeObjectForKey(const QString &key, THManagedObject *object);
    bool setObjectsForKey(const QString &key, const QList<THManagedObject *> &objects);

    // State.
    bool isInserted() const; // inserted and not yet saved
    bool isUpdated() const; // stored and changed since the last save
    bool isDeleted() const; // deletion pending (until saved)
    bool isFault() const; // values not read from the store yet
    bool hasChanges() const; // inserted, updated or deleted
    // The changed keys with their current values (relationships as key-value values).
    QVariantMap changedValues() const;
    // The changed keys alone: no value is read (a list of thousands that changed unread stays
    // unread).
    QStringList changedKeys() const;
    // The value as last read from or saved to the store (attributes and relationships).
    QVariant committedValueForKey(const QString &key) const;

    // Observation of keys, derived keys included. The callback runs on the object's thread
    // after the value changed; the token removes it.
    using Observer = std::function<void(THManagedObject *object, const QString &key)>;
    int addObserver(const QString &key, Observer callback);
    void removeObserver(int token);
    // For subclasses whose own setters change what a key reads (caches, derived values):
    // didChangeValueForKey tells the observers of key and of everything depending on it.
    void willChangeValueForKey(const QString &key);
    void didChangeValueForKey(const QString &key);

    QString description() const;

    // A key that is neither a stored attribute or relationship of the object's entity, nor a
    // derived key declared on it, nor objectIDKey() is a mistake of the calling code (a misspelt
    // key reads as absent and is never written). Every call that takes a key by name checks it.
    // With a handler installed, an unknown key goes to the handler (the test programs install
    // one that fails the running test); without one, debug builds stop with an assertion that
    // names the entity and the key, and other builds log each such key once and carry on.
    using UnknownKeyHandler = void (*)(const QString &entity, const QString &key);
    static void setUnknownKeyHandler(UnknownKeyHandler handler);

protected:
    // Derived keys: the value of a key that is neither an attribute nor a relationship.
    virtual QVariant derivedValueForKey(const QString &key) const;

    // Life-cycle hooks.
    virtual void awakeFromInsert(); // after insertion (set uuid, stamps)
    virtual void awakeFromFetch(); // after the values were read from the store
    virtual void willSave(); // before a save writes the object (not for deletions)
    virtual void prepareForDeletion(); // when deleted, before the delete rules run
    virtual void didTurnIntoFault(); // after a refresh dropped the values: drop caches

private:
    friend class THManagedObjectContext;
    friend struct THManagedObjectContextPrivate;
    std::unique_ptr<THManagedObjectPrivate> d;
};

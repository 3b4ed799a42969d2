#pragma once

#include "THAttributeDescription.h"
#include "THDerivedTable.h"
#include "THRelationshipDescription.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class THManagedObject;
class THManagedObjectModel;

// One entity of a model: its stored attributes and relationships, the C++ class its objects
// are made of, and the derived keys of that class with the stored keys they depend on.
//
//   THEntityDescription dive("Dive");
//   dive.addAttribute({"uuid", THAttributeType::String})
//       .addAttribute(THAttributeDescription("samples", THAttributeType::Binary).setLazy(true))
//       .addRelationship(THRelationshipDescription("relationshipDiveSite", "DiveSite",
//                                                  "relationshipDives"))
//       .setInstanceClass<THDive>()
//       .addDerivedKey("displayMaxDepth", {"maxDepth"})
//       .addDerivedKey("airStart", {"relationshipTanksAndGases.airStart"});
//
// Names (entity, attributes, relationships) must be identifiers: a letter, then letters,
// digits or '_'; within an entity no two properties may differ only in letter case. The model
// checks this when it is validated. An entity is copied into the model by addEntity; after the
// model is validated its descriptions are fixed.
class THEntityDescription {
public:
    using Factory = std::function<THManagedObject *()>;

    THEntityDescription() = default;
    explicit THEntityDescription(QString name);

    const QString &name() const { return m_name; }

    THEntityDescription &addAttribute(const THAttributeDescription &attribute);
    THEntityDescription &addRelationship(const THRelationshipDescription &relationship);

    // The class of the entity's objects. Without a factory objects are plain THManagedObject.
    THEntityDescription &setInstanceFactory(Factory factory);
    template <typename T> THEntityDescription &setInstanceClass()
    {
        return setInstanceFactory([] { return static_cast<THManagedObject *>(new T()); });
    }
    // A new, unattached instance of the entity's class (used by contexts).
    THManagedObject *newInstance() const;

    // Declares a derived key (computed by the class, not stored) and the key paths whose change
    // affects it: stored keys of this entity, other derived keys of this entity, or a path
    // through one relationship ("relationshipTanksAndGases.airStart"). Observers of the derived
    // key are told whenever one of those changes. Keys the class answers without declaring them
    // are still read by valueForKey, but only declared ones are "known" (isKnownKey).
    THEntityDescription &addDerivedKey(const QString &key, const QStringList &keyPathsAffecting = {});
    bool isDerivedKey(const QString &key) const { return m_derived.contains(key); }
    QStringList keyPathsForValuesAffectingKey(const QString &key) const { return m_derived.value(key); }
    const QHash<QString, QStringList> &derivedKeys() const { return m_derived; }

    // Values kept in the store beside the entity's rows (see THDerivedTable.h).
    THEntityDescription &addDerivedTable(THDerivedTableDescription table);
    const std::vector<THDerivedTableDescription> &derivedTables() const { return m_derivedTables; }

    const std::vector<THAttributeDescription> &attributes() const { return m_attributes; }
    const std::vector<THRelationshipDescription> &relationships() const { return m_relationships; }
    // -1 when there is no such attribute / relationship.
    int attributeIndex(const QString &name) const;
    int relationshipIndex(const QString &name) const;
    const THAttributeDescription *attributeNamed(const QString &name) const;
    const THRelationshipDescription *relationshipNamed(const QString &name) const;
    QStringList attributeNames() const;
    QStringList relationshipNames() const;
    bool hasProperty(const QString &name) const { return m_index.contains(name); }
    // One lookup for either kind: true when name is an attribute (*isRelationship false) or a
    // relationship, with its index.
    bool lookupProperty(const QString &name, bool *isRelationship, int *index) const
    {
        const auto it = m_index.constFind(name);
        if (it == m_index.constEnd())
            return false;
        *isRelationship = *it < 0;
        *index = *it < 0 ? -(*it) - 1 : *it;
        return true;
    }

    // The model the entity belongs to and its position there (after addEntity).
    const THManagedObjectModel *managedObjectModel() const { return m_model; }
    int indexInModel() const { return m_modelIndex; }

    // How the entity is laid out in the store file (filled in by validation).
    struct Storage {
        QString table; // entity table
        QStringList attributeColumns; // one per attribute
        QStringList relationshipColumns; // one per to-one relationship, empty for to-many
        QStringList joinTables; // many-to-many: join table, else empty
        std::vector<bool> joinOwnerSide; // many-to-many: this side's key is column "Z_A"
        int uuidAttribute = -1; // index of the "uuid" attribute, or -1
        std::vector<int> lazyAttributes; // indexes of lazy attributes
        // Where a row's values sit in memory and in the file: every attribute that is not lazy
        // and every to-one relationship has a slot (the order of the entity table's columns
        // after Z_PK and Z_OPT); a lazy attribute has its own table keyed by Z_PK instead.
        std::vector<int> attributeSlot; // per attribute: slot, or -1 for a lazy one
        std::vector<int> relationshipSlot; // per relationship: slot of a to-one, -1 for to-many
        std::vector<int> lazyIndex; // per attribute: position in lazyAttributes, or -1
        QStringList lazyTables; // per lazy attribute (lazyAttributes order): its table
        int slotCount = 0;
    };
    const Storage &storage() const { return m_storage; }

    // Derived keys of this entity to tell when a key of this entity changes (resolved from the
    // declarations, transitively), and derived keys of other entities that depend on a key of
    // this entity through a relationship: (relationship of this entity leading to the
    // dependent objects, derived key there).
    struct Dependent {
        int relationship;
        QString derivedKey;
    };
    QStringList derivedKeysAffectedByKey(const QString &key) const { return m_affects.value(key); }
    QList<Dependent> remoteDerivedKeysAffectedByKey(const QString &key) const { return m_remoteAffects.value(key); }
    bool hasRemoteDependents() const { return !m_remoteAffects.isEmpty(); }

private:
    friend class THManagedObjectModel;
    void rebuildIndex();

    QString m_name;
    std::vector<THAttributeDescription> m_attributes;
    std::vector<THRelationshipDescription> m_relationships;
    QHash<QString, int> m_index; // attribute i -> i, relationship j -> -(j + 1)
    QHash<QString, QStringList> m_derived;
    std::vector<THDerivedTableDescription> m_derivedTables;
    Factory m_factory;

    const THManagedObjectModel *m_model = nullptr;
    int m_modelIndex = -1;
    Storage m_storage;
    QHash<QString, QStringList> m_affects;
    QHash<QString, QList<Dependent>> m_remoteAffects;
};

#pragma once

#include "THManagedObjectModel.h"
#include "platform/THError.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

class THEntityMigrationPolicy;
class THManagedObject;
class THMigrationManager;

// How one destination property gets its value from a source object: either read from a key of
// the source object (sourceKey) or computed by valueExpression, which wins when set. For a
// relationship the value names SOURCE objects (one object or a collection); the migration
// replaces them by the destination objects made from them.
struct THPropertyMapping {
    using ValueExpression = std::function<QVariant(const THManagedObject *source, THMigrationManager &manager)>;

    QString name; // the destination attribute or relationship
    QString sourceKey; // key on the source object; empty with no expression: nothing is set
    ValueExpression valueExpression;

    THPropertyMapping() = default;
    THPropertyMapping(QString destinationName, QString sourceKeyName)
        : name(std::move(destinationName)), sourceKey(std::move(sourceKeyName))
    {
    }
    THPropertyMapping(QString destinationName, ValueExpression expression)
        : name(std::move(destinationName)), valueExpression(std::move(expression))
    {
    }
};

// How the objects of one source entity become objects of one destination entity in one
// migration step. Without a source entity the mapping has no objects of its own (a policy may
// still act in its stages); without a destination entity the source objects are dropped.
// userInfo carries "sourceVersion", the model version the step starts from.
class THEntityMapping {
public:
    using PolicyFactory = std::function<std::unique_ptr<THEntityMigrationPolicy>()>;

    THEntityMapping() = default;
    THEntityMapping(QString name, QString sourceEntityName, QString destinationEntityName);

    const QString &name() const { return m_name; }
    const QString &sourceEntityName() const { return m_source; }
    const QString &destinationEntityName() const { return m_destination; }

    const QList<THPropertyMapping> &attributeMappings() const { return m_attributes; }
    const QList<THPropertyMapping> &relationshipMappings() const { return m_relationships; }
    // Adds the mapping, replacing one for the same destination property.
    THEntityMapping &setAttributeMapping(const THPropertyMapping &mapping);
    THEntityMapping &setRelationshipMapping(const THPropertyMapping &mapping);
    // Leaves the destination property at its default (removes its mapping).
    THEntityMapping &removePropertyMapping(const QString &destinationName);
    const THPropertyMapping *attributeMappingNamed(const QString &name) const;
    const THPropertyMapping *relationshipMappingNamed(const QString &name) const;

    const QVariantMap &userInfo() const { return m_userInfo; }
    THEntityMapping &setUserInfoValue(const QString &key, const QVariant &value);

    // The policy that runs the mapping's stages; without a factory the default policy.
    THEntityMapping &setPolicyFactory(PolicyFactory factory);
    template <typename T> THEntityMapping &setPolicyClass()
    {
        return setPolicyFactory([] { return std::unique_ptr<THEntityMigrationPolicy>(new T()); });
    }
    std::unique_ptr<THEntityMigrationPolicy> newPolicy() const;
    // True when a policy class is set (the mapping does not run the default policy).
    bool hasPolicy() const { return bool(m_policy); }

private:
    QString m_name;
    QString m_source;
    QString m_destination;
    QList<THPropertyMapping> m_attributes;
    QList<THPropertyMapping> m_relationships;
    QVariantMap m_userInfo;
    PolicyFactory m_policy;
};

// The plan of one migration step from a source model version to a destination version: its
// entity mappings, run in order (every create stage of every mapping before any relationship
// stage).
class THMappingModel {
public:
    THMappingModel() = default;
    THMappingModel(QString sourceVersionName, QString destinationVersionName)
        : m_sourceVersion(std::move(sourceVersionName)), m_destinationVersion(std::move(destinationVersionName))
    {
    }

    const QString &sourceVersionName() const { return m_sourceVersion; }
    const QString &destinationVersionName() const { return m_destinationVersion; }

    const QList<THEntityMapping> &entityMappings() const { return m_entityMappings; }
    // Adds a mapping, replacing one with the same name.
    void addEntityMapping(const THEntityMapping &mapping);
    bool removeEntityMapping(const QString &name);
    const THEntityMapping *entityMappingNamed(const QString &name) const;
    // The mapping that makes objects of that destination entity (the first one when several do).
    THEntityMapping *entityMappingForDestinationEntity(const QString &entityName);
    THEntityMapping *entityMappingForSourceEntity(const QString &entityName);

    // Sets key in the user info of every entity mapping (for instance "sourceVersion").
    void setUserInfoValue(const QString &key, const QVariant &value);

    // The mapping that carries everything the two models share by name: one entity mapping
    // "<Entity>To<Entity>" per entity present in both, with every attribute and relationship
    // present on both sides copied. Entities only in the destination start empty; entities only
    // in the source are dropped. Renamed or converted properties are then adjusted on the
    // returned mapping. Fails with THStoreErrorInvalidModel when a model does not validate.
    static std::shared_ptr<THMappingModel> inferredMappingModelForSourceModel(THManagedObjectModel &source,
                                                                              THManagedObjectModel &destination,
                                                                              THError *error = nullptr);

private:
    QString m_sourceVersion;
    QString m_destinationVersion;
    QList<THEntityMapping> m_entityMappings;
};

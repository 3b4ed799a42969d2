#include "THMappingModel.h"

#include "THEntityMigrationPolicy.h"
#include "THStoreError.h"

namespace {

void setMapping(QList<THPropertyMapping> &list, const THPropertyMapping &mapping)
{
    for (THPropertyMapping &existing : list) {
        if (existing.name == mapping.name) {
            existing = mapping;
            return;
        }
    }
    list.append(mapping);
}

const THPropertyMapping *findMapping(const QList<THPropertyMapping> &list, const QString &name)
{
    for (const THPropertyMapping &m : list)
        if (m.name == name)
            return &m;
    return nullptr;
}

}

THEntityMapping::THEntityMapping(QString name, QString sourceEntityName, QString destinationEntityName)
    : m_name(std::move(name)), m_source(std::move(sourceEntityName)), m_destination(std::move(destinationEntityName))
{
}

THEntityMapping &THEntityMapping::setAttributeMapping(const THPropertyMapping &mapping)
{
    setMapping(m_attributes, mapping);
    return *this;
}

THEntityMapping &THEntityMapping::setRelationshipMapping(const THPropertyMapping &mapping)
{
    setMapping(m_relationships, mapping);
    return *this;
}

THEntityMapping &THEntityMapping::removePropertyMapping(const QString &destinationName)
{
    auto matches = [&](const THPropertyMapping &m) { return m.name == destinationName; };
    m_attributes.removeIf(matches);
    m_relationships.removeIf(matches);
    return *this;
}

const THPropertyMapping *THEntityMapping::attributeMappingNamed(const QString &name) const
{
    return findMapping(m_attributes, name);
}

const THPropertyMapping *THEntityMapping::relationshipMappingNamed(const QString &name) const
{
    return findMapping(m_relationships, name);
}

THEntityMapping &THEntityMapping::setUserInfoValue(const QString &key, const QVariant &value)
{
    m_userInfo.insert(key, value);
    return *this;
}

THEntityMapping &THEntityMapping::setPolicyFactory(PolicyFactory factory)
{
    m_policy = std::move(factory);
    return *this;
}

std::unique_ptr<THEntityMigrationPolicy> THEntityMapping::newPolicy() const
{
    if (m_policy) {
        if (std::unique_ptr<THEntityMigrationPolicy> policy = m_policy())
            return policy;
    }
    return std::make_unique<THEntityMigrationPolicy>();
}

void THMappingModel::addEntityMapping(const THEntityMapping &mapping)
{
    for (THEntityMapping &existing : m_entityMappings) {
        if (existing.name() == mapping.name()) {
            existing = mapping;
            return;
        }
    }
    m_entityMappings.append(mapping);
}

bool THMappingModel::removeEntityMapping(const QString &name)
{
    return m_entityMappings.removeIf([&](const THEntityMapping &m) { return m.name() == name; }) > 0;
}

const THEntityMapping *THMappingModel::entityMappingNamed(const QString &name) const
{
    for (const THEntityMapping &m : m_entityMappings)
        if (m.name() == name)
            return &m;
    return nullptr;
}

THEntityMapping *THMappingModel::entityMappingForDestinationEntity(const QString &entityName)
{
    for (THEntityMapping &m : m_entityMappings)
        if (m.destinationEntityName() == entityName)
            return &m;
    return nullptr;
}

THEntityMapping *THMappingModel::entityMappingForSourceEntity(const QString &entityName)
{
    for (THEntityMapping &m : m_entityMappings)
        if (m.sourceEntityName() == entityName)
            return &m;
    return nullptr;
}

void THMappingModel::setUserInfoValue(const QString &key, const QVariant &value)
{
    for (THEntityMapping &m : m_entityMappings)
        m.setUserInfoValue(key, value);
}

std::shared_ptr<THMappingModel> THMappingModel::inferredMappingModelForSourceModel(THManagedObjectModel &source,
                                                                                   THManagedObjectModel &destination,
                                                                                   THError *error)
{
    if (!source.validate(error) || !destination.validate(error))
        return nullptr;
    auto mapping = std::make_shared<THMappingModel>(source.versionName(), destination.versionName());
    for (const THEntityDescription *to : destination.entities()) {
        const THEntityDescription *from = source.entityForName(to->name());
        if (!from)
            continue;
        THEntityMapping entity(QStringLiteral("%1To%2").arg(from->name(), to->name()), from->name(), to->name());
        for (const THAttributeDescription &attribute : to->attributes())
            if (from->attributeNamed(attribute.name()))
                entity.setAttributeMapping({attribute.name(), attribute.name()});
        for (const THRelationshipDescription &relationship : to->relationships())
            if (from->relationshipNamed(relationship.name()))
                entity.setRelationshipMapping({relationship.name(), relationship.name()});
        mapping->addEntityMapping(entity);
    }
    return mapping;
}

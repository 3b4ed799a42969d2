/*
 * Builds an entity's schema through chained calls and answers lookups by property name. Attributes
 * and relationships sit in two vectors, and one hash, rebuilt after each property is added, maps a
 * name to a signed number whose sign tells the kind. Once m_model is set, the add calls only log
 * and return, while the instance factory can still be replaced.
 */
#include "THEntityDescription.h"

#include "THManagedObject.h"
#include "platform/THLog.h"

THEntityDescription::THEntityDescription(QString name) : m_name(std::move(name)) {}

THEntityDescription &THEntityDescription::addAttribute(const THAttributeDescription &attribute)
{
    // A refused call still returns the entity, so the chain goes on and only the log shows that
    // the attribute was dropped.
    if (m_model) {
        THLog(QStringLiteral("[Store] Entity %1 is part of a model; attribute %2 not added")
                  .arg(m_name, attribute.name()));
        return *this;
    }
    // Growing the vector may move its elements, so pointers obtained earlier from attributeNamed
    // do not survive an addition.
    m_attributes.push_back(attribute);
    rebuildIndex();
    return *this;
}

THEntityDescription &THEntityDescription::addRelationship(const THRelationshipDescription &relationship)
{
    if (m_model) {
        THLog(QStringLiteral("[Store] Entity %1 is part of a model; relationship %2 not added")
                  .arg(m_name, relationship.name()));
        return *this;
    }
    m_relationships.push_back(relationship);
    rebuildIndex();
    return *this;
}

THEntityDescription &THEntityDescription::setInstanceFactory(Factory factory)
{
    m_factory = std::move(factory);
    return *this;
}

// The result is never null: a missing factory and one that returns null both end in a plain
// THManagedObject. Nothing here keeps hold of the new object, so the caller has to.
THManagedObject *THEntityDescription::newInstance() const
{
    if (m_factory) {
        if (THManagedObject *object = m_factory())
            return object;
        THLog(QStringLiteral("[Store] The factory of entity %1 made no object; using the base class").arg(m_name));
    }
    return new THManagedObject();
}

THEntityDescription &THEntityDescription::addDerivedKey(const QString &key, const QStringList &keyPathsAffecting)
{
    if (m_model) {
        THLog(QStringLiteral("[Store] Entity %1 is part of a model; derived key %2 not added").arg(m_name, key));
        return *this;
    }
    // Declaring the same key again replaces its list of key paths, it does not merge them. Derived
    // keys stay out of m_index, so hasProperty does not find them.
    m_derived.insert(key, keyPathsAffecting);
    return *this;
}

THEntityDescription &THEntityDescription::addDerivedTable(THDerivedTableDescription table)
{
    if (m_model) {
        THLog(
            QStringLiteral("[Store] Entity %1 is part of a model; derived table %2 not added").arg(m_name, table.name));
        return *this;
    }
    m_derivedTables.push_back(std::move(table));
    return *this;
}

int THEntityDescription::attributeIndex(const QString &name) const
{
    const auto it = m_index.constFind(name);
    // The -1 answer covers an unknown name and also the name of a relationship, whose stored
    // number is negative.
    return it != m_index.constEnd() && *it >= 0 ? *it : -1;
}

int THEntityDescription::relationshipIndex(const QString &name) const
{
    const auto it = m_index.constFind(name);
    // Undoes the encoding of rebuildIndex: a stored -1 gives 0 and a stored -3 gives 2.
    return it != m_index.constEnd() && *it < 0 ? -(*it) - 1 : -1;
}

const THAttributeDescription *THEntityDescription::attributeNamed(const QString &name) const
{
    const int i = attributeIndex(name);
    return i < 0 ? nullptr : &m_attributes[size_t(i)];
}

const THRelationshipDescription *THEntityDescription::relationshipNamed(const QString &name) const
{
    const int i = relationshipIndex(name);
    return i < 0 ? nullptr : &m_relationships[size_t(i)];
}

QStringList THEntityDescription::attributeNames() const
{
    QStringList names;
    for (const auto &a : m_attributes)
        names.append(a.name());
    return names;
}

QStringList THEntityDescription::relationshipNames() const
{
    QStringList names;
    for (const auto &r : m_relationships)
        names.append(r.name());
    return names;
}

void THEntityDescription::rebuildIndex()
{
    // Later duplicates do not replace earlier ones; validation reports them.
    m_index.clear();
    for (size_t i = 0; i < m_attributes.size(); ++i)
        if (!m_index.contains(m_attributes[i].name()))
            m_index.insert(m_attributes[i].name(), int(i));
    // Attributes went in first, so a relationship that shares an attribute's name gets no entry.
    // The shift by one is needed because zero has no negative: relationship 0 is stored as -1,
    // apart from attribute 0.
    for (size_t j = 0; j < m_relationships.size(); ++j)
        if (!m_index.contains(m_relationships[j].name()))
            m_index.insert(m_relationships[j].name(), -int(j) - 1);
}

#pragma once

#include <QString>

class THEntityDescription;

// What happens to the objects at the other end when an object is deleted.
enum class THDeleteRule {
    Nullify, // the deleted object is removed from their inverse relationship
    Cascade, // they are deleted too
    Deny, // the deletion cannot be saved while the relationship is not empty
    NoAction, // nothing; their inverse keeps pointing at the deleted object
};

// A relationship from one entity to another. Every relationship names its inverse on the
// destination entity; either side may be to-one or to-many (many-to-many goes through a join
// table). Built with the fluent setters:
//   THRelationshipDescription("relationshipTanksAndGases", "TankAndGas", "relationshipDive")
//       .setToMany(true).setDeleteRule(THDeleteRule::Cascade)
class THRelationshipDescription {
public:
    THRelationshipDescription() = default;
    THRelationshipDescription(QString name, QString destinationEntityName, QString inverseName);

    const QString &name() const { return m_name; }
    const QString &destinationEntityName() const { return m_destination; }
    const QString &inverseName() const { return m_inverse; }

    bool isToMany() const { return m_toMany; }
    THRelationshipDescription &setToMany(bool toMany);

    THDeleteRule deleteRule() const { return m_deleteRule; }
    THRelationshipDescription &setDeleteRule(THDeleteRule rule);

    // Filled in when the model is validated; null before.
    const THEntityDescription *destinationEntity() const { return m_destinationEntity; }
    const THRelationshipDescription *inverseRelationship() const { return m_inverseRelationship; }

private:
    friend class THManagedObjectModel;
    QString m_name;
    QString m_destination;
    QString m_inverse;
    bool m_toMany = false;
    THDeleteRule m_deleteRule = THDeleteRule::Nullify;
    const THEntityDescription *m_destinationEntity = nullptr;
    const THRelationshipDescription *m_inverseRelationship = nullptr;
};

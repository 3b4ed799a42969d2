#include "THRelationshipDescription.h"

THRelationshipDescription::THRelationshipDescription(QString name, QString destinationEntityName, QString inverseName)
    : m_name(std::move(name)), m_destination(std::move(destinationEntityName)), m_inverse(std::move(inverseName))
{
}

THRelationshipDescription &THRelationshipDescription::setToMany(bool toMany)
{
    m_toMany = toMany;
    return *this;
}

THRelationshipDescription &THRelationshipDescription::setDeleteRule(THDeleteRule rule)
{
    m_deleteRule = rule;
    return *this;
}

/*
 * Turns ids into text and back and gives them a total order by store, then entity, then key, so
 * the key decides only between rows of one entity.
 */
#include "THManagedObjectID.h"

#include <QRegularExpression>

THManagedObjectID::THManagedObjectID(QString storeIdentifier, QString entityName, qint64 primaryKey)
    : m_store(std::move(storeIdentifier)), m_entity(std::move(entityName)), m_primaryKey(primaryKey)
{
}

QString THManagedObjectID::URIRepresentation() const
{
    if (isNull())
        return {};
    return QStringLiteral("x-thalvon://%1/%2/p%3").arg(m_store, m_entity).arg(m_primaryKey);
}

THManagedObjectID THManagedObjectID::fromURIRepresentation(const QString &uri)
{
    // Zero is only "0" and leading zeros do not match, so a key has one spelling. Nineteen digits
    // can still overflow: 9999999999999999999 matches, then toLongLong clears ok and the result is
    // null.
    static const QRegularExpression re(
        QStringLiteral("^x-thalvon://([A-Za-z0-9-]+)/([A-Za-z_][A-Za-z0-9_]*)/p(0|-?[1-9][0-9]{0,18})$"));
    const auto m = re.match(uri);
    if (!m.hasMatch())
        return {};
    bool ok = false;
    const qint64 pk = m.captured(3).toLongLong(&ok);
    if (!ok)
        return {};
    return THManagedObjectID(m.captured(1), m.captured(2), pk);
}

bool THManagedObjectID::operator<(const THManagedObjectID &o) const
{
    if (m_store != o.m_store)
        return m_store < o.m_store;
    if (m_entity != o.m_entity)
        return m_entity < o.m_entity;
    return m_primaryKey < o.m_primaryKey;
}

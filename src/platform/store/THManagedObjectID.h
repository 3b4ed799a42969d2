#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>
#include <functional>

// The permanent identity of a store object, given when the object is inserted and kept for
// its whole life. It names the store (its identifier, kept in the file), the entity and the
// row; its text form is "x-thalvon://<store>/<Entity>/p<row>". Ids cross threads and
// contexts freely; objects do not.
//
// The store gives keys from 1 up; a file another program made may hold rows keyed 0 or below,
// which are rows like any other, their ids too. Only an id that names no entity is null: a link
// to nothing has no id at all (THLinkKey).
class THManagedObjectID {
public:
    THManagedObjectID() = default;
    THManagedObjectID(QString storeIdentifier, QString entityName, qint64 primaryKey);

    bool isNull() const { return m_entity.isEmpty(); }
    const QString &storeIdentifier() const { return m_store; }
    const QString &entityName() const { return m_entity; }
    qint64 primaryKey() const { return m_primaryKey; }

    QString URIRepresentation() const;
    // Parses the text form; a malformed text gives a null id.
    static THManagedObjectID fromURIRepresentation(const QString &uri);

    bool operator==(const THManagedObjectID &o) const
    {
        return m_primaryKey == o.m_primaryKey && m_entity == o.m_entity && m_store == o.m_store;
    }
    bool operator!=(const THManagedObjectID &o) const { return !(*this == o); }
    bool operator<(const THManagedObjectID &o) const;

private:
    QString m_store;
    QString m_entity;
    qint64 m_primaryKey = 0;
};

inline size_t qHash(const THManagedObjectID &id, size_t seed = 0)
{
    return qHashMulti(seed, id.storeIdentifier(), id.entityName(), id.primaryKey());
}

template <> struct std::hash<THManagedObjectID> {
    size_t operator()(const THManagedObjectID &id) const noexcept { return qHash(id); }
};

Q_DECLARE_METATYPE(THManagedObjectID)

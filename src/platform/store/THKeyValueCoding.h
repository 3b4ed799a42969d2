#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

// Key-value access by name, the way fetches, predicates, sort descriptors and the views read
// objects. A value is a QVariant: an invalid QVariant is "absent" (nil), which differs from 0.
// A to-one relationship reads as a THKeyValueCoding* (absent when unset); a to-many one as a
// THObjectList.
class THKeyValueCoding {
public:
    virtual ~THKeyValueCoding() = default;

    // The value of one key: a stored attribute, a relationship or a derived key. An unknown key
    // reads as absent; isKnownKey tells the two apart.
    virtual QVariant valueForKey(const QString &key) const = 0;
    virtual bool isKnownKey(const QString &key) const { return true; }

    // Follows a dotted key path. Through a to-many step the rest of the path is read on every
    // member and the results are gathered into one QVariantList (lists are flattened). The
    // collection operators "@count", "@sum", "@avg", "@min" and "@max" apply to what stands
    // before them ("relationshipBuddies.@count", "relationshipTanksAndGases.@max.order").
    QVariant valueForKeyPath(const QString &keyPath) const;
    static QVariant valueForKeyPath(const QVariant &start, const QString &keyPath);
    // The same for a key path already split at its dots, from component `from` on (callers
    // that read the same key path many times, such as predicates, split it once).
    static QVariant valueForKeyPath(const QVariant &start, const QStringList &components, qsizetype from = 0);
};

using THObjectList = QList<THKeyValueCoding *>;

Q_DECLARE_METATYPE(THKeyValueCoding *)
Q_DECLARE_METATYPE(THObjectList)

namespace THKVC {
// The object a value refers to, or null when the value is not an object reference.
THKeyValueCoding *objectFromValue(const QVariant &value);
// True when the value is a to-many collection (THObjectList) or a list of values.
bool isCollection(const QVariant &value);
// The members of a collection value as a list of values (objects wrapped as
// THKeyValueCoding*); a single non-null value gives a list of one; absent gives an empty list.
QVariantList collectionMembers(const QVariant &value);
QVariant fromObject(THKeyValueCoding *object);
QVariant fromObjects(const THObjectList &objects);
}

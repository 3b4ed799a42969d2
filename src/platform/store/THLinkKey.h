#pragma once

#include <QVariant>
#include <QtGlobal>

// A to-one link as the store holds it in memory: the primary key of the row it links to, or
// none. Every key is a key, 0 and negatives included: the store gives keys from 1 up, but a
// file another program made (or damaged) may key rows 0 or below, and a link to such a row is a
// link like any other. In the file a link to nothing is NULL; a 0 there is read as a link only
// when the destination holds a row keyed 0 (THSQLiteStoreSQL::toOneColumn), so a file that writes
// 0 for nothing reads as it always did.
//
// Neither an integer nor a bool becomes one by itself, so a 0 meant as "nothing" can never pass
// for a link to the row keyed 0.
class THLinkKey {
public:
    THLinkKey() = default; // none
    explicit THLinkKey(qint64 key) : m_key(key), m_linked(true) {}

    explicit operator bool() const { return m_linked; }
    // The key linked to (0 for none: only meaningful for a link).
    qint64 key() const { return m_key; }
    bool operator==(const THLinkKey &) const = default;
    // Whether it links to the row of that key.
    bool links(qint64 key) const { return m_linked && m_key == key; }

    // The link in a QVariant (an undo record): the key, or an invalid variant for none.
    QVariant toVariant() const { return m_linked ? QVariant::fromValue<qlonglong>(m_key) : QVariant(); }
    static THLinkKey fromVariant(const QVariant &value)
    {
        return value.isValid() && !value.isNull() ? THLinkKey(value.toLongLong()) : THLinkKey();
    }

private:
    qint64 m_key = 0;
    bool m_linked = false;
};

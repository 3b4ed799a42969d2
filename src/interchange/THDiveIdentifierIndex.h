#pragma once

#include "download/THImporter.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

class THManagedObjectContext;

// The duplicate check of a file import, answered from memory: the identifiers of the logbook's
// dives are read once when the import starts, and each dive the import creates is added. It
// answers as THImporter::diveExistsWithIdentifier does (the import mode decides), without
// reading the logbook once per dive. A dive without identifier matches a dive without one.
class THDiveIdentifierIndex {
public:
    // Reads the identifiers through the context; false (logged) when the fetch failed, and then
    // every check answers Skip, so nothing is imported twice.
    bool load(THManagedObjectContext *context);
    DiveExistsResult check(const QString &identifier) const;
    // The same for a dive that counts as known only when a dive of the logbook has both its
    // identifier and its start (for formats whose identifiers can repeat); a dive without
    // identifier is matched by its start among the dives without one.
    DiveExistsResult check(const QString &identifier, const QDateTime &start) const;
    // Whether the logbook (or this import) has the dive, by identifier and start as above, whatever
    // the import mode; true when the identifiers could not be read.
    bool isKnown(const QString &identifier, const QDateTime &start) const;
    void insert(const QString &identifier, const QDateTime &start = {});

private:
    DiveExistsResult answer(bool known) const;
    QSet<QString> m_identifiers;
    QHash<QString, QList<qint64>> m_starts; // identifier -> starts (milliseconds)
    QList<qint64> m_nullStarts; // starts of dives without identifier
    bool m_hasNull = false;
    bool m_loaded = false;
};

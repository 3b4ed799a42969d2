#pragma once

#include "download/THImporter.h"
#include "platform/THError.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

class THDive;
class THManagedObjectContext;

// The duplicate check of a file import, answered from memory: the identifiers of the logbook's
// dives are read once when the import starts, and each dive the import creates is added. It
// answers as THImporter::diveExistsWithIdentifier does (the import mode decides), without
// reading the logbook once per dive. A dive without identifier matches a dive without one.
//
// Starts are compared as wall-clock times at the site (the fields a dive's clock showed): the
// interchange files carry a dive's start that way, without its zone, so a dive of another zone
// read back from a file is still the dive the logbook has.
class THDiveIdentifierIndex {
public:
    // Reads the identifiers through the context; false (logged, the store's error in error) when
    // the fetch failed, and then every check answers Skip, so nothing is imported twice.
    bool load(THManagedObjectContext *context, THError *error = nullptr);
    DiveExistsResult check(const QString &identifier) const;
    // The same for a dive that counts as known only when a dive of the logbook has both its
    // identifier and its start (for formats whose identifiers can repeat); a dive without
    // identifier is matched by its start among the dives without one. The start's date and time
    // fields are the wall-clock start (as a file gives it); an invalid start matches by
    // identifier alone.
    DiveExistsResult check(const QString &identifier, const QDateTime &start) const;
    // Whether the logbook (or this import) has the dive, by identifier and start as above, whatever
    // the import mode; true when the identifiers could not be read.
    bool isKnown(const QString &identifier, const QDateTime &start) const;
    // Records a dive; start as for check (wallClockStart gives it for a dive of the store).
    void insert(const QString &identifier, const QDateTime &start = {});
    // The dive's start as the wall-clock time at its site (in its own zone, else the system's).
    static QDateTime wallClockStart(const THDive &dive);

private:
    DiveExistsResult answer(bool known) const;
    QSet<QString> m_identifiers;
    QHash<QString, QList<qint64>> m_starts; // identifier -> wall-clock starts
    QList<qint64> m_nullStarts; // wall-clock starts of dives without identifier
    bool m_hasNull = false;
    bool m_loaded = false;
};

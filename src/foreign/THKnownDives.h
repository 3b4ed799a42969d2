#pragma once

#include "download/THImporter.h"
#include "platform/THError.h"

#include <QSet>
#include <QString>
#include <optional>

// The duplicate check of a file import that brings many dives: the identifiers of the logbook's
// dives are read once, in one fetch of that one attribute, and every dive the import makes is
// added, so each check is a lookup instead of a search of the whole logbook. It answers exactly
// as THImporter::diveExistsWithIdentifier does under the import mode (new in the all-dives mode
// or when no dive has the identifier; else stop in the only-new mode and skip in the others).
// When the identifiers cannot be read, every check answers skip (a dive that cannot be checked is
// never imported twice) and loadError says why: the importer ends its run with that error rather
// than report the logbook's dives as already known.
//
// Used on the import thread, for one import.
class THKnownDives {
public:
    explicit THKnownDives(THImporter &importer) : m_importer(importer) {}

    // Reads the identifiers, once; false when they cannot be read (see loadError).
    bool load();
    // The store's error when the logbook's dives could not be read; null otherwise.
    const THError &loadError() const { return m_loadError; }

    DiveExistsResult check(const QString &identifier);
    // A dive of this import now has the identifier.
    void add(const QString &identifier);
    // Whether a dive of the logbook has this identifier and this `computer` text (read once, on
    // the first call).
    bool hasIdentifierOnComputer(const QString &identifier, const QString &computer);

private:
    THImporter &m_importer;
    std::optional<QSet<QString>> m_identifiers;
    std::optional<QSet<QPair<QString, QString>>> m_onComputers;
    THError m_loadError;
};

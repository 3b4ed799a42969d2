#pragma once

#include "interchange/THFileImporter.h"

// Reads a UDDF file (importer type "THImporterUDDF", the path in filename()) through
// THParserUDDF. Dives keep the numbers the file gives; a dive the logbook has already (same id
// and start) is skipped. Dives are saved in batches as they are read (each batch's dives then
// let go of their values, so memory follows one batch, not the file); a cancel request stops
// the reading between dives and keeps what was read.
class THImporter_UDDF : public THFileImporter {
public:
    static inline const QString importerType = QStringLiteral("THImporterUDDF");

    void import() override;
    void importUDDF();
    const QList<THManagedObjectID> &diveObjects() const { return m_diveObjects; }

private:
    QList<THManagedObjectID> m_diveObjects;
};

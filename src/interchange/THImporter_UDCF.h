#pragma once

#include "interchange/THFileImporter.h"
#include "interchange/THInterchangeFormat.h"

#include <QString>

struct THXMLNode;

// What a UDCF file says once for all its dives.
struct THUDCFHeader {
    bool metric = true;
    QString vendor;
    QString model;
    QString diver;
    QString computer; // "<vendor> <model>"
    QString serial;
};

// Reads one UDCF file (importer type "THImporterUDCF", the path in filename()). Element names are
// compared in any letter case; elements of other names are passed over; anything where a dive
// may stand is read as a dive. The file is streamed one dive at a time under the same guards as
// the XML logbook reader (no DTD, no entities, nesting, text, dive size and sample caps); a file
// over 64 MiB is refused before reading. New dives are numbered by the window at the end. A
// numeric value that is no number the field can hold is stored as none, and the run ends naming
// what it left out, after the dives are stored.
class THImporter_UDCF : public THFileImporter {
public:
    static inline const QString importerType = QStringLiteral("THImporterUDCF");
    static inline const QString dataSource = QStringLiteral("UDCF");
    static constexpr qint64 maxFileSize = qint64(64) << 20;

    void import() override;
    void importUDCF();
    // Reads one dive; true when a new dive was created.
    bool addUDCFDive(const THXMLNode &node, const THUDCFHeader &header, THUserData &userData);

private:
    THInterchangeFormat::LeftOutValues m_leftOutValues;
};

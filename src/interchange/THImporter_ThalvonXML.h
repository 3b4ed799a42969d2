#pragma once

#include "interchange/THFileImporter.h"
#include "interchange/THInterchangeFormat.h"
#include "interchange/THInterchangeUnits.h"

#include <QStringList>

struct THXMLNode;

// Reads Thalvon XML logbooks into the logbook (importer type "THImporterThalvonXML"). Values in
// a file are in the unit system it names and are converted to the store's units. Every schema
// version from 1.0.0 on is read; the version decides where a dive's site stands and whether
// events are read.
//
// Files are read as a stream, one dive at a time (see THXMLStreamReader for the limits that guard
// against hostile files); "units" and "schema" must come before the first dive, as the writer
// puts them. The import saves every 50 new dives and at the end; a cancel request stops it
// between dives, keeping what was read.
class THImporter_ThalvonXML : public THFileImporter {
public:
    static inline const QString importerType = QStringLiteral("THImporterThalvonXML");
    static inline const QString dataSource = QStringLiteral("Thalvon XML");

    const QStringList &documents() const { return m_documents; }
    void setDocuments(const QStringList &paths) { m_documents = paths; }

    void import() override;
    // Reads every document; the run's end report follows. A run in which the reader left out a
    // part of a file (a dive over a limit, the rest of a file that ends early) keeps the dives it
    // read and ends with an error naming what was left out, never as complete; so does a run in
    // which a numeric field held a text that is no number or a number the field cannot hold (the
    // dive is stored without that value).
    void importData();
    // Imports one "dive" element; true when a new dive was created.
    bool importDiveFromNode(const THXMLNode &node);

    unsigned major() const { return m_major; }
    unsigned minor() const { return m_minor; }
    unsigned revision() const { return m_revision; }
    int units() const { return m_units.system; }
    void setUnits(int units) { m_units = THInterchangeUnits{units}; }

private:
    // Reads the schema text into major, minor and revision; false when it has fewer than three
    // dot-separated parts.
    bool readSchema(const QString &text);

    QStringList m_documents;
    unsigned m_major = 0;
    unsigned m_minor = 0;
    unsigned m_revision = 0;
    THInterchangeUnits m_units;
    // The values left out of the file being read.
    THInterchangeFormat::LeftOutValues m_leftOutValues;
};

#pragma once

#include <QString>

// Constants of the Thalvon XML logbook, shared by its writer, its reader and the file dispatch
// that recognises the format.
namespace THXMLLogbook {

// The system identifier of the document type declaration: the file's signature. A file is a
// Thalvon XML logbook when its declaration carries exactly this identifier. No DTD is shipped or
// fetched.
inline const QString doctypeSystemIdentifier = QStringLiteral("https://thalvon.org/dtd/thalvon_logbook.dtd");
// The name of the document type and of the root element.
inline constexpr char rootElement[] = "dives";
// The schema version the writer writes.
inline const QString schemaVersion = QStringLiteral("2.2.0");
// The setting that leaves notes out of written logbooks.
inline const QString filterNotesSetting = QStringLiteral("xmlExportFilterNotes");

}

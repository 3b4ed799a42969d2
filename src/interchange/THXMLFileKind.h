#pragma once

#include <QString>
#include <QStringList>

// Telling XML files apart by their start: the file dispatch hands each XML file to the importer
// of its kind. Only the prolog and the root element's start tag are read (the file is read in
// small pieces and reading stops at the root), with the same guards as every XML read: no DTD is
// loaded, no entity substituted, nothing fetched, and a document type with an internal subset is
// not read at all.
struct THXMLFileSignature {
    // A root element was found.
    bool parsed = false;
    QString rootName;
    // The namespace URIs the root element declares.
    QStringList rootNamespaces;
    // The system identifier of the document type declaration; empty when there is none.
    QString systemIdentifier;
    // The root element carries an attribute "UID".
    bool hasUID = false;
    // Bytes taken from the file.
    qint64 bytesRead = 0;
};

enum class THXMLFileKind {
    SuuntoDM, // Suunto's dive manager export (a .NET data-contract document)
    OlderLogbook, // the logbook of the maker's older program
    UDDF,
    ThalvonLogbook,
    SitesList,
    CrittersList,
    VMS, // the VMS rebreather's export
    Shearwater, // anything else, unreadable files included
};

namespace THXMLFileKinds {

// The default namespace the .NET data-contract serializer gives Suunto's data-access classes.
inline const QString suuntoNamespace = QStringLiteral("http://schemas.datacontract.org/2004/07/Suunto.Diving.Dal");
// The document type system identifier of the older logbook program's files.
inline const QString olderLogbookSystemIdentifier = QStringLiteral("http://www.thalvon.com/dtd/logbook.dtd");

// The start of the file at path.
THXMLFileSignature signatureOfFile(const QString &path);
// The kind a signature names, tested in this order: the Suunto namespace on the root; the older
// logbook's identifier; a root named "uddf" in any letter case; the identifiers of the own
// logbook, sites list and critters list (each compared whole); a root attribute "UID"; else
// Shearwater.
THXMLFileKind kindOfSignature(const THXMLFileSignature &signature);
inline THXMLFileKind kindOfFile(const QString &path)
{
    return kindOfSignature(signatureOfFile(path));
}

}

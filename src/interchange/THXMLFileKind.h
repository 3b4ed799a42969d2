#pragma once

#include "interchange/THXMLStreamReader.h"

#include <QString>
#include <QStringList>

// Telling XML files apart by their start: the file dispatch hands each XML file to the importer
// of its kind. The prolog and the root element's start tag name most kinds (the file is read in
// small pieces and reading stops at the root); a file they do not name is looked through for a
// dive log element among the root's children (Shearwater's exports have no other mark), and
// reading stops at the first. Only the file's head is read, at most headBytes whatever the
// file's size: a file whose head names no kind is of none. The same guards hold as for every
// XML read: no DTD is loaded, no entity substituted, nothing fetched, and a document type with
// an internal subset is not read at all. A file of no kind is never handed to an importer: it
// is named with the reason.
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
    // A child of the root is a "diveLog" element (looked for only when the start names no kind).
    bool hasDiveLog = false;
    // Why no root element was found: the reader's message naming the file (empty when the file
    // has a root or no reason is known).
    QString failure;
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
    Shearwater, // a root holding "diveLog" elements
    Unrecognised, // none of these, unreadable files and files that are no XML included
};

namespace THXMLFileKinds {

// The default namespace the .NET data-contract serializer gives Suunto's data-access classes.
inline const QString suuntoNamespace = QStringLiteral("http://schemas.datacontract.org/2004/07/Suunto.Diving.Dal");
// The document type system identifier of the older logbook program's files.
inline const QString olderLogbookSystemIdentifier = QStringLiteral("http://www.thalvon.com/dtd/logbook.dtd");

// The most bytes taken from a file to tell its kind: a piece of the prolog as long as the reader
// of the files takes (a comment before the root), and room after it for the root's start and a
// first dive log. Exports put their first dive log within a few kilobytes of the start.
constexpr qint64 headBytes = THXMLStreamReader::Limits{}.maxMarkupBytes + (qint64(1) << 20);

// The start of the file at path (no more than headBytes of it).
THXMLFileSignature signatureOfFile(const QString &path);
// The kind a signature names, tested in this order: the Suunto namespace on the root; the older
// logbook's identifier; a root named "uddf" in any letter case; the identifiers of the own
// logbook, sites list and critters list (each compared whole); a root attribute "UID"; a
// "diveLog" child of the root: Shearwater; else unrecognised.
THXMLFileKind kindOfSignature(const THXMLFileSignature &signature);
// Why a file of the signature is of no kind, for the diver (the file is named by the caller).
QString reasonUnrecognised(const THXMLFileSignature &signature);
inline THXMLFileKind kindOfFile(const QString &path)
{
    return kindOfSignature(signatureOfFile(path));
}

}

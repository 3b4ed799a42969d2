#pragma once

#include "foreign/THForeignFileImporter.h"
#include "foreign/vms/THVmsDecoder.h"

// Imports the XML exports of the VMS rebreather (importer type "THImporterVMS"), one dive per
// document, known by the document's UID. The importer is given the files' paths; each document
// is read capped in size, without a DTD or entities of its own. A document that cannot be read
// is named at the end. Progress after each document; a cancel request is honoured between them.
class THImporter_VMS : public THForeignFileImporter {
public:
    static constexpr qsizetype kMaximumFileSize = THVmsDecoder::kMaximumSize;

    void import() override;
    void importDives();
    // Makes and finalises the new dive of one document; false when it is known or cannot be read.
    bool readDocument(const QString &path, THUserData &userData);
};

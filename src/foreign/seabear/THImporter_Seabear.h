#pragma once

#include "foreign/THForeignFileImporter.h"
#include "foreign/seabear/THSeabearDecoder.h"

// Imports Seabear and Suex CSV files (importer type "THImporterSeabearCSV"), one dive per file.
// A file whose dive the logbook has (by "<serial>-<start>") is passed over whole; a file that
// cannot be read or holds no dive is named at the end. Progress after each file; a cancel request
// is honoured between files.
class THImporter_Seabear : public THForeignFileImporter {
public:
    // The most bytes read from one file.
    static constexpr qsizetype kMaximumFileSize = 64 * 1024 * 1024;

    void import() override;
    void importData();
    // Makes and finalises the new dive of one file; false when the file gives none or its dive
    // is known.
    bool importDiveFromFile(const QString &path);
};

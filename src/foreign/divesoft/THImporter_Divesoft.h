#pragma once

#include "foreign/THForeignFileImporter.h"
#include "foreign/divesoft/THDivesoftDecoder.h"

#include <QDateTime>
#include <QHash>

// Imports Divesoft Freedom and Liberty logs (".dlf", importer type "THImporterDivesoft"), one dive
// per file. A file whose dive the logbook has, or (when only new dives are imported) that is older
// than the newest dive of its computer, is passed over and leaves nothing; a file this reader
// does not understand (another header version) is named at the end.
class THImporter_Divesoft : public THForeignFileImporter {
public:
    static constexpr qsizetype kMaximumFileSize = 64 * 1024 * 1024;

    void import() override;
    void importData();
    // Makes and finalises the new dive of one file; false when the file is not imported.
    bool importDiveFromFile(const QString &path);

private:
    // The start of the newest dive of the computer with the serial, the dives of this run
    // included: read from the logbook once per serial (not once per file, which would read the
    // computer's every dive again for each), then kept up to date as the run adds dives.
    QDateTime newestDiveOf(const QString &serial);

    QHash<QString, QDateTime> m_newest;
};

#pragma once

#include "foreign/THForeignFileImporter.h"
#include "foreign/lvd/THLvdDecoder.h"

#include <QDateTime>
#include <QHash>

// Imports Liquivision logs (".lvd", importer type "THImporterLVD"): every dive of the file with
// its profile, tank pressures and gas switches. A dive is known by "<model>-<number>" (a dive an
// older import stored under the bare number counts when its computer is the same); when only new
// dives are imported, dives older than the computer's newest stored dive are passed over. A
// record that does not fit ends the file: the dives before it are kept and the rest is named in
// a notice. Progress after each dive; a cancel request is honoured between dives.
class THImporter_Liquivision : public THForeignFileImporter {
public:
    static constexpr qsizetype kMaximumFileSize = 256 * 1024 * 1024;

    void import() override;
    void importFromLVD();

    static QString identifierForDive(const THLvdDive &dive);

private:
    // Makes and finalises the dive of a record; false when it is not imported.
    bool importDive(const THLvdDive &dive, const QString &diver);
    // The start of the newest stored dive of the model's computer; invalid when there is none.
    QDateTime newestStoredDive(const QString &model);

    QHash<QString, QDateTime> m_newest;
};

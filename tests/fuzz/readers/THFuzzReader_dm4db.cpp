// Suunto DM4 logbook databases: every row of the Dive table with its mixtures, tags and marks, and
// each live row decoded into a dive as the import does.

#include "THFuzzReaders.h"

#include "download/THDM4Database.h"
#include "download/THSuuntoFiles.h"

namespace {

void readDM4Database(const QByteArray &input)
{
    THDM4Database database;
    QString error;
    if (!database.open(THFuzzReaders::inputFile(input, QStringLiteral(".db")), &error))
        return;
    const bool read = database.forEachDive(
        [](const THDM4DiveRow &row) {
            if (!row.deleted) {
                const THSuuntoFileDive dive = THSuuntoFiles::decodeDM4Row(row);
                (void)dive;
            }
            return true;
        },
        &error);
    (void)read;
}

}

TH_FUZZ_READER("dm4db", readDM4Database);

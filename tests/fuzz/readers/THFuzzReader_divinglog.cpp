// Diving Log SQLite logbooks (a user's ".sql" file, or the phone's logbook during phone sync): the
// whole reading the phone sync does, which covers every table the import reads as well.

#include "THFuzzReaders.h"

#include "foreign/divinglog/THDiveLog_Logbook.h"

namespace {

void readDivingLog(const QByteArray &input)
{
    const THDiveLog_Contents contents =
        THDiveLog_Logbook::readContents(THFuzzReaders::inputFile(input, QStringLiteral(".sql")));
    (void)contents;
}

}

TH_FUZZ_READER("divinglog", readDivingLog);

// UDDF files: the UDDF importer reads a whole ".uddf" file into a fresh logbook. Also home of the
// run that the three interchange readers (UDDF, UDCF and the logbook's own XML) share.

#include "THFuzzReaders.h"

#include "download/THImportMode.h"
#include "interchange/THImporter_UDDF.h"
#include "platform/store/THPersistentStoreCoordinator.h"

namespace THFuzzInterchange {

// Runs the importer on the input (written to a file with the suffix) into an empty logbook, on
// this thread and without a window: its reports go nowhere.
void importInto(const std::shared_ptr<THImporter> &importer, const QString &type, const QByteArray &input,
                const QString &suffix)
{
    const THPersistentStoreCoordinatorPtr coordinator = THFuzzReaders::newLogbook();
    if (!coordinator)
        qFatal("cannot make the fuzz logbook");
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    const QString file = THFuzzReaders::inputFile(input, suffix);
    importer->setPsc(coordinator);
    importer->setDeviceType(type);
    importer->setFilename(file);
    importer->setFilenames({file});
    importer->run();
}

}

namespace {

void readUDDF(const QByteArray &input)
{
    THFuzzInterchange::importInto(std::make_shared<THImporter_UDDF>(), THImporter_UDDF::importerType, input,
                                  QStringLiteral(".uddf"));
}

}

TH_FUZZ_READER("uddf", readUDDF);

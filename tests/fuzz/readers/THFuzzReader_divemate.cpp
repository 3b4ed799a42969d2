// DiveMate logbooks: the SQLite store inside a DiveMate backup, imported whole into a new logbook
// of this process's scratch folder (places, divers, equipment, then the dives with their tags,
// profiles, tanks and links).

#include "THFuzzReaders.h"

#include "download/THImportMode.h"
#include "foreign/THImporter_Divemate.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QDir>

namespace {

void readDiveMate(const QByteArray &input)
{
    // Pictures and settings go into the scratch folder, never the user's.
    static const bool homed = [] {
        qputenv("XDG_DATA_HOME", QDir(THFuzzReaders::scratchFolder()).filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", QDir(THFuzzReaders::scratchFolder()).filePath(QStringLiteral("config")).toUtf8());
        return true;
    }();
    (void)homed;
    const auto coordinator = THFuzzReaders::newLogbook();
    if (!coordinator)
        qFatal("cannot make the fuzz logbook");
    auto importer = std::make_shared<THImporter_Divemate>();
    importer->setPsc(coordinator);
    importer->setDeviceType(QStringLiteral("THImporterDivemate"));
    importer->setFilename(THFuzzReaders::inputFile(input, QStringLiteral(".sqlite")));
    importer->run();
}

}

TH_FUZZ_READER("divemate", readDiveMate);

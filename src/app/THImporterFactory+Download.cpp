// The importer classes of the download layer, by the class names of the import sheet's backend
// table, and the files of dive computers' desktop programs that two of them read.

#include "THImporterFactory.h"

#include "download/THCableImporters.h"
#include "download/THImporter_AV1.h"
#include "download/THImporter_Cobalt.h"
#include "download/THImporter_CressiGoa.h"
#include "download/THImporter_Divesystem.h"
#include "download/THImporter_Diverite.h"
#include "download/THImporter_G2.h"
#include "download/THImporter_Mares.h"
#include "download/THImporter_OSTC.h"
#include "download/THImporter_Pelagic.h"
#include "download/THImporter_Suunto.h"
#include "download/THImporter_SuuntoEon.h"
#include "download/THImporter_TecDiving.h"

namespace {

template <typename Importer> void add(const char *className)
{
    THImporterFactory::registerClass(QString::fromLatin1(className), [] { return std::make_shared<Importer>(); });
}

}

void THImporterFactory::registerDownloadImporters()
{
    add<THImporter_AV1>("THImporter_AV1");
    add<THImporter_Cobalt>("THImporter_Cobalt");
    add<THImporter_G2>("THImporter_G2");
    add<THImporter_CressiGoa>("THImporter_CressiGoa");
    add<THImporter_Suunto>("THImporter_Suunto");
    add<THImporter_SuuntoEon>("THImporter_SuuntoEon");
    add<THImporter_Diverite>("THImporter_Diverite");
    add<THImporter_Divesystem>("THImporter_Divesystem");
    add<THImporter_TecDiving>("THImporter_TecDiving");
    add<THImporter_Dacor>("THImporter_Dacor");
    add<THImporter_Cressi>("THImporter_Cressi");
    add<THImporter_Reefnet>("THImporter_Reefnet");
    add<THImporter_Zeagle>("THImporter_Zeagle");
    add<THImporter_Mares>("THImporter_Mares");
    add<THImporter_OSTC>("THImporter_OSTC");
    add<THImporter_Pelagic>("THImporter_Pelagic");

    // Suunto's desktop logbooks (SDE archives, DM4 databases and DM4 dive documents, all under
    // one importer type; the input picks the reading) and Oceanic text exports.
    registerFileTypeOf<THImporter_Suunto>("THImporter_Suunto", "THImporterSDE");
    registerFileTypeOf<THImporter_Pelagic>("THImporter_Pelagic", "THImporterTypeOceanicTxt");
}

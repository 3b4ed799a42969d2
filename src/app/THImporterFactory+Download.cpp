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

template <typename Importer> void addDownloaded(const char *className)
{
    THImporterFactory::registerClass(QString::fromLatin1(className), [] { return std::make_shared<Importer>(); });
}

}

void THImporterFactory::registerDownloadImporters()
{
    addDownloaded<THImporter_AV1>("THImporter_AV1");
    addDownloaded<THImporter_Cobalt>("THImporter_Cobalt");
    addDownloaded<THImporter_G2>("THImporter_G2");
    addDownloaded<THImporter_CressiGoa>("THImporter_CressiGoa");
    addDownloaded<THImporter_Suunto>("THImporter_Suunto");
    addDownloaded<THImporter_SuuntoEon>("THImporter_SuuntoEon");
    addDownloaded<THImporter_Diverite>("THImporter_Diverite");
    addDownloaded<THImporter_Divesystem>("THImporter_Divesystem");
    addDownloaded<THImporter_TecDiving>("THImporter_TecDiving");
    addDownloaded<THImporter_Dacor>("THImporter_Dacor");
    addDownloaded<THImporter_Cressi>("THImporter_Cressi");
    addDownloaded<THImporter_Reefnet>("THImporter_Reefnet");
    addDownloaded<THImporter_Zeagle>("THImporter_Zeagle");
    addDownloaded<THImporter_Mares>("THImporter_Mares");
    addDownloaded<THImporter_OSTC>("THImporter_OSTC");
    addDownloaded<THImporter_Pelagic>("THImporter_Pelagic");

    // Suunto's desktop logbooks (SDE archives, DM4 databases and DM4 dive documents, all under
    // one importer type; the input picks the reading) and Oceanic text exports.
    registerFileTypeOf<THImporter_Suunto>("THImporter_Suunto", "THImporterSDE");
    registerFileTypeOf<THImporter_Pelagic>("THImporter_Pelagic", "THImporterTypeOceanicTxt");
}

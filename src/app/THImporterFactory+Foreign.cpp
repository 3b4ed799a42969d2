// The importer classes of other programs' logbooks and files, by their class names.

#include "THImporterFactory.h"

#include "foreign/THImporter_Divemate.h"
#include "foreign/divesoft/THImporter_Divesoft.h"
#include "foreign/divinglog/THImporter_SQL.h"
#include "foreign/fit/THImporter_FIT.h"
#include "foreign/lvd/THImporter_Liquivision.h"
#include "foreign/oldxml/THImporter_DiveLog.h"
#include "foreign/seabear/THImporter_Seabear.h"
#include "foreign/vms/THImporter_VMS.h"

namespace {

template <typename Importer> void add(const char *className)
{
    THImporterFactory::registerClass(QString::fromLatin1(className), [] { return std::make_shared<Importer>(); });
}

}

void THImporterFactory::registerForeignImporters()
{
    add<THImporter_SQL>("THImporter_SQL");
    add<THImporter_FIT>("THImporter_FIT");
    add<THImporter_Divemate>("THImporter_Divemate");
    add<THImporter_Seabear>("THImporter_Seabear");
    add<THImporter_DiveLog>("THImporter_DiveLog");
    add<THImporter_Liquivision>("THImporter_Liquivision");
    add<THImporter_Divesoft>("THImporter_Divesoft");
    add<THImporter_VMS>("THImporter_VMS");
}

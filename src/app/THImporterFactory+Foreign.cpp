// The importer classes of other programs' logbooks and files, by their class names.

#include "THImporterFactory.h"

#include "foreign/THImporter_Divemate.h"
#include "foreign/divinglog/THImporter_SQL.h"
#include "foreign/fit/THImporter_FIT.h"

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
}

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

// Stores a maker that default-constructs Importer on each call. Importer must derive from
// THImporter, since the maker returns its shared pointer as one to the base.
template <typename Importer> void addForeign(const char *className)
{
    THImporterFactory::registerClass(QString::fromLatin1(className), [] { return std::make_shared<Importer>(); });
}

}

// Enters each class twice, first its maker and then the file type it reads. makeForFiles needs
// both entries under the same class name, so the two strings must match exactly. Calling this
// again replaces the entries and adds no duplicates.
void THImporterFactory::registerForeignImporters()
{
    addForeign<THImporter_SQL>("THImporter_SQL");
    addForeign<THImporter_FIT>("THImporter_FIT");
    addForeign<THImporter_Divemate>("THImporter_Divemate");
    addForeign<THImporter_Seabear>("THImporter_Seabear");
    addForeign<THImporter_DiveLog>("THImporter_DiveLog");
    addForeign<THImporter_Liquivision>("THImporter_Liquivision");
    addForeign<THImporter_Divesoft>("THImporter_Divesoft");
    addForeign<THImporter_VMS>("THImporter_VMS");

    // The file kinds these importers read, for the window's file imports.
    registerFileTypeOf<THImporter_SQL>("THImporter_SQL", "THImporterSQL");
    registerFileTypeOf<THImporter_FIT>("THImporter_FIT", "THImporterFIT");
    registerFileTypeOf<THImporter_Divemate>("THImporter_Divemate", "THImporterDivemate");
    // The importer type cannot be derived from the class name: here it ends in CSV, and for
    // THImporter_Liquivision it is THImporterLVD. Callers must pass the exact string.
    registerFileTypeOf<THImporter_Seabear>("THImporter_Seabear", "THImporterSeabearCSV");
    registerFileTypeOf<THImporter_DiveLog>("THImporter_DiveLog", "THImporterDiveLog");
    registerFileTypeOf<THImporter_Liquivision>("THImporter_Liquivision", "THImporterLVD");
    registerFileTypeOf<THImporter_Divesoft>("THImporter_Divesoft", "THImporterDivesoft");
    registerFileTypeOf<THImporter_VMS>("THImporter_VMS", "THImporterVMS");
}

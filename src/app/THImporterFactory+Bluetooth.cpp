// The importer classes of the Bluetooth layer, by the class names of the import sheet's backend
// table.

#include "THImporterFactory.h"

#include "bluetooth/THImporter_Shearwater.h"
#include "bluetooth/THImporter_ShearwaterBLE.h"

void THImporterFactory::registerBluetoothImporters()
{
    registerClassOf<THImporter_Shearwater>("THImporter_Shearwater");
    registerClassOf<THImporter_ShearwaterBLE>("THImporter_ShearwaterBLE");
    // Shearwater XML files, for the window's file imports.
    registerFileTypeOf<THImporter_Shearwater>("THImporter_Shearwater", "THImporterShearwaterXML");
}

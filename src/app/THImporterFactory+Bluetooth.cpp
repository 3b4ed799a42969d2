// The importer classes of the Bluetooth layer, by the class names of the import sheet's backend
// table.

#include "THImporterFactory.h"

#include "bluetooth/THImporter_Deepsix.h"
#include "bluetooth/THImporter_G2BLE.h"
#include "bluetooth/THImporter_MaresBluelink.h"
#include "bluetooth/THImporter_PelagicBLE.h"
#include "bluetooth/THImporter_Shearwater.h"
#include "bluetooth/THImporter_ShearwaterBLE.h"
#include "bluetooth/THImporter_SuuntoEonBLE.h"

void THImporterFactory::registerBluetoothImporters()
{
    registerClassOf<THImporter_PelagicBLE>("THImporter_PelagicBLE");
    registerClassOf<THImporter_Deepsix>("THImporter_Deepsix");
    registerClassOf<THImporter_MaresBluelink>("THImporter_MaresBluelink");
    registerClassOf<THImporter_SuuntoEonBLE>("THImporter_SuuntoEonBLE");
    registerClassOf<THImporter_G2BLE>("THImporter_G2BLE");
    registerClassOf<THImporter_Shearwater>("THImporter_Shearwater");
    registerClassOf<THImporter_ShearwaterBLE>("THImporter_ShearwaterBLE");
    // Shearwater XML files, for the window's file imports.
    registerFileTypeOf<THImporter_Shearwater>("THImporter_Shearwater", "THImporterShearwaterXML");
}

#pragma once

#include "download/THVendorDescription.h"
#include "platform/dc/THDcCommon.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <span>

// The tables of the Oceanic/Pelagic wired download: the importer types with the device family
// and the dive decoder each selects, the cables and the port tried, and the model numbers the
// computers report with their brand and model names.
namespace THPelagic {

// Which decoder reads the dives of an importer type.
enum class Decoder {
    Atom2, // the Atom 2 parser ("oceanic_atom2_parser")
    F10, // Aeris F10/F11 freediving computers ("aeris_f10_parser")
    Veo250, // Veo 250 family ("oceanic_veo250_parser")
    VTPro, // VT Pro family ("oceanic_vtpro_parser")
};

struct ImporterType {
    const char *deviceType;
    thdc::family_t family;
    Decoder decoder;
};

// "THImporterAtom2", "THImporterF10", "THImporterVeo250", "THImporterVTPro".
std::span<const ImporterType> importerTypes();
// The row of that type; null for any other (the text export type included).
const ImporterType *importerTypeFor(const QString &deviceType);

// The importer type of the Oceanic text exports.
inline const QString kOceanicTextType = QStringLiteral("THImporterTypeOceanicTxt");

// The FTDI cables, in the order they are tried, then the serial port.
QList<THVendorDescription> vendorPairs();
QStringList portPatterns();

struct ModelName {
    unsigned int number;
    const char *brand;
    const char *model;
};

// The 89 model numbers the computers report.
std::span<const ModelName> modelNames();

struct Device {
    QString brand;
    QString model;
    bool known = false;
};

// Brand and model of a reported model number; "Oceanic" and "Unknown Device" for a number not
// in the table (logged as "Unknown Device: 0x<hex> (<decimal>)").
Device deviceForModelNumber(unsigned int number);

}

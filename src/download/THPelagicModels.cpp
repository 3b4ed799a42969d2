/*
 * Answers two lookups for the wired download from constant tables: an importer type name gives its
 * device family and dive decoder, and a model number reported by a computer gives its brand and
 * model. Both are linear scans that return the first matching row. An unmatched type yields null,
 * while an unmatched number yields a usable placeholder and a log line. The tables never change at
 * run time, so the functions share no mutable state and can be called in any order.
 */
#include "THPelagicModels.h"

#include "platform/THLog.h"

#include <array>

namespace THPelagic {

namespace {

// Family and decoder are separate columns because the family alone does not settle the decoder:
// THImporterAtom2 and THImporterF10 share FAMILY_OCEANIC_ATOM2 but are decoded differently. The
// array size must follow the rows: one too many does not compile, one too few leaves a zeroed row.
constexpr std::array<ImporterType, 4> kImporterTypes = {{
    {"THImporterAtom2", thdc::FAMILY_OCEANIC_ATOM2, Decoder::Atom2},
    {"THImporterF10", thdc::FAMILY_OCEANIC_ATOM2, Decoder::F10},
    {"THImporterVeo250", thdc::FAMILY_OCEANIC_VEO250, Decoder::Veo250},
    {"THImporterVTPro", thdc::FAMILY_OCEANIC_VTPRO, Decoder::VTPro},
}};

// Names may repeat under different numbers (OC1 stands at 0x434E, 0x4449 and 0x4451), so a name
// cannot be turned back into one number. The dive decoders choose variants by model name, so
// changing a spelling here can change how dives are read.
constexpr std::array<ModelName, 89> kModelNames = {{
    {0x0000, "Oceanic", "Atom"},
    {0x4151, "Aeris", "A500 AI"},
    {0x4155, "Oceanic", "Versa Pro"},
    {0x4158, "Aeris", "Atmos 2"},
    {0x4159, "Oceanic", "Pro Plus 2"},
    {0x4244, "Aeris", "Atmos AI"},
    {0x4245, "Oceanic", "VT Pro"},
    {0x4246, "Sherwood", "Wisdom"},
    {0x4247, "Genesis", "React Pro"},
    {0x424B, "Oceanic", "Veo 200"},
    {0x424C, "Oceanic", "Veo 250"},
    {0x424F, "Aeris", "Atmos Elite"},
    {0x4250, "Oceanic", "Atom"},
    {0x4251, "SeemannSub", "XP5"},
    {0x4252, "Oceanic", "Veo 180 NX"},
    {0x4255, "Aeris", "XR-2"},
    {0x4257, "Aeris", "Epic"},
    {0x4258, "Oceanic", "VT3"},
    {0x4259, "Aeris", "Elite T3"},
    {0x425A, "Sherwood", "Insight (Older)"},
    {0x4342, "Oceanic", "Atom 2.0"},
    {0x4344, "Oceanic", "GEO"},
    {0x4345, "Aeris", "Manta"},
    {0x4346, "Aeris", "XR-1 NX"},
    {0x4347, "Oceanic", "Datamask"},
    {0x4348, "Aeris", "CompuMask"},
    {0x434B, "Hollis", "DG01"},
    {0x434D, "Aeris", "F10"},
    {0x434E, "Oceanic", "OC1"},
    {0x4350, "Sherwood", "Wisdom 2"},
    {0x4352, "Hollis", "DG02"},
    {0x4353, "Sherwood", "Insight"},
    {0x4354, "Genesis", "React Pro White"},
    {0x4357, "Tusa", "IQ750"},
    {0x4358, "Oceanic", "Veo 1.0"},
    {0x4359, "Oceanic", "Veo 2.0"},
    {0x435A, "Oceanic", "Veo 3.0"},
    {0x4441, "Tusa", "IQ900"},
    {0x4442, "Tusa", "IQ950"},
    {0x4443, "Aeris", "Atmos AI 2"},
    {0x4444, "Oceanic", "Pro Plus 2.1"},
    {0x4446, "Oceanic", "GEO 2.0"},
    {0x4447, "Oceanic", "VT4"},
    {0x4449, "Oceanic", "OC1"},
    {0x444B, "Beuchat", "Voyager 2G"},
    {0x444C, "Oceanic", "Atom 3.0"},
    {0x444D, "Hollis", "DG03"},
    {0x4450, "Oceanic", "OCS"},
    {0x4451, "Oceanic", "OC1"},
    {0x4452, "Oceanic", "VT4.1"},
    {0x4453, "Aeris", "Epic"},
    {0x4455, "Aeris", "Elite T3"},
    {0x4456, "Oceanic", "Atom 3.1"},
    {0x4457, "Aeris", "A300 AI"},
    {0x4458, "Sherwood", "Wisdom 3"},
    {0x445A, "Aeris", "A300"},
    {0x4542, "Hollis", "TX1"},
    {0x4543, "Beuchat", "Mundial 2"},
    {0x4545, "Sherwood", "Amphos"},
    {0x4546, "Sherwood", "Amphos Air"},
    {0x4548, "Oceanic", "Pro Plus 3"},
    {0x4549, "Aeris", "F11"},
    {0x454B, "Oceanic", "OCi"},
    {0x454C, "Aeris", "A300 CS"},
    {0x454E, "Tusa", "Talis"},
    {0x4550, "Beuchat", "Mundial 3"},
    {0x4552, "Oceanic", "Pro Plus X"},
    {0x4553, "Oceanic", "F10"},
    {0x4554, "Oceanic", "F11"},
    {0x4555, "Subgear", "XP Air"},
    {0x4556, "Sherwood", "Vision"},
    {0x4557, "Oceanic", "VTX"},
    {0x4559, "Aqualung", "i300"},
    {0x455A, "Aqualung", "i750t"},
    {0x4641, "Aqualung", "i450t"},
    {0x4642, "Aqualung", "i550t"},
    {0x4646, "Aqualung", "i200"},
    {0x4647, "Sherwood", "Sage"},
    {0x4648, "Aqualung", "i300C"},
    {0x4649, "Aqualung", "i200C"},
    {0x464E, "Aqualung", "i100"},
    {0x4651, "Aqualung", "i770r"},
    {0x4652, "Aqualung", "i550C"},
    {0x4653, "Oceanic", "GEO 4.0"},
    {0x4654, "Oceanic", "Veo 4.0"},
    {0x4655, "Sherwood", "Wisdom 4"},
    {0x4656, "Oceanic", "Pro Plus 4"},
    {0x4657, "Sherwood", "Amphos 2.0"},
    {0x4742, "Sherwood", "Beacon"},
}};

}

// The span views a static array, so it stays valid for the whole run.
std::span<const ImporterType> importerTypes()
{
    return kImporterTypes;
}

// The match is exact and case-sensitive. The result points into the static table, so the caller
// must not delete it.
const ImporterType *importerTypeFor(const QString &deviceType)
{
    for (const ImporterType &type : kImporterTypes) {
        if (deviceType == QLatin1String(type.deviceType))
            return &type;
    }
    return nullptr;
}

QList<THVendorDescription> vendorPairs()
{
    return {THVendorDescription::vendorDescriptionWithVid(0x0403, 0xF460),
            THVendorDescription::vendorDescriptionWithVid(0x0403, 0x6015)};
}

QStringList portPatterns()
{
    // A complete device path with no wildcard in it.
    return {QStringLiteral("/dev/tty.usbserial-20030001")};
}

std::span<const ModelName> modelNames()
{
    return kModelNames;
}

Device deviceForModelNumber(unsigned int number)
{
    for (const ModelName &row : kModelNames) {
        if (row.number == number)
            return {QString::fromLatin1(row.brand), QString::fromLatin1(row.model), true};
    }
    // The hexadecimal form is padded with zeros to four digits: 26 is logged as 0x001a (26).
    THLog(QStringLiteral("[Importer] Unknown Device: 0x%1 (%2)").arg(number, 4, 16, QLatin1Char('0')).arg(number));
    // Real rows also carry the brand Oceanic, so only the false flag marks this as a fallback.
    return {QStringLiteral("Oceanic"), QStringLiteral("Unknown Device"), false};
}

}

#pragma once

#include "util/THGasType.h"

#include <QString>

// Classifying and naming breathing gases (Qt Core only, for the dive decoders); the ring images
// are in THUtilities+Gas.h. Every function may be called from any thread.
namespace THUtilities {

// The class of a gas. Only the whole parts of the percentages count (fractions are cut off, as
// the stored percentages are whole numbers). The rules are tried in this order: air (21/0),
// oxygen (100, any helium), nitrox (helium 0), heliox (helium above 0, the two adding up to
// 100), trimix (any other helium above 0); what is left (helium below 0) is unknown.
THGasType gasTypeForOxygen(double oxygen, double helium);

// The localised name of a gas: "GasAir", "GasOxygen", "GasUnknown", or the formats
// "GasNitroxPct" (oxygen %), "GasHelioxPct" and "GasTrimixPct" (oxygen %, then helium %)
// filled with the whole percentages.
QString displayNameForGasWithOxygen(double oxygen, double helium);

}

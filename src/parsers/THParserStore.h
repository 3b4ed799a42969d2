#pragma once

#include <QString>

class THDive;
class THManagedObjectContext;
class THTankAndGas;

// The store helpers the parsers use, in one place: the find-or-create of cylinders and the gas
// model text of a dive.
namespace THParserStore {

// A new tank-and-gas row (not attached to a dive) with the default tank, the gas of those whole
// percentages (found or created), pressures in psi and duration in seconds.
THTankAndGas *tankWithO2(double oxygen, double helium, double airStart, double airEnd, double duration,
                         THManagedObjectContext *context);

// The gas model of a dive from its tank-and-gas rows: the one model all rows share ("Air",
// "Nitrox" or "Trimix", localised), "Unknown" without rows with a gas, "MixedGas" for several.
QString gasModelForDive(const THDive *dive);

}

#pragma once

#include "util/THLocationManager.h"

class THKeyValueCoding;
class THManagedObjectContext;

// The location questions that read the store: the position of a Dive from the stored fixes,
// and the existing DiveSite at a position.
namespace THLocationManager {

// The position during the dive: its "date" to "date" + "totalDuration" seconds (see
// locationFromFixes). The invalid coordinate for a dive without a date.
THLocationCoordinate2D locationForDive(const THKeyValueCoding *dive);

// The nearest DiveSite of the context within 100 m of location, or null. Runs on the
// context's thread (the main context on the main thread).
THKeyValueCoding *existingSiteForLocation(THManagedObjectContext *context, const THLocationCoordinate2D &location);

}

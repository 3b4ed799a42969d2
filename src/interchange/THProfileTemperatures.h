#pragma once

class THDive;

namespace THProfileTemperatures {

// Whether a stored dive's profile holds water temperature readings: its flag is set and its
// blob keeps a temperature in every record. Writers of other formats write the samples'
// temperatures only then: a dive stored by an older version may have one without the other,
// and its samples then hold no reading.
bool holdsReadings(const THDive &dive);

}

#pragma once

#include "util/THLocationCoordinate.h"

#include <QString>

// Reading a position that the user types or pastes.
namespace THLocationUtils {

// The position written in text, in one of these notations (hemisphere letters in either case):
//   1. signed decimal degrees           "-12.5, -45.25"
//   2. decimal degrees, hemisphere after "12.5 S 45.25 W" (also "12.5° S, 45.25° W")
//   3. degrees, minutes and decimal seconds with marks, hemisphere after
//                                        "12°30'0.0\"S 45°15'0.0\"W"
//   4. the shape of 2 with blanks or commas between the halves
//   5. hemisphere first, degrees and decimal minutes  "S 12 30.0 W 45 15.0"
//   6. degrees and decimal minutes, hemisphere after  "12 30.0 S 45 15.0 W"
//   7. hemisphere first, degrees, minutes and decimal seconds without marks
//                                        "S 12 30 0.0 W 45 15 0.0"
// Typographic marks are accepted (a ring above for the degree sign, curly quotes for the
// minute and second marks). Empty text, text in no notation, and positions outside the
// Earth's ranges (latitude beyond 90, longitude beyond 180, minutes or seconds of 60 or
// more) give the invalid coordinate.
THLocationCoordinate2D locationFromString(const QString &text);

}

#pragma once

#include "samples/THSample.h"
#include "samples/THSampleDisplayValues.h"

#include <QList>
#include <QString>

#include <span>
#include <vector>

class THDive;
class THGas;
class THManagedObject;

// What the profile works out for each sample of the shown dive and does not store: the ascent
// rate, the gas breathed, the air consumption (SAC and RMV) and, on a freedive, the figures of
// each immersion, together with the tops of the overlay scales. The decoded samples are shared
// read-only, so the results go into a list of display values of the same length.
//
// Pure functions of their inputs; the dive is read only by input() and profileUnreadable(), on
// its context's thread.
namespace THProfileFeed {

// One cylinder of the dive, in the order it was breathed.
struct Cylinder {
    double duration = 0; // seconds breathed
    double size = 0; // tank size, doubled for a twin set
    double workingPressure = 0; // psi
    THGas *gas = nullptr;
};

// What the computation needs to know of the dive.
struct Input {
    bool hasAir = false; // the dive records cylinder pressure: consumption is worked out
    bool imperial = false; // the setting "units" is not 0: feet, psi, 33 feet per atmosphere
    bool freedive = false; // the immersion figures are worked out
    std::vector<Cylinder> cylinders;
};

// The tops of the overlay scales, as the graph takes them.
struct Maxima {
    double ndtMax = 0;
    double ttsMax = 0;
    double bpmMax = 0;
    double rmvMax = 0;
};

struct Result {
    std::vector<THSampleDisplayValues> values; // one per sample
    Maxima maxima;
};

// The dive's cylinders, pressure flag, freedive test and the setting "units".
Input input(const THDive &dive);
// True when the dive has a stored profile that cannot be read: a blob that decodes to no
// samples, or one that the logbook file fails to give (a damaged page). A dive that simply has
// no profile is not unreadable. Reads the dive's logbook afresh, on its context's thread.
bool profileUnreadable(const THDive &dive);
// True when the dive's own record cannot be read from the logbook file (a damaged page): the
// dive has no values at all, its profile included. Reads the dive on its context's thread.
bool diveUnreadable(const THDive &dive);
// True when the dive's gas model is the localised text of "Free".
bool isFreedive(const THDive &dive);

// The display values of samples (time order) and the scale tops.
Result compute(std::span<const THSample> samples, const Input &input);

// The immersion figures of a freedive, written into values (same length as samples).
void addFreediveFigures(std::span<const THSample> samples, std::vector<THSampleDisplayValues> &values);

// The texts shown in place of a profile when several dives are selected: "%lu Dives Selected"
// and, as the second line, the summed duration and the greatest depth joined by " • " (either
// left out when not above 0; an empty second line when both are).
struct Summary {
    QString text;
    QString subText;
};
Summary summaryForDives(const QList<THManagedObject *> &dives);

// The largest `maxDepth` of the dives (those without one are left out); 0 for none.
double maximumDepth(const QList<THManagedObject *> &dives);

}

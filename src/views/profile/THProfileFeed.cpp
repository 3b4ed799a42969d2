/*
 * Turns a dive's samples and cylinders into the figures the profile shows at each sample: gas,
 * ascent rate, consumption and, for freedives, figures per descent. input gathers the cylinders,
 * units and flags from the dive, and compute then works from that and the samples alone, in one
 * pass that carries the cylinder in use and the last good consumption from sample to sample.
 * Freedive figures need a second pass, since they are built from the finished ascent rates.
 * Separate helpers tell an unreadable dive or profile from an empty one and sum up a selection of
 * several dives.
 */
#include "THProfileFeed.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THGas.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"
#include "samples/THSampleUtils.h"
#include "util/THConversionFunctions.h"
#include "util/THUnitConstants.h"

#include <cmath>
#include <deque>
#include <optional>

namespace {

// How far back the ascent rate looks, and the half width of the consumption window.
constexpr float kAscentWindow = 15.0f;
// The consumption window opens at the earliest sample up to 30 s back and closes at the last one
// within 60 s of that sample.
constexpr double kConsumptionBefore = 30;
constexpr double kConsumptionSpan = 60;

// Drops the fraction, so window edges are compared in whole seconds: 70.9 counts as 70.
long wholeSeconds(double seconds)
{
    return static_cast<long>(seconds);
}

}

bool THProfileFeed::isFreedive(const THDive &dive)
{
    // A dive without a gas model is no freedive. The stored text is matched against the localised
    // word, not against a fixed key.
    const QVariant model = dive.valueForKey(THDiveKeys::gasModel);
    return model.isValid() && model.toString() == THLocalized(QStringLiteral("Free"));
}

THProfileFeed::Input THProfileFeed::input(const THDive &dive)
{
    Input in;
    in.hasAir = dive.valueForKey(THDiveKeys::hasAir).toBool();
    in.imperial = THConversionFunctions::currentUnits() != 0;
    in.freedive = isFreedive(dive);
    for (const THTankAndGas *row : dive.tanksAndGases()) {
        Cylinder cylinder;
        cylinder.duration = row->valueForKey(THTankAndGasKeys::duration).toDouble();
        if (const THTank *tank = row->tank()) {
            cylinder.size = tank->size();
            // A double set counts as one cylinder of twice the size.
            if (row->valueForKey(THTankAndGasKeys::isDouble).toBool())
                cylinder.size *= 2;
            cylinder.workingPressure = tank->workingPressure();
        }
        cylinder.gas = row->gas();
        in.cylinders.push_back(cylinder);
    }
    return in;
}

bool THProfileFeed::diveUnreadable(const THDive &dive)
{
    // As the dive list decides it: the store gives no row for the dive (its read failed once,
    // and the dive has stayed without values since).
    THManagedObjectContext *context = dive.managedObjectContext();
    // A dive without a context or an object ID has no row to miss, so it does not count as
    // unreadable.
    return context && !dive.objectID().isNull() && !context->existingObjectWithID(dive.objectID());
}

bool THProfileFeed::profileUnreadable(const THDive &dive)
{
    // The dive has a blob here, so no samples out of it means that it could not be decoded.
    if (dive.hasProfile())
        return THSampleUtils::sampleArrayFromData(dive.samples()).empty();
    // A blob the store failed to load reads as none in the dive itself; a read of its own, in a
    // context of its own, reports the failure.
    THManagedObjectContext *context = dive.managedObjectContext();
    if (!context || !context->persistentStoreCoordinator() || dive.objectID().isNull())
        return false;
    THManagedObjectContext reader(THConcurrencyType::PrivateQueue, context->persistentStoreCoordinator());
    THFetchRequest request(THDive::entityName());
    request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("SELF == %@ AND %K != nil"),
                                                          {QVariant::fromValue(dive.objectID()), THDiveKeys::samples}));
    THError error;
    // The rows found are ignored; the error alone tells a failed read from a dive that has no
    // samples.
    reader.executeFetchRequest(request, &error);
    return !error.isNull();
}

THProfileFeed::Result THProfileFeed::compute(std::span<const THSample> samples, const Input &input)
{
    Result result;
    const size_t n = samples.size();
    result.values.resize(n);
    if (n == 0)
        return result;

    // The depth of water that adds one atmosphere, in feet or metres. The largest believable drop
    // below is the same 50 bar in either unit, written in psi for imperial.
    const double perAtmosphere = input.imperial ? 33 : 10;
    const double largestDrop = input.imperial ? 725.18869 : 50;
    const double depthFactor = input.imperial ? THUnitConstants::kFeetPerMetre : 1;
    // A copy, as cylinders are taken off the front while the samples pass.
    std::deque<Cylinder> queue(input.cylinders.begin(), input.cylinders.end());
    std::optional<Cylinder> inUse;
    if (!queue.empty()) {
        inUse = queue.front();
        queue.pop_front();
    }
    double elapsed = 0;
    // The heart rate scale starts at 200 and grows only when a sample exceeds it.
    double ndtMax = 0, bpmMax = 200, ttsMax = 0, rmvMax = 0;
    double carriedSac = 0, carriedRmv = 0;

    for (size_t i = 0; i < n; ++i) {
        THSampleDisplayValues &value = result.values[i];
        const THSample &sample = samples[i];
        value.gas = inUse ? inUse->gas : nullptr;

        // Vertical speed against the nearest sample at least 15 s back.
        if (i >= 2) {
            // Walks back until the gap reaches 15 s or the samples run out. With samples every 10
            // s, the one at 30 s is measured against the one at 10 s; going from 20 to 14 in depth
            // gives -(14 - 20) / 20 = 0.3, so rising is positive.
            size_t j = i - 1;
            while (j > 0 && sample.time - samples[j].time < kAscentWindow)
                --j;
            const double span = double(sample.time) - double(samples[j].time);
            const double ascent = -(double(sample.depth) - double(samples[j].depth)) / span;
            // Two samples at the same moment have no speed between them.
            value.ascent = std::isfinite(ascent) ? float(ascent) : 0.0f;
        }

        // The cylinder breathed at this sample; the next one takes over once its time is up.
        double size = 0, workingPressure = 0;
        if (inUse) {
            size = inUse->size;
            workingPressure = inUse->workingPressure;
            // Checked after the gas and size were read, so the sample that crosses the limit still
            // belongs to the old cylinder. With durations of 600 and 900 the second one's time
            // ends at 1500. The last cylinder stays in use when the queue is empty.
            if (sample.time > inUse->duration + elapsed) {
                elapsed += inUse->duration;
                if (!queue.empty()) {
                    inUse = queue.front();
                    queue.pop_front();
                }
            }
        }

        if (input.hasAir) {
            // With samples every 10 s, the one at 100 s gets the window from 70 to 130 s. Near the
            // start the window cannot reach back: at 10 s it runs from 0 to 60 s.
            const long lower = wholeSeconds(double(sample.time) - kConsumptionBefore);
            size_t a = i;
            while (a > 0 && wholeSeconds(samples[a - 1].time) >= lower)
                --a;
            const long upper = wholeSeconds(double(samples[a].time) + kConsumptionSpan);
            size_t b = a;
            while (b + 1 < n && wholeSeconds(samples[b + 1].time) <= upper)
                ++b;
            double drop = double(samples[a].air) - double(samples[b].air);
            if (!input.imperial)
                drop *= THUnitConstants::kBarPerPsi;
            double minutes = 0;
            // Sums the time weighted by the pressure in atmospheres at the mean depth of each
            // step. A minute at 20 m counts as (20 + 10) / 10 = 3 minutes at the surface.
            for (size_t k = a; k < b; ++k) {
                const double depth = (double(samples[k].depth) + double(samples[k + 1].depth)) / 2 * depthFactor;
                minutes +=
                    (depth + perAtmosphere) / perAtmosphere * (double(samples[k + 1].time) - double(samples[k].time));
            }
            minutes /= 60;
            // A pressure that rose (another sensor, a new cylinder) or fell implausibly fast
            // repeats the value before.
            if (!(samples[b].air > samples[a].air)) {
                const double sac = drop / minutes;
                // Over those 3 minutes a drop of 6 bar gives a SAC of 2 bar per minute, and a size
                // of 12 gives an RMV of 24. In imperial units the size is divided by the working
                // pressure first, to get the volume per psi. An unknown size gives 0.
                double rmv = size > 0 ? size * drop / (input.imperial ? workingPressure : 1) / minutes : 0;
                if (!(drop > largestDrop)) {
                    // A window with a single sample divides 0 by 0, and a working pressure of 0
                    // gives no finite result either; both are stored as 0.
                    carriedSac = std::isfinite(sac) ? sac : 0;
                    carriedRmv = std::isfinite(rmv) ? rmv : 0;
                }
            }
            value.sac = float(carriedSac);
            value.rmv = float(carriedRmv);
            rmvMax = std::max(rmvMax, carriedRmv);
        }

        ndtMax = std::max(ndtMax, double(sample.ndt));
        bpmMax = std::max(bpmMax, double(sample.bpm));
        ttsMax = std::max(ttsMax, double(sample.tts));
    }

    result.maxima.bpmMax = bpmMax;
    result.maxima.ndtMax = ndtMax + 3;
    // Adds headroom above the highest value, 24 becoming 26 in metric, but leaves 0 as it is when
    // there was no consumption.
    result.maxima.rmvMax = rmvMax > 0 ? rmvMax + (input.imperial ? 1 : 2) : rmvMax;
    result.maxima.ttsMax = ttsMax + 3;
    // Has to follow the loop, because it reads the ascent rates stored there.
    if (input.freedive)
        addFreediveFigures(samples, result.values);
    return result;
}

void THProfileFeed::addFreediveFigures(std::span<const THSample> samples, std::vector<THSampleDisplayValues> &values)
{
    const size_t n = std::min(samples.size(), values.size());
    size_t start = 0;
    while (start < n) {
        // Skips the surface; a dive begins at the first sample below it and lasts until the depth
        // is exactly 0 again.
        if (!(samples[start].depth > 0)) {
            ++start;
            continue;
        }
        size_t end = start + 1;
        while (end < n && samples[end].depth != 0)
            ++end;
        // Runs to the sample back at the surface, or to the last one if the recording ends under
        // water. Depths 0, 3, 8, 4, 0 taken every 10 s give 40 - 10 = 30 s.
        const double duration = double(samples[end < n ? end : n - 1].time) - double(samples[start].time);
        double ascentSum = 0, descentSum = 0, maxAscent = 0, maxDescent = 0;
        int ascents = 0, descents = 0;
        for (size_t k = start; k < end; ++k) {
            const double speed = values[k].ascent;
            if (speed > 0) {
                ascentSum += speed;
                ++ascents;
                maxAscent = std::max(maxAscent, speed);
            } else if (speed < 0) {
                // Descent speeds stay negative, so the fastest is the minimum and the average is
                // negative too.
                descentSum += speed;
                ++descents;
                maxDescent = std::min(maxDescent, speed);
            }
        }
        // The divisor is at least 1, so a dive with no rising samples averages 0.
        const double averageAscent = ascentSum / std::max(ascents, 1);
        const double averageDescent = descentSum / std::max(descents, 1);
        for (size_t k = start; k < end; ++k) {
            values[k].freediveDuration = duration;
            values[k].averageAscentSpeed = averageAscent;
            values[k].maxAscentSpeed = maxAscent;
            values[k].averageDescentSpeed = averageDescent;
            values[k].maxDescentSpeed = maxDescent;
        }
        start = end;
    }
}

THProfileFeed::Summary THProfileFeed::summaryForDives(const QList<THManagedObject *> &dives)
{
    double duration = 0;
    // A dive without a duration adds 0, as an invalid QVariant converts to that.
    for (const THManagedObject *dive : dives)
        duration += dive->valueForKey(THDiveKeys::totalDuration).toDouble();
    const double depth = maximumDepth(dives);
    QStringList parts;
    // Totals of 0 are left out together with their separator, so the second text can be empty.
    if (duration > 0)
        parts << THConversionFunctions::formattedTimeStringWithTimeInSeconds(duration);
    if (depth > 0)
        parts << THConversionFunctions::formattedShortDistanceStringWithDistance(depth);
    return {QStringLiteral("%1 Dives Selected").arg(dives.size()), parts.join(QStringLiteral(" \u2022 "))};
}

double THProfileFeed::maximumDepth(const QList<THManagedObject *> &dives)
{
    double deepest = 0;
    bool any = false;
    for (const THManagedObject *dive : dives) {
        const QVariant depth = dive->valueForKey(THDiveKeys::maxDepth);
        if (!depth.isValid())
            continue;
        // The first depth found is taken as it is and later ones compete with it; with none at all
        // the result stays 0.
        deepest = any ? std::max(deepest, depth.toDouble()) : depth.toDouble();
        any = true;
    }
    return deepest;
}

// The Dive's figures from its profile: the bottom time and the air consumption of its tank rows.

#include "THDive.h"

#include "THSampleUtils+Dive.h"
#include "THTankAndGas.h"

#include "util/THConversionFunctions.h"
#include "model/THEntityKeys.h"

#include <cmath>

namespace {

// A sample counts as "at depth" from this depth on (metres). Sample depths are single precision,
// so the comparison is too: a sample recorded at 0.9 m counts.
constexpr float kDepthThreshold = 0.9f;

}

// ---- Bottom time ----------------------------------------------------------------------------

double THDive::bottomTime() const
{
    if (m_cachedBottomTime)
        return *m_cachedBottomTime;

    // Watch the inputs (the key's declared dependencies) once, so that any change of them drops
    // the cached value, also a change made by undo, rollback or a merge from another context.
    if (m_bottomTimeObserver == 0 && managedObjectContext()) {
        m_bottomTimeObserver = const_cast<THDive *>(this)->addObserver(
            THDiveKeys::bottomTime,
            [](THManagedObject *object, const QString &) { static_cast<THDive *>(object)->clearCachedBottomTime(); });
    }

    const THSampleList samples = THSampleUtils::samplesForDive(this);
    double seconds = 0;
    if (samples->empty()) {
        seconds = valueForKey(THDiveKeys::totalDuration).toDouble();
    } else {
        double previous = 0;
        for (const THSample &sample : *samples) {
            if (sample.depth >= kDepthThreshold)
                seconds += sample.time - previous;
            previous = sample.time;
        }
    }
    m_cachedBottomTime = seconds;
    return seconds;
}

void THDive::clearCachedBottomTime()
{
    m_cachedBottomTime.reset();
}

// ---- Air consumption ------------------------------------------------------------------------

double THDive::consumption(bool rmv, int units) const
{
    double weighted = 0;
    double weights = 0;
    for (const THTankAndGas *row : tanksAndGases()) {
        const THTankAndGas::Consumption c = rmv ? row->rmv(units) : row->sac(units);
        // Each row weighs with the whole minutes of its window; a row of under a minute does not
        // count, a row with a rate of 0 does.
        const double minutes = std::trunc(c.minutes);
        weighted += c.rate * minutes;
        weights += minutes;
    }
    if (weights == 0)
        return 0.0;
    const double rate = weighted / weights;
    return std::isfinite(rate) ? rate : 0.0;
}

double THDive::rmvRate() const
{
    return consumption(true, THConversionFunctions::currentUnits());
}

double THDive::sacRate() const
{
    return consumption(false, THConversionFunctions::currentUnits());
}

double THDive::rmvRate(int units) const
{
    return consumption(true, units);
}

double THDive::sacRate(int units) const
{
    return consumption(false, units);
}

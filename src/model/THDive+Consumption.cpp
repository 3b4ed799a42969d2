// The Dive's figures from its profile: the bottom time and the air consumption of its tank rows.

#include "THDive.h"

#include "THSampleUtilsDive.h"
#include "THTankAndGas.h"

#include "util/THConversionFunctions.h"

#include <cmath>

namespace {

// A sample counts as "at depth" from this depth on (metres). Sample depths are single precision,
// so the comparison is too: a sample recorded at 0.9 m counts.
constexpr float kDepthThreshold = 0.9f;

double numberOf(const THManagedObject *object, const QString &key)
{
    return object ? object->valueForKey(key).toDouble() : 0.0;
}

// One row's share of the profile and the consumption over it.
struct RowConsumption {
    double rmv = 0;
    double sac = 0;
    double minutes = 0;  // the time the rates are taken over
};

// Consumption of row `index` of the dive's rows, which are in order: the row's window of the
// profile starts after the durations of the rows before it and lasts its own duration.
RowConsumption rowConsumption(const THDive &dive, const QList<THTankAndGas *> &rows, qsizetype index,
                              const std::vector<THSample> &samples, int units)
{
    const THTankAndGas *row = rows[index];
    double start = 0;
    for (qsizetype i = 0; i < index; ++i)
        start += numberOf(rows[i], QStringLiteral("duration"));
    const double duration = numberOf(row, QStringLiteral("duration"));

    double previous = 0;
    double timeAtDepth = 0;
    double depthSum = 0;
    qint64 deepSamples = 0;
    for (const THSample &sample : samples) {
        const double t = sample.time;
        if (t < start) {
            previous = t;
            continue;
        }
        if (t > start + duration)
            break;
        if (sample.depth >= kDepthThreshold) {
            depthSum += sample.depth;
            ++deepSamples;
            timeAtDepth += t - previous;
        }
        previous = t;
    }
    const double averageDepth =
        deepSamples > 0 ? depthSum / double(deepSamples) : numberOf(&dive, QStringLiteral("averageDepth"));
    if (timeAtDepth == 0)
        timeAtDepth = duration;
    RowConsumption result;
    result.minutes = timeAtDepth > 0 ? timeAtDepth / 60.0 : timeAtDepth;

    const THManagedObject *tank = row->objectForKey(QStringLiteral("relationshipTank"));
    if (!tank || result.minutes == 0 || averageDepth <= 0)
        return result;

    const bool metric = units == 0;
    const double depth = THConversionFunctions::convertedDistance(averageDepth);
    const QVariant airStart = row->valueForKey(QStringLiteral("airStart"));
    const QVariant airEnd = row->valueForKey(QStringLiteral("airEnd"));
    const double used = airStart.isValid() && airEnd.isValid()
                            ? THConversionFunctions::convertedPressure(airStart.toDouble() - airEnd.toDouble())
                            : 0.0;
    if (depth <= 0 || used <= 0)
        return result;
    // Pressure at depth in atmospheres: one more for every 10 m (33 ft) of water.
    const double k = metric ? 10.0 : 33.0;
    const double atmospheres = (depth + k) / k;
    result.sac = used / result.minutes / atmospheres;

    const double size = numberOf(tank, QStringLiteral("size"))
                        * (row->valueForKey(QStringLiteral("isDouble")).toBool() ? 2.0 : 1.0);
    const double workingPressure = numberOf(tank, QStringLiteral("workingPressure"));
    if (size == 0 || (!metric && workingPressure == 0))
        return result;
    // Metric: bar times litres. Otherwise the share of the working pressure times the rated
    // cubic feet.
    result.rmv = used * size / (metric ? 1.0 : workingPressure) / result.minutes / atmospheres;
    return result;
}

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
            QStringLiteral("bottomTime"),
            [](THManagedObject *object, const QString &) { static_cast<THDive *>(object)->clearCachedBottomTime(); });
    }

    const THSampleList samples = THSampleUtils::samplesForDive(this);
    double seconds = 0;
    if (samples->empty()) {
        seconds = valueForKey(QStringLiteral("totalDuration")).toDouble();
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

double THDive::consumption(bool rmv) const
{
    const QList<THTankAndGas *> rows = tanksAndGases();
    if (rows.isEmpty())
        return 0.0;
    const THSampleList samples = THSampleUtils::samplesForDive(this);
    const int units = THConversionFunctions::currentUnits();
    double weighted = 0;
    double weights = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const RowConsumption row = rowConsumption(*this, rows, i, *samples, units);
        // Each row weighs with the whole minutes of its window; a row of under a minute does not
        // count.
        const double minutes = std::trunc(row.minutes);
        weighted += (rmv ? row.rmv : row.sac) * minutes;
        weights += minutes;
    }
    if (weights == 0)
        return 0.0;
    const double rate = weighted / weights;
    return std::isfinite(rate) ? rate : 0.0;
}

double THDive::rmvRate() const
{
    return consumption(true);
}

double THDive::sacRate() const
{
    return consumption(false);
}

/*
 * Copies what a dive records into the scene's plain members and works out the depth scale and the
 * range of samples to draw. setFacts reads the flags, temperatures, cylinder start and events from
 * the dive and keeps no pointer to it; depthScale and showAll then use only those members and the
 * samples. showAll takes its range from the sample list, so the samples have to be in place before
 * it is called.
 */
#include "THProfileScene.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "views/profile/THProfileFeed.h"

#include <algorithm>

void THProfileScene::setFacts(const THDive &dive)
{
    auto flag = [&dive](const QString &key) { return dive.valueForKey(key).toBool(); };
    freedive = THProfileFeed::isFreedive(dive);
    hasTemp = flag(THDiveKeys::hasTemp);
    hasAir = flag(THDiveKeys::hasAir);
    hasPPO2 = flag(THDiveKeys::hasPPO2);
    hasNDT = flag(THDiveKeys::hasNDT);
    hasTTS = dive.hasTTS();
    hasBPM = dive.hasBPM();
    hasDeco = dive.hasDeco();
    tempLow = dive.valueForKey(THDiveKeys::tempLow).toDouble();
    tempHigh = dive.valueForKey(THDiveKeys::tempHigh).toDouble();
    airStart = dive.airStart();
    const QVariant depth = dive.valueForKey(THDiveKeys::maxDepth);
    // A missing depth stays absent instead of becoming 0, because depthScale() tests whether a
    // value is there, not what it is.
    diveMaxDepth = depth.isValid() ? std::optional<double>(depth.toDouble()) : std::nullopt;

    decoMarkStart.reset();
    decoMarkEnd.reset();
    depthAlarmTimes.clear();
    QList<const THEvent *> events;
    for (const THManagedObject *object : dive.objectsForKey(THDiveKeys::relationshipDiveToEvents))
        if (const auto *event = dynamic_cast<const THEvent *>(object))
            events.append(event);
    // Later marks overwrite earlier ones in the loop below, so time order makes the last start and
    // the last end win: starts at 300 and 900 leave 900.
    std::stable_sort(events.begin(), events.end(),
                     [](const THEvent *a, const THEvent *b) { return a->time() < b->time(); });
    for (const THEvent *event : std::as_const(events)) {
        switch (event->type()) {
        case THEventTypeDecoStart:
            decoMarkStart = float(event->time());
            break;
        case THEventTypeDecoEnd:
            decoMarkEnd = float(event->time());
            break;
        case THEventTypeUserDepthAlarm:
            depthAlarmTimes.push_back(float(event->time()));
            break;
        default:
            break;
        }
    }
}

double THProfileScene::depthScale() const
{
    if (diveMaxDepth || !samples)
        return maxDepth;
    // The given scale is the lower bound: 30 with a deepest sample of 34.5 gives 34.5, while 30
    // with 12 stays 30.
    double deepest = maxDepth;
    for (const THSample &sample : *samples)
        deepest = std::max(deepest, double(sample.depth));
    return deepest;
}

void THProfileScene::showAll()
{
    timeStart = timeEnd = std::numeric_limits<float>::max();
    first = 0;
    // Without samples, or with an empty list, last is -1 and so below first, which makes
    // drawnCount() return 0.
    last = samples ? qsizetype(samples->size()) - 1 : -1;
}

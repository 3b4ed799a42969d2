#include "THProfileScene.h"

#include "model/THDive.h"
#include "model/THEvent.h"
#include "views/profile/THProfileFeed.h"

void THProfileScene::setFacts(const THDive &dive)
{
    auto flag = [&dive](const char *key) { return dive.valueForKey(QString::fromLatin1(key)).toBool(); };
    freedive = THProfileFeed::isFreedive(dive);
    hasTemp = flag("hasTemp");
    hasAir = flag("hasAir");
    hasPPO2 = flag("hasPPO2");
    hasNDT = flag("hasNDT");
    hasTTS = dive.hasTTS();
    hasBPM = dive.hasBPM();
    hasDeco = dive.hasDeco();
    tempLow = dive.valueForKey(QStringLiteral("tempLow")).toDouble();
    tempHigh = dive.valueForKey(QStringLiteral("tempHigh")).toDouble();
    airStart = dive.airStart();
    const QVariant depth = dive.valueForKey(QStringLiteral("maxDepth"));
    diveMaxDepth = depth.isValid() ? std::optional<double>(depth.toDouble()) : std::nullopt;

    decoMarkStart.reset();
    decoMarkEnd.reset();
    depthAlarmTimes.clear();
    QList<const THEvent *> events;
    for (const THManagedObject *object : dive.objectsForKey(QStringLiteral("relationshipDiveToEvents")))
        if (const auto *event = dynamic_cast<const THEvent *>(object))
            events.append(event);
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

void THProfileScene::showAll()
{
    timeStart = timeEnd = std::numeric_limits<float>::max();
    first = 0;
    last = samples ? qsizetype(samples->size()) - 1 : -1;
}

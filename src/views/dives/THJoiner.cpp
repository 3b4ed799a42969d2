#include "THJoiner.h"

#include "app/THEditStep.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "samples/THSampleBlob.h"
#include "samples/THSampleUtils.h"
#include "views/dives/THMergePhotos.h"
#include "views/profile/THProfileFeed.h"

#include <QLocale>

#include <cmath>
#include <optional>

namespace {

std::optional<double> present(const THDive *dive, const QString &key)
{
    const QVariant value = dive->valueForKey(key);
    return value.isValid() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

void keepLarger(std::optional<double> &into, const std::optional<double> &value)
{
    if (value && (!into || *value > *into))
        into = value;
}

void keepSmaller(std::optional<double> &into, const std::optional<double> &value)
{
    if (value && (!into || *value < *into))
        into = value;
}

// The options of a dive's blob with the fields its own flags say it records.
THSampleOptions optionsOf(const THDive *dive)
{
    THSampleOptions options = dive->sampleOptions();
    if (dive->valueForKey(THDiveKeys::hasTemp).toBool())
        options |= THSampleOptionTemp;
    if (dive->valueForKey(THDiveKeys::hasPPO2).toBool())
        options |= THSampleOptionPPO2;
    if (dive->valueForKey(THDiveKeys::hasAir).toBool())
        options |= THSampleOptionAir;
    return options;
}

QString named(const THDive *dive)
{
    const QVariant number = dive->valueForKey(THDiveKeys::diveNumber);
    const QString when = QLocale().toString(dive->date(), QLocale::ShortFormat);
    return number.isValid() ? QStringLiteral("#%1 (%2)").arg(number.toInt()).arg(when) : when;
}

// The surface samples that fill a gap of gap seconds: one per interval over its whole minutes,
// and one more for the seconds left over.
double surfaceSampleCount(double gap, double interval)
{
    const double steps = std::trunc(std::trunc(gap / 60) * 60 / interval);
    return steps + (std::fmod(std::trunc(gap), 60) != 0 ? 1 : 0);
}

// Whether a profile of count samples with these options can be stored (the blob's limit).
bool fitsInProfile(double count, THSampleOptions options)
{
    const double bytes = count * double(THSampleBlob::recordSize(options));
    const double block = double(THSampleBlob::kBlockSize);
    // The version and options words, the records padded to whole blocks, the trailer block.
    return 2 * 4 + std::ceil(bytes / block) * block + block <= double(THSampleBlob::kMaximumSize);
}

// How one later dive joins: where its gap samples lie in the joined samples, the surface
// time S, the shift of its time line, and whether its one cylinder continues the target's.
struct Part {
    THDive *dive = nullptr;
    double span = 0; // S
    double offset = 0;
    bool continuesCylinder = false;
};

}

THJoiner::Result THJoiner::mergeDives(const QList<THDive *> &dives)
{
    Result result;
    QList<THDive *> sorted = dives;
    sorted.removeAll(nullptr);
    if (sorted.size() < 2)
        return result;
    // Each dive as the file holds it: one that cannot be read (another program holds the file)
    // would read as a dive without a date or profile, and the join would go by that.
    for (THDive *dive : std::as_const(sorted)) {
        THManagedObjectContext *context = dive->managedObjectContext();
        THError error;
        if (context && !context->existingObjectWithID(dive->objectID(), &error)) {
            THLog(QStringLiteral("[Merge] Not joined: a dive could not be read: %1").arg(error.toString()));
            result.error = THEditStep::refusalForFailedRead(error).localizedDescription();
            return result;
        }
    }
    for (const THDive *dive : std::as_const(sorted))
        if (!dive->date().isValid()) {
            result.error = THLocalized(QStringLiteral("JoinNoDate")).arg(named(dive));
            return result;
        }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const THDive *a, const THDive *b) { return a->date() < b->date(); });
    THDive *target = sorted.first();
    THManagedObjectContext *context = target->managedObjectContext();
    if (!context)
        return result;
    THLog(QStringLiteral("[Merge] Joining with target: %1").arg(target->identifier()));
    THLog(QStringLiteral("[Merge] Dives to merge: %1").arg(sorted.size() - 1));

    // Everything is worked out first; the logbook changes only when the whole join can be made.
    double interval = target->valueForKey(THDiveKeys::sampleInterval).toDouble();
    if (!(interval > 0))
        interval = 1;
    // First the size of the joined profile, from the dates alone: a join whose surface time
    // alone could not be stored is refused before any sample is decoded or made (dives a year
    // apart would otherwise build millions of surface samples first).
    THSampleOptions options = optionsOf(target);
    QList<double> gaps;
    double surfaceSamples = 0;
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        const THDive *dive = sorted[i];
        const THDive *before = sorted[i - 1];
        const QDateTime end = before->date().addSecs(before->valueForKey(THDiveKeys::totalDuration).toLongLong());
        const double gap = double(end.msecsTo(dive->date())) / 1000.0;
        if (gap < 0) {
            result.error = THLocalized(QStringLiteral("JoinOverlap")).arg(named(before), named(dive));
            THLog(
                QStringLiteral("[Merge] Not joined: %1 and %2 overlap").arg(before->identifier(), dive->identifier()));
            return result;
        }
        gaps.append(gap);
        surfaceSamples += surfaceSampleCount(gap, interval);
        options |= optionsOf(dive);
    }
    if (!fitsInProfile(surfaceSamples, options)) {
        result.error = THLocalized(QStringLiteral("JoinTooLong"));
        THLog(QStringLiteral("[Merge] Not joined: %1 surface samples cannot be stored").arg(surfaceSamples, 0, 'f', 0));
        return result;
    }
    // Then with the dives' own samples.
    std::vector<THSample> joined = THSampleUtils::sampleArrayFromData(target->samples());
    std::vector<std::vector<THSample>> laterSamples;
    double total = surfaceSamples + double(joined.size());
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        laterSamples.push_back(THSampleUtils::sampleArrayFromData(sorted[i]->samples()));
        total += double(laterSamples.back().size());
    }
    if (!fitsInProfile(total, options)) {
        result.error = THLocalized(QStringLiteral("JoinTooLong"));
        THLog(QStringLiteral("[Merge] Not joined: %1 samples cannot be stored").arg(total, 0, 'f', 0));
        return result;
    }
    joined.reserve(size_t(total));
    double lastTime = joined.empty() ? 0 : std::trunc(double(joined.back().time));
    float lastTemp = joined.empty() ? 0 : joined.back().temp;
    float lastPressure = joined.empty() ? 0 : joined.back().air;
    std::optional<double> maxDepth = present(target, THDiveKeys::maxDepth);
    std::optional<double> tempHigh = present(target, THDiveKeys::tempHigh);
    std::optional<double> tempLow = present(target, THDiveKeys::tempLow);
    const bool freedive = THProfileFeed::isFreedive(*target);
    // The gases of the target's cylinder rows as they will be after each later dive.
    QList<THGas *> rows;
    for (const THTankAndGas *row : target->tanksAndGases())
        rows.append(row->gas());

    QList<Part> parts;
    QList<THDiveImage *> photos;
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        THDive *dive = sorted[i];
        const double gap = gaps[i - 1];
        Part part;
        part.dive = dive;
        const long remainder = long(gap) % 60;
        const long steps = long(surfaceSampleCount(gap, interval)) - (remainder != 0 ? 1 : 0);
        const size_t gapStart = joined.size();
        double time = lastTime;
        for (long k = 0; k < steps; ++k) {
            time = std::trunc(time + interval);
            THSample surface;
            surface.time = float(time);
            surface.air = lastPressure;
            surface.temp = lastTemp;
            joined.push_back(surface);
        }
        part.span = time - lastTime;
        if (remainder != 0) {
            THSample surface;
            surface.time = float(time + double(remainder));
            surface.air = lastPressure;
            surface.temp = lastTemp;
            joined.push_back(surface);
            part.span += double(remainder);
        }
        const double lastAdded = joined.size() > gapStart ? double(joined.back().time) : lastTime;
        part.offset = std::trunc(lastAdded + interval);
        const std::vector<THSample> &later = laterSamples[size_t(i - 1)];
        for (THSample sample : later) {
            sample.time = float(double(sample.time) + part.offset);
            joined.push_back(sample);
        }
        if (!later.empty()) {
            lastTime = std::trunc(double(joined.back().time));
            lastTemp = later.back().temp;
            lastPressure = later.back().air;
        } else {
            lastTime = lastAdded;
        }

        const QList<THTankAndGas *> laterRows = dive->tanksAndGases();
        part.continuesCylinder = rows.size() == 1 && laterRows.size() == 1 && rows.first() == laterRows.first()->gas();
        if (part.continuesCylinder) {
            if (const THGas *gas = rows.first())
                for (size_t k = gapStart; k < gapStart + size_t(steps) + (remainder != 0 ? 1 : 0); ++k)
                    joined[k].ppo2 = float(gas->oxygen() / 100);
        } else {
            if (!freedive)
                rows.append(nullptr);
            for (const THTankAndGas *row : laterRows)
                rows.append(row->gas());
        }
        keepLarger(maxDepth, present(dive, THDiveKeys::maxDepth));
        keepLarger(tempHigh, present(dive, THDiveKeys::tempHigh));
        keepSmaller(tempLow, present(dive, THDiveKeys::tempLow));
        for (THManagedObject *photo : dive->objectsForKey(THDiveKeys::relationshipDiveImages))
            if (auto *image = dynamic_cast<THDiveImage *>(photo))
                photos.append(image);
        parts.append(part);
    }
    const QByteArray blob = joined.empty() ? QByteArray() : THSampleUtils::sampleDataForArrayOfSamples(joined, options);
    if (!joined.empty() && blob.isEmpty()) {
        result.error = THLocalized(QStringLiteral("JoinTooLong"));
        return result;
    }
    // The join itself: one undo step, done whole or not at all. A change the store refuses (no
    // key left for a row, or what a change needs could not be read) gives it up, and the diver is
    // told why.
    THEditStep step(context, THLocalized(QStringLiteral("JoinDives")));
    // The surface rows first, before any file is copied or dive changed: a logbook that cannot
    // take them leaves everything as it was.
    QList<THTankAndGas *> surfaces;
    for (const Part &part : std::as_const(parts)) {
        if (part.continuesCylinder || freedive)
            continue;
        auto *surface = context->insertNewObject<THTankAndGas>(THTankAndGas::entityName());
        if (!surface) {
            if (!step.abandonIfRefused())
                step.takeBack();
            return result;
        }
        surface->setDuration(qint64(part.span));
        surfaces.append(surface);
    }
    bool copied = true;
    const QList<THMergePhotos::Move> moves = THMergePhotos::copyFiles(photos, *target, &copied, &result.error);
    if (!copied) {
        step.takeBack();
        return result;
    }
    for (const Part &part : std::as_const(parts)) {
        for (THManagedObject *object : part.dive->objectsForKey(THDiveKeys::relationshipDiveToEvents)) {
            auto *event = dynamic_cast<THEvent *>(object);
            if (!event)
                continue;
            event->setValueForKey(THEventKeys::time, event->time() + part.offset);
            event->setObjectForKey(THEventKeys::relationshipEventToDive, target);
        }
        const QList<THTankAndGas *> laterRows = part.dive->tanksAndGases();
        if (part.continuesCylinder) {
            THTankAndGas *row = target->tanksAndGases().first();
            const THTankAndGas *later = laterRows.first();
            row->setDuration(row->valueForKey(THTankAndGasKeys::duration).toDouble()
                             + later->valueForKey(THTankAndGasKeys::duration).toDouble() + part.span);
            row->setAirEnd(later->valueForKey(THTankAndGasKeys::airEnd));
        } else {
            if (!freedive)
                target->addTankAndGas(surfaces.takeFirst());
            for (THTankAndGas *row : laterRows)
                target->addTankAndGas(row);
        }
    }
    THMergePhotos::apply(moves, target);
    target->setSamples(blob);
    for (const Part &part : std::as_const(parts))
        context->deleteObject(part.dive);

    double depthSum = 0;
    int deep = 0;
    for (const THSample &sample : joined)
        if (sample.depth >= 0.9f) {
            depthSum += sample.depth;
            ++deep;
        }
    const QList<THTankAndGas *> finalRows = target->tanksAndGases();
    if (finalRows.size() == 1)
        finalRows.first()->setDuration(qint64(lastTime));
    target->setValueForKey(THDiveKeys::totalDuration, qint64(lastTime));
    if (maxDepth)
        target->setValueForKey(THDiveKeys::maxDepth, *maxDepth);
    target->setValueForKey(THDiveKeys::averageDepth, deep > 0 ? depthSum / deep : 0.0);
    if (tempHigh)
        target->setValueForKey(THDiveKeys::tempHigh, *tempHigh);
    if (tempLow)
        target->setValueForKey(THDiveKeys::tempLow, *tempLow);
    // The raw bytes describe the first part only: a refresh from them would drop the rest.
    target->setValueForKey(THDiveKeys::parserType, QVariant());
    if (!step.end())
        return result;
    result.joined = true;
    result.target = target;
    return result;
}

#include "THCritter.h"

#include "THDive.h"
#include "THDiveImage.h"
#include "THDiveSite.h"
#include "THEntitySupport.h"
#include "THEvent.h"
#include "THSampleUtils+Dive.h"

#include "samples/THSampleUtils.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QSet>

namespace {

const QString &kImages = THCritterKeys::relationshipCritterToDiveImage;

// The photos with an image event, each with the dive of that event (the photo's own dive when the
// event names none).
template <typename Visit> void forEachTimedPhoto(const QList<THDiveImage *> &photos, Visit visit)
{
    for (const THDiveImage *photo : photos) {
        const THEvent *event = photo->event();
        if (!event)
            continue;
        const THDive *dive = event->dive();
        visit(event->time(), dive ? dive : photo->dive());
    }
}

}

QList<THDiveImage *> THCritter::images() const
{
    return THEntitySupport::related<THDiveImage>(this, kImages);
}

QList<THDive *> THCritter::dives() const
{
    QList<THDive *> result;
    QSet<const THDive *> seen;
    auto add = [&](THDive *dive) {
        if (dive && !seen.contains(dive)) {
            seen.insert(dive);
            result.append(dive);
        }
    };
    for (const THDiveImage *photo : images())
        add(photo->dive());
    for (THDive *dive : THEntitySupport::related<THDive>(this, THCritterKeys::relationshipCritterToDive))
        add(dive);
    return result;
}

int THCritter::diveCount() const
{
    return int(dives().size());
}

QList<THDiveSite *> THCritter::locations() const
{
    QList<THDiveSite *> sites;
    for (const THDive *dive : dives()) {
        auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(THDiveKeys::relationshipDiveSite));
        if (site && site->hasGPS() && !sites.contains(site))
            sites.append(site);
    }
    return sites;
}

QString THCritter::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::critterImageFolder,
                                            valueForKey(THCritterKeys::image).toString());
}

QString THCritter::displayImageFullPath() const
{
    if (!THEntitySupport::text(this, THCritterKeys::image).isEmpty())
        return imageFullPath();
    for (const THDiveImage *photo : images()) {
        const QString path = photo->fullPath();
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

QString THCritter::displayName() const
{
    const QString name = THEntitySupport::text(this, THCritterKeys::name);
    if (!name.isEmpty())
        return name;
    const QString species = THEntitySupport::text(this, THCritterKeys::species);
    return species.isEmpty() ? QStringLiteral("No Name") : species;
}

QString THCritter::displaySpecies() const
{
    const QString species = THEntitySupport::text(this, THCritterKeys::species);
    return species.isEmpty() ? QStringLiteral("No Species") : species;
}

std::optional<double> THCritter::averageDepth() const
{
    double sum = 0;
    int count = 0;
    forEachTimedPhoto(images(), [&](double time, const THDive *dive) {
        const THSampleList samples = THSampleUtils::samplesForDive(dive);
        double depth = 0;
        for (const THSample &sample : *samples) {
            if (sample.time > time)
                break;
            depth = sample.depth;
        }
        sum += depth;
        ++count;
    });
    if (count == 0)
        return std::nullopt;
    return sum / count;
}

std::optional<double> THCritter::averageTemperature() const
{
    double sum = 0;
    int count = 0;
    forEachTimedPhoto(images(), [&](double time, const THDive *dive) {
        if (!dive || !dive->valueForKey(THDiveKeys::hasTemp).toBool())
            return;
        const THSampleList samples = THSampleUtils::samplesForDive(dive);
        if (const auto sample = sampleForTime(time, *samples)) {
            sum += sample->temp;
            ++count;
        }
    });
    if (count == 0)
        return std::nullopt;
    return sum / count;
}

QString THCritter::displayAverageDepth() const
{
    const auto depth = averageDepth();
    return depth ? THConversionFunctions::formattedShortDistanceStringWithDistance(*depth) : QStringLiteral("None");
}

QString THCritter::displayAverageTemp() const
{
    const auto temperature = averageTemperature();
    return temperature ? THConversionFunctions::formattedTemperatureStringWithTemperature(*temperature)
                       : QStringLiteral("None");
}

std::optional<THSample> THCritter::sampleForTime(double time, std::span<const THSample> samples)
{
    const qint64 index = THSampleUtils::sampleIndexFromSamples(samples, time);
    if (index < 0 || index >= qint64(samples.size()))
        return std::nullopt;
    return samples[size_t(index)];
}

QVariant THCritter::derivedValueForKey(const QString &key) const
{
    using Getter = QVariant (*)(const THCritter *);
    static const QHash<QString, Getter> getters{
        {THCritterKeys::images, [](const THCritter *c) { return THEntitySupport::objectsValue(c->images()); }},
        {THCritterKeys::dives, [](const THCritter *c) { return THEntitySupport::objectsValue(c->dives()); }},
        {THCritterKeys::diveCount, [](const THCritter *c) { return QVariant(c->diveCount()); }},
        {THCritterKeys::locations, [](const THCritter *c) { return THEntitySupport::objectsValue(c->locations()); }},
        {THCritterKeys::imageFullPath,
         [](const THCritter *c) {
             const QString p = c->imageFullPath();
             return p.isEmpty() ? QVariant() : QVariant(p);
         }},
        {THCritterKeys::displayImageFullPath,
         [](const THCritter *c) {
             const QString p = c->displayImageFullPath();
             return p.isEmpty() ? QVariant() : QVariant(p);
         }},
        {THCritterKeys::displayName, [](const THCritter *c) { return QVariant(c->displayName()); }},
        {THCritterKeys::displaySpecies, [](const THCritter *c) { return QVariant(c->displaySpecies()); }},
        {THCritterKeys::averageDepth,
         [](const THCritter *c) {
             const auto depth = c->averageDepth();
             return depth ? QVariant(*depth) : QVariant(0);
         }},
        {THCritterKeys::displayAverageDepth, [](const THCritter *c) { return QVariant(c->displayAverageDepth()); }},
        {THCritterKeys::displayAverageTemp, [](const THCritter *c) { return QVariant(c->displayAverageTemp()); }},
    };
    if (const Getter getter = getters.value(key))
        return getter(this);
    return THManagedObject::derivedValueForKey(key);
}

void THCritter::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THCritter::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    THEntitySupport::removePictureAfterSave(this, THCritterKeys::image, imageFullPath());
}

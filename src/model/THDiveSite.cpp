#include "THDiveSite.h"

#include "THDive.h"
#include "THDiveImage.h"
#include "THEntitySupport.h"

#include "platform/THLocalization.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QSet>

#include <algorithm>

using THEntitySupport::text;

namespace {

const QString &kSiteDives = THDiveSiteKeys::relationshipDives;
const QString &kLat = THDiveSiteKeys::gpsLat;
const QString &kLon = THDiveSiteKeys::gpsLon;

// A stored number, when present.
std::optional<double> presentNumber(const THManagedObject *object, const QString &key)
{
    const QVariant value = object->valueForKey(key);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toDouble();
}

QString coordinateText(const std::optional<double> &value)
{
    if (!value)
        return THLocalized(QStringLiteral("Unknown"));
    return QString::asprintf("%.5f", double(float(*value)));
}

}

QList<THDive *> THDiveSite::dives() const
{
    return THEntitySupport::related<THDive>(this, kSiteDives);
}

int THDiveSite::diveCount() const
{
    return countForKey(kSiteDives);
}

bool THDiveSite::hasDives() const
{
    return diveCount() > 0;
}

bool THDiveSite::hasGPS() const
{
    const auto lat = presentNumber(this, kLat);
    const auto lon = presentNumber(this, kLon);
    return lat && *lat != 0 && lon && *lon != 0;
}

bool THDiveSite::hasImage() const
{
    return !text(this, THDiveSiteKeys::image).isEmpty();
}

double THDiveSite::averageDepth() const
{
    double sum = 0;
    int count = 0;
    for (const THDive *dive : dives()) {
        if (const auto depth = presentNumber(dive, THDiveKeys::averageDepth)) {
            sum += *depth;
            ++count;
        }
    }
    return count > 0 ? sum / count : 0;
}

double THDiveSite::maxDepth() const
{
    double deepest = 0;
    for (const THDive *dive : dives())
        if (const auto depth = presentNumber(dive, THDiveKeys::maxDepth))
            deepest = std::max(deepest, *depth);
    return deepest;
}

std::optional<double> THDiveSite::averageTemperature() const
{
    double sum = 0;
    int count = 0;
    for (const THDive *dive : dives()) {
        const auto low = presentNumber(dive, THDiveKeys::tempLow);
        const auto high = presentNumber(dive, THDiveKeys::tempHigh);
        if (low && high)
            sum += (*low + *high) / 2;
        else if (low || high)
            sum += low ? *low : *high;
        else
            continue;
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    return sum / count;
}

int THDiveSite::averageRating() const
{
    qint64 sum = 0;
    qint64 count = 0;
    for (const THDive *dive : dives()) {
        const qint64 rating = dive->valueForKey(THDiveKeys::rating).toLongLong();
        if (rating > 0) {
            sum += rating;
            ++count;
        }
    }
    return count > 0 ? int(sum / count) : 0;
}

QString THDiveSite::averageRatingString() const
{
    return THUtilities::displayStringForRating(averageRating());
}

QList<THDiveImage *> THDiveSite::images() const
{
    QList<THDiveImage *> photos;
    QSet<const THDiveImage *> seen;
    for (const THDive *dive : dives())
        for (THDiveImage *image : THEntitySupport::related<THDiveImage>(dive, THDiveKeys::relationshipDiveImages))
            if (!seen.contains(image)) {
                seen.insert(image);
                photos.append(image);
            }
    return photos;
}

QString THDiveSite::displayAverageDepth() const
{
    return THConversionFunctions::formattedDistanceStringWithDistance(averageDepth());
}

QString THDiveSite::displayMaxDepth() const
{
    return THConversionFunctions::formattedDistanceStringWithDistance(maxDepth());
}

QString THDiveSite::displayAverageTemperature() const
{
    const auto temperature = averageTemperature();
    return temperature ? THConversionFunctions::formattedTemperatureStringWithTemperature(*temperature)
                       : QStringLiteral("None");
}

QString THDiveSite::displayLatitude() const
{
    return coordinateText(presentNumber(this, kLat));
}

QString THDiveSite::displayLongitude() const
{
    return coordinateText(presentNumber(this, kLon));
}

QString THDiveSite::displayGPS() const
{
    if (!presentNumber(this, kLat) && !presentNumber(this, kLon))
        return QString(QLatin1String(""));
    return QStringLiteral("%1, %2").arg(displayLatitude(), displayLongitude());
}

QString THDiveSite::formattedDisplayName() const
{
    return QStringLiteral("%1, %2, %3")
        .arg(text(this, THDiveSiteKeys::country), text(this, THDiveSiteKeys::location),
             text(this, THDiveSiteKeys::name));
}

QString THDiveSite::formattedDisplayNameReverse() const
{
    return QStringLiteral("%1, %2, %3")
        .arg(text(this, THDiveSiteKeys::name), text(this, THDiveSiteKeys::location),
             text(this, THDiveSiteKeys::country));
}

QString THDiveSite::description() const
{
    return formattedDisplayNameReverse();
}

QString THDiveSite::formattedArea() const
{
    const QString country = text(this, THDiveSiteKeys::country);
    const QString location = text(this, THDiveSiteKeys::location);
    if (country.isEmpty())
        return QStringLiteral("Unknown Area");
    return location.isEmpty() ? country : QStringLiteral("%1, %2").arg(location, country);
}

QString THDiveSite::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::siteImageFolder,
                                            valueForKey(THDiveSiteKeys::image).toString());
}

void THDiveSite::setImageFullPath(const QString &value)
{
    setValueForKey(THDiveSiteKeys::image, value.isNull() ? QVariant() : QVariant(value));
}

QString THDiveSite::displayImageFullPath() const
{
    const QString own = imageFullPath();
    if (!own.isEmpty())
        return own;
    const QList<THDiveImage *> photos = images();
    return photos.isEmpty() ? QString() : photos.first()->fullPath();
}

double THDiveSite::displayAltitude() const
{
    return THConversionFunctions::convertedDistance(THEntitySupport::number(this, THDiveSiteKeys::altitude));
}

void THDiveSite::setDisplayAltitude(double value)
{
    setValueForKey(THDiveSiteKeys::altitude, THConversionFunctions::convertedDistanceForSaveWithDisplayValue(value));
}

THLocationCoordinate2D THDiveSite::coordinate() const
{
    return {THEntitySupport::number(this, kLat), THEntitySupport::number(this, kLon)};
}

QString THDiveSite::title() const
{
    const QString name = text(this, THDiveSiteKeys::name);
    return name.isEmpty() ? QStringLiteral("Unnamed Site") : name;
}

QString THDiveSite::subtitle() const
{
    const QString country = text(this, THDiveSiteKeys::country);
    const QString location = text(this, THDiveSiteKeys::location);
    if (!location.isEmpty() && !country.isEmpty())
        return QStringLiteral("%1, %2").arg(location, country);
    if (!country.isEmpty())
        return country;
    return location.isEmpty() ? QString(QLatin1String("")) : location;
}

QVariant THDiveSite::derivedValueForKey(const QString &key) const
{
    using Getter = QVariant (*)(const THDiveSite *);
    static const QHash<QString, Getter> getters{
        {THDiveSiteKeys::diveCount, [](const THDiveSite *s) { return QVariant(s->diveCount()); }},
        {THDiveSiteKeys::hasDives, [](const THDiveSite *s) { return QVariant(s->hasDives()); }},
        {THDiveSiteKeys::hasGPS, [](const THDiveSite *s) { return QVariant(s->hasGPS()); }},
        {THDiveSiteKeys::hasImage, [](const THDiveSite *s) { return QVariant(s->hasImage()); }},
        {THDiveSiteKeys::averageDepth, [](const THDiveSite *s) { return QVariant(s->averageDepth()); }},
        {THDiveSiteKeys::maxDepth, [](const THDiveSite *s) { return QVariant(s->maxDepth()); }},
        {THDiveSiteKeys::averageTemperature,
         [](const THDiveSite *s) {
             const auto t = s->averageTemperature();
             return t ? QVariant(*t) : QVariant();
         }},
        {THDiveSiteKeys::averageRating, [](const THDiveSite *s) { return QVariant(s->averageRating()); }},
        {THDiveSiteKeys::averageRatingString, [](const THDiveSite *s) { return QVariant(s->averageRatingString()); }},
        {THDiveSiteKeys::images, [](const THDiveSite *s) { return THEntitySupport::objectsValue(s->images()); }},
        {THDiveSiteKeys::displayAverageDepth, [](const THDiveSite *s) { return QVariant(s->displayAverageDepth()); }},
        {THDiveSiteKeys::displayMaxDepth, [](const THDiveSite *s) { return QVariant(s->displayMaxDepth()); }},
        {THDiveSiteKeys::displayAverageTemperature,
         [](const THDiveSite *s) { return QVariant(s->displayAverageTemperature()); }},
        {THDiveSiteKeys::displayLatitude, [](const THDiveSite *s) { return QVariant(s->displayLatitude()); }},
        {THDiveSiteKeys::displayLongitude, [](const THDiveSite *s) { return QVariant(s->displayLongitude()); }},
        {THDiveSiteKeys::displayGPS, [](const THDiveSite *s) { return QVariant(s->displayGPS()); }},
        {THDiveSiteKeys::formattedDisplayName, [](const THDiveSite *s) { return QVariant(s->formattedDisplayName()); }},
        {THDiveSiteKeys::formattedDisplayNameReverse,
         [](const THDiveSite *s) { return QVariant(s->formattedDisplayNameReverse()); }},
        {THDiveSiteKeys::formattedArea, [](const THDiveSite *s) { return QVariant(s->formattedArea()); }},
        {THDiveSiteKeys::imageFullPath,
         [](const THDiveSite *s) {
             const QString p = s->imageFullPath();
             return p.isEmpty() ? QVariant() : QVariant(p);
         }},
        {THDiveSiteKeys::displayImageFullPath,
         [](const THDiveSite *s) {
             const QString p = s->displayImageFullPath();
             return p.isEmpty() ? QVariant() : QVariant(p);
         }},
        {THDiveSiteKeys::displayAltitude, [](const THDiveSite *s) { return QVariant(s->displayAltitude()); }},
        {THDiveSiteKeys::coordinate, [](const THDiveSite *s) { return QVariant::fromValue(s->coordinate()); }},
        {THDiveSiteKeys::title, [](const THDiveSite *s) { return QVariant(s->title()); }},
        {THDiveSiteKeys::subtitle, [](const THDiveSite *s) { return QVariant(s->subtitle()); }},
    };
    if (const Getter getter = getters.value(key))
        return getter(this);
    return THManagedObject::derivedValueForKey(key);
}

void THDiveSite::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THDiveSite::willSave()
{
    THManagedObject::willSave();
    THEntitySupport::stampNow(this, THDiveSiteKeys::modified);
}

void THDiveSite::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    THEntitySupport::removePictureAfterSave(this, THDiveSiteKeys::image, imageFullPath());
}

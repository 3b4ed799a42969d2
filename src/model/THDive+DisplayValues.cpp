// The Dive's display values: stored numbers in the user's units with their labels, the duration
// and surface interval as text and their entry, and the summaries of what the dive links.

#include "THDive.h"

#include "THDiveSite.h"
#include "THGas.h"
#include "THGearItem.h"
#include "THTank.h"
#include "THTankAndGas.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THSortDescriptor.h"
#include "platform/store/THValue.h"
#include "util/THConversionFunctions.h"
#include "util/THStringExtensions.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kNone = QStringLiteral("None");

int units()
{
    return THConversionFunctions::currentUnits();
}

double numberOf(const THManagedObject *object, const QString &key)
{
    return object ? object->valueForKey(key).toDouble() : 0.0;
}

std::optional<double> optionalNumberOf(const THManagedObject *object, const QString &key)
{
    const QVariant value = object ? object->valueForKey(key) : QVariant();
    if (THValue::isNull(value))
        return std::nullopt;
    return value.toDouble();
}

QString label(const char *metricKey, const char *otherKey, bool metric)
{
    return THLocalized(QString::fromLatin1(metric ? metricKey : otherKey));
}

// "<number> <label>" as printf would write the number.
QString withLabel(const char *format, double value, const QString &unitLabel)
{
    return QString::asprintf(format, value) + QLatin1Char(' ') + unitLabel;
}

// A number as the shortest text that reads back the same ("12", "12.5").
QString plainNumber(double value)
{
    return QLocale::c().toString(value, 'g', QLocale::FloatingPointShortest);
}

// Whole part of a number, within the range of a 64-bit integer (not a number reads as 0).
qint64 wholePart(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double limit = 9.0e18;
    return qint64(std::clamp(std::trunc(value), -limit, limit));
}

// The whole number at the start of text: leading blanks, an optional sign, digits; anything
// after them is ignored and no digits read as 0. Large values saturate far beyond any duration,
// so that the arithmetic on them cannot overflow.
qint64 leadingWholeNumber(QStringView text)
{
    return THStringExtensions::leadingWholeNumber(text, 1'000'000'000'000LL);
}

QString joinedOrNone(const QStringList &texts)
{
    return texts.isEmpty() ? kNone : texts.join(QStringLiteral(", "));
}

void sortPlain(QStringList &texts)
{
    std::stable_sort(texts.begin(), texts.end(), [](const QString &a, const QString &b) {
        return THValue::compareStrings(a, b, THValue::StringComparison::Plain) < 0;
    });
}

}

// ---- Formats --------------------------------------------------------------------------------

QString THDive::formattedDistanceStringWithDistance(double displayDepth)
{
    return withLabel("%.2f", double(float(displayDepth)), label("DepthMetric", "DepthImperial", units() == 0));
}

QString THDive::formattedPressureStringWithPressure(double displayPressure)
{
    const bool metric = units() == 0;
    return withLabel(metric ? "%.2f" : "%.0f", displayPressure, label("PressureMetric", "PressureImperial", metric));
}

QString THDive::formattedTemperatureStringWithTemperature(double displayTemperature)
{
    const bool fahrenheit = units() == 1;
    return withLabel(fahrenheit ? "%.0f" : "%.2f", displayTemperature,
                     label("TempMetric", "TempImperial", !fahrenheit));
}

// ---- Depths, pressures and temperatures -----------------------------------------------------

double THDive::displayMaxDepth() const
{
    return THConversionFunctions::convertedDistance(numberOf(this, THDiveKeys::maxDepth));
}

void THDive::setDisplayMaxDepth(double value)
{
    setValueForKey(THDiveKeys::maxDepth, THConversionFunctions::convertedDistanceForSaveWithDisplayValue(value));
}

QString THDive::displayMaxDepthWithUnits() const
{
    return formattedDistanceStringWithDistance(displayMaxDepth());
}

double THDive::displayAverageDepth() const
{
    return THConversionFunctions::convertedDistance(numberOf(this, THDiveKeys::averageDepth));
}

void THDive::setDisplayAverageDepth(double value)
{
    setValueForKey(THDiveKeys::averageDepth, THConversionFunctions::convertedDistanceForSaveWithDisplayValue(value));
}

QString THDive::displayAverageDepthWithUnits() const
{
    return formattedDistanceStringWithDistance(displayAverageDepth());
}

double THDive::airStart() const
{
    const QList<THTankAndGas *> rows = tanksAndGases();
    return rows.isEmpty() ? 0.0 : numberOf(rows.first(), THTankAndGasKeys::airStart);
}

double THDive::airEnd() const
{
    const QList<THTankAndGas *> rows = tanksAndGases();
    return rows.isEmpty() ? 0.0 : numberOf(rows.last(), THTankAndGasKeys::airEnd);
}

double THDive::airUsed() const
{
    return airStart() - airEnd();
}

double THDive::displayAirStart() const
{
    return THConversionFunctions::convertedPressure(airStart());
}

double THDive::displayAirEnd() const
{
    return THConversionFunctions::convertedPressure(airEnd());
}

double THDive::displayAirUsed() const
{
    return THConversionFunctions::convertedPressure(airUsed());
}

QString THDive::displayStartingAirWithUnits() const
{
    return formattedPressureStringWithPressure(displayAirStart());
}

QString THDive::displayEndingAirWithUnits() const
{
    return formattedPressureStringWithPressure(displayAirEnd());
}

namespace {

std::optional<double> displayTemperatureOf(const THDive *dive, const QString &key)
{
    const std::optional<double> celsius = optionalNumberOf(dive, key);
    if (!celsius)
        return std::nullopt;
    return THConversionFunctions::convertedTemp(*celsius);
}

QVariant storedTemperature(std::optional<double> display)
{
    return display ? QVariant(THConversionFunctions::convertedTempForStoring(*display)) : QVariant();
}

QString temperatureWithUnits(std::optional<double> display)
{
    return display ? THDive::formattedTemperatureStringWithTemperature(*display) : kNone;
}

}

std::optional<double> THDive::displayAirTemp() const
{
    return displayTemperatureOf(this, THDiveKeys::airTemp);
}

void THDive::setDisplayAirTemp(std::optional<double> value)
{
    setValueForKey(THDiveKeys::airTemp, storedTemperature(value));
}

std::optional<double> THDive::displayTempHigh() const
{
    return displayTemperatureOf(this, THDiveKeys::tempHigh);
}

void THDive::setDisplayTempHigh(std::optional<double> value)
{
    setValueForKey(THDiveKeys::tempHigh, storedTemperature(value));
}

std::optional<double> THDive::displayTempLow() const
{
    return displayTemperatureOf(this, THDiveKeys::tempLow);
}

void THDive::setDisplayTempLow(std::optional<double> value)
{
    setValueForKey(THDiveKeys::tempLow, storedTemperature(value));
}

QString THDive::displayAirTempWithUnits() const
{
    return temperatureWithUnits(displayAirTemp());
}

QString THDive::displayTempHighWithUnits() const
{
    return temperatureWithUnits(displayTempHigh());
}

QString THDive::displayTempLowWithUnits() const
{
    return temperatureWithUnits(displayTempLow());
}

QString THDive::temperatureRangeString() const
{
    std::optional<double> low = optionalNumberOf(this, THDiveKeys::tempLow);
    std::optional<double> high = optionalNumberOf(this, THDiveKeys::tempHigh);
    if (!low && !high)
        return kNone;
    // A dive with only one recorded value shows it alone, not a range from or to 0.
    if (!low)
        low = high;
    if (!high)
        high = low;
    return THConversionFunctions::formattedTemperatureRangeStringWithTemperatures(*low, *high);
}

std::optional<double> THDive::weightNumber() const
{
    return THUtilities::weightFromString(valueForKey(THDiveKeys::weight).toString());
}

// ---- Times ----------------------------------------------------------------------------------

namespace {

qint64 storedSeconds(const THDive *dive)
{
    return dive->valueForKey(THDiveKeys::totalDuration).toLongLong();
}

QString twoGroups(qint64 high, qint64 low)
{
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(high), static_cast<long long>(low));
}

}

int THDive::totalDurationMinutes() const
{
    return int(storedSeconds(this) / 60);
}

QString THDive::totalDurationDisplay() const
{
    const qint64 seconds = storedSeconds(this);
    return twoGroups(seconds / 60, seconds % 60);
}

void THDive::setTotalDurationDisplay(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    qint64 seconds;
    if (parts.size() == 3)
        seconds =
            leadingWholeNumber(parts[0]) * 3600 + leadingWholeNumber(parts[1]) * 60 + leadingWholeNumber(parts[2]);
    else if (parts.size() == 2)
        seconds = leadingWholeNumber(parts[0]) * 60 + leadingWholeNumber(parts[1]);
    else
        seconds = leadingWholeNumber(text) * 60;
    // The stored duration is a 32-bit count of seconds and a dive never lasts less than nothing.
    seconds = std::clamp<qint64>(seconds, 0, std::numeric_limits<qint32>::max());
    clearCachedBottomTime();
    setValueForKey(THDiveKeys::totalDuration, seconds);
}

QString THDive::totalDurationString() const
{
    return THConversionFunctions::formattedTimeStringWithTimeInSeconds(double(storedSeconds(this)));
}

QString THDive::surfaceIntervalDisplay() const
{
    const qint64 minutes = wholePart(numberOf(this, THDiveKeys::surfaceInterval));
    return twoGroups(minutes / 60, minutes % 60);
}

void THDive::setSurfaceIntervalDisplay(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    qint64 minutes;
    if (parts.size() >= 2)
        minutes = leadingWholeNumber(parts[0]) * 60 + leadingWholeNumber(parts[1]);
    else
        minutes = leadingWholeNumber(text);
    setValueForKey(THDiveKeys::surfaceInterval, double(std::max<qint64>(minutes, 0)));
}

QString THDive::surfaceIntervalString() const
{
    return THConversionFunctions::formattedTimeStringWithTimeInMinutes(numberOf(this, THDiveKeys::surfaceInterval));
}

QString THDive::bottomTimeStr() const
{
    return THConversionFunctions::formattedShortTimeStringWithTimeInSeconds(bottomTime());
}

QDateTime THDive::endDate() const
{
    const QDateTime start = date();
    return start.isValid() ? start.addSecs(storedSeconds(this)) : QDateTime();
}

QDateTime THDive::dateExit() const
{
    return endDate();
}

// ---- Counts, flags and texts ----------------------------------------------------------------

QString THDive::decompressionString() const
{
    return THConversionFunctions::boolStringForBoolean(valueForKey(THDiveKeys::decompression));
}

QString THDive::hasAirString() const
{
    return THConversionFunctions::boolStringForBoolean(valueForKey(THDiveKeys::hasAir));
}

QString THDive::ratingStr() const
{
    const int rating = valueForKey(THDiveKeys::rating).toInt();
    return QStringLiteral("%1 Star%2").arg(rating).arg(rating >= 2 ? QStringLiteral("s") : QString());
}

QString THDive::displayRgbmPercent() const
{
    return plainNumber(numberOf(this, THDiveKeys::rgbmPercent)) + QLatin1Char('%');
}

bool THDive::hasNotes() const
{
    return !valueForKey(THDiveKeys::notes).toString().isEmpty();
}

QString THDive::notesSearchable() const
{
    THLog(QStringLiteral("[Core] notesSearchable: deprecated. Please report this to support."));
    return valueForKey(THDiveKeys::notes).toString();
}

QString THDive::displayLocation() const
{
    const auto *site = dynamic_cast<const THDiveSite *>(objectForKey(THDiveKeys::relationshipDiveSite));
    return site ? site->formattedDisplayName() : QStringLiteral("Unknown Dive Site");
}

bool THDive::hasImages() const
{
    return countForKey(THDiveKeys::relationshipDiveImages) > 0;
}

QList<THManagedObject *> THDive::images() const
{
    return objectsForKey(THDiveKeys::relationshipDiveImages);
}

int THDive::imageCount() const
{
    return countForKey(THDiveKeys::relationshipDiveImages);
}

QList<THManagedObject *> THDive::critters() const
{
    QList<THManagedObject *> result;
    QSet<THManagedObject *> seen;
    auto addAll = [&](const QList<THManagedObject *> &critters) {
        for (THManagedObject *critter : critters)
            if (!seen.contains(critter)) {
                seen.insert(critter);
                result.append(critter);
            }
    };
    addAll(objectsForKey(THDiveKeys::relationshipDiveToCritter));
    for (THManagedObject *image : images())
        addAll(image->objectsForKey(THDiveImageKeys::relationshipDiveImageToCritter));
    return result;
}

int THDive::crittersCount() const
{
    return int(critters().size());
}

QString THDive::namesOf(const QString &relationship) const
{
    QStringList names;
    // Buddies, dive types and tags all keep their name under the same key.
    for (const THManagedObject *object : objectsForKey(relationship))
        names.append(object->valueForKey(THBuddyKeys::name).toString());
    sortPlain(names);
    return joinedOrNone(names);
}

QString THDive::buddies() const
{
    return namesOf(THDiveKeys::relationshipBuddies);
}

QString THDive::types() const
{
    return namesOf(THDiveKeys::relationshipDiveTypes);
}

QString THDive::tags() const
{
    return namesOf(THDiveKeys::relationshipTags);
}

QString THDive::tanks() const
{
    QStringList names;
    for (const THTankAndGas *row : tanksAndGases())
        if (const THTank *tank = row->tank())
            names.append(tank->displayName());
    return joinedOrNone(names);
}

QString THDive::gasesUsed() const
{
    QSet<const THGas *> seen;
    QStringList names;
    for (const THTankAndGas *row : tanksAndGases()) {
        const THGas *gas = row->gas();
        if (gas && !seen.contains(gas)) {
            seen.insert(gas);
            names.append(gas->displayName());
        }
    }
    sortPlain(names);
    return joinedOrNone(names);
}

QString THDive::gearUsed() const
{
    QList<THManagedObject *> items = objectsForKey(THDiveKeys::relationshipGearItems);
    THSortDescriptor::sortObjects(items, THUtilities::gearDescriptorArray());
    QStringList values;
    for (const THManagedObject *item : items)
        if (const auto *gear = dynamic_cast<const THGearItem *>(item))
            values.append(gear->displayValue());
    return joinedOrNone(values);
}

QString THDive::oxygenContent() const
{
    std::optional<double> first;
    for (const THTankAndGas *row : tanksAndGases()) {
        const std::optional<double> oxygen = optionalNumberOf(row->gas(), THGasKeys::oxygen);
        if (!oxygen)
            continue;
        if (!first)
            first = oxygen;
        else if (*oxygen != *first)
            return THLocalized(QStringLiteral("Various"));
    }
    if (!first)
        return kNone;
    return QString::number(wholePart(*first)) + QLatin1Char('%');
}

bool THDive::hasHelium() const
{
    for (const THTankAndGas *row : tanksAndGases())
        if (wholePart(numberOf(row->gas(), THGasKeys::helium)) > 0)
            return true;
    return false;
}

double THDive::nitroxEnrichment() const
{
    const QList<THTankAndGas *> rows = tanksAndGases();
    if (rows.isEmpty())
        return 0.0;
    return numberOf(rows.first()->gas(), THGasKeys::oxygen);
}

QString THDive::nitroxEnrichmentStr() const
{
    return QString::number(wholePart(nitroxEnrichment())) + QLatin1Char('%');
}

QString THDive::displayNitroxEnrichment() const
{
    return plainNumber(nitroxEnrichment()) + QLatin1Char('%');
}

bool THDive::showsConsumption(bool rmv, int units) const
{
    for (const THTankAndGas *row : tanksAndGases()) {
        const THTankAndGas::Consumption c = rmv ? row->rmv(units) : row->sac(units);
        if (c.known && std::trunc(c.minutes) >= 1)
            return true;
    }
    return false;
}

QString THDive::displayRMVRateWithUnits() const
{
    return showsConsumption(true, THConversionFunctions::currentUnits())
               ? THConversionFunctions::formattedRMVStringWithRMV(rmvRate())
               : QString();
}

QString THDive::displaySACRateWithUnits() const
{
    return showsConsumption(false, THConversionFunctions::currentUnits())
               ? THConversionFunctions::formattedSacStringWithSac(sacRate())
               : QString();
}

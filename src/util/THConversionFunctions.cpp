#include "util/THConversionFunctions.h"
#include "util/THUnitConstants.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

const QString kUnitsKey = QStringLiteral("units");

using THUnitConstants::kBarPerPsi;
using THUnitConstants::kFeetPerMetre;
using THUnitConstants::kKilogramsPerPound;
using THUnitConstants::kPoundsPerKilogram;
using THUnitConstants::kPsiPerBar;

constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kSecondsPerDay = 86400;

// Whole numbers printed from a double: NaN reads as 0 and the value is clamped to a range where
// the conversion is defined and day arithmetic cannot overflow (far beyond any real duration).
constexpr double kWholeNumberLimit = 1e15;

qint64 truncatedWhole(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= kWholeNumberLimit)
        return static_cast<qint64>(kWholeNumberLimit);
    if (value <= -kWholeNumberLimit)
        return -static_cast<qint64>(kWholeNumberLimit);
    return static_cast<qint64>(value); // truncates toward zero
}

qint64 roundedWhole(double value)
{
    // std::round takes halves away from zero.
    return truncatedWhole(std::round(value));
}

bool isMetric(int units)
{
    return units == THUnitSystemMetric;
}
bool isFahrenheit(int units)
{
    return units == THUnitSystemImperial;
}

// Each public function reads the setting once, so that a value and its label always agree.
double distanceIn(int units, double metres)
{
    return isMetric(units) ? metres : metres * kFeetPerMetre;
}
double pressureIn(int units, double psi)
{
    return isMetric(units) ? psi * kBarPerPsi : psi;
}
double weightIn(int units, double kilograms)
{
    return isMetric(units) ? kilograms : kilograms * kPoundsPerKilogram;
}

QString withLabel(const QString &number, const char *key)
{
    return number + QLatin1Char(' ') + THLocalized(QString::fromLatin1(key));
}

QString twoDecimals(double value)
{
    return QString::asprintf("%.2f", value);
}

QString whole(qint64 value)
{
    return QString::number(value);
}

QString timeWord(qint64 count, const char *singular, const char *plural)
{
    return THLocalized(QString::fromLatin1(count == 1 ? singular : plural));
}

QString dayPart(qint64 n)
{
    return whole(n) + QLatin1Char(' ') + timeWord(n, "Day", "Days");
}
QString hourPart(qint64 n)
{
    return whole(n) + QLatin1Char(' ') + timeWord(n, "Hour", "Hours");
}
QString minutePart(qint64 n)
{
    return whole(n) + QLatin1Char(' ') + timeWord(n, "Minute", "Minutes");
}
QString secondPart(qint64 n)
{
    return whole(n) + QLatin1Char(' ') + timeWord(n, "Second", "Seconds");
}

QString twoDigits(qint64 n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

QString trimmed(QString text, const QString &characters)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text.at(start)))
        ++start;
    while (end > start && characters.contains(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace

namespace THConversionFunctions {

int currentUnits()
{
    bool ok = false;
    const int units = THSettings::shared().value(kUnitsKey).toInt(&ok);
    return ok ? units : THUnitSystemMetric;
}

double convertedDistance(double metres)
{
    return distanceIn(currentUnits(), metres);
}

double convertedDistanceForSaveWithDisplayValue(double value)
{
    return isMetric(currentUnits()) ? value : value / kFeetPerMetre;
}

double convertedTemp(double celsius)
{
    return isFahrenheit(currentUnits()) ? celsius * 1.8 + 32.0 : celsius;
}

double convertedTempForStoring(double value)
{
    return isFahrenheit(currentUnits()) ? THUnitConstants::celsiusFromFahrenheit(value) : value;
}

double convertedPressure(double psi)
{
    return pressureIn(currentUnits(), psi);
}

double convertedPressureForSaveWithDisplayValue(double value)
{
    return isMetric(currentUnits()) ? value * kPsiPerBar : value;
}

double convertedWeight(double kilograms)
{
    return weightIn(currentUnits(), kilograms);
}

double convertedWeightForSaveWithDisplayValue(double value)
{
    return isMetric(currentUnits()) ? value : value * kKilogramsPerPound;
}

namespace {
// A depth in the user's units: two decimals in metres, whole feet otherwise.
QString formattedDepth(double metres, const char *metricLabel, const char *imperialLabel)
{
    const int units = currentUnits();
    const float value = static_cast<float>(distanceIn(units, metres));
    if (isMetric(units))
        return withLabel(twoDecimals(value), metricLabel);
    return withLabel(whole(roundedWhole(value)), imperialLabel);
}
}

QString formattedDistanceStringWithDistance(double metres)
{
    return formattedDepth(metres, "DepthMetric", "DepthImperial");
}

QString formattedShortDistanceStringWithDistance(double metres)
{
    return formattedDepth(metres, "DepthMetricShort", "DepthImperialShort");
}

QString formattedDistancePerSecondStringWithDistance(double metresPerSecond)
{
    const int units = currentUnits();
    const float value = static_cast<float>(distanceIn(units, metresPerSecond));
    return withLabel(twoDecimals(value), isMetric(units) ? "DistanceSecMetric" : "DistanceSecImperial");
}

QString formattedDistancePerMinuteStringWithDistance(double metresPerMinute)
{
    const int units = currentUnits();
    const float value = static_cast<float>(distanceIn(units, metresPerMinute));
    return withLabel(twoDecimals(value), isMetric(units) ? "DistanceMinMetric" : "DistanceMinImperial");
}

QString formattedPressureStringWithPressure(double psi)
{
    const int units = currentUnits();
    const float value = static_cast<float>(pressureIn(units, psi));
    return withLabel(twoDecimals(value), isMetric(units) ? "PressureMetric" : "PressureImperial");
}

QString formattedShortPressureStringWithPressure(double psi)
{
    const int units = currentUnits();
    const float value = static_cast<float>(pressureIn(units, psi));
    if (isMetric(units))
        return withLabel(twoDecimals(value), "PressureMetric");
    return withLabel(whole(truncatedWhole(value)), "PressureImperial");
}

QString formattedPressureStringWithRawPressure(double displayPressure)
{
    const int units = currentUnits();
    const float value = static_cast<float>(displayPressure);
    return withLabel(twoDecimals(value), isMetric(units) ? "PressureMetric" : "PressureImperial");
}

QString formattedWeightStringForWeight(double kilograms)
{
    const int units = currentUnits();
    return withLabel(twoDecimals(weightIn(units, kilograms)), isMetric(units) ? "WeightMetric" : "WeightImperial");
}

QString formattedRMVStringWithRMV(double displayRMV)
{
    const int units = currentUnits();
    return withLabel(twoDecimals(displayRMV), isMetric(units) ? "RMVMetric" : "RMVImperial");
}

QString formattedSacStringWithSac(double displaySac)
{
    const int units = currentUnits();
    return withLabel(twoDecimals(displaySac), isMetric(units) ? "SACMetric" : "SACImperial");
}

QString formattedTemperatureStringWithTemperature(double celsius)
{
    const int units = currentUnits();
    if (isFahrenheit(units))
        return withLabel(whole(truncatedWhole(celsius * 1.8 + 32.0)), "TempF");
    return withLabel(twoDecimals(celsius), "TempC");
}

QString formattedWholeTemperatureStringWithTemperature(double celsius)
{
    const int units = currentUnits();
    const double degrees = isFahrenheit(units) ? celsius * 1.8 + 32.0 : celsius;
    return withLabel(whole(truncatedWhole(degrees)), isFahrenheit(units) ? "TempF" : "TempC");
}

QString formattedTemperatureRangeStringWithTemperatures(double lowCelsius, double highCelsius)
{
    const int units = currentUnits();
    auto degrees = [units](double celsius) {
        return truncatedWhole(isFahrenheit(units) ? celsius * 1.8 + 32.0 : celsius);
    };
    const qint64 low = degrees(lowCelsius);
    const qint64 high = degrees(highCelsius);
    const char *label = isFahrenheit(units) ? "TempF" : "TempC";
    if (low == high)
        return withLabel(whole(low), label);
    return withLabel(whole(low) + QChar(0x2013) + whole(high), label);
}

QString formattedShortTimeStringWithTimeInSeconds(double seconds)
{
    const qint64 n = truncatedWhole(seconds);
    const qint64 magnitude = n < 0 ? -n : n;
    const QString text =
        twoDigits(magnitude / kSecondsPerMinute) + QLatin1Char(':') + twoDigits(magnitude % kSecondsPerMinute);
    return n < 0 ? QLatin1Char('-') + text : text;
}

QString formattedTimeStringWithTimeInSeconds(double seconds)
{
    // The bounds are strict so that a whole unit still shows in the next smaller one
    // (3600 seconds read "60 minutes, 0 seconds").
    const qint64 n = truncatedWhole(seconds);
    const QString separator = QStringLiteral(", ");
    if (n > kSecondsPerDay) {
        const qint64 rest = n % kSecondsPerDay;
        return dayPart(n / kSecondsPerDay) + separator + hourPart(rest / kSecondsPerHour) + separator
               + minutePart(rest % kSecondsPerHour / kSecondsPerMinute);
    }
    if (n > kSecondsPerHour)
        return hourPart(n / kSecondsPerHour) + separator + minutePart(n % kSecondsPerHour / kSecondsPerMinute);
    if (n > kSecondsPerMinute)
        return minutePart(n / kSecondsPerMinute) + separator + secondPart(n % kSecondsPerMinute);
    if (n > 0)
        return secondPart(n);
    return QStringLiteral("None");
}

QString formattedTimeStringWithTimeInMinutes(double minutes)
{
    // Clamped so that the product stays inside the whole-number range (NaN reads as 0).
    constexpr double limit = kWholeNumberLimit / kSecondsPerMinute;
    const qint64 m = truncatedWhole(std::clamp(minutes, -limit, limit));
    return formattedTimeStringWithTimeInSeconds(static_cast<double>(m * kSecondsPerMinute));
}

QString formattedShortTimeStringFromSeconds(double seconds, THTimeComponents components)
{
    const THTimeComponents c = components & 0xF;
    if (c == 0)
        return QString();

    qint64 n = truncatedWhole(seconds);
    const bool negative = n < 0;
    if (negative)
        n = -n;

    // Parts not shown are cut off (3,599 s as hours and minutes is "00:59"); a whole hour is an
    // hour, so that no group shows 60.
    qint64 days = 0;
    if ((c & THTimeComponentDays) && n >= kSecondsPerDay) {
        days = n / kSecondsPerDay;
        n %= kSecondsPerDay;
    }
    qint64 hours = 0;
    if ((c & THTimeComponentHours) && n >= kSecondsPerHour) {
        hours = n / kSecondsPerHour;
        n %= kSecondsPerHour;
    }
    // Minutes are split off even when they are not shown, as the mask chooses what to print.
    qint64 minutes = 0;
    if (n >= kSecondsPerMinute) {
        minutes = n / kSecondsPerMinute;
        n %= kSecondsPerMinute;
    }

    QString text;
    bool anyNonZero = false;
    auto append = [&](qint64 value) {
        text += twoDigits(value) + QLatin1Char(':');
        anyNonZero = anyNonZero || value != 0;
    };
    if (c & THTimeComponentDays)
        append(days);
    if (c & THTimeComponentHours)
        append(hours);
    if (c & THTimeComponentMinutes)
        append(minutes);
    if (c & THTimeComponentSeconds)
        append(n);
    text = trimmed(text, QStringLiteral(":"));
    return negative && anyNonZero ? QLatin1Char('-') + text : text;
}

QString formattedTimeStringFromSeconds(double seconds, THTimeComponents components)
{
    const THTimeComponents c = components & 0xF;
    qint64 n = truncatedWhole(seconds);

    qint64 days = 0;
    if ((c & THTimeComponentDays) && n >= kSecondsPerDay) {
        days = n / kSecondsPerDay;
        n %= kSecondsPerDay;
    }
    // A whole hour counts as an hour when hours are shown ("1 hour, 0 minutes", never
    // "0 hours, 60 minutes").
    qint64 hours = 0;
    if ((c & THTimeComponentHours) && n >= kSecondsPerHour) {
        hours = n / kSecondsPerHour;
        n %= kSecondsPerHour;
    }
    qint64 minutes = 0;
    if ((c & THTimeComponentMinutes) && n >= kSecondsPerMinute) {
        minutes = n / kSecondsPerMinute;
        n %= kSecondsPerMinute;
    }

    const QString separator = QStringLiteral(", ");
    QString text;
    if ((c & THTimeComponentDays) && days != 0)
        text += dayPart(days) + separator;
    if (c & THTimeComponentHours)
        text += hourPart(hours) + separator;
    if (c & THTimeComponentMinutes)
        text += minutePart(minutes) + separator;
    if (c & THTimeComponentSeconds)
        text += secondPart(n);
    return trimmed(text, QStringLiteral(", "));
}

QString boolStringForBoolean(const QVariant &value)
{
    return value.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
}

}

#pragma once

#include "util/THTimeComponents.h"

#include <QString>
#include <QVariant>

// The unit system the user chose: the integer value of the setting "units".
enum THUnitSystem : int {
    THUnitSystemMetric = 0, // metres, degrees Celsius, bar, kilograms
    THUnitSystemImperial = 1, // feet, degrees Fahrenheit, psi, pounds
    THUnitSystemCanadian = 2, // feet, degrees Celsius, psi, pounds
};

// Stored numbers to display numbers and back, and numbers to text with their unit label.
//
// The store keeps depth and distance in metres, temperature in degrees Celsius, cylinder
// pressure in psi and weight in kilograms. The setting "units" is read at every call, so a
// change takes effect at the next call. Three tests decide, and every function uses only these:
// distance and weight are converted whenever the setting is not 0; pressure is converted (to bar)
// only when it is 0; temperature is converted (to Fahrenheit) only when it is 1. Labels follow
// the same tests. Labels and time words are localisation keys; "None", "Yes" and "No" are not.
//
// Everything here is stateless and may be called from any thread.
namespace THConversionFunctions {

// The setting "units" as an integer; a missing or unreadable value reads as 0 (metric).
int currentUnits();

// Stored value to display value and back, in double precision without rounding. Outside the
// condition the value passes unchanged.
double convertedDistance(double metres); // to feet unless metric
double convertedDistanceForSaveWithDisplayValue(double value); // feet to metres unless metric
double convertedTemp(double celsius); // to Fahrenheit when imperial
double convertedTempForStoring(double value); // Fahrenheit to Celsius when imperial
double convertedPressure(double psi); // to bar when metric
double convertedPressureForSaveWithDisplayValue(double value); // bar to psi when metric
double convertedWeight(double kilograms); // to pounds unless metric
double convertedWeightForSaveWithDisplayValue(double value); // pounds to kilograms unless metric

// Measured values as "<number> <label>".
QString formattedDistanceStringWithDistance(double metres);
QString formattedShortDistanceStringWithDistance(double metres);
QString formattedDistancePerSecondStringWithDistance(double metresPerSecond);
QString formattedDistancePerMinuteStringWithDistance(double metresPerMinute);
QString formattedPressureStringWithPressure(double psi);
QString formattedShortPressureStringWithPressure(double psi);
QString formattedPressureStringWithRawPressure(double displayPressure);
QString formattedWeightStringForWeight(double kilograms);
QString formattedRMVStringWithRMV(double displayRMV);
QString formattedSacStringWithSac(double displaySac);
QString formattedTemperatureStringWithTemperature(double celsius);
// Whole degrees (the fraction dropped) with the unit's label: "18 °C", "64 °F".
QString formattedWholeTemperatureStringWithTemperature(double celsius);
// Whole degrees from low to high with one label ("16–18 °C"); a single value when both read
// the same whole degree ("18 °C").
QString formattedTemperatureRangeStringWithTemperatures(double lowCelsius, double highCelsius);

// Durations. The argument is read as a whole number of seconds (a fraction is dropped); none of
// these depends on "units".
QString formattedShortTimeStringWithTimeInSeconds(double seconds); // "mm:ss", minutes not carried
QString formattedTimeStringWithTimeInSeconds(double seconds); // largest fitting units in words
QString formattedTimeStringWithTimeInMinutes(double minutes);
// The chosen parts as two-digit groups joined by ":". What the smallest part cannot show is cut
// off ("00:59" for 3,599 s as hours and minutes); a whole hour carries (3,600 s is "01:00").
QString formattedShortTimeStringFromSeconds(double seconds, THTimeComponents components);
// The chosen parts in words joined by ", ".
QString formattedTimeStringFromSeconds(double seconds, THTimeComponents components);

// "Yes" when the value is true, "No" otherwise (an absent value included).
QString boolStringForBoolean(const QVariant &value);

}

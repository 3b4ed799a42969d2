#pragma once

// Conversion factors between the store's units (metres, bar-derived psi, kilograms) and the
// units dive computers and the imperial display use. One place, so every decoder and formatter
// converts with the same figures.
namespace THUnitConstants {

constexpr double kMetresPerFoot = 0.3048;
constexpr double kFeetPerMetre = 3.2808399;
constexpr double kPsiPerBar = 14.5037738;
constexpr double kBarPerPsi = 0.0689475729;
constexpr double kPoundsPerKilogram = 2.20462262;
constexpr double kKilogramsPerPound = 0.45359237;

// Degrees Fahrenheit to degrees Celsius: the one conversion every reader of Fahrenheit uses.
constexpr double celsiusFromFahrenheit(double fahrenheit)
{
    return (fahrenheit - 32.0) / 1.8;
}

}

/*
 * Converts depths, temperatures and pressures between the store's units and those of one of three
 * systems, picked by a settings number or by a file's word. The conversions ask feet(),
 * fahrenheit() and bar() which unit applies, and hand the value back unchanged where the system
 * already uses the store's unit.
 */
#include "THInterchangeUnits.h"

#include "util/THConversionFunctions.h"
#include "util/THUnitConstants.h"

using namespace THUnitConstants;

THInterchangeUnits THInterchangeUnits::current()
{
    return fromSetting(THConversionFunctions::currentUnits());
}

THInterchangeUnits THInterchangeUnits::fromSetting(int value)
{
    return {value == 0 || value == 2 ? value : 1};
}

THInterchangeUnits THInterchangeUnits::fromName(const QString &name)
{
    if (name == QLatin1String("Imperial"))
        return {1};
    if (name == QLatin1String("Canadian"))
        return {2};
    return {0};
}

QString THInterchangeUnits::name() const
{
    switch (system) {
    case 0:
        return QStringLiteral("Metric");
    case 2:
        return QStringLiteral("Canadian");
    default:
        return QStringLiteral("Imperial");
    }
}

double THInterchangeUnits::depth(double metres) const
{
    return feet() ? metres * kFeetPerMetre : metres;
}

double THInterchangeUnits::temperature(double celsius) const
{
    // In system 1, 20 degrees Celsius become 20 * 1.8 + 32 = 68; systems 0 and 2 both keep 20.
    return fahrenheit() ? celsius * 1.8 + 32.0 : celsius;
}

double THInterchangeUnits::pressure(double psi) const
{
    return bar() ? psi * kBarPerPsi : psi;
}

double THInterchangeUnits::depthToStore(double value) const
{
    return feet() ? value * kMetresPerFoot : value;
}

double THInterchangeUnits::temperatureToStore(double value) const
{
    return fahrenheit() ? celsiusFromFahrenheit(value) : value;
}

double THInterchangeUnits::pressureToStore(double value) const
{
    return bar() ? value * kPsiPerBar : value;
}

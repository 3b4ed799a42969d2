#include "THEONSteelField.h"

#include <iterator>

QString THEONSteelField::nameForCode(unsigned code)
{
    static const char *const names[] = {
        "None",
        "Time",
        "Depth",
        "Temp",
        "NoDecTime",
        "Ceiling",
        "TTS",
        "Heading",
        "AbsPressure",
        "GasTime",
        "Ventilation",
        "Gas Number",
        "Pressure",
        "Events State Active",
        "Events State Type",
        "Events Alarm Active",
        "Events Alarm Type",
        "Events Notify Active",
        "Events Notify Type",
        "Timer Active",
        "Timer Time",
        "Events Warning Active",
        "Events Warning Type",
        "Events Gas Switch Number",
        "Cylinder Gas Number",
        "Cylinder Pressure",
        "User Bookmark",
        "Gas State",
        "Gas State (O2)",
        "Gas State (He)",
        "Gas State (PO2)",
        "Gas State (Tank Size)",
        "Gas State (Tank Pressure)",
        "Gas State (Pressure Start)",
        "Gas State (Pressure End)",
    };
    return code < std::size(names) ? QString::fromLatin1(names[code]) : QString();
}

QString THEONSteelField::description() const
{
    return QStringLiteral("THEonSteelField=( Type: %1 )").arg(nameForCode(field));
}

#pragma once

#include "platform/THLocalization.h"

#include <QString>

// A tank of a Diving Log dive: the Logbook row's tank columns or a row of the Tank table. A
// value the file does not give reads as 0.
struct THDiveLog_Tank {
    double airStart = 0; // psi
    double airEnd = 0; // psi
    int doubleTank = 0;
    double helium = 0; // percent
    double oxygen = 0; // percent
    // Litres and bar for the metric unit system; cubic feet and psi for the others.
    double size = 0;
    int type = 0; // 1 aluminium, 2 steel, 3 carbon
    double workingPressure = 0;

    // The localised name of the tank's material, "Unknown" for any other type.
    QString typeDisplay() const
    {
        switch (type) {
        case 1:
            return THLocalized(QStringLiteral("TankAluminium"));
        case 2:
            return THLocalized(QStringLiteral("TankSteel"));
        case 3:
            return THLocalized(QStringLiteral("TankCarbon"));
        default:
            return THLocalized(QStringLiteral("Unknown"));
        }
    }
};

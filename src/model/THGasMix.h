#pragma once

#include <QString>

// One gas of a download as a decoder or parser collects it before making tank-and-gas rows.
// Units are the producer's own; the producer converts to store units when it makes the rows.
struct THGasMix {
    unsigned long o2 = 0; // oxygen, percent
    unsigned long he = 0; // helium, percent
    bool hasSensor = false; // a pressure transmitter reports this gas's cylinder
    double tankSize = 0; // cylinder volume as the producer reads it
    double pressureStart = 0; // cylinder pressures as the producer reads them
    double pressureEnd = 0;
    double pressureFill = 0; // fill (working) pressure

    QString description() const
    {
        return QStringLiteral("<THGasMix %1>: %2/%3]")
            .arg(QString::asprintf("%p", static_cast<const void *>(this)))
            .arg(o2)
            .arg(he);
    }
};

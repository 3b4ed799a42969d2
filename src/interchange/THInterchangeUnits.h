#pragma once

#include <QString>

// One unit system held fixed for the length of an export or the reading of one file: values
// between the store's units (metres, degrees Celsius, psi) and the units of the system.
//
// 0 metric: metres, degrees Celsius, bar. 1 imperial: feet, degrees Fahrenheit, psi.
// 2 Canadian: feet, degrees Celsius, psi.
struct THInterchangeUnits {
    int system = 0;

    // The setting "units" as one of the three systems: 0 and 2 stay, any other value is
    // imperial (the system the display name of such a value names).
    static THInterchangeUnits current();
    static THInterchangeUnits fromSetting(int value);
    // The system a logbook file names: "Imperial" 1, "Canadian" 2, anything else 0 (the words
    // are compared exactly).
    static THInterchangeUnits fromName(const QString &name);
    // "Metric", "Imperial" or "Canadian": the words fromName reads, never localised.
    QString name() const;

    bool feet() const { return system != 0; }
    bool fahrenheit() const { return system == 1; }
    bool bar() const { return system == 0; }

    double depth(double metres) const; // to the system's depth unit
    double temperature(double celsius) const;
    double pressure(double psi) const;
    double depthToStore(double value) const; // back to metres
    double temperatureToStore(double value) const;
    double pressureToStore(double value) const;
};

#pragma once

#include "platform/store/THManagedObject.h"
#include "samples/THSampleCache.h"

#include <QImage>
#include <QVariantMap>

#include <optional>

class THDive;
class THGas;
class THTank;

// One cylinder used on one dive (entity "TankAndGas"): its tank, its gas, start and end pressure
// in psi and the seconds breathed from it. A row belongs to its dive alone; `order` is its
// 1-based place among the dive's rows.
//
// Air consumption: a row's share of the dive's profile is the window of its own duration that
// starts where the durations of the rows before it end. Over that window the row computes the
// diver's SAC (pressure per minute at the surface) and RMV (gas volume per minute at the
// surface) in the display units of the setting "units". Each result is cached together with
// every input it was computed from (the units, the row's pressures, duration and twin flag, the
// tank and its size and working pressure, the window's start, the dive's decoded profile and
// average depth), and is recomputed as soon as any of them differs, whatever changed it: a
// setter, key-value access, undo, a merge from another context or a refresh.
class THTankAndGas : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("TankAndGas"); }

    // One rate over the row's window, with the values it was computed from.
    struct Consumption {
        double rate = 0; // RMV (litres or cubic feet per minute) or SAC (bar or psi per minute)
        double averageDepth = 0; // mean depth over the window, display units
        double start = 0; // seconds from the dive's start to the window
        double minutes = 0; // minutes at depth in the window (the row's duration without any)
        int units = 0; // the setting "units" it was computed for
        // The rate was computed from the row's readings (a tank, both pressures, a depth and a
        // window); otherwise it is 0 for want of them, not a reading of 0.
        bool known = false;

        // The result as a dictionary with rateKey ("rmv" or "sac"), "averageDepth", "start",
        // "duration" (minutes) and "units".
        QVariantMap toMap(const QString &rateKey) const;
    };

    // `order`, 0 when absent.
    int order() const;
    THDive *dive() const;
    THTank *tank() const;
    THGas *gas() const;

    // Setters that also drop the row's cached rates (observers are told of the key and of what
    // depends on it). Absent values clear the attribute.
    void setRelationshipTank(THTank *tank);
    void setAirStart(const QVariant &psi);
    void setAirEnd(const QVariant &psi);
    void setDuration(const QVariant &seconds);
    void setIsDouble(bool isDouble);
    // Drops both cached rates.
    void clearCache();

    // The gas model of the row's gas (localised "Air" for 21 % oxygen without helium, "Nitrox"
    // without helium, else "Trimix"); empty (absent) without a gas.
    QString gasModel() const;
    // The tank's size, twice it for twin cylinders; 0 without a tank.
    double tankSize() const;
    // `airStart` - `airEnd` in psi; absent when either is absent.
    std::optional<double> airUsed() const;
    // Pressures in display units; absent when the stored pressure is absent.
    std::optional<double> displayAirStart() const;
    std::optional<double> displayAirEnd() const;
    std::optional<double> displayAirUsed() const;
    // Take a pressure in display units (absent clears the attribute).
    void setDisplayAirStart(const QVariant &value);
    void setDisplayAirEnd(const QVariant &value);
    // `duration` as "mm:ss".
    QString displayDuration() const;
    // Takes "m:s" (exactly one colon) or a whole number of seconds. When the dive's rows would
    // then last longer than the dive, the excess is taken from the next row (the previous one for
    // the last row) when that row is longer than the excess, else from the entered value. A
    // dive without a recorded duration is not a limit. Values below 1 s store 0.
    void setDisplayDuration(const QString &text);
    // "<gas>, <supply type>"; the localised "GasNoneSet" without a gas; without a supply type
    // the gas alone.
    QString gasDisplayName() const;
    // "#<order>. <tank>"; the localised "TankNoneSet" without a tank.
    QString tankDisplayName() const;
    QImage displayGasImage() const;

    // The rates over the row's window (cached as described above), in the display units of the
    // setting "units", or of the unit system given.
    Consumption rmv() const;
    Consumption sac() const;
    Consumption rmv(int units) const;
    Consumption sac(int units) const;
    // The same as dictionaries (keys "rmvRate" and "sacRate").
    QVariantMap rmvRate() const { return rmv().toMap(QStringLiteral("rmv")); }
    QVariantMap sacRate() const { return sac().toMap(QStringLiteral("sac")); }
    // "12.50 l/min", "0.45 cu ft/min"; "1.20 bar/min", "17.40 psi/min".
    QString displayRMVRateWithUnits() const;
    QString displaySacRateWithUnits() const;
    // The window's mean depth in display units, plain and with the depth unit.
    double displayAverageDepth() const;
    QString displayAverageDepthWithUnits() const;
    // The window's start as "mm:ss".
    QString displayProfileStart() const;

    // Surface consumption from a pressure used over minutes at a depth, all in display units: in
    // metric litres per minute (bar x litres), otherwise cubic feet per minute (psi over the
    // working pressure times the rated cubic feet). 0 for a depth or pressure of 0 or less.
    static double calculateRMV(bool metric, double depth, double minutes, double used, double tankSize,
                               double workingPressure);
    // Pressure per minute at the surface (bar or psi). 0 for a pressure used of 0 or less.
    static double calculateSAC(bool metric, double depth, double minutes, double used);

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
    void didTurnIntoFault() override;

private:
    // Everything a rate is computed from; a cached rate serves only while these are unchanged.
    struct Inputs {
        int units = 0;
        QVariant duration, airStart, airEnd;
        bool isDouble = false;
        const THManagedObject *tank = nullptr;
        QVariant tankSize, workingPressure;
        const THManagedObject *dive = nullptr;
        double start = 0;
        QVariant diveAverageDepth;
        THSampleList samples; // held, so the decoded list cannot be replaced at the same address

        bool operator==(const Inputs &other) const;
    };
    struct Cached {
        Inputs inputs;
        Consumption result;
    };

    Inputs currentInputs(int units) const;
    // The window's start, mean depth (display units) and minutes.
    Consumption window(const Inputs &inputs) const;
    void setAndClear(const QString &key, const QVariant &value);

    mutable std::optional<Cached> m_rmvCache;
    mutable std::optional<Cached> m_sacCache;
};

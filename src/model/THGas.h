#pragma once

#include "util/THGasType.h"

#include "platform/store/THManagedObject.h"

#include <QImage>

// A breathing gas (entity "Gas"): oxygen and helium percentages, an optional name and ppO2
// limits. Gases are shared by the tank-and-gas rows of many dives.
class THGas : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Gas"); }

    // `oxygen` and `helium` in percent, absent reading as 0.
    double oxygen() const;
    double helium() const;

    // `name` when it is set, else the gas's name from its percentages ("Air", "Nitrox 32%").
    QString displayName() const;
    void setDisplayName(const QString &name);
    // 100 - oxygen - helium; 0 when that falls outside 0..100.
    double nitrogen() const;
    // "32% O2, 68% N2": the whole percentages of the parts above 0; "Unknown" when none is.
    QString displayGasContent() const;
    THGasType gasType() const;
    // The ring image of the gas's shares.
    QImage displayImage() const;
    // The number of distinct dives whose rows breathe the gas, with "Dive" or "Dives".
    int diveCount() const;
    QString divesCountString() const;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
};

#pragma once

#include "platform/store/THManagedObject.h"

// A cylinder definition (entity "Tank"): its name, `size` (litres when the setting "units" is
// 0, cubic feet otherwise, read without conversion), working pressure in psi and kind. Tanks
// are shared by the tank-and-gas rows of many dives.
class THTank : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Tank"); }

    // `size` and `workingPressure`, absent reading as 0.
    double size() const;
    double workingPressure() const;
    bool isDefault() const;

    // `name` (keys "displayName" and, for the setter, "name").
    QString displayName() const;
    void setDisplayName(const QString &name);
    // The whole size and the volume unit: "12 l", "80 cu ft".
    QString displaySize() const;
    // The name of the list icon: "tanklist_full" for the default tank, else "tanklist_empty".
    QString displayImage() const;
    // The number of distinct dives whose rows use the tank, with "Dive" or "Dives".
    int diveCount() const;
    QString divesCountString() const;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
};

#include "THTank.h"

#include "THEntitySupport.h"
#include "model/THEntityKeys.h"

#include <QSet>

#include <cmath>

double THTank::size() const
{
    return THEntitySupport::number(this, THTankKeys::size);
}

double THTank::workingPressure() const
{
    return THEntitySupport::number(this, THTankKeys::workingPressure);
}

bool THTank::isDefault() const
{
    return valueForKey(THTankKeys::isDefault).toBool();
}

QString THTank::displayName() const
{
    return valueForKey(THTankKeys::name).toString();
}

void THTank::setDisplayName(const QString &name)
{
    setValueForKey(THTankKeys::name, name);
}

QString THTank::displaySize() const
{
    const double whole = std::trunc(size());
    return QStringLiteral("%1 %2")
        .arg(std::abs(whole) < 1e15 ? qint64(whole) : 0)
        .arg(THEntitySupport::unitLabel("TankSizeMetric", "TankSizeImperial"));
}

QString THTank::displayImage() const
{
    return isDefault() ? QStringLiteral("tanklist_full") : QStringLiteral("tanklist_empty");
}

int THTank::diveCount() const
{
    QSet<const THManagedObject *> dives;
    for (const THManagedObject *row : objectsForKey(THTankKeys::relationshipTankAndGas))
        if (const THManagedObject *dive = row->objectForKey(THTankAndGasKeys::relationshipDive))
            dives.insert(dive);
    return int(dives.size());
}

QString THTank::divesCountString() const
{
    return THEntitySupport::divesCountText(diveCount());
}

QVariant THTank::derivedValueForKey(const QString &key) const
{
    if (key == THTankKeys::displayName)
        return valueForKey(THTankKeys::name);
    if (key == THTankKeys::displaySize)
        return displaySize();
    if (key == THTankKeys::displayImage)
        return displayImage();
    if (key == THTankKeys::divesCountString)
        return divesCountString();
    return THManagedObject::derivedValueForKey(key);
}

void THTank::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

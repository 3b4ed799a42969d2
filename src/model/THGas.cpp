#include "THGas.h"

#include "THEntitySupport.h"

#include "util/THUtilities+Gas.h"
#include "model/THEntityKeys.h"

#include <QSet>

#include <cmath>

namespace {

qint64 wholePart(double value)
{
    return std::abs(value) < 1e15 ? qint64(value) : 0;
}

}

double THGas::oxygen() const
{
    return THEntitySupport::number(this, THGasKeys::oxygen);
}

double THGas::helium() const
{
    return THEntitySupport::number(this, THGasKeys::helium);
}

QString THGas::displayName() const
{
    const QString name = valueForKey(THGasKeys::name).toString();
    if (!name.isEmpty())
        return name;
    return THUtilities::displayNameForGasWithOxygen(oxygen(), helium());
}

void THGas::setDisplayName(const QString &name)
{
    setValueForKey(THGasKeys::name, name);
}

double THGas::nitrogen() const
{
    const double rest = 100.0 - oxygen() - helium();
    return rest > 100.0 || rest < 0.0 ? 0.0 : rest;
}

QString THGas::displayGasContent() const
{
    QStringList parts;
    const std::pair<double, const char *> shares[] = {{oxygen(), "O2"}, {helium(), "HE"}, {nitrogen(), "N2"}};
    for (const auto &[value, symbol] : shares)
        if (value > 0)
            parts.append(QStringLiteral("%1% %2").arg(wholePart(value)).arg(QLatin1String(symbol)));
    return parts.isEmpty() ? QStringLiteral("Unknown") : parts.join(QStringLiteral(", "));
}

THGasType THGas::gasType() const
{
    return THUtilities::gasTypeForOxygen(oxygen(), helium());
}

QImage THGas::displayImage() const
{
    return THUtilities::displayIconForGas(this);
}

int THGas::diveCount() const
{
    QSet<const THManagedObject *> dives;
    for (const THManagedObject *row : objectsForKey(THGasKeys::relationshipTankAndGas))
        if (const THManagedObject *dive = row->objectForKey(THTankAndGasKeys::relationshipDive))
            dives.insert(dive);
    return int(dives.size());
}

QString THGas::divesCountString() const
{
    return THEntitySupport::divesCountText(diveCount());
}

QVariant THGas::derivedValueForKey(const QString &key) const
{
    if (key == THGasKeys::displayName)
        return displayName();
    if (key == THGasKeys::nitrogen)
        return nitrogen();
    if (key == THGasKeys::displayGasContent)
        return displayGasContent();
    if (key == THGasKeys::gasType)
        return int(gasType());
    if (key == THGasKeys::displayImage)
        return displayImage();
    if (key == THGasKeys::divesCountString)
        return divesCountString();
    return THManagedObject::derivedValueForKey(key);
}

void THGas::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

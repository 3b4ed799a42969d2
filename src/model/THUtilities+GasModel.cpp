#include "model/THUtilities+Factories.h"

#include "model/THDive.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "model/THEntityKeys.h"

#include <QSet>

#include <cmath>

namespace THUtilities {

namespace {

// The gas model of one row: its own `gasModel` when the row answers one, else from its gas's
// whole percentages (21/0 air, no helium nitrox, any helium trimix). Empty without a gas.
QString rowGasModel(const THTankAndGas *row)
{
    const QVariant own = row->valueForKey(THTankAndGasKeys::gasModel);
    if (own.isValid())
        return own.toString();
    const THManagedObject *gas = row->objectForKey(THTankAndGasKeys::relationshipGas);
    if (!gas)
        return {};
    auto whole = [gas](const QString &key) {
        const double value = gas->valueForKey(key).toDouble();
        return std::isfinite(value) ? qint64(value) : qint64(0);
    };
    const qint64 oxygen = whole(THGasKeys::oxygen);
    const qint64 helium = whole(THGasKeys::helium);
    if (oxygen == 21 && helium == 0)
        return THLocalized(QStringLiteral("Air"));
    if (helium == 0)
        return THLocalized(QStringLiteral("Nitrox"));
    return THLocalized(QStringLiteral("Trimix"));
}

}

QString gasModelForDive(const THDive *dive)
{
    QStringList models;
    if (dive) {
        for (const THTankAndGas *row : dive->tanksAndGases()) {
            const QString model = rowGasModel(row);
            if (!model.isEmpty() && !models.contains(model))
                models.append(model);
        }
    }
    if (models.isEmpty())
        return THLocalized(QStringLiteral("Unknown"));
    if (models.size() > 1)
        return THLocalized(QStringLiteral("MixedGas"));
    return models.first();
}

}

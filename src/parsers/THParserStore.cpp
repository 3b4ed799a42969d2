#include "THParserStore.h"

#include "model/THDive.h"
#include "model/THGas.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"

#include <QSet>
#include <cmath>

namespace {

THManagedObject *defaultTank(THManagedObjectContext *context)
{
    const QList<THManagedObject *> tanks = context->executeFetchRequest(THFetchRequest(THTank::entityName()));
    for (THManagedObject *tank : tanks)
        if (tank->valueForKey(QStringLiteral("isDefault")).toBool())
            return tank;
    if (!tanks.isEmpty())
        return tanks.first();
    THManagedObject *tank = context->insertNewObjectForEntityForName(THTank::entityName());
    if (!tank)
        return nullptr;
    const bool metric = THSettings::shared().intValue(QStringLiteral("units")) == 0;
    tank->setValueForKey(QStringLiteral("name"), THLocalized(QStringLiteral("TankNew")));
    tank->setValueForKey(QStringLiteral("size"), metric ? 10.0 : 80.0);
    tank->setValueForKey(QStringLiteral("type"), THLocalized(QStringLiteral("TankAluminium")));
    tank->setValueForKey(QStringLiteral("workingPressure"), 3000.0);
    return tank;
}

THManagedObject *gas(int oxygen, int helium, THManagedObjectContext *context)
{
    THFetchRequest request(THGas::entityName());
    request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("oxygen == %@ AND helium == %@"),
                                                          {double(oxygen), double(helium)}));
    request.setFetchLimit(1);
    const QList<THManagedObject *> found = context->executeFetchRequest(request);
    if (!found.isEmpty())
        return found.first();
    THManagedObject *created = context->insertNewObjectForEntityForName(THGas::entityName());
    if (created) {
        created->setValueForKey(QStringLiteral("oxygen"), double(oxygen));
        created->setValueForKey(QStringLiteral("helium"), double(helium));
    }
    return created;
}

// The gas model of one row's gas by its whole percentages; empty without a gas.
QString rowGasModel(const THManagedObject *row)
{
    const THManagedObject *g = row->objectForKey(QStringLiteral("relationshipGas"));
    if (!g)
        return QString();
    const int oxygen = int(g->valueForKey(QStringLiteral("oxygen")).toDouble());
    const int helium = int(g->valueForKey(QStringLiteral("helium")).toDouble());
    if (helium == 0)
        return THLocalized(oxygen == 21 ? QStringLiteral("Air") : QStringLiteral("Nitrox"));
    return THLocalized(QStringLiteral("Trimix"));
}

}

namespace THParserStore {

THTankAndGas *tankWithO2(double oxygen, double helium, double airStart, double airEnd, double duration,
                         THManagedObjectContext *context)
{
    if (!context)
        return nullptr;
    auto *row = context->insertNewObject<THTankAndGas>(THTankAndGas::entityName());
    if (!row)
        return nullptr;
    row->setValueForKey(QStringLiteral("airStart"), airStart);
    row->setValueForKey(QStringLiteral("airEnd"), airEnd);
    row->setValueForKey(QStringLiteral("duration"), duration);
    row->setObjectForKey(QStringLiteral("relationshipGas"), gas(int(oxygen), int(helium), context));
    row->setObjectForKey(QStringLiteral("relationshipTank"), defaultTank(context));
    return row;
}

QString gasModelForDive(const THDive *dive)
{
    QSet<QString> models;
    if (dive)
        for (const THTankAndGas *row : dive->tanksAndGases()) {
            const QString model = rowGasModel(row);
            if (!model.isEmpty())
                models.insert(model);
        }
    if (models.isEmpty())
        return THLocalized(QStringLiteral("Unknown"));
    if (models.size() > 1)
        return THLocalized(QStringLiteral("MixedGas"));
    return *models.begin();
}

}

#include "THLocationManager+Store.h"

#include "platform/THLog.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "model/THEntityKeys.h"

THLocationCoordinate2D THLocationManager::locationForDive(const THKeyValueCoding *dive)
{
    if (!dive)
        return THLocationCoordinate2D::invalid();
    const QDateTime start = dive->valueForKey(THDiveKeys::date).toDateTime();
    if (!start.isValid())
        return THLocationCoordinate2D::invalid();
    const qint64 duration = dive->valueForKey(THDiveKeys::totalDuration).toLongLong();
    return locationForStartDate(start, start.addSecs(duration));
}

THKeyValueCoding *THLocationManager::existingSiteForLocation(THManagedObjectContext *context,
                                                             const THLocationCoordinate2D &location)
{
    if (!context || !location.isValid())
        return nullptr;
    THError error;
    const QList<THManagedObject *> sites =
        context->executeFetchRequest(THFetchRequest(QStringLiteral("DiveSite")), &error);
    if (!error.isNull())
        THLog(QStringLiteral("[Locations] Could not read the dive sites: %1").arg(error.toString()));
    QList<THKeyValueCoding *> candidates;
    candidates.reserve(sites.size());
    for (THManagedObject *site : sites)
        candidates.append(site);
    return existingSiteForLocation(candidates, location);
}

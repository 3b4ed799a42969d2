/*
 * Keeps per-phone values as whole maps, each under one settings key, so changing one phone's entry
 * means reading the map, editing it and writing it back.
 */
#include "sync/phone/THPhoneSyncSettings.h"

#include "platform/THSettings.h"

void THPhoneSyncSettings::registerDefaults()
{
    THSettings::shared().registerDefaults({{defaultPairingCode, QString()}, {deviceLastSync, QVariantMap()}});
    if (THSettings::shared().contains(pairingCodes))
        THSettings::shared().remove(pairingCodes);
}

QVariant THPhoneSyncSettings::devicePreference(const QString &key, const QString &serviceName)
{
    return THSettings::shared().value(key).toMap().value(serviceName);
}

void THPhoneSyncSettings::setDevicePreference(const QString &key, const QString &serviceName, const QVariant &value)
{
    // This map is a copy: the edit below reaches the settings only through the final setValue.
    QVariantMap map = THSettings::shared().value(key).toMap();
    if (value.isValid())
        map.insert(serviceName, value);
    else
        map.remove(serviceName);
    THSettings::shared().setValue(key, map);
}

#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The settings of the phone sync. Per-phone values live in one map per setting, keyed by the
// phone's service name: the name is a map key and never becomes part of a settings path, so a
// name with "/" or "\" in it cannot reach another setting.
namespace THPhoneSyncSettings {

// service name -> date of the last completed upload.
inline const QString deviceLastSync = QStringLiteral("THPreferenceDeviceLastSync");
// The code sent to a phone for which no accepted code is remembered. Registered empty: with no
// code the code entry shows at once.
inline const QString defaultPairingCode = QStringLiteral("THPreferenceDefaultPairingCode");
// Kept for older settings files only: pairing codes are never written to settings (they live in
// the secret store); whatever an older version left under this key is removed.
inline const QString pairingCodes = QStringLiteral("THPreferencePairingCodes");

// Registers the defaults above (the default code empty) and drops a stored code map.
void registerDefaults();

// The value of a per-phone setting; absent when the phone has none.
QVariant devicePreference(const QString &key, const QString &serviceName);
// Sets (or, for an invalid value, removes) the phone's entry of a per-phone setting.
void setDevicePreference(const QString &key, const QString &serviceName, const QVariant &value);

}

#pragma once

#include <QString>

// The settings of cloud sync (registered with their defaults at start-up, except the folder).
namespace THCloudSyncSettings {
inline const QString enabled = QStringLiteral("cloudSyncEnabled");
inline const QString backend = QStringLiteral("cloudSyncBackend");
inline const QString delay = QStringLiteral("cloudSyncDelay");
inline const QString includePhotos = QStringLiteral("cloudSyncIncludePhotos");
inline const QString confirmPhotos = QStringLiteral("cloudSyncConfirmPhotos");
inline const QString lastSync = QStringLiteral("cloudSyncLastSync");
// The folder a desktop sync client keeps in step between the diver's computers (empty: none
// chosen yet).
inline const QString folder = QStringLiteral("cloudSyncFolder");
// The text "cloudSyncLastSync" holds until a cycle completes.
inline const QString never = QStringLiteral("Never");
}

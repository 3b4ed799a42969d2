#pragma once

#include "platform/THError.h"

#include <QMetaType>
#include <QString>
#include <QVariantList>

// Errors of the sync engine and its cloud file systems.
//
// The engine's own domain, THSyncErrorDomain:
// - 103: the store can no longer follow the shared folder (files it has not merged were folded
//   away after it stayed silent past the retention, or its sync state is gone); it must leech
//   again;
// - 202: the folder's ensemble changed identity (removed, or replaced by another); the store was
//   deleeched;
// - the other codes below.
// A failure of the cloud file system reaches the engine as THSyncErrorCloudRequest with the
// file system's errors under "errors" (a QVariantList of THError) and, when the request itself
// could not be made (the folder is missing or unreachable), its text under "requestError".
inline const QString THSyncErrorDomain = QStringLiteral("THSyncErrorDomain");
inline const QString THCloudFileSystemErrorDomain = QStringLiteral("THCloudFileSystemErrorDomain");

enum THSyncErrorCode {
    THSyncErrorLeechRequired = 103,
    THSyncErrorNotLeeched = 104,
    THSyncErrorAlreadyLeeched = 105,
    THSyncErrorBusy = 106,
    THSyncErrorStore = 107,
    THSyncErrorEnsembleIdentityChanged = 202,
    THSyncErrorCloudRequest = 301,
    THSyncErrorBadChangeSet = 302,
    THSyncErrorUnknownModelVersion = 303,
};

// Codes of THCloudFileSystemErrorDomain (HTTP-like, as cloud services answer).
enum THCloudFileSystemErrorCode {
    THCloudFileSystemErrorUnauthorised = 401,
    THCloudFileSystemErrorForbidden = 403,
    THCloudFileSystemErrorNotFound = 404,
    THCloudFileSystemErrorTooLarge = 413,
    THCloudFileSystemErrorIO = 500,
    THCloudFileSystemErrorUnavailable = 503,
};

Q_DECLARE_METATYPE(THError)

namespace THSyncError {
THError make(int code, const QString &message, const QVariantMap &userInfo = {});
THError fileSystem(int code, const QString &message);
// The engine's error for a failed file-system call: "errors" holds it; "requestError" its text
// when the folder itself could not be reached.
THError cloudRequest(const THError &fileSystemError);
}

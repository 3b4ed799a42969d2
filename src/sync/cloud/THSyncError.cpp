/*
 * Builds errors in the engine's and the file systems' domains, and turns a file system's failure
 * into an engine error.
 */
#include "THSyncError.h"

namespace THSyncError {

THError make(int code, const QString &message, const QVariantMap &userInfo)
{
    return THError(THSyncErrorDomain, code, message, userInfo);
}

THError fileSystem(int code, const QString &message)
{
    return THError(THCloudFileSystemErrorDomain, code, message);
}

THError cloudRequest(const THError &fileSystemError)
{
    // An error already in the engine's domain passes unchanged, so it is not wrapped twice.
    if (fileSystemError.domain == THSyncErrorDomain)
        return fileSystemError;
    // Exactly one key is set: code 503 fills "requestError", 404 fills "errors".
    QVariantMap info;
    if (fileSystemError.code == THCloudFileSystemErrorUnavailable)
        info.insert(QStringLiteral("requestError"), fileSystemError.message);
    else
        info.insert(QStringLiteral("errors"), QVariantList{QVariant::fromValue(fileSystemError)});
    return THError(THSyncErrorDomain, THSyncErrorCloudRequest, fileSystemError.message, info);
}

}

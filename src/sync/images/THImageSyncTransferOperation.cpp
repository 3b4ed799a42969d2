/*
 * Names a transfer's direction; any value other than Download reads as "upload".
 */
#include "THImageSyncTransferOperation.h"

QString THImageSyncTransferOperation::transferName() const
{
    return transferType == Download ? QStringLiteral("download") : QStringLiteral("upload");
}

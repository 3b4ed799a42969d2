#include "THStoreError.h"

#include "platform/THLocalization.h"

THError THMakeStoreError(THStoreErrorCode code, const QString &detail)
{
    QString key;
    switch (code) {
    case THStoreErrorInvalidModel:
        key = QStringLiteral("StoreErrorInvalidModel");
        break;
    case THStoreErrorNoStore:
        key = QStringLiteral("StoreErrorNoStore");
        break;
    case THStoreErrorOpenFailed:
        key = QStringLiteral("StoreErrorOpenFailed");
        break;
    case THStoreErrorNotADatabase:
        key = QStringLiteral("StoreErrorNotADatabase");
        break;
    case THStoreErrorForeignDatabase:
        key = QStringLiteral("StoreErrorForeignDatabase");
        break;
    case THStoreErrorIncompatibleModel:
        key = QStringLiteral("StoreErrorIncompatibleModel");
        break;
    case THStoreErrorSaveFailed:
        key = QStringLiteral("StoreErrorSaveFailed");
        break;
    case THStoreErrorDeleteDenied:
        key = QStringLiteral("StoreErrorDeleteDenied");
        break;
    case THStoreErrorMissingValue:
        key = QStringLiteral("StoreErrorMissingValue");
        break;
    case THStoreErrorObjectNotFound:
        key = QStringLiteral("StoreErrorObjectNotFound");
        break;
    case THStoreErrorWrongThread:
        key = QStringLiteral("StoreErrorWrongThread");
        break;
    case THStoreErrorUnknownEntity:
        key = QStringLiteral("StoreErrorUnknownEntity");
        break;
    case THStoreErrorFetchFailed:
        key = QStringLiteral("StoreErrorFetchFailed");
        break;
    case THStoreErrorReadOnly:
        key = QStringLiteral("StoreErrorReadOnly");
        break;
    case THStoreErrorMergeConflict:
        key = QStringLiteral("StoreErrorMergeConflict");
        break;
    case THStoreErrorNoKeyLeft:
        key = QStringLiteral("StoreErrorNoKeyLeft");
        break;
    }
    QVariantMap info;
    if (!detail.isEmpty())
        info.insert(QStringLiteral("detail"), detail);
    return THError(THStoreErrorDomain, int(code), THLocalized(key), info);
}

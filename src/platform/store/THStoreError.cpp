#include "THStoreError.h"

#include "platform/THLocalization.h"

#include <sqlite3.h>

namespace {

// SQLite's own words for why a statement failed ("database or disk is full", "attempt to write a
// readonly database", "disk I/O error") when the detail ends with them, the way the store writes
// the failures of SQLite into its details; empty for a detail of the store's own making.
QString sqliteReason(const QString &detail)
{
    static const QStringList reasons = [] {
        QStringList texts;
        for (int code = SQLITE_ERROR + 1; code <= SQLITE_NOTADB; ++code) {
            const QString text = QString::fromUtf8(sqlite3_errstr(code));
            if (!text.isEmpty() && !texts.contains(text))
                texts.append(text);
        }
        return texts;
    }();
    for (const QString &reason : reasons)
        if (detail.endsWith(reason))
            return reason;
    return {};
}

bool isBusyReason(const QString &reason)
{
    return !reason.isEmpty()
           && (reason == QString::fromUtf8(sqlite3_errstr(SQLITE_BUSY))
               || reason == QString::fromUtf8(sqlite3_errstr(SQLITE_LOCKED)));
}

}

bool THStoreErrorIsBusy(const THError &error)
{
    return error.domain == THStoreErrorDomain
           && isBusyReason(sqliteReason(error.userInfo.value(QStringLiteral("detail")).toString()));
}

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
    case THStoreErrorChangeRefused:
        key = QStringLiteral("StoreErrorChangeRefused");
        break;
    }
    QVariantMap info;
    if (!detail.isEmpty())
        info.insert(QStringLiteral("detail"), detail);
    // A save or read that the file system or SQLite refused says why: the diver can act on a
    // full disk or a folder that may not be written. Failures of the store's own making keep
    // their detail to the log.
    if (code == THStoreErrorChangeRefused) {
        // Another connection holding the file is the usual cause, and one the diver can end.
        const QString reason = sqliteReason(detail);
        if (isBusyReason(reason))
            return THError(THStoreErrorDomain, int(code), THLocalized(QStringLiteral("StoreErrorChangeRefusedBusy")),
                           info);
        if (!reason.isEmpty())
            return THError(THStoreErrorDomain, int(code), THLocalized(key + QStringLiteral("Because")).arg(reason),
                           info);
    }
    if (code == THStoreErrorSaveFailed || code == THStoreErrorFetchFailed) {
        if (const QString reason = sqliteReason(detail); !reason.isEmpty())
            return THError(THStoreErrorDomain, int(code), THLocalized(key + QStringLiteral("Because")).arg(reason),
                           info);
    }
    return THError(THStoreErrorDomain, int(code), THLocalized(key), info);
}

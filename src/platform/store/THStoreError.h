#pragma once

#include <QString>

// Errors of the object store. Every failure of a store operation comes back as a THError of the
// domain THStoreErrorDomain with one of these codes; the message is the localized text of the
// code's key, and userInfo["detail"] carries the technical detail (SQLite message, file path,
// offending key) when there is one.
inline const QString THStoreErrorDomain = QStringLiteral("THStore");

enum THStoreErrorCode {
    THStoreErrorInvalidModel = 1001, // the model failed validation (names, inverses, ...)
    THStoreErrorNoStore = 1002, // the coordinator has no store yet
    THStoreErrorOpenFailed = 1003, // the file cannot be opened or created
    THStoreErrorNotADatabase = 1004, // not a SQLite file, or a damaged one
    THStoreErrorForeignDatabase = 1005, // a SQLite file that is not one of our stores
    THStoreErrorIncompatibleModel = 1006, // a store written by another model version
    THStoreErrorSaveFailed = 1007, // SQLite refused the save (read-only, disk full, ...)
    THStoreErrorDeleteDenied = 1008, // a Deny delete rule blocks a deletion
    THStoreErrorMissingValue = 1009, // a non-optional attribute is absent at save
    THStoreErrorObjectNotFound = 1010, // the object's row does not exist
    THStoreErrorWrongThread = 1011, // a context was used from a thread it does not belong to
    THStoreErrorUnknownEntity = 1012, // an entity or key that the model does not have
    THStoreErrorFetchFailed = 1013, // SQLite failed while reading
    THStoreErrorReadOnly = 1014, // the store was opened read-only
    THStoreErrorMergeConflict = 1015, // another context changed a key this save writes
    THStoreErrorNoKeyLeft = 1016, // an insert was refused: the entity's key range is used up
    // A change was refused: what it needs of the stored values could not be read (another program
    // holds the file, a disk error). Nothing of it was made; the detail names the failed read.
    THStoreErrorChangeRefused = 1017,
};

#include "platform/THError.h"

// An error of the store domain with the localized message of the code and the detail.
THError THMakeStoreError(THStoreErrorCode code, const QString &detail = {});

// Whether the store failed because another connection held the file past the busy time-out
// (SQLite's "database is locked"), as its detail says.
bool THStoreErrorIsBusy(const THError &error);

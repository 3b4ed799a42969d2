#pragma once

#include "platform/store/THManagedObjectModel.h"

#include <QString>

struct THModelVersion;

// The description of the logbook store: its 19 entities with their stored attributes (types and
// units as the entity classes document them), relationships with inverses and delete rules, the
// class of each entity and the derived keys those classes answer.
//
// Ownership, as the delete rules express it: a Dive owns its tank-and-gas rows, events and
// photos (deleted with it); a GearItem owns its service records. Every other link is shared and
// deleting one end only removes it from the other end.
//
// Stored encodings of our own: a Dive's `timezone` is the IANA id of its zone as text; a
// DiveLog's `predicate` is the predicate's format string.
namespace THDataModel {

// The version name of the current model. Stores of the older logbook model go up to version 21.
inline const QString currentVersionName = QStringLiteral("Thalvon 22");

// A new, validated model of the current version (null, with a log line, if it does not
// validate, which would be a programming error caught by the tests).
THManagedObjectModelPtr newModel();

// The current model, built and validated once on first use and shared by every coordinator. A
// validated model is fixed and may be used from any thread.
const THManagedObjectModelPtr &currentModel();

// The current model as an entry of the model-version list (number 22, building newModel). It
// must be registered after the older versions it is migrated from:
//   THModelVersions::shared().registerVersion(THDataModel::currentVersion());
THModelVersion currentVersion();

}

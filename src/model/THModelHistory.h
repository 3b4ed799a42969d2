#pragma once

#include "model/THModelVersions.h"
#include "platform/THError.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THMappingModel.h"

#include <QList>
#include <QString>
#include <memory>

// The logbook's older model versions, 4 to 21, built from one table of per-version changes
// applied backwards to the current model: each model is the next one with that version's
// changes undone. Older models carry plain objects (no entity classes); they exist only to read
// an older store during its migration.
namespace THModelHistory {

constexpr int kOldestVersion = 4;
constexpr int kCurrentVersion = 22;

// "Thalvon <n>".
QString versionName(int version);

// What one version changed against the version before it.
enum class ChangeKind {
    AddEntity, // the entity exists from this version on (its relationships go with it)
    RemoveEntity, // the entity exists up to the version before
    AddAttribute, // exists from this version on
    RemoveAttribute, // exists up to the version before (with oldType)
    ChangeType, // had oldType up to the version before
    RenameAttribute, // was called oldName up to the version before
    AddRelationship, // the pair (name and inverse) exists from this version on
    RemoveRelationship, // the pair existed up to the version before
};

struct Change {
    int version;
    ChangeKind kind;
    const char *entity;
    const char *name = nullptr; // attribute or relationship
    THAttributeType oldType = THAttributeType::String; // RemoveAttribute, ChangeType
    const char *oldName = nullptr; // RenameAttribute
    // Relationships: destination, inverse, and which sides are to-many.
    const char *destination = nullptr;
    const char *inverse = nullptr;
    bool toMany = false;
    bool inverseToMany = false;
};

// The table, oldest version first.
const QList<Change> &changes();

// The plain model of version 4..21 (version name set, validated), or null with *error set.
THManagedObjectModelPtr modelForVersion(int version, THError *error = nullptr);

// The mapping of the step from version to version + 1 (4..21): everything both models share
// copied, renamed attributes read from their old names, attributes whose type changed left to
// the step's policies, and the step's entity policies. "sourceVersion" is set by
// THModelVersions::mappingModel.
std::shared_ptr<THMappingModel> mappingFromVersion(int version, THManagedObjectModel &source,
                                                   THManagedObjectModel &destination, THError *error = nullptr);

// Versions 4..21 as model versions, oldest first, each with its mapping to the next; register
// them before the current version.
QList<THModelVersion> olderVersions();

}

#pragma once

#include "platform/THError.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THMappingModel.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One version of the logbook's model: its name (part of the file names of each migration
// step), its number (the "sourceVersion" of the step that leaves it), how to build it, and how
// to build the mapping from it to the version registered after it.
struct THModelVersion {
    using ModelFactory = std::function<THManagedObjectModelPtr()>;
    // Receives the two models of the step; answers the mapping or null with *error set.
    using MappingFactory = std::function<std::shared_ptr<THMappingModel>(
        THManagedObjectModel &source, THManagedObjectModel &destination, THError *error)>;

    QString name;
    int number = 0;
    ModelFactory makeModel;
    // Empty for the current (last) version. When empty on an older version, the mapping is
    // inferred by name (THMappingModel::inferredMappingModelForSourceModel).
    MappingFactory makeMappingToNext;
};

// The ordered list of the logbook's model versions, oldest first; the last one is the current
// model. Versions are registered at start-up (the logbook's entities and their history) or by
// tests; the store set-up reads the list from any thread.
class THModelVersions {
public:
    static THModelVersions &shared();

    // Appends a version (newer than every registered one). Refused with a log line when its
    // name is empty or taken, is no plain file-name part, or it has no model factory.
    bool registerVersion(const THModelVersion &version);
    // Replaces the whole list and returns the previous one (tests put their own versions in).
    QList<THModelVersion> setVersions(const QList<THModelVersion> &versions);
    QList<THModelVersion> versions() const;
    bool isEmpty() const;
    std::optional<THModelVersion> currentVersion() const;
    std::optional<THModelVersion> versionNamed(const QString &name) const;

    // A new, validated model of the version (its version name set to the version's name), or
    // null with *error set.
    static THManagedObjectModelPtr newModel(const THModelVersion &version, THError *error = nullptr);

    // The mapping of the step from one version to another, with "sourceVersion" set in every
    // entity mapping: only from a version to the one registered right after it; null otherwise.
    std::shared_ptr<THMappingModel> mappingModel(const QString &fromName, const QString &toName,
                                                 THManagedObjectModel &source, THManagedObjectModel &destination,
                                                 THError *error = nullptr) const;

private:
    mutable QMutex m_mutex;
    QList<THModelVersion> m_versions;
};

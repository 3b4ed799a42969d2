#pragma once

#include "THEntityDescription.h"
#include "platform/THError.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <vector>

class THManagedObjectModel;
using THManagedObjectModelPtr = std::shared_ptr<THManagedObjectModel>;

// The description of everything a store holds: entities by name, a version name ("Thalvon 1")
// and a version hash computed from the entity, attribute and relationship names and types, so
// that a store written by another model version is recognised.
//
// Build it, then validate it (coordinators validate a model that is not yet validated). After
// validation the model is fixed and may be shared between threads and coordinators.
class THManagedObjectModel {
public:
    THManagedObjectModel() = default;
    explicit THManagedObjectModel(QString versionName);
    THManagedObjectModel(const THManagedObjectModel &) = delete;
    THManagedObjectModel &operator=(const THManagedObjectModel &) = delete;

    static THManagedObjectModelPtr create(const QString &versionName)
    {
        return std::make_shared<THManagedObjectModel>(versionName);
    }

    const QString &versionName() const { return m_versionName; }
    void setVersionName(const QString &name);

    // Copies the entity into the model; returns the stored description (null, with a log line,
    // after validation or when an entity of that name exists).
    const THEntityDescription *addEntity(const THEntityDescription &entity);

    const THEntityDescription *entityForName(const QString &name) const;
    QStringList entityNames() const;
    std::vector<const THEntityDescription *> entities() const;
    int entityCount() const { return int(m_entities.size()); }
    const THEntityDescription *entityAt(int index) const { return m_entities[size_t(index)].get(); }

    // Checks names (identifiers, no case-insensitive duplicates, no reserved names), that each
    // relationship's destination and inverse exist and name each other back, derived-key
    // dependency paths, and lays the entities out for the store. True when valid; the model is
    // then fixed. Calling it again answers the first result.
    [[nodiscard]] bool validate(THError *error = nullptr);
    bool isValidated() const { return m_validated; }

    // The inputs of every derived table of the model (see THDerivedTable.h), and for an entity
    // (by indexInModel) the positions in that list of the inputs that are its rows. Valid after
    // validation.
    const std::vector<THDerivedInput> &derivedInputs() const { return m_derivedInputs; }
    const std::vector<int> &derivedInputsOfEntity(int entityIndex) const
    {
        static const std::vector<int> none;
        return size_t(entityIndex) < m_derivedInputsByEntity.size() ? m_derivedInputsByEntity[size_t(entityIndex)]
                                                                    : none;
    }

    // Hex SHA-256 of the sorted entity, attribute (name, type) and relationship (name,
    // destination, inverse, to-many) descriptions. Equal models give equal hashes.
    QString versionHash() const;

    // True when a store with that metadata (THPersistentStoreCoordinator::
    // metadataForPersistentStoreAtPath) was written with this model's version hash.
    bool isCompatibleWithStoreMetadata(const QVariantMap &metadata) const;

private:
    QString m_versionName;
    std::vector<std::unique_ptr<THEntityDescription>> m_entities;
    QHash<QString, const THEntityDescription *> m_byName;
    QMutex m_validation;
    bool m_validated = false;
    bool m_valid = false;
    THError m_validationError;
    mutable QString m_hash;
    std::vector<THDerivedInput> m_derivedInputs;
    std::vector<std::vector<int>> m_derivedInputsByEntity;
};

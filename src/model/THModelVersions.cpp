#include "THModelVersions.h"

#include "platform/THLog.h"
#include "platform/store/THStoreError.h"
#include "util/THUtilities.h"

THModelVersions &THModelVersions::shared()
{
    static THModelVersions registry;
    return registry;
}

bool THModelVersions::registerVersion(const THModelVersion &version)
{
    QMutexLocker lock(&m_mutex);
    const bool taken = std::any_of(m_versions.begin(), m_versions.end(),
                                   [&](const THModelVersion &v) { return v.name == version.name; });
    if (taken || !THUtilities::isSafePathComponent(version.name) || !version.makeModel) {
        THLog(QStringLiteral("[Core] Model version not registered: %1").arg(version.name));
        return false;
    }
    m_versions.append(version);
    return true;
}

QList<THModelVersion> THModelVersions::setVersions(const QList<THModelVersion> &versions)
{
    QMutexLocker lock(&m_mutex);
    QList<THModelVersion> previous = m_versions;
    m_versions = versions;
    return previous;
}

QList<THModelVersion> THModelVersions::versions() const
{
    QMutexLocker lock(&m_mutex);
    return m_versions;
}

bool THModelVersions::isEmpty() const
{
    QMutexLocker lock(&m_mutex);
    return m_versions.isEmpty();
}

std::optional<THModelVersion> THModelVersions::currentVersion() const
{
    QMutexLocker lock(&m_mutex);
    if (m_versions.isEmpty())
        return std::nullopt;
    return m_versions.last();
}

std::optional<THModelVersion> THModelVersions::versionNamed(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    for (const THModelVersion &v : m_versions)
        if (v.name == name)
            return v;
    return std::nullopt;
}

THManagedObjectModelPtr THModelVersions::newModel(const THModelVersion &version, THError *error)
{
    THManagedObjectModelPtr model = version.makeModel ? version.makeModel() : nullptr;
    if (!model) {
        THSetError(error, THError(THStoreErrorDomain, THStoreErrorInvalidModel,
                                  QStringLiteral("No model for version %1").arg(version.name)));
        return nullptr;
    }
    if (!model->isValidated())
        model->setVersionName(version.name);
    if (!model->validate(error))
        return nullptr;
    return model;
}

std::shared_ptr<THMappingModel> THModelVersions::mappingModel(const QString &fromName, const QString &toName,
                                                              THManagedObjectModel &source,
                                                              THManagedObjectModel &destination, THError *error) const
{
    std::optional<THModelVersion> from;
    {
        QMutexLocker lock(&m_mutex);
        for (qsizetype i = 0; i + 1 < m_versions.size(); ++i) {
            if (m_versions[i].name == fromName && m_versions[i + 1].name == toName) {
                from = m_versions[i];
                break;
            }
        }
    }
    if (!from)
        return nullptr;
    std::shared_ptr<THMappingModel> mapping =
        from->makeMappingToNext ? from->makeMappingToNext(source, destination, error)
                                : THMappingModel::inferredMappingModelForSourceModel(source, destination, error);
    if (mapping)
        mapping->setUserInfoValue(QStringLiteral("sourceVersion"), from->number);
    return mapping;
}

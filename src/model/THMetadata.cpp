#include "THMetadata.h"

#include "THEntitySupport.h"

#include "platform/THSettings.h"
#include "util/THUtilities.h"

QString THMetadata::installationId()
{
    const QString key = QStringLiteral("identifier");
    const QString stored = valueForKey(key).toString();
    if (!stored.isEmpty())
        return stored;
    QString identifier = THSettings::shared().stringValue(QStringLiteral("installation_id"));
    if (identifier.isEmpty())
        identifier = THUtilities::generateUniqueID();
    setValueForKey(key, identifier);
    return identifier;
}

QString THMetadata::allFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::metaImageFolder,
                                            valueForKey(QStringLiteral("all")).toString());
}

QVariant THMetadata::derivedValueForKey(const QString &key) const
{
    if (key == QLatin1String("installationId"))
        return const_cast<THMetadata *>(this)->installationId();
    if (key == QLatin1String("allFullPath")) {
        const QString path = allFullPath();
        return path.isEmpty() ? QVariant() : QVariant(path);
    }
    return THManagedObject::derivedValueForKey(key);
}

#include "THMetadata.h"

#include "THEntitySupport.h"

#include "platform/THSettings.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

QString THMetadata::installationId()
{
    const QString &key = THMetadataKeys::identifier;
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
    return THEntitySupport::pictureFullPath(&THUtilities::metaImageFolder, valueForKey(THMetadataKeys::all).toString());
}

QVariant THMetadata::derivedValueForKey(const QString &key) const
{
    if (key == THMetadataKeys::installationId)
        return const_cast<THMetadata *>(this)->installationId();
    if (key == THMetadataKeys::allFullPath) {
        const QString path = allFullPath();
        return path.isEmpty() ? QVariant() : QVariant(path);
    }
    return THManagedObject::derivedValueForKey(key);
}

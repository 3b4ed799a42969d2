#include "THCertification.h"

#include "THDiver.h"
#include "THEntitySupport.h"

#include "platform/THLog.h"
#include "util/THUtilities.h"

namespace {

const QString kIsDefault = QStringLiteral("isDefault");

QVariant pathOrAbsent(const QString &path)
{
    return path.isEmpty() ? QVariant() : QVariant(path);
}

QVariant textOrAbsent(const QString &value)
{
    return value.isNull() ? QVariant() : QVariant(value);
}

}

THDiver *THCertification::diver() const
{
    return dynamic_cast<THDiver *>(objectForKey(QStringLiteral("relationshipDiver")));
}

bool THCertification::isDefault() const
{
    return valueForKey(kIsDefault).toBool();
}

void THCertification::setDefault(bool isDefault)
{
    setValueForKey(kIsDefault, isDefault);
    if (!isDefault)
        return;
    if (const THDiver *owner = diver())
        for (THCertification *other : owner->certifications())
            if (other != this && other->isDefault())
                other->setValueForKey(kIsDefault, false);
}

QString THCertification::displayName() const
{
    QStringList parts;
    for (const char *key : {"agency", "name"}) {
        const QString part = THEntitySupport::text(this, QString::fromLatin1(key));
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.isEmpty() ? QStringLiteral("Unknown Certification") : parts.join(QLatin1Char(' '));
}

int THCertification::diveCount() const
{
    return countForKey(QStringLiteral("relationshipDives"));
}

bool THCertification::hasDives() const
{
    return diveCount() > 0;
}

QString THCertification::cardFrontFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::certificationImageFolder,
                                            valueForKey(QStringLiteral("cardFront")).toString());
}

QString THCertification::cardBackFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::certificationImageFolder,
                                            valueForKey(QStringLiteral("cardBack")).toString());
}

void THCertification::setCardFrontFullPath(const QString &value)
{
    setValueForKey(QStringLiteral("cardFront"), textOrAbsent(value));
}

void THCertification::setCardBackFullPath(const QString &value)
{
    setValueForKey(QStringLiteral("cardBack"), textOrAbsent(value));
}

QVariant THCertification::derivedValueForKey(const QString &key) const
{
    if (key == QLatin1String("displayName"))
        return displayName();
    if (key == QLatin1String("diveCount"))
        return diveCount();
    if (key == QLatin1String("hasDives"))
        return hasDives();
    if (key == QLatin1String("cardFrontFullPath"))
        return pathOrAbsent(cardFrontFullPath());
    if (key == QLatin1String("cardBackFullPath"))
        return pathOrAbsent(cardBackFullPath());
    return THManagedObject::derivedValueForKey(key);
}

void THCertification::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
    THEntitySupport::stampNow(this, QStringLiteral("attained"));
}

void THCertification::willSave()
{
    THManagedObject::willSave();
    THEntitySupport::stampNow(this, QStringLiteral("modified"));
}

void THCertification::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    const std::pair<QString, QString> cards[] = {{QStringLiteral("cardFront"), cardFrontFullPath()},
                                                 {QStringLiteral("cardBack"), cardBackFullPath()}};
    for (const auto &[key, path] : cards) {
        const auto removal = THEntitySupport::removePictureAfterSave(this, key, path);
        if (removal.kind == THEntitySupport::PictureRemoval::Failed)
            THLog(QStringLiteral("[Core] Failed to delete image"));
    }
}

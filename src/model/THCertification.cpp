#include "THCertification.h"

#include "THDiver.h"
#include "THEntitySupport.h"

#include "platform/THLog.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

namespace {

const QString &kIsDefault = THCertificationKeys::isDefault;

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
    return dynamic_cast<THDiver *>(objectForKey(THCertificationKeys::relationshipDiver));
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
    return countForKey(THCertificationKeys::relationshipDives);
}

bool THCertification::hasDives() const
{
    return diveCount() > 0;
}

QString THCertification::cardFrontFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::certificationImageFolder,
                                            valueForKey(THCertificationKeys::cardFront).toString());
}

QString THCertification::cardBackFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::certificationImageFolder,
                                            valueForKey(THCertificationKeys::cardBack).toString());
}

void THCertification::setCardFrontFullPath(const QString &value)
{
    setValueForKey(THCertificationKeys::cardFront, textOrAbsent(value));
}

void THCertification::setCardBackFullPath(const QString &value)
{
    setValueForKey(THCertificationKeys::cardBack, textOrAbsent(value));
}

QVariant THCertification::derivedValueForKey(const QString &key) const
{
    if (key == THCertificationKeys::displayName)
        return displayName();
    if (key == THCertificationKeys::diveCount)
        return diveCount();
    if (key == THCertificationKeys::hasDives)
        return hasDives();
    if (key == THCertificationKeys::cardFrontFullPath)
        return pathOrAbsent(cardFrontFullPath());
    if (key == THCertificationKeys::cardBackFullPath)
        return pathOrAbsent(cardBackFullPath());
    return THManagedObject::derivedValueForKey(key);
}

void THCertification::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
    THEntitySupport::stampNow(this, THCertificationKeys::attained);
}

void THCertification::willSave()
{
    THManagedObject::willSave();
    THEntitySupport::stampNow(this, THCertificationKeys::modified);
}

void THCertification::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    const std::pair<QString, QString> cards[] = {{THCertificationKeys::cardFront, cardFrontFullPath()},
                                                 {THCertificationKeys::cardBack, cardBackFullPath()}};
    for (const auto &[key, path] : cards) {
        const auto removal = THEntitySupport::removePictureAfterSave(this, key, path);
        if (removal.kind == THEntitySupport::PictureRemoval::Failed)
            THLog(QStringLiteral("[Core] Failed to delete image"));
    }
}

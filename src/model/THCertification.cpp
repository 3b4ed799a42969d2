#include "THCertification.h"

#include "THEntitySupport.h"

#include "platform/THLog.h"
#include "util/THUtilities.h"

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

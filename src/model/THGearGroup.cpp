#include "THGearGroup.h"

#include "THEntitySupport.h"
#include "THGearItem.h"

#include "platform/THLog.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

namespace {

const QString &kItems = THGearGroupKeys::relationshipGearItems;

QString itemsText(qsizetype count)
{
    return QStringLiteral("%1 Item%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

}

QList<THGearItem *> THGearGroup::items() const
{
    return THEntitySupport::related<THGearItem>(this, kItems);
}

QString THGearGroup::itemCount() const
{
    return itemsText(countForKey(kItems));
}

QString THGearGroup::nameWithItemCount() const
{
    return QStringLiteral("%1 (%2)").arg(THEntitySupport::text(this, THGearGroupKeys::name), itemCount());
}

QString THGearGroup::displayContentsString() const
{
    double weight = 0;
    double price = 0;
    for (const THGearItem *item : items()) {
        weight += THEntitySupport::number(item, THGearItemKeys::weight);
        price += THEntitySupport::number(item, THGearItemKeys::price);
    }
    return QStringLiteral("%1 \u2022 %2")
        .arg(THConversionFunctions::formattedWeightStringForWeight(weight),
             THUtilities::currencyFormatter().stringFromNumber(price));
}

QString THGearGroup::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::groupImageFolder,
                                            valueForKey(THGearGroupKeys::image).toString());
}

QVariant THGearGroup::derivedValueForKey(const QString &key) const
{
    if (key == THGearGroupKeys::itemCount)
        return itemCount();
    if (key == THGearGroupKeys::nameWithItemCount)
        return nameWithItemCount();
    if (key == THGearGroupKeys::displayContentsString)
        return displayContentsString();
    if (key == THGearGroupKeys::imageFullPath) {
        const QString path = imageFullPath();
        return path.isEmpty() ? QVariant() : QVariant(path);
    }
    return THManagedObject::derivedValueForKey(key);
}

void THGearGroup::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THGearGroup::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    const auto removal = THEntitySupport::removePictureAfterSave(this, THGearGroupKeys::image, imageFullPath());
    if (removal.kind == THEntitySupport::PictureRemoval::Failed)
        THLog(QStringLiteral("[Core] Failed to delete image"));
}

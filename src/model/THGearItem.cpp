#include "THGearItem.h"

#include "THEntitySupport.h"

#include "platform/THLog.h"
#include "util/THUtilities.h"

#include <QLocale>

QString THGearItem::type() const
{
    return valueForKey(QStringLiteral("type")).toString();
}

QString THGearItem::serial() const
{
    return valueForKey(QStringLiteral("serial")).toString();
}

QString THGearItem::name() const
{
    return valueForKey(QStringLiteral("name")).toString();
}

QString THGearItem::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::gearImageFolder,
                                            valueForKey(QStringLiteral("image")).toString());
}

void THGearItem::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
    THEntitySupport::stampNow(this, QStringLiteral("datePurchase"));
    const QString currency = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
    if (!currency.isEmpty())
        setPrimitiveValueForKey(QStringLiteral("currency"), currency);
}

void THGearItem::willSave()
{
    THManagedObject::willSave();
    THEntitySupport::stampNow(this, QStringLiteral("modified"));
}

void THGearItem::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    const auto removal = THEntitySupport::removePictureAfterSave(this, QStringLiteral("image"), imageFullPath());
    if (removal.kind == THEntitySupport::PictureRemoval::Failed)
        THLog(QStringLiteral("[Core] Failed to delete image"));
}

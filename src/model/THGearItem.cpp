#include "THGearItem.h"

#include "THDive.h"
#include "THDiver.h"
#include "THEntitySupport.h"
#include "THServiceRecord.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QHash>
#include <QLocale>
#include <QMutex>

#include <algorithm>

using THEntitySupport::number;
using THEntitySupport::text;

namespace {

const QString &kGearDives = THGearItemKeys::relationshipGearToDives;

// The currency symbol of the locales that use code, found once per code.
QString symbolForCurrency(const QString &code)
{
    static QMutex mutex;
    static QHash<QString, QString> symbols;
    QMutexLocker lock(&mutex);
    const auto known = symbols.constFind(code);
    if (known != symbols.constEnd())
        return *known;
    QString symbol;
    const QLocale current;
    if (current.currencySymbol(QLocale::CurrencyIsoCode) == code) {
        symbol = current.currencySymbol(QLocale::CurrencySymbol);
    } else {
        for (const QLocale &locale :
             QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
            if (locale.currencySymbol(QLocale::CurrencyIsoCode) == code) {
                symbol = locale.currencySymbol(QLocale::CurrencySymbol);
                break;
            }
        }
    }
    if (symbol.isEmpty())
        symbol = code;
    symbols.insert(code, symbol);
    return symbol;
}

// Absent values sort before present ones.
template <typename Less> bool absentFirst(const QVariant &a, const QVariant &b, Less less)
{
    if (!a.isValid())
        return b.isValid();
    return b.isValid() && less(a, b);
}

}

const QStringList &THGearItem::gearTypeKeys()
{
    static const QStringList keys{QStringLiteral("BCD"),     QStringLiteral("Boots"),    QStringLiteral("Camera"),
                                  QStringLiteral("Compass"), QStringLiteral("Computer"), QStringLiteral("Drysuit"),
                                  QStringLiteral("Fins"),    QStringLiteral("Gloves"),   QStringLiteral("Housing"),
                                  QStringLiteral("Knife"),   QStringLiteral("Lens"),     QStringLiteral("Mask"),
                                  QStringLiteral("Octopus"), QStringLiteral("Other"),    QStringLiteral("Regulator"),
                                  QStringLiteral("Snorkel"), QStringLiteral("SPG"),      QStringLiteral("Strobe"),
                                  QStringLiteral("Tank"),    QStringLiteral("Torch"),    QStringLiteral("Wetsuit")};
    return keys;
}

QStringList THGearItem::gearTypes()
{
    QStringList texts;
    for (const QString &key : gearTypeKeys())
        texts.append(THLocalized(key));
    return texts;
}

QString THGearItem::type() const
{
    return valueForKey(THGearItemKeys::type).toString();
}

QString THGearItem::serial() const
{
    return valueForKey(THGearItemKeys::serial).toString();
}

QString THGearItem::name() const
{
    return valueForKey(THGearItemKeys::name).toString();
}

THDiver *THGearItem::owner() const
{
    return dynamic_cast<THDiver *>(objectForKey(THGearItemKeys::relationshipOwner));
}

QList<THDive *> THGearItem::dives() const
{
    return THEntitySupport::related<THDive>(this, kGearDives);
}

QString THGearItem::displayValue() const
{
    const QVariant manufacturer = valueForKey(THGearItemKeys::manufacturer);
    const QVariant model = valueForKey(THGearItemKeys::name);
    return QStringLiteral("%1 %2").arg(
        manufacturer.isValid() ? manufacturer.toString() : THLocalized(QStringLiteral("UnknownManufacturer")),
        model.isValid() ? model.toString() : THLocalized(QStringLiteral("GearItemNoName")));
}

QString THGearItem::displayTypeAndSerial() const
{
    const QString serialText = serial();
    const QString typeText = type();
    if (!serialText.isEmpty())
        return QStringLiteral("%1 (#%2)").arg(typeText, serialText);
    return typeText.isNull() ? QString(QLatin1String("")) : typeText;
}

bool THGearItem::isComputer() const
{
    return type().toLower() == THLocalized(QStringLiteral("Computer")).toLower();
}

bool THGearItem::hasImage() const
{
    return !text(this, THGearItemKeys::image).isEmpty();
}

QString THGearItem::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::gearImageFolder,
                                            valueForKey(THGearItemKeys::image).toString());
}

void THGearItem::setImageFullPath(const QString &value)
{
    setValueForKey(THGearItemKeys::image, value.isNull() ? QVariant() : QVariant(value));
}

double THGearItem::displayWeight() const
{
    return THConversionFunctions::convertedWeight(number(this, THGearItemKeys::weight));
}

void THGearItem::setDisplayWeight(double value)
{
    setValueForKey(THGearItemKeys::weight, THConversionFunctions::convertedWeightForSaveWithDisplayValue(value));
}

QString THGearItem::displayWeightString() const
{
    return THConversionFunctions::formattedWeightStringForWeight(number(this, THGearItemKeys::weight));
}

int THGearItem::diveCount() const
{
    return countForKey(kGearDives);
}

QString THGearItem::diveCountString() const
{
    const int count = diveCount();
    if (count == 0)
        return THLocalized(QStringLiteral("GearCountNone"));
    if (count == 1)
        return THLocalized(QStringLiteral("GearCountOne"));
    return THLocalized(QStringLiteral("GearCount")).arg(count);
}

QString THGearItem::maxDepthString() const
{
    double deepest = 0;
    for (const THDive *dive : dives())
        deepest = std::max(deepest, number(dive, THDiveKeys::maxDepth));
    return THConversionFunctions::formattedShortDistanceStringWithDistance(deepest);
}

qint64 THGearItem::highestDiveNumber() const
{
    QList<THDive *> all = dives();
    if (all.isEmpty())
        return 0;
    const QString &key = THDiveKeys::diveNumber;
    const auto last = std::max_element(all.begin(), all.end(), [&key](const THDive *a, const THDive *b) {
        return absentFirst(a->valueForKey(key), b->valueForKey(key),
                           [](const QVariant &x, const QVariant &y) { return x.toLongLong() < y.toLongLong(); });
    });
    return (*last)->valueForKey(key).toLongLong();
}

THDive *THGearItem::latestDive() const
{
    QList<THDive *> all = dives();
    if (all.isEmpty())
        return nullptr;
    const QString &key = THDiveKeys::rawDate;
    std::stable_sort(all.begin(), all.end(), [&key](const THDive *a, const THDive *b) {
        return absentFirst(a->valueForKey(key), b->valueForKey(key),
                           [](const QVariant &x, const QVariant &y) { return x.toDateTime() < y.toDateTime(); });
    });
    return all.last();
}

QList<THServiceRecord *> THGearItem::serviceRecords() const
{
    QList<THServiceRecord *> records =
        THEntitySupport::related<THServiceRecord>(this, THGearItemKeys::relationshipServiceRecords);
    const QString &key = THServiceRecordKeys::serviceDate;
    std::stable_sort(records.begin(), records.end(), [&key](const THServiceRecord *a, const THServiceRecord *b) {
        return absentFirst(a->valueForKey(key), b->valueForKey(key),
                           [](const QVariant &x, const QVariant &y) { return x.toDateTime() < y.toDateTime(); });
    });
    return records;
}

QDateTime THGearItem::lastService() const
{
    const QList<THServiceRecord *> records = serviceRecords();
    return records.isEmpty() ? QDateTime() : records.last()->serviceDate();
}

namespace {

double totalDuration(const QList<THDive *> &dives)
{
    double sum = 0;
    for (const THDive *dive : dives)
        sum += number(dive, THDiveKeys::totalDuration);
    return sum;
}

}

QString THGearItem::totalBottomTimeString() const
{
    return THConversionFunctions::formattedTimeStringWithTimeInSeconds(totalDuration(dives()));
}

QString THGearItem::formattedTotalBottomTimeString() const
{
    return QStringLiteral("%1: %2").arg(THLocalized(QStringLiteral("TotalBottomTime")),
                                        THEntitySupport::timeTextFollowingPreference(totalDuration(dives())));
}

QString THGearItem::currencyCode() const
{
    const QString code = text(this, THGearItemKeys::currency);
    return code.isEmpty() ? QString() : symbolForCurrency(code);
}

QString THGearItem::description() const
{
    auto part = [this](const QString &key) {
        const QVariant value = valueForKey(key);
        return value.isValid() ? value.toString() : QStringLiteral("(null)");
    };
    return QStringLiteral("THGearItem=(%1 %2 [%3])")
        .arg(part(THGearItemKeys::manufacturer), part(THGearItemKeys::name), part(THGearItemKeys::serial));
}

QVariant THGearItem::derivedValueForKey(const QString &key) const
{
    using Getter = QVariant (*)(const THGearItem *);
    static const QHash<QString, Getter> getters{
        {THGearItemKeys::owner, [](const THGearItem *g) { return THEntitySupport::objectValue(g->owner()); }},
        {THGearItemKeys::displayValue, [](const THGearItem *g) { return QVariant(g->displayValue()); }},
        {THGearItemKeys::displayTypeAndSerial, [](const THGearItem *g) { return QVariant(g->displayTypeAndSerial()); }},
        {THGearItemKeys::isComputer, [](const THGearItem *g) { return QVariant(g->isComputer()); }},
        {THGearItemKeys::shouldHideComputerFields, [](const THGearItem *g) { return QVariant(!g->isComputer()); }},
        {THGearItemKeys::hasImage, [](const THGearItem *g) { return QVariant(g->hasImage()); }},
        {THGearItemKeys::imageFullPath,
         [](const THGearItem *g) {
             const QString p = g->imageFullPath();
             return p.isEmpty() ? QVariant() : QVariant(p);
         }},
        {THGearItemKeys::displayWeight, [](const THGearItem *g) { return QVariant(g->displayWeight()); }},
        {THGearItemKeys::displayWeightString, [](const THGearItem *g) { return QVariant(g->displayWeightString()); }},
        {THGearItemKeys::diveCount, [](const THGearItem *g) { return QVariant(g->diveCount()); }},
        {THGearItemKeys::hasDives, [](const THGearItem *g) { return QVariant(g->diveCount() > 0); }},
        {THGearItemKeys::diveCountString, [](const THGearItem *g) { return QVariant(g->diveCountString()); }},
        {THGearItemKeys::maxDepthString, [](const THGearItem *g) { return QVariant(g->maxDepthString()); }},
        {THGearItemKeys::highestDiveNumber, [](const THGearItem *g) { return QVariant(g->highestDiveNumber()); }},
        {THGearItemKeys::latestDive, [](const THGearItem *g) { return THEntitySupport::objectValue(g->latestDive()); }},
        {THGearItemKeys::serviceRecords,
         [](const THGearItem *g) { return THEntitySupport::objectsValue(g->serviceRecords()); }},
        {THGearItemKeys::lastService,
         [](const THGearItem *g) {
             const QDateTime date = g->lastService();
             return date.isValid() ? QVariant(date) : QVariant();
         }},
        {THGearItemKeys::totalBottomTimeString,
         [](const THGearItem *g) { return QVariant(g->totalBottomTimeString()); }},
        {THGearItemKeys::formattedTotalBottomTimeString,
         [](const THGearItem *g) { return QVariant(g->formattedTotalBottomTimeString()); }},
        {THGearItemKeys::currencyCode,
         [](const THGearItem *g) {
             const QString c = g->currencyCode();
             return c.isEmpty() ? QVariant() : QVariant(c);
         }},
    };
    if (const Getter getter = getters.value(key))
        return getter(this);
    return THManagedObject::derivedValueForKey(key);
}

void THGearItem::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
    THEntitySupport::stampNow(this, THGearItemKeys::datePurchase);
    const QString currency = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
    if (!currency.isEmpty())
        setPrimitiveValueForKey(THGearItemKeys::currency, currency);
}

void THGearItem::willSave()
{
    THManagedObject::willSave();
    THEntitySupport::stampNow(this, THGearItemKeys::modified);
}

void THGearItem::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    const auto removal = THEntitySupport::removePictureAfterSave(this, THGearItemKeys::image, imageFullPath());
    if (removal.kind == THEntitySupport::PictureRemoval::Failed)
        THLog(QStringLiteral("[Core] Failed to delete image"));
}

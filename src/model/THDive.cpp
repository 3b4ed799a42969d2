#include "THDive.h"

#include "THBuddy.h"
#include "THDiveType.h"
#include "THEntitySupport.h"
#include "THGearItem.h"
#include "THSampleUtilsDive.h"
#include "THTag.h"
#include "THTankAndGas.h"

#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"

#include <algorithm>

namespace {

const QString kRawDate = QStringLiteral("rawDate");
const QString kTimezone = QStringLiteral("timezone");
const QString kSamples = QStringLiteral("samples");
const QString kName = QStringLiteral("name");

}

QString THDive::identifier() const
{
    return valueForKey(QStringLiteral("identifier")).toString();
}

QString THDive::computerSerial() const
{
    return valueForKey(QStringLiteral("computerSerial")).toString();
}

QDateTime THDive::rawDate() const
{
    return valueForKey(kRawDate).toDateTime();
}

// ---- Start time and time zone ---------------------------------------------------------------

QTimeZone THDive::timezone() const
{
    const QString id = valueForKey(kTimezone).toString();
    if (id.isEmpty())
        return QTimeZone::systemTimeZone();
    return QTimeZone(id.toUtf8());
}

QTimeZone THDive::effectiveTimezone() const
{
    const QTimeZone zone = timezone();
    return zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

void THDive::setTimezone(const QTimeZone &zone)
{
    clearCachedDate();
    setValueForKey(kTimezone, zone.isValid() ? QVariant(QString::fromUtf8(zone.id())) : QVariant());
}

QString THDive::displayTimezone() const
{
    const QTimeZone zone = timezone();
    if (zone.isValid())
        return QString::fromUtf8(zone.id());
    return valueForKey(kTimezone).toString();
}

void THDive::setDisplayTimezone(const QString &name)
{
    clearCachedDate();
    const QTimeZone zone(name.toUtf8());
    if (!zone.isValid()) {
        THLog(QStringLiteral("[Core] Unknown time zone: %1").arg(name));
        return;
    }
    setTimezone(zone);
}

void THDive::clearCachedDate()
{
    m_dateCache = DateCache();
}

QDateTime THDive::date() const
{
    const QDateTime raw = rawDate();
    if (!raw.isValid())
        return QDateTime();
    const QString zoneText = valueForKey(kTimezone).toString();
    if (m_dateCache.valid && m_dateCache.rawDate == raw && m_dateCache.zone == zoneText)
        return m_dateCache.date;

    // The wall-clock fields at the site, read again as fields of this machine's local time.
    const QDateTime atSite = raw.toTimeZone(effectiveTimezone());
    const QDateTime local(atSite.date(), atSite.time(), Qt::LocalTime);
    m_dateCache = DateCache{true, raw, zoneText, local};
    return local;
}

void THDive::setDate(const QDateTime &date)
{
    clearCachedDate();
    if (!date.isValid()) {
        setValueForKey(kRawDate, QVariant());
        return;
    }
    QTimeZone zone = timezone();
    if (!zone.isValid()) {
        zone = QTimeZone::systemTimeZone();
        setTimezone(zone);
    }
    const QDateTime local = date.toLocalTime();
    const qint64 localOffset = local.offsetFromUtc();
    const qint64 diveOffset = zone.offsetFromUtc(local);
    setValueForKey(kRawDate, local.addSecs(localOffset - diveOffset).toUTC());
    clearCachedDate();
}

QVariant THDive::year() const
{
    const QDateTime raw = rawDate();
    if (!raw.isValid())
        return QVariant();
    return raw.toTimeZone(effectiveTimezone()).date().year();
}

// ---- Profile --------------------------------------------------------------------------------

QByteArray THDive::samples() const
{
    return valueForKey(kSamples).toByteArray();
}

void THDive::setSamples(const QByteArray &blob)
{
    THSampleUtils::resetCacheForDive(this);
    clearCachedBottomTime();
    setValueForKey(kSamples, blob);
}

std::vector<THSample> THDive::actualSamples() const
{
    return THSampleUtils::sampleArrayFromData(samples());
}

bool THDive::hasProfile() const
{
    return samples().size() > 4;
}

THSampleOptions THDive::sampleOptions() const
{
    return THSampleUtils::optionsFromData(samples());
}

bool THDive::hasBPM() const
{
    return (sampleOptions() & THSampleOptionBPM) != 0;
}

bool THDive::hasAir2() const
{
    return (sampleOptions() & THSampleOptionAir2) != 0;
}

bool THDive::hasDeco() const
{
    return (sampleOptions() & THSampleOptionDeco) != 0;
}

bool THDive::hasTTS() const
{
    return (sampleOptions() & THSampleOptionTTS) != 0;
}

void THDive::clearCachedBottomTime()
{
    m_cachedBottomTime.reset();
}

// ---- Tanks and the computer -----------------------------------------------------------------

QList<THTankAndGas *> THDive::tanksAndGases() const
{
    QList<THTankAndGas *> rows;
    for (THManagedObject *object : objectsForKey(QStringLiteral("relationshipTanksAndGases")))
        if (auto *row = dynamic_cast<THTankAndGas *>(object))
            rows.append(row);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const THTankAndGas *a, const THTankAndGas *b) { return a->order() < b->order(); });
    return rows;
}

void THDive::addTankAndGas(THTankAndGas *row)
{
    if (!row)
        return;
    const QString key = QStringLiteral("relationshipTanksAndGases");
    row->setValueForKey(QStringLiteral("order"), countForKey(key) + 1);
    addObjectForKey(key, row);
}

THGearItem *THDive::computerItem() const
{
    const QString serial = computerSerial();
    if (serial.isEmpty())
        return nullptr;
    for (THManagedObject *object : objectsForKey(QStringLiteral("relationshipGearItems"))) {
        auto *item = dynamic_cast<THGearItem *>(object);
        if (item && item->type().toLower() == QLatin1String("computer") && item->serial() == serial)
            return item;
    }
    return nullptr;
}

// ---- Adding by name -------------------------------------------------------------------------

THManagedObject *THDive::namedObject(const QString &relationship, const QString &name) const
{
    for (THManagedObject *object : objectsForKey(relationship))
        if (object->valueForKey(kName).toString() == name)
            return object;
    return nullptr;
}

THManagedObject *THDive::insertNamed(const QString &entity, const QString &name)
{
    THManagedObject *object = managedObjectContext()->insertNewObjectForEntityForName(entity);
    if (object)
        object->setValueForKey(kName, name);
    return object;
}

void THDive::addNamed(const QString &entity, const QString &relationship, const QString &name)
{
    THManagedObjectContext *context = managedObjectContext();
    if (name.isEmpty() || !context || namedObject(relationship, name))
        return;
    THFetchRequest request(entity);
    request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("%K == %@"), {kName, name}));
    THError error;
    QList<THManagedObject *> found;
    if (request.predicate())
        found = context->executeFetchRequest(request, &error);
    if (!error.isNull())
        THLog(QStringLiteral("[Core] Failed to look up %1 \"%2\": %3").arg(entity, name, error.toString()));
    THManagedObject *object = found.isEmpty() ? insertNamed(entity, name) : found.first();
    if (object)
        addObjectForKey(relationship, object);
}

THManagedObject *THDive::addNamedCached(const QString &entity, const QString &relationship, const QString &name)
{
    if (name.isEmpty() || !managedObjectContext())
        return nullptr;
    if (THManagedObject *existing = namedObject(relationship, name))
        return existing;
    THManagedObject *object = insertNamed(entity, name);
    if (object)
        addObjectForKey(relationship, object);
    return object;
}

void THDive::addBuddy(const QString &name)
{
    addNamed(THBuddy::entityName(), QStringLiteral("relationshipBuddies"), name);
}

void THDive::addType(const QString &name)
{
    addNamed(THDiveType::entityName(), QStringLiteral("relationshipDiveTypes"), name);
}

void THDive::addTag(const QString &name)
{
    addNamed(THTag::entityName(), QStringLiteral("relationshipTags"), name);
}

THBuddy *THDive::addBuddyCached(const QString &name)
{
    return dynamic_cast<THBuddy *>(
        addNamedCached(THBuddy::entityName(), QStringLiteral("relationshipBuddies"), name));
}

THDiveType *THDive::addTypeCached(const QString &name)
{
    return dynamic_cast<THDiveType *>(
        addNamedCached(THDiveType::entityName(), QStringLiteral("relationshipDiveTypes"), name));
}

// ---- Description, derived keys and life cycle -----------------------------------------------

QString THDive::description() const
{
    const QDateTime start = date();
    const QString dateText = start.isValid() ? start.toString(Qt::ISODate) : QStringLiteral("(null)");
    const QString id = identifier();
    return QStringLiteral("THDive=( Date: %1; Identifier: %2 )")
        .arg(dateText, id.isNull() ? QStringLiteral("(null)") : id);
}

QVariant THDive::derivedValueForKey(const QString &key) const
{
    if (key == QLatin1String("date")) {
        const QDateTime start = date();
        return start.isValid() ? QVariant(start) : QVariant();
    }
    if (key == QLatin1String("year"))
        return year();
    if (key == QLatin1String("displayTimezone"))
        return displayTimezone();
    if (key == QLatin1String("hasProfile"))
        return hasProfile();
    if (key == QLatin1String("sampleOptions"))
        return QVariant::fromValue<qlonglong>(sampleOptions());
    if (key == QLatin1String("hasBPM"))
        return hasBPM();
    if (key == QLatin1String("hasAir2"))
        return hasAir2();
    if (key == QLatin1String("hasDeco"))
        return hasDeco();
    if (key == QLatin1String("hasTTS"))
        return hasTTS();
    if (key == QLatin1String("tanksAndGases")) {
        THObjectList rows;
        for (THTankAndGas *row : tanksAndGases())
            rows.append(row);
        return THKVC::fromObjects(rows);
    }
    if (key == QLatin1String("computerItem")) {
        THGearItem *item = computerItem();
        return item ? THKVC::fromObject(item) : QVariant();
    }
    return THManagedObject::derivedValueForKey(key);
}

void THDive::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
    THEntitySupport::stampNow(this, QStringLiteral("dateAdded"));
}

void THDive::willSave()
{
    THManagedObject::willSave();
    THEntitySupport::stampNow(this, QStringLiteral("modified"));
}

void THDive::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    // The photos go first, while they still know their dive: their own hooks find their files
    // in the dive's photo folder.
    const QString key = QStringLiteral("relationshipDiveImages");
    THManagedObjectContext *context = managedObjectContext();
    if (context) {
        for (THManagedObject *image : objectsForKey(key))
            context->deleteObject(image);
    }
    if (countForKey(key) > 0)
        setObjectsForKey(key, {});
}

void THDive::didTurnIntoFault()
{
    THManagedObject::didTurnIntoFault();
    clearCachedDate();
    clearCachedBottomTime();
}

void THDive::declareDerivedKeys(THEntityDescription &e)
{
    const QStringList start{QStringLiteral("rawDate"), QStringLiteral("timezone")};
    const QStringList profile{QStringLiteral("samples")};
    e.addDerivedKey(QStringLiteral("date"), start)
        .addDerivedKey(QStringLiteral("year"), start)
        .addDerivedKey(QStringLiteral("displayTimezone"), {QStringLiteral("timezone")})
        .addDerivedKey(QStringLiteral("hasProfile"), profile)
        .addDerivedKey(QStringLiteral("sampleOptions"), profile)
        .addDerivedKey(QStringLiteral("hasBPM"), profile)
        .addDerivedKey(QStringLiteral("hasAir2"), profile)
        .addDerivedKey(QStringLiteral("hasDeco"), profile)
        .addDerivedKey(QStringLiteral("hasTTS"), profile)
        .addDerivedKey(QStringLiteral("tanksAndGases"),
                       {QStringLiteral("relationshipTanksAndGases"), QStringLiteral("relationshipTanksAndGases.order")})
        .addDerivedKey(QStringLiteral("computerItem"),
                       {QStringLiteral("computerSerial"), QStringLiteral("relationshipGearItems"),
                        QStringLiteral("relationshipGearItems.type"), QStringLiteral("relationshipGearItems.serial")});
}

/*
 * Reads and writes one dive's values by key in the managed object store, and computes the figures
 * that lists and predicates ask for. The start is kept as an instant plus a time zone id; date()
 * joins the two into a local time and caches it, and the setters for either half drop that cache.
 * Buddies, types and tags are linked by name through shared helpers, while tank rows carry an
 * order number that fixes their sequence. Derived values reach callers through a table from key to
 * reader function, and declareDerivedKeys() names the inputs of each, so the two must stay in
 * step. The life-cycle hooks run the base class first, then stamp ids and dates, remove photos or
 * drop caches.
 */
#include "THDive.h"

#include "THBuddy.h"
#include "THDiveFigures.h"
#include "THDiveLocalDate.h"
#include "THDiveType.h"
#include "THEntitySupport.h"
#include "THGearItem.h"
#include "THSampleUtils+Dive.h"
#include "THTag.h"
#include "THTankAndGas.h"

#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"
#include "util/THWallClock.h"
#include "model/THEntityKeys.h"

#include <QHash>

#include <algorithm>
#include <initializer_list>

namespace {

const QString &kRawDate = THDiveKeys::rawDate;
const QString &kTimezone = THDiveKeys::timezone;
const QString &kSamples = THDiveKeys::samples;
// The name of a buddy, dive type or tag.
const QString &kName = THBuddyKeys::name;

}

QString THDive::identifier() const
{
    // A missing value comes out as a null string, which description() tells apart from an empty
    // one.
    return valueForKey(THDiveKeys::identifier).toString();
}

QString THDive::computerSerial() const
{
    return valueForKey(THDiveKeys::computerSerial).toString();
}

QDateTime THDive::rawDate() const
{
    // With nothing stored this is an invalid QDateTime; date() and year() test for that before
    // converting.
    return valueForKey(kRawDate).toDateTime();
}

// ---- Start time and time zone ---------------------------------------------------------------

QTimeZone THDive::timezone() const
{
    // There are three outcomes: no stored id gives the machine's zone, a known id gives that zone,
    // and an id Qt does not know gives an invalid QTimeZone. Callers that need a usable zone must
    // test isValid() or go through effectiveTimezone().
    const QString id = valueForKey(kTimezone).toString();
    if (id.isEmpty())
        return QTimeZone::systemTimeZone();
    return QTimeZone(id.toUtf8());
}

QTimeZone THDive::effectiveTimezone() const
{
    const QTimeZone zone = timezone();
    // An unknown stored id falls back to the machine's zone for calculations, but the stored text
    // is left as it is, so displayTimezone() can still show it.
    return zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

void THDive::setTimezone(const QTimeZone &zone)
{
    // The stored instant is not touched here, so a new zone moves the wall-clock time. With 08:00
    // UTC stored in January, going from Europe/Paris to Asia/Tokyo changes the local start from
    // 09:00 to 17:00.
    clearCachedDate();
    // An invalid zone is stored as no value, which timezone() then reads as the machine's zone.
    setValueForKey(kTimezone, zone.isValid() ? QVariant(QString::fromUtf8(zone.id())) : QVariant());
}

QString THDive::displayTimezone() const
{
    const QTimeZone zone = timezone();
    if (zone.isValid())
        return QString::fromUtf8(zone.id());
    // Reached when an id is stored that Qt cannot resolve; the text is returned unchanged so the
    // user sees what the dive holds instead of a substituted zone.
    return valueForKey(kTimezone).toString();
}

void THDive::setDisplayTimezone(const QString &name)
{
    clearCachedDate();
    const QTimeZone zone(name.toUtf8());
    // An unknown name is logged and refused, so the zone already stored stays in force. Passing
    // the invalid zone on to setTimezone() would erase it.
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
    // Without a start instant there is nothing to convert, and the cache is neither read nor
    // filled.
    const QDateTime raw = rawDate();
    if (!raw.isValid())
        return QDateTime();
    const QString zoneText = valueForKey(kTimezone).toString();
    // The cached result counts only while both inputs still match. Comparing them here also
    // catches a raw date or zone written straight through setValueForKey(), which does not pass
    // through the setters that clear the cache.
    if (m_dateCache.valid && m_dateCache.rawDate == raw && m_dateCache.zone == zoneText)
        return m_dateCache.date;

    const QDateTime local = THDiveLocalDate::of(raw, zoneText);
    // Both inputs are stored beside the result, as the test above needs them on the next call.
    m_dateCache = DateCache{true, raw, zoneText, local};
    return local;
}

void THDive::setDate(const QDateTime &date)
{
    // The wall-clock fields as this machine shows them. A local time in the hour this machine's
    // clocks skip is not a valid QDateTime but still carries its fields; those are what a dive
    // computer's clock showed.
    if (date.timeSpec() == Qt::LocalTime) {
        // A default-built QDateTime is also in local time, so it takes this path with an invalid
        // day, and the overload below clears the stored date.
        setDate(date.date(), date.time());
    } else if (date.isValid()) {
        // A time in UTC or another zone is first turned into this machine's wall clock, and those
        // fields are then read in the dive's zone. On a machine two hours ahead of UTC, 10:00 UTC
        // becomes 12:00, and the dive starts at 12:00 in its own zone.
        const QDateTime local = date.toLocalTime();
        setDate(local.date(), local.time());
    } else {
        setDate(QDate(), QTime());
    }
}

// Stores the instant at which clocks in the dive's zone show these fields. For 1 July 2024, 09:00
// and Europe/Paris, two hours ahead of UTC in summer, the instant is 07:00 UTC.
void THDive::setDate(const QDate &day, const QTime &clockTime)
{
    clearCachedDate();
    // A day without a valid time means midnight, so a date alone is enough. A time without a valid
    // day is not, and ends in the branch that clears the value.
    const QTime time = day.isValid() && !clockTime.isValid() ? QTime(0, 0) : clockTime;
    if (!day.isValid() || !time.isValid()) {
        // The start is removed and not left at its former value; the zone stays as it was.
        setValueForKey(kRawDate, QVariant());
        return;
    }
    QTimeZone zone = timezone();
    // This happens for a stored id that Qt does not know, since an empty one already came back
    // from timezone() as the machine's zone. The replacement is stored so that later reads use the
    // same zone the instant is computed with; otherwise the two halves would disagree.
    if (!zone.isValid()) {
        zone = QTimeZone::systemTimeZone();
        setTimezone(zone);
    }
    // The same fields read in the dive's zone; a time that zone skips or repeats is placed by
    // the wall-clock rule.
    setValueForKey(kRawDate, THWallClock::instant(day, time, zone));
    // Cleared a second time because a date() call made while the values were being written could
    // have filled the cache again.
    clearCachedDate();
}

QVariant THDive::year() const
{
    const QDateTime raw = rawDate();
    // An empty value rather than 0, so a dive without a date is not grouped under a year.
    if (!raw.isValid())
        return QVariant();
    // The year is that of the dive's own zone and can differ from the year in UTC: 31 December
    // 2023, 23:30 UTC is already 2024 in Asia/Tokyo. The effective zone is used because converting
    // to an invalid one would give no usable date.
    return raw.toTimeZone(effectiveTimezone()).date().year();
}

// ---- Profile --------------------------------------------------------------------------------

QByteArray THDive::samples() const
{
    return valueForKey(kSamples).toByteArray();
}

void THDive::setSamples(const QByteArray &blob)
{
    // Whatever THSampleUtils keeps for this dive comes from the old profile, so it has to go
    // whenever the bytes are replaced. Writing the samples key directly would skip this step and
    // the next one.
    THSampleUtils::resetCacheForDive(this);
    // Bottom time depends on the samples as well as on the total duration, so its cached value
    // goes with the old profile.
    clearCachedBottomTime();
    setValueForKey(kSamples, blob);
}

std::vector<THSample> THDive::actualSamples() const
{
    return THSampleUtils::sampleArrayFromData(samples());
}

bool THDive::hasProfile() const
{
    // Judges by size alone, without decoding: 4 bytes or fewer, including an empty value, count as
    // no profile, and 5 bytes are enough.
    return samples().size() > 4;
}

THSampleOptions THDive::sampleOptions() const
{
    // The result is a set of bit flags for the whole profile. The four tests that follow each mask
    // out one bit, and each call starts again from the stored bytes.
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

// ---- Tanks and the computer -----------------------------------------------------------------

QList<THTankAndGas *> THDive::tanksAndGases() const
{
    QList<THTankAndGas *> rows;
    for (THManagedObject *object : objectsForKey(THDiveKeys::relationshipTanksAndGases))
        if (auto *row = dynamic_cast<THTankAndGas *>(object))
            rows.append(row);
    // Rows come from the relationship in whatever sequence it gives, so they are sorted by their
    // order number. The stable sort leaves rows with equal numbers in the sequence they arrived
    // in.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const THTankAndGas *a, const THTankAndGas *b) { return a->order() < b->order(); });
    return rows;
}

void THDive::addTankAndGas(THTankAndGas *row)
{
    if (!row)
        return;
    const QString &key = THDiveKeys::relationshipTanksAndGases;
    // The number is taken before the row is linked, while the count covers just the rows already
    // there: with two rows present the new one gets 3. Linking first would count the row itself
    // and give 4. Any order the row had before is overwritten.
    row->setValueForKey(THTankAndGasKeys::order, countForKey(key) + 1);
    addObjectForKey(key, row);
}

THGearItem *THDive::computerItem() const
{
    const QString serial = computerSerial();
    // Without this exit, a computer in the gear list that has no serial would match a dive that
    // has none either.
    if (serial.isEmpty())
        return nullptr;
    for (THManagedObject *object : objectsForKey(THDiveKeys::relationshipGearItems)) {
        auto *item = dynamic_cast<THGearItem *>(object);
        // The type is compared without regard to case, the serial exactly. If several items fit,
        // the first one in the relationship is returned.
        if (item && item->type().toLower() == QLatin1String("computer") && item->serial() == serial)
            return item;
    }
    return nullptr;
}

// ---- Adding by name -------------------------------------------------------------------------

THManagedObject *THDive::namedObject(const QString &relationship, const QString &name) const
{
    // Looks among the objects already linked to this dive. The comparison is exact, so names that
    // differ in case or spacing count as different.
    for (THManagedObject *object : objectsForKey(relationship))
        if (object->valueForKey(kName).toString() == name)
            return object;
    return nullptr;
}

THManagedObject *THDive::insertNamed(const QString &entity, const QString &name)
{
    // The context is used without a test, so callers must have checked it. The new object is named
    // but not yet linked to the dive; the callers do that, after testing for null.
    THManagedObject *object = managedObjectContext()->insertNewObjectForEntityForName(entity);
    if (object)
        object->setValueForKey(kName, name);
    return object;
}

// Links an existing object of that name if the store has one, and creates it otherwise, so dives
// can share one buddy, type or tag.
void THDive::addNamed(const QString &entity, const QString &relationship, const QString &name)
{
    THManagedObjectContext *context = managedObjectContext();
    // An empty name, a dive outside a context and a name this dive already has are all ignored
    // without a message. Adding the same name twice therefore leaves one link.
    if (name.isEmpty() || !context || namedObject(relationship, name))
        return;
    THFetchRequest request(entity);
    request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("%K == %@"), {kName, name}));
    THError error;
    QList<THManagedObject *> found;
    // If no predicate could be built, the search is skipped, as a request without one would not be
    // limited to this name. The list stays empty and a new object is made below.
    if (request.predicate())
        found = context->executeFetchRequest(request, &error);
    // A failed lookup is logged but does not stop the call: with nothing found, the name is still
    // added as a new object.
    if (!error.isNull())
        THLog(QStringLiteral("[Core] Failed to look up %1 \"%2\": %3").arg(entity, name, error.toString()));
    // When several stored objects share the name, the first result is linked and the others are
    // left alone.
    THManagedObject *object = found.isEmpty() ? insertNamed(entity, name) : found.first();
    if (object)
        addObjectForKey(relationship, object);
}

// Unlike addNamed(), this never queries the store. It checks the dive's own objects and otherwise
// inserts a new one, even if the store already holds that name. It also returns the object,
// whether found or new, so the caller can hold on to it.
THManagedObject *THDive::addNamedCached(const QString &entity, const QString &relationship, const QString &name)
{
    if (name.isEmpty() || !managedObjectContext())
        return nullptr;
    // A repeated call with the same name returns the object linked earlier and inserts nothing.
    if (THManagedObject *existing = namedObject(relationship, name))
        return existing;
    THManagedObject *object = insertNamed(entity, name);
    if (object)
        addObjectForKey(relationship, object);
    return object;
}

void THDive::addBuddy(const QString &name)
{
    addNamed(THBuddy::entityName(), THDiveKeys::relationshipBuddies, name);
}

void THDive::addType(const QString &name)
{
    addNamed(THDiveType::entityName(), THDiveKeys::relationshipDiveTypes, name);
}

void THDive::addTag(const QString &name)
{
    addNamed(THTag::entityName(), THDiveKeys::relationshipTags, name);
}

THBuddy *THDive::addBuddyCached(const QString &name)
{
    // The cast gives null both when nothing was added and when the object is of another class, so
    // callers must test the result.
    return dynamic_cast<THBuddy *>(addNamedCached(THBuddy::entityName(), THDiveKeys::relationshipBuddies, name));
}

THDiveType *THDive::addTypeCached(const QString &name)
{
    return dynamic_cast<THDiveType *>(
        addNamedCached(THDiveType::entityName(), THDiveKeys::relationshipDiveTypes, name));
}

// ---- Description, derived keys and life cycle -----------------------------------------------

QString THDive::description() const
{
    const QDateTime start = date();
    const QString dateText = start.isValid() ? start.toString(Qt::ISODate) : QStringLiteral("(null)");
    const QString id = identifier();
    // Both texts go into a single arg() call, so a percent sign and digit inside one of them is
    // not taken for a placeholder. An identifier that is empty but not null prints as empty.
    return QStringLiteral("THDive=( Date: %1; Identifier: %2 )")
        .arg(dateText, id.isNull() ? QStringLiteral("(null)") : id);
}

namespace {

QVariant optionalNumber(std::optional<double> value)
{
    // A missing number becomes an empty QVariant, which keeps it apart from a real zero such as a
    // temperature of 0 degrees.
    return value ? QVariant(*value) : QVariant();
}

QVariant dateValue(const QDateTime &date)
{
    // Gives an empty QVariant in place of one that wraps an invalid date, so a reader can test for
    // absence in the same way as for numbers.
    return date.isValid() ? QVariant(date) : QVariant();
}

QVariant objectList(const QList<THManagedObject *> &objects)
{
    THObjectList list;
    list.reserve(objects.size());
    for (THManagedObject *object : objects)
        list.append(object);
    return THKVC::fromObjects(list);
}

using Reader = QVariant (*)(const THDive &);

// The derived keys by name: one lookup instead of a chain of comparisons, as lists and
// predicates read them for every dive.
const QHash<QString, Reader> &readers()
{
    // Built once, on the first call, and shared by all dives afterwards. The lambdas capture
    // nothing, which lets them convert to plain function pointers; the dive comes in as the
    // argument. A key added here also needs its inputs listed in declareDerivedKeys().
    static const QHash<QString, Reader> table{
        {THDiveKeys::date, [](const THDive &d) { return dateValue(d.date()); }},
        {THDiveKeys::year, [](const THDive &d) { return d.year(); }},
        {THDiveKeys::displayTimezone, [](const THDive &d) { return QVariant(d.displayTimezone()); }},
        {THDiveKeys::hasProfile, [](const THDive &d) { return QVariant(d.hasProfile()); }},
        {THDiveKeys::sampleOptions, [](const THDive &d) { return QVariant::fromValue<qlonglong>(d.sampleOptions()); }},
        {THDiveKeys::hasBPM, [](const THDive &d) { return QVariant(d.hasBPM()); }},
        {THDiveKeys::hasAir2, [](const THDive &d) { return QVariant(d.hasAir2()); }},
        {THDiveKeys::hasDeco, [](const THDive &d) { return QVariant(d.hasDeco()); }},
        {THDiveKeys::hasTTS, [](const THDive &d) { return QVariant(d.hasTTS()); }},
        {THDiveKeys::tanksAndGases,
         [](const THDive &d) {
             THObjectList rows;
             // tanksAndGases() has already sorted the rows, and copying them one by one keeps that
             // sequence while changing to the base object list that fromObjects() takes.
             for (THTankAndGas *row : d.tanksAndGases())
                 rows.append(row);
             return THKVC::fromObjects(rows);
         }},
        {THDiveKeys::computerItem,
         [](const THDive &d) {
             THGearItem *item = d.computerItem();
             // No matching computer is reported as an empty value, not as an object value holding
             // null.
             return item ? THKVC::fromObject(item) : QVariant();
         }},

        {THDiveKeys::displayMaxDepth, [](const THDive &d) { return QVariant(d.displayMaxDepth()); }},
        {THDiveKeys::displayMaxDepthWithUnits, [](const THDive &d) { return QVariant(d.displayMaxDepthWithUnits()); }},
        {THDiveKeys::displayAverageDepth, [](const THDive &d) { return QVariant(d.displayAverageDepth()); }},
        {THDiveKeys::displayAverageDepthWithUnits,
         [](const THDive &d) { return QVariant(d.displayAverageDepthWithUnits()); }},
        {THDiveKeys::airStart, [](const THDive &d) { return QVariant(d.airStart()); }},
        {THDiveKeys::airEnd, [](const THDive &d) { return QVariant(d.airEnd()); }},
        {THDiveKeys::airUsed, [](const THDive &d) { return QVariant(d.airUsed()); }},
        {THDiveKeys::displayAirStart, [](const THDive &d) { return QVariant(d.displayAirStart()); }},
        {THDiveKeys::displayAirEnd, [](const THDive &d) { return QVariant(d.displayAirEnd()); }},
        {THDiveKeys::displayAirUsed, [](const THDive &d) { return QVariant(d.displayAirUsed()); }},
        {THDiveKeys::displayStartingAirWithUnits,
         [](const THDive &d) { return QVariant(d.displayStartingAirWithUnits()); }},
        {THDiveKeys::displayEndingAirWithUnits,
         [](const THDive &d) { return QVariant(d.displayEndingAirWithUnits()); }},
        {THDiveKeys::displayAirTemp, [](const THDive &d) { return optionalNumber(d.displayAirTemp()); }},
        {THDiveKeys::displayAirTempWithUnits, [](const THDive &d) { return QVariant(d.displayAirTempWithUnits()); }},
        {THDiveKeys::displayTempHigh, [](const THDive &d) { return optionalNumber(d.displayTempHigh()); }},
        {THDiveKeys::displayTempHighWithUnits, [](const THDive &d) { return QVariant(d.displayTempHighWithUnits()); }},
        {THDiveKeys::displayTempLow, [](const THDive &d) { return optionalNumber(d.displayTempLow()); }},
        {THDiveKeys::displayTempLowWithUnits, [](const THDive &d) { return QVariant(d.displayTempLowWithUnits()); }},
        {THDiveKeys::temperatureRangeString, [](const THDive &d) { return QVariant(d.temperatureRangeString()); }},
        {THDiveKeys::weightNumber, [](const THDive &d) { return optionalNumber(d.weightNumber()); }},

        {THDiveKeys::totalDurationMinutes, [](const THDive &d) { return QVariant(d.totalDurationMinutes()); }},
        {THDiveKeys::totalDurationDisplay, [](const THDive &d) { return QVariant(d.totalDurationDisplay()); }},
        {THDiveKeys::totalDurationString, [](const THDive &d) { return QVariant(d.totalDurationString()); }},
        {THDiveKeys::surfaceIntervalDisplay, [](const THDive &d) { return QVariant(d.surfaceIntervalDisplay()); }},
        {THDiveKeys::surfaceIntervalString, [](const THDive &d) { return QVariant(d.surfaceIntervalString()); }},
        {THDiveKeys::bottomTime, [](const THDive &d) { return QVariant(d.bottomTime()); }},
        {THDiveKeys::bottomTimeStr, [](const THDive &d) { return QVariant(d.bottomTimeStr()); }},
        {THDiveKeys::endDate, [](const THDive &d) { return dateValue(d.endDate()); }},
        {THDiveKeys::dateExit, [](const THDive &d) { return dateValue(d.dateExit()); }},

        {THDiveKeys::decompressionString, [](const THDive &d) { return QVariant(d.decompressionString()); }},
        {THDiveKeys::hasAirString, [](const THDive &d) { return QVariant(d.hasAirString()); }},
        {THDiveKeys::ratingStr, [](const THDive &d) { return QVariant(d.ratingStr()); }},
        {THDiveKeys::displayRgbmPercent, [](const THDive &d) { return QVariant(d.displayRgbmPercent()); }},
        {THDiveKeys::hasNotes, [](const THDive &d) { return QVariant(d.hasNotes()); }},
        {THDiveKeys::notesSearchable, [](const THDive &d) { return QVariant(d.notesSearchable()); }},
        {THDiveKeys::displayLocation, [](const THDive &d) { return QVariant(d.displayLocation()); }},
        {THDiveKeys::hasImages, [](const THDive &d) { return QVariant(d.hasImages()); }},
        {THDiveKeys::images, [](const THDive &d) { return objectList(d.images()); }},
        {THDiveKeys::imageCount, [](const THDive &d) { return QVariant(d.imageCount()); }},
        {THDiveKeys::critters, [](const THDive &d) { return objectList(d.critters()); }},
        {THDiveKeys::crittersCount, [](const THDive &d) { return QVariant(d.crittersCount()); }},
        {THDiveKeys::buddies, [](const THDive &d) { return QVariant(d.buddies()); }},
        {THDiveKeys::types, [](const THDive &d) { return QVariant(d.types()); }},
        {THDiveKeys::tags, [](const THDive &d) { return QVariant(d.tags()); }},
        {THDiveKeys::tanks, [](const THDive &d) { return QVariant(d.tanks()); }},
        {THDiveKeys::gasesUsed, [](const THDive &d) { return QVariant(d.gasesUsed()); }},
        {THDiveKeys::gearUsed, [](const THDive &d) { return QVariant(d.gearUsed()); }},
        {THDiveKeys::oxygenContent, [](const THDive &d) { return QVariant(d.oxygenContent()); }},
        {THDiveKeys::hasHelium, [](const THDive &d) { return QVariant(d.hasHelium()); }},
        {THDiveKeys::nitroxEnrichment, [](const THDive &d) { return QVariant(d.nitroxEnrichment()); }},
        {THDiveKeys::nitroxEnrichmentStr, [](const THDive &d) { return QVariant(d.nitroxEnrichmentStr()); }},
        {THDiveKeys::displayNitroxEnrichment, [](const THDive &d) { return QVariant(d.displayNitroxEnrichment()); }},

        {THDiveKeys::rmvRate, [](const THDive &d) { return QVariant(d.rmvRate()); }},
        {THDiveKeys::sacRate, [](const THDive &d) { return QVariant(d.sacRate()); }},
        {THDiveKeys::displayRMVRateWithUnits, [](const THDive &d) { return QVariant(d.displayRMVRateWithUnits()); }},
        {THDiveKeys::displaySACRateWithUnits, [](const THDive &d) { return QVariant(d.displaySACRateWithUnits()); }},
    };
    return table;
}

}

QVariant THDive::derivedValueForKey(const QString &key) const
{
    // For a key that is not in the table, value() returns a null function pointer, and the request
    // goes on to the base class.
    if (const Reader reader = readers().value(key))
        return reader(*this);
    return THManagedObject::derivedValueForKey(key);
}

void THDive::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    // Runs when the dive is inserted, so each new dive gets its own identifier and the date it was
    // added.
    THEntitySupport::assignNewUUID(this);
    THEntitySupport::stampNow(this, THDiveKeys::dateAdded);
}

void THDive::willSave()
{
    THManagedObject::willSave();
    // Stamped on each save, which makes the value the time of the last save and not of the last
    // edit in memory.
    THEntitySupport::stampNow(this, THDiveKeys::modified);
}

void THDive::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    // The photos go first, while they still know their dive: their own hooks find their files
    // in the dive's photo folder.
    const QString &key = THDiveKeys::relationshipDiveImages;
    THManagedObjectContext *context = managedObjectContext();
    // Without a context the photos cannot be deleted, and the dive just lets go of them below.
    if (context) {
        for (THManagedObject *image : objectsForKey(key))
            context->deleteObject(image);
    }
    // Empties whatever the relationship still holds, either because there was no context or
    // because deleting a photo did not unlink it. The count is tested first so that nothing is
    // written when it is already empty.
    if (countForKey(key) > 0)
        setObjectsForKey(key, {});
}

void THDive::didTurnIntoFault()
{
    THManagedObject::didTurnIntoFault();
    // The object's values may be read afresh from the store after this, so results computed from
    // the earlier ones must not survive.
    clearCachedDate();
    clearCachedBottomTime();
}

void THDive::declareDerivedKeys(THEntityDescription &e)
{
    // Turns plain literals into a key list. The names here are typed out, while the reader table
    // uses the THDiveKeys constants; the compiler cannot check one against the other, so a renamed
    // key has to be changed in both places.
    auto keys = [](std::initializer_list<const char *> names) {
        QStringList list;
        for (const char *name : names)
            list.append(QString::fromLatin1(name));
        return list;
    };
    // The zone is listed beside the instant because a change of zone alone already moves the local
    // date, and near New Year the year as well.
    const QStringList start = keys({"rawDate", "timezone"});
    const QStringList profile = keys({"samples"});
    // What a row contributes, through the rows: their order, pressures, windows, tank and gas.
    const QStringList rows = keys({"relationshipTanksAndGases", "relationshipTanksAndGases.order"});
    // A dotted path reaches through the relationship to a value on each row. The bare relationship
    // name covers rows being added or removed, the dotted one a change inside a row.
    const QStringList rowTanks = rows + keys({"relationshipTanksAndGases.relationshipTank"});
    const QStringList rowGases = rows + keys({"relationshipTanksAndGases.relationshipGas"});
    // The consumption rates draw on the dive's duration, average depth and samples as well as on
    // the rows, so a change to any of these makes them out of date.
    const QStringList consumption =
        rows
        + keys({"relationshipTanksAndGases.airStart", "relationshipTanksAndGases.airEnd",
                "relationshipTanksAndGases.duration", "relationshipTanksAndGases.isDouble",
                "relationshipTanksAndGases.relationshipTank", "totalDuration", "averageDepth", "samples"});
    const QStringList photos = keys({"relationshipDiveImages"});
    // Critters are listed as depending on the photos too, so adding or removing a photo also
    // affects the critter list and its count.
    const QStringList critters = keys({"relationshipDiveToCritter", "relationshipDiveImages"});

    // An input may itself be a derived key. A new airEnd on a tank row affects the dive's airEnd,
    // and through it airUsed and displayAirEnd, which do not name the row. When a getter starts to
    // read another value, that value must be added to its list here, or a change to it will not be
    // tied to the derived key.
    e.addDerivedKey(QStringLiteral("date"), start)
        .addDerivedKey(QStringLiteral("year"), start)
        .addDerivedKey(QStringLiteral("displayTimezone"), keys({"timezone"}))
        .addDerivedKey(QStringLiteral("hasProfile"), profile)
        .addDerivedKey(QStringLiteral("sampleOptions"), profile)
        .addDerivedKey(QStringLiteral("hasBPM"), profile)
        .addDerivedKey(QStringLiteral("hasAir2"), profile)
        .addDerivedKey(QStringLiteral("hasDeco"), profile)
        .addDerivedKey(QStringLiteral("hasTTS"), profile)
        .addDerivedKey(QStringLiteral("tanksAndGases"), rows)
        .addDerivedKey(QStringLiteral("computerItem"),
                       keys({"computerSerial", "relationshipGearItems", "relationshipGearItems.type",
                             "relationshipGearItems.serial"}))

        // Depths, pressures and temperatures.
        .addDerivedKey(QStringLiteral("displayMaxDepth"), keys({"maxDepth"}))
        .addDerivedKey(QStringLiteral("displayMaxDepthWithUnits"), keys({"maxDepth"}))
        .addDerivedKey(QStringLiteral("displayAverageDepth"), keys({"averageDepth"}))
        .addDerivedKey(QStringLiteral("displayAverageDepthWithUnits"), keys({"averageDepth"}))
        .addDerivedKey(QStringLiteral("airStart"), rows + keys({"relationshipTanksAndGases.airStart"}))
        .addDerivedKey(QStringLiteral("airEnd"), rows + keys({"relationshipTanksAndGases.airEnd"}))
        .addDerivedKey(QStringLiteral("airUsed"), keys({"airStart", "airEnd"}))
        .addDerivedKey(QStringLiteral("displayAirStart"), keys({"airStart"}))
        .addDerivedKey(QStringLiteral("displayStartingAirWithUnits"), keys({"airStart"}))
        .addDerivedKey(QStringLiteral("displayAirEnd"), keys({"airEnd"}))
        .addDerivedKey(QStringLiteral("displayEndingAirWithUnits"), keys({"airEnd"}))
        .addDerivedKey(QStringLiteral("displayAirUsed"), keys({"airStart", "airEnd"}))
        .addDerivedKey(QStringLiteral("displayAirTemp"), keys({"airTemp"}))
        .addDerivedKey(QStringLiteral("displayAirTempWithUnits"), keys({"airTemp"}))
        .addDerivedKey(QStringLiteral("displayTempHigh"), keys({"tempHigh"}))
        .addDerivedKey(QStringLiteral("displayTempHighWithUnits"), keys({"tempHigh"}))
        .addDerivedKey(QStringLiteral("displayTempLow"), keys({"tempLow"}))
        .addDerivedKey(QStringLiteral("displayTempLowWithUnits"), keys({"tempLow"}))
        .addDerivedKey(QStringLiteral("temperatureRangeString"), keys({"tempHigh", "tempLow"}))
        .addDerivedKey(QStringLiteral("weightNumber"), keys({"weight"}))

        // Times.
        .addDerivedKey(QStringLiteral("totalDurationMinutes"), keys({"totalDuration"}))
        .addDerivedKey(QStringLiteral("totalDurationDisplay"), keys({"totalDuration"}))
        .addDerivedKey(QStringLiteral("totalDurationString"), keys({"totalDuration"}))
        .addDerivedKey(QStringLiteral("surfaceIntervalDisplay"), keys({"surfaceInterval"}))
        .addDerivedKey(QStringLiteral("surfaceIntervalString"), keys({"surfaceInterval"}))
        .addDerivedKey(QStringLiteral("bottomTime"), keys({"totalDuration", "samples"}))
        .addDerivedKey(QStringLiteral("bottomTimeStr"), keys({"bottomTime"}))
        .addDerivedKey(QStringLiteral("endDate"), start + keys({"totalDuration"}))
        .addDerivedKey(QStringLiteral("dateExit"), start + keys({"totalDuration"}))

        // Counts, flags and texts.
        .addDerivedKey(QStringLiteral("decompressionString"), keys({"decompression"}))
        .addDerivedKey(QStringLiteral("hasAirString"), keys({"hasAir"}))
        .addDerivedKey(QStringLiteral("ratingStr"), keys({"rating"}))
        .addDerivedKey(QStringLiteral("displayRgbmPercent"), keys({"rgbmPercent"}))
        .addDerivedKey(QStringLiteral("hasNotes"), keys({"notes"}))
        .addDerivedKey(QStringLiteral("notesSearchable"), keys({"notes"}))
        .addDerivedKey(QStringLiteral("displayLocation"),
                       keys({"relationshipDiveSite", "relationshipDiveSite.country", "relationshipDiveSite.location",
                             "relationshipDiveSite.name"}))
        .addDerivedKey(QStringLiteral("hasImages"), photos)
        .addDerivedKey(QStringLiteral("images"), photos)
        .addDerivedKey(QStringLiteral("imageCount"), photos)
        .addDerivedKey(QStringLiteral("critters"), critters)
        .addDerivedKey(QStringLiteral("crittersCount"), critters)
        .addDerivedKey(QStringLiteral("buddies"), keys({"relationshipBuddies", "relationshipBuddies.name"}))
        .addDerivedKey(QStringLiteral("types"), keys({"relationshipDiveTypes", "relationshipDiveTypes.name"}))
        .addDerivedKey(QStringLiteral("tags"), keys({"relationshipTags", "relationshipTags.name"}))
        .addDerivedKey(QStringLiteral("tanks"), rowTanks)
        .addDerivedKey(QStringLiteral("gasesUsed"), rowGases)
        .addDerivedKey(QStringLiteral("gearUsed"), keys({"relationshipGearItems", "relationshipGearItems.manufacturer",
                                                         "relationshipGearItems.name"}))
        .addDerivedKey(QStringLiteral("oxygenContent"), rowGases)
        .addDerivedKey(QStringLiteral("hasHelium"), rowGases)
        .addDerivedKey(QStringLiteral("nitroxEnrichment"), rowGases)
        .addDerivedKey(QStringLiteral("nitroxEnrichmentStr"), keys({"nitroxEnrichment"}))
        .addDerivedKey(QStringLiteral("displayNitroxEnrichment"), keys({"nitroxEnrichment"}))

        // Air consumption.
        .addDerivedKey(QStringLiteral("rmvRate"), consumption)
        .addDerivedKey(QStringLiteral("sacRate"), consumption)
        .addDerivedKey(QStringLiteral("displayRMVRateWithUnits"), keys({"rmvRate"}))
        .addDerivedKey(QStringLiteral("displaySACRateWithUnits"), keys({"sacRate"}));

    // The profile's figures, kept in the store for lists and statistics over many dives.
    e.addDerivedTable(THDiveFigures::tableDescription());
}

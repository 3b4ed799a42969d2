/*
 * Finds or creates the records of a dive log in a managed object context, and works across whole
 * dives to attach automatic gear and to number repetitive dives. Most lookups build a predicate,
 * take the first match and insert a new object only when the search succeeded without a hit; tanks
 * are instead loaded in full and compared in memory. Rows for a dive are built on top of these
 * lookups, from a gas and a tank. A found object is returned with its values untouched, and new
 * ones get theirs right after insertion. No function here saves, so the caller has to.
 */
#include "model/THUtilities+Factories.h"

#include "model/THBuddy.h"
#include "model/THCritter.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THGas.h"
#include "model/THGearGroup.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Fetch.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THComparisonPredicate.h"
#include "platform/store/THCompoundPredicate.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities.h"
#include "util/THConversionFunctions.h"
#include "model/THEntityKeys.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>

namespace THUtilities {

namespace {

// Parses a format with its arguments. A format that cannot be parsed is logged and gives null,
// which callers have to tell apart from a search without conditions.
THPredicatePtr predicate(const QString &format, const QVariantList &arguments)
{
    THError error;
    THPredicatePtr parsed = THPredicate::predicateWithFormat(format, arguments, &error);
    if (!parsed)
        THLog(QStringLiteral("[Core] Cannot parse \"%1\": %2").arg(format, error.toString()));
    return parsed;
}

// "%K == %@ AND %K == %@ ...": every given key equal to its value. Made from its parts rather
// than parsed: a download looks up the gas of every tank of every dive.
THPredicatePtr allEqual(const QList<std::pair<QString, QVariant>> &pairs)
{
    QList<THPredicatePtr> parts;
    for (const auto &[key, value] : pairs)
        parts.append(THComparisonPredicate::predicateWithLeftExpression(
            THExpression::expressionForKeyPath(key), THExpression::expressionForConstantValue(value),
            THComparisonPredicate::Direct, THComparisonPredicate::EqualTo));
    // No pairs give null, since value(0) of an empty list is a default-constructed pointer; one
    // pair gives its bare comparison, and only two or more are wrapped in an AND.
    if (parts.size() < 2)
        return parts.value(0);
    return THCompoundPredicate::andPredicateWithSubpredicates(parts);
}

// The first object of the entity that matches; null with *failed false when there is none, null
// with an error when the search failed.
THManagedObject *firstMatch(const QString &entityName, const THPredicatePtr &predicate, THManagedObjectContext *context,
                            bool *failed, THError *error)
{
    THError failure;
    const QList<THManagedObject *> objects = objectsForEntityNamed(entityName, predicate, context, &failure);
    *failed = !failure.isNull();
    // The flag is what separates "nothing found" from "could not search", as both return null. It
    // is written on every call, so `failed` must point to a bool.
    if (*failed) {
        THSetError(error, failure);
        return nullptr;
    }
    return objects.isEmpty() ? nullptr : objects.first();
}

// Inserts an object of T's entity, which T names through its static entityName(). A missing
// context and a refused insertion are both logged and reported with their own error codes, so
// callers need only pass the null on.
template <typename T> T *insert(THManagedObjectContext *context, THError *error)
{
    if (!context) {
        const THError failure(errorDomain, NoContextError,
                              QStringLiteral("No context to insert a %1").arg(T::entityName()));
        THLog(QStringLiteral("[Core] %1").arg(failure.message));
        THSetError(error, failure);
        return nullptr;
    }
    T *object = context->insertNewObject<T>(T::entityName());
    if (!object) {
        const THError failure(errorDomain, InsertFailedError,
                              QStringLiteral("Could not insert a %1").arg(T::entityName()));
        THLog(QStringLiteral("[Core] %1").arg(failure.message));
        THSetError(error, failure);
    }
    return object;
}

// Searches, then creates: the found object, else a new one set up by make. A failed search or
// a failed predicate gives null.
template <typename T, typename Make>
T *findOrCreate(const THPredicatePtr &predicate, bool predicateNeeded, THManagedObjectContext *context, THError *error,
                Make make)
{
    // A null predicate is an error only when the caller had something to compare. Without this
    // test a predicate that could not be built would be handed on as a search without conditions.
    if (predicateNeeded && !predicate) {
        THSetError(error,
                   THError(errorDomain, FetchFailedError, QStringLiteral("No search for %1").arg(T::entityName())));
        return nullptr;
    }
    bool failed = false;
    // `make` is not run for a found object, so a lookup never overwrites what the record already
    // holds. The cast gives null when the object is not a T.
    if (THManagedObject *found = firstMatch(T::entityName(), predicate, context, &failed, error))
        return dynamic_cast<T *>(found);
    // Inserting after a failed search could duplicate a record that exists but could not be read.
    if (failed)
        return nullptr;
    T *object = insert<T>(context, error);
    if (object)
        make(object);
    return object;
}

// Only a null string becomes an absent value; an empty but non-null string stays text and is
// stored and compared as such.
QVariant textOrAbsent(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

bool metricUnits()
{
    return THConversionFunctions::currentUnits() == 0;
}

// Exact comparison of a stored number. An absent or non-numeric value equals nothing, not even a
// wanted 0, because `ok` stays false; a NaN on either side does not match either.
bool sameDouble(const QVariant &stored, double wanted)
{
    bool ok = false;
    const double value = stored.isValid() ? stored.toDouble(&ok) : 0.0;
    return ok && value == wanted;
}

}

THGas *gasWithOxygen(int oxygen, int helium, THManagedObjectContext *context, THError *error)
{
    // The percentages are whole numbers but are searched and stored as doubles, so the value
    // compared has the same type as the value written below.
    const THPredicatePtr search = allEqual({{THGasKeys::oxygen, double(oxygen)}, {THGasKeys::helium, double(helium)}});
    // The new Gas stays unsaved like every other find-or-create result: saving here would also
    // write whatever else the caller has pending (a half-read dive, a user's unfinished edit).
    return findOrCreate<THGas>(search, true, context, error, [&](THGas *gas) {
        gas->setValueForKey(THGasKeys::oxygen, double(oxygen));
        gas->setValueForKey(THGasKeys::helium, double(helium));
    });
}

// Returns the first tank whose size matches and whose pressure and name match as far as they are
// given. For size 80 with no pressure and an empty name, any tank of size 80 will do, whatever it
// is called.
THTank *tankWithSize(double size, std::optional<double> workingPressure, const QString &name,
                     THManagedObjectContext *context, THError *error)
{
    THError failure;
    const QList<THManagedObject *> tanks = objectsForEntity(THTank::entityName(), context, &failure);
    if (!failure.isNull()) {
        THSetError(error, failure);
        return nullptr;
    }
    // A pressure of 0 or less counts as unknown for the comparison. A newly inserted tank still
    // stores the pressure it was given, even 0.
    const bool comparePressure = workingPressure && *workingPressure > 0;
    for (THManagedObject *tank : tanks) {
        if (!sameDouble(tank->valueForKey(THTankKeys::size), size))
            continue;
        if (comparePressure && !sameDouble(tank->valueForKey(THTankKeys::workingPressure), *workingPressure))
            continue;
        if (!name.isEmpty() && tank->valueForKey(THTankKeys::name).toString() != name)
            continue;
        return dynamic_cast<THTank *>(tank);
    }
    THTank *tank = insert<THTank>(context, error);
    if (!tank)
        return nullptr;
    QString tankName = name;
    if (tankName.isEmpty()) {
        // A size no whole number can show (1e308, not a number) names no size.
        const std::optional<int> whole = THCheckedNumbers::truncated<int>(size);
        const QString unit =
            THLocalized(metricUnits() ? QStringLiteral("TankSizeMetric") : QStringLiteral("TankSizeImperial"));
        // The number is cut, not rounded, so a size of 11.5 shows as 11 in the name while the size
        // attribute keeps 11.5. The two arg() calls fill the lowest numbered marker first, so in
        // the localised text the number's marker must be lower than the unit's.
        tankName = whole ? THLocalized(QStringLiteral("TankNewSize")).arg(*whole).arg(unit)
                         : THLocalized(QStringLiteral("TankNew"));
    }
    tank->setValueForKey(THTankKeys::name, tankName);
    tank->setValueForKey(THTankKeys::size, size);
    tank->setValueForKey(THTankKeys::type, THLocalized(QStringLiteral("TankAluminium")));
    if (workingPressure)
        tank->setValueForKey(THTankKeys::workingPressure, *workingPressure);
    return tank;
}

// Prefers the first tank marked as default, then the first tank of all, and inserts one only when
// the store has none. The inserted tank is not marked, so later calls reach it through the second
// choice for as long as no other tank comes first or is marked.
THTank *defaultTank(THManagedObjectContext *context, THError *error)
{
    THError failure;
    const QList<THManagedObject *> tanks = objectsForEntity(THTank::entityName(), context, &failure);
    if (!failure.isNull()) {
        THSetError(error, failure);
        return nullptr;
    }
    const auto marked = std::find_if(tanks.begin(), tanks.end(), [](THManagedObject *tank) {
        return tank->valueForKey(THTankKeys::isDefault).toBool();
    });
    if (marked != tanks.end())
        return dynamic_cast<THTank *>(*marked);
    if (!tanks.isEmpty())
        return dynamic_cast<THTank *>(tanks.first());
    THTank *tank = insert<THTank>(context, error);
    if (!tank)
        return nullptr;
    tank->setValueForKey(THTankKeys::name, THLocalized(QStringLiteral("TankNew")));
    // The size depends on the unit setting at the moment of creation, 10 in metric and 80
    // otherwise; the working pressure below is 3000 in both cases.
    tank->setValueForKey(THTankKeys::size, metricUnits() ? 10.0 : 80.0);
    tank->setValueForKey(THTankKeys::type, THLocalized(QStringLiteral("TankAluminium")));
    tank->setValueForKey(THTankKeys::workingPressure, 3000.0);
    return tank;
}

// Cuts both percentages to whole numbers before the gas lookup, so 32.9 and 32.0 share one gas of
// 32. If the row cannot be inserted afterwards, a gas created here stays in the context.
THTankAndGas *tankWithO2(double oxygen, double helium, std::optional<double> airStart, std::optional<double> airEnd,
                         double duration, THTank *tank, THManagedObjectContext *context, THError *error)
{
    THGas *gas = gasWithOxygen(wholeGasPercent(oxygen), wholeGasPercent(helium), context, error);
    return gas ? tankWithGas(gas, airStart, airEnd, duration, tank, context, error) : nullptr;
}

// Cuts towards zero, so 31.9 gives 31. The clamp comes before the cast because converting a double
// outside the range of int is undefined behaviour; it does not limit the result to 0 to 100. NaN
// and infinities give 0.
int wholeGasPercent(double value)
{
    return std::isfinite(value) ? int(std::clamp(value, -1e6, 1e6)) : 0;
}

// Inserts a new row on every call, without searching for an equal one. It sets neither the row's
// dive nor its `order`; both are left to the caller.
THTankAndGas *tankWithGas(THGas *gas, std::optional<double> airStart, std::optional<double> airEnd, double duration,
                          THTank *tank, THManagedObjectContext *context, THError *error)
{
    THTankAndGas *row = insert<THTankAndGas>(context, error);
    if (!row)
        return nullptr;
    // An unknown pressure is stored as absent, not as 0, because airUsed() yields nothing when
    // either end is absent, whereas a 0 would count as a reading.
    row->setValueForKey(THTankAndGasKeys::airStart, airStart ? QVariant(*airStart) : QVariant());
    row->setValueForKey(THTankAndGasKeys::airEnd, airEnd ? QVariant(*airEnd) : QVariant());
    row->setValueForKey(THTankAndGasKeys::duration, duration);
    row->setObjectForKey(THTankAndGasKeys::relationshipGas, gas);
    if (tank)
        row->setObjectForKey(THTankAndGasKeys::relationshipTank, tank);
    return row;
}

// Resolves the default tank before the gas, so when no tank can be had, no gas is created either.
THTankAndGas *tankWithO2(double oxygen, double helium, std::optional<double> airStart, std::optional<double> airEnd,
                         double duration, THManagedObjectContext *context, THError *error)
{
    THTank *tank = defaultTank(context, error);
    if (!tank)
        return nullptr;
    return tankWithO2(oxygen, helium, airStart, airEnd, duration, tank, context, error);
}

// The name has to match as written, without the case and accent folding of the critter lookup. A
// null name searches for a buddy without a name, and creates one if there is none.
THBuddy *buddyWithName(const QString &name, THManagedObjectContext *context, THError *error)
{
    return findOrCreate<THBuddy>(allEqual({{THBuddyKeys::name, textOrAbsent(name)}}), true, context, error,
                                 [&](THBuddy *buddy) { buddy->setValueForKey(THBuddyKeys::name, textOrAbsent(name)); });
}

THDiveSite *siteWithCountry(const QString &country, const QString &location, const QString &name,
                            THManagedObjectContext *context, THError *error)
{
    // Empty parts are replaced before the search, so two dives without any site details share one
    // "unknown" site instead of creating one each. The labels are localised: after a change of
    // language the search uses the new labels and no longer matches sites stored under the old
    // ones.
    auto orLabel = [](const QString &text, const char *key) {
        return text.isEmpty() ? THLocalized(QString::fromLatin1(key)) : text;
    };
    const QString siteCountry = orLabel(country, "UnknownCountry");
    const QString siteLocation = orLabel(location, "UnknownLocation");
    const QString siteName = orLabel(name, "UnknownSite");
    const THPredicatePtr search = allEqual({{THDiveSiteKeys::country, siteCountry},
                                            {THDiveSiteKeys::location, siteLocation},
                                            {THDiveSiteKeys::name, siteName}});
    return findOrCreate<THDiveSite>(search, true, context, error, [&](THDiveSite *site) {
        site->setValueForKey(THDiveSiteKeys::country, siteCountry);
        site->setValueForKey(THDiveSiteKeys::location, siteLocation);
        site->setValueForKey(THDiveSiteKeys::name, siteName);
    });
}

// Identifies a computer by manufacturer and serial alone. Null means either that there is none or
// that the search failed; only `error` tells which.
THGearItem *existingComputerForManufacturer(const QString &manufacturer, const QString &serial,
                                            THManagedObjectContext *context, THError *error)
{
    const THPredicatePtr search = allEqual(
        {{THGearItemKeys::manufacturer, textOrAbsent(manufacturer)}, {THGearItemKeys::serial, textOrAbsent(serial)}});
    if (!search) {
        THSetError(error, THError(errorDomain, FetchFailedError, QStringLiteral("No search for the computer")));
        return nullptr;
    }
    bool failed = false;
    return dynamic_cast<THGearItem *>(firstMatch(THGearItem::entityName(), search, context, &failed, error));
}

THGearItem *computerForManufacturer(const QString &manufacturer, const QString &model, const QString &serial,
                                    THDiver *owner, THManagedObjectContext *context, THError *error)
{
    // A local error is needed because null from the lookup is ambiguous, and the caller's `error`
    // may be null or already hold something. The model and owner are not compared, and an existing
    // computer keeps its own.
    THError failure;
    if (THGearItem *existing = existingComputerForManufacturer(manufacturer, serial, context, &failure))
        return existing;
    if (!failure.isNull()) {
        THSetError(error, failure);
        return nullptr;
    }
    THGearItem *item = insert<THGearItem>(context, error);
    if (!item)
        return nullptr;
    item->setValueForKey(THGearItemKeys::manufacturer, textOrAbsent(manufacturer));
    item->setValueForKey(THGearItemKeys::name, textOrAbsent(model));
    item->setValueForKey(THGearItemKeys::serial, textOrAbsent(serial));
    item->setValueForKey(THGearItemKeys::type, computerGearType);
    // A new item is stamped with today as its purchase; an imported computer's is not known.
    item->setValueForKey(THGearItemKeys::datePurchase, QVariant());
    if (owner)
        item->setObjectForKey(THGearItemKeys::relationshipOwner, owner);
    return item;
}

THGearItem *gearItemWithManufacturer(const QString &manufacturer, const QString &name, const QString &serial,
                                     const QString &type, THDiver *owner, THManagedObjectContext *context,
                                     THError *error)
{
    const QList<std::pair<QString, QString>> fields{
        {THGearItemKeys::manufacturer, manufacturer},
        {THGearItemKeys::name, name},
        {THGearItemKeys::serial, serial},
        {THGearItemKeys::type, type},
    };
    // Only filled fields take part in the search. With just a name and a type given, an item with
    // any manufacturer and serial matches, as long as those two are equal.
    QList<std::pair<QString, QVariant>> compared;
    for (const auto &[key, value] : fields) {
        if (!value.isEmpty())
            compared.append({key, value});
    }
    // When all four fields are empty there is no predicate, and the false flag keeps findOrCreate
    // from taking that for a failure.
    return findOrCreate<THGearItem>(allEqual(compared), !compared.isEmpty(), context, error, [&](THGearItem *item) {
        for (const auto &[key, value] : fields)
            item->setValueForKey(key, textOrAbsent(value));
        // Imported gear: when it was bought is not known unless the file says.
        item->setValueForKey(THGearItemKeys::datePurchase, QVariant());
        if (owner)
            item->setObjectForKey(THGearItemKeys::relationshipOwner, owner);
    });
}

// Matches the text against both species and name, ignoring case and accents, so a critter known by
// its species is reused. A new critter gets the text as its name only.
THCritter *critterWithName(const QString &name, THManagedObjectContext *context, THError *error)
{
    // ==[cd] compares the whole text; unlike LIKE or MATCHES it gives no character a meaning.
    const THPredicatePtr search =
        predicate(QStringLiteral("%K ==[cd] %@ OR %K ==[cd] %@"),
                  {THCritterKeys::species, textOrAbsent(name), THCritterKeys::name, textOrAbsent(name)});
    return findOrCreate<THCritter>(search, true, context, error, [&](THCritter *critter) {
        critter->setValueForKey(THCritterKeys::name, textOrAbsent(name));
    });
}

bool addAutomaticGearToDive(THDive *dive, THDiver *owner, THError *error)
{
    THManagedObjectContext *context = dive ? dive->managedObjectContext() : nullptr;
    // Items and groups name the flag alike.
    const THPredicatePtr automatic =
        predicate(QStringLiteral("%K == %@"), {THGearItemKeys::automaticallyAddsToAllDives, true});
    if (!automatic) {
        THSetError(error, THError(errorDomain, FetchFailedError, QStringLiteral("No search for automatic gear")));
        return false;
    }
    THError failure;
    const QList<THManagedObject *> items =
        objectsForEntityNamed(THGearItem::entityName(), automatic, context, &failure);
    // The groups are searched only after the items succeeded, so the first error is the one
    // reported and nothing is added to the dive on a partial result.
    const QList<THManagedObject *> groups =
        failure.isNull() ? objectsForEntityNamed(THGearGroup::entityName(), automatic, context, &failure)
                         : QList<THManagedObject *>();
    if (!failure.isNull()) {
        THSetError(error, failure);
        return false;
    }

    // The list keeps the order of discovery and the set drops repeats, since an item can be
    // flagged itself and also belong to one or more flagged groups. Group members are taken
    // without looking at their own flag.
    QList<THManagedObject *> collected;
    QSet<THManagedObject *> seen;
    auto collect = [&](THManagedObject *item) {
        if (item && !seen.contains(item)) {
            seen.insert(item);
            collected.append(item);
        }
    };
    for (THManagedObject *item : items)
        collect(item);
    for (THManagedObject *group : groups) {
        for (THManagedObject *item : group->objectsForKey(THGearGroupKeys::relationshipGearItems))
            collect(item);
    }

    const QString &gear = THDiveKeys::relationshipGearItems;
    for (THManagedObject *item : std::as_const(collected)) {
        // With an owner given, items of other divers and items without an owner are both skipped;
        // a null owner lets all through. Owners are compared by pointer, so `owner` must come from
        // the dive's context.
        if (owner && item->objectForKey(THGearItemKeys::relationshipOwner) != owner)
            continue;
        // Gear already on the dive is left alone, so running this again does not add an item
        // twice.
        if (!dive->containsObjectForKey(gear, item))
            dive->addObjectForKey(gear, item);
    }
    return true;
}

// Numbers dives by date and stores each surface interval in minutes. With `hours` 12, a dive from
// 09:00 to 10:00 gets number 1 and interval 0, one from 11:00 to 12:00 gets 2 and 60, and one at
// 10:00 the next day, 22 hours later, starts again at 1 with 0.
void applyRepetitiveNumberAndSurfaceIntervalToDives(const QList<THDive *> &dives, int hours)
{
    QList<THDive *> ordered;
    for (THDive *dive : dives) {
        if (dive)
            ordered.append(dive);
    }
    // Each gap is measured from the dive before, so the order matters; the stable sort keeps dives
    // of the same date in the caller's order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const THDive *a, const THDive *b) { return a->date() < b->date(); });

    // Widened before multiplying, as the milliseconds of 597 hours no longer fit a 32-bit int.
    const qint64 seriesGapMs = qint64(hours) * 3600 * 1000;
    int counter = 1;
    // Empty only before the first dive. An invalid time inside it means the previous dive had no
    // date, which is a different case below.
    std::optional<QDateTime> previousEnd;
    for (THDive *dive : std::as_const(ordered)) {
        const QDateTime date = dive->date();
        double surfaceInterval = 0.0;
        if (previousEnd) {
            // Without both dates the gap counts as 0, so the dive continues the series with the
            // next number. A gap of exactly `hours` also continues it; only a longer one restarts
            // the count.
            const qint64 gapMs = (previousEnd->isValid() && date.isValid()) ? previousEnd->msecsTo(date) : 0;
            if (gapMs > seriesGapMs)
                counter = 1;
            else
                surfaceInterval = double(gapMs) / 60000.0;
        }
        dive->setValueForKey(THDiveKeys::surfaceInterval, surfaceInterval);
        dive->setValueForKey(THDiveKeys::repetitiveDiveNumber, counter);
        ++counter;
        // Cut to whole seconds; a duration beyond any dive's counts as none.
        const qint64 duration =
            THCheckedNumbers::truncated<qint64>(dive->valueForKey(THDiveKeys::totalDuration).toDouble()).value_or(0);
        previousEnd = date.isValid() ? date.addSecs(duration) : QDateTime();
    }
}

}

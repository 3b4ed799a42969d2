#pragma once

#include "platform/THError.h"

#include <QList>
#include <QString>
#include <optional>

class THBuddy;
class THCritter;
class THDive;
class THDiver;
class THDiveSite;
class THGas;
class THGearItem;
class THManagedObjectContext;
class THTank;
class THTankAndGas;

// Find-or-create: the object of the caller's context that has the identifying fields, else a
// new one with them, so that importing the same data again reuses what the logbook holds.
// Matching is exact (letter case counts) except for critters. A new object is inserted into the
// caller's context and left unsaved: the caller saves when its whole unit of work is done, so a
// half-read dive or a user's unfinished edit is never written by a helper. Searches see the
// context's unsaved inserts, so two calls before a save find the same object.
//
// Every helper runs on the context's thread. On failure (no context, a failed fetch, an object
// that cannot be made) it returns null with *error set and a log line; a failed search never
// counts as "not found", so no duplicate is made.
namespace THUtilities {

// The gear type of a dive computer.
inline const QString computerGearType = QStringLiteral("Computer");

// The Gas with exactly these whole percentages, else a new Gas with them.
THGas *gasWithOxygen(int oxygen, int helium, THManagedObjectContext *context, THError *error = nullptr);

// The first Tank whose `size` equals size exactly, whose `workingPressure` equals
// workingPressure when that is given and above 0, and whose `name` equals name when a non-empty
// name is given. Else a new Tank: that name, or "TankNewSize" filled with the whole size and the
// unit label ("TankSizeMetric" when the setting "units" is 0, else "TankSizeImperial"), or
// "TankNew" for a size no whole number shows (1e308, not a number); that
// size; type "TankAluminium"; workingPressure as given (absent when not given).
THTank *tankWithSize(double size, std::optional<double> workingPressure, const QString &name,
                     THManagedObjectContext *context, THError *error = nullptr);

// The default tank: the first Tank whose `isDefault` is set, else the first Tank, else a new
// one named "TankNew", of 10 (litres, when "units" is 0) or 80 (cubic feet), "TankAluminium",
// working pressure 3000 psi.
THTank *defaultTank(THManagedObjectContext *context, THError *error = nullptr);

// A new TankAndGas row with the pressures (psi, absent when not known) and the duration
// (seconds), the Gas of the whole percentages of oxygen and helium, and tank (the default tank
// in the second form). Not attached to a dive: the caller adds it to its dive, which numbers it.
THTankAndGas *tankWithO2(double oxygen, double helium, std::optional<double> airStart, std::optional<double> airEnd,
                         double duration, THTank *tank, THManagedObjectContext *context, THError *error = nullptr);
THTankAndGas *tankWithO2(double oxygen, double helium, std::optional<double> airStart, std::optional<double> airEnd,
                         double duration, THManagedObjectContext *context, THError *error = nullptr);
// The same row for a Gas the caller already has.
THTankAndGas *tankWithGas(THGas *gas, std::optional<double> airStart, std::optional<double> airEnd, double duration,
                          THTank *tank, THManagedObjectContext *context, THError *error = nullptr);
// The whole percentage tankWithO2 looks a Gas up by (0 for a value that is no number).
int wholeGasPercent(double value);

// The Buddy whose `name` equals name, else a new Buddy with it.
THBuddy *buddyWithName(const QString &name, THManagedObjectContext *context, THError *error = nullptr);

// An empty part is first replaced by the text of "UnknownCountry", "UnknownLocation" or
// "UnknownSite"; then the DiveSite with these three texts, else a new one.
THDiveSite *siteWithCountry(const QString &country, const QString &location, const QString &name,
                            THManagedObjectContext *context, THError *error = nullptr);

// The first GearItem (of any type) whose `manufacturer` and `serial` equal the texts; null when
// there is none (and *error untouched) or the search failed (*error set).
THGearItem *existingComputerForManufacturer(const QString &manufacturer, const QString &serial,
                                            THManagedObjectContext *context, THError *error = nullptr);

// existingComputerForManufacturer, else a new GearItem: manufacturer, `name` = model, serial,
// type "Computer", no purchase date and, when given, owner as `relationshipOwner`. The owner is
// not searched by.
THGearItem *computerForManufacturer(const QString &manufacturer, const QString &model, const QString &serial,
                                    THDiver *owner, THManagedObjectContext *context, THError *error = nullptr);

// The first GearItem that equals each non-empty one of the four texts (empty ones are not
// compared; with all four empty any item matches), else a new one with the four texts, no
// purchase date and the owner when given.
THGearItem *gearItemWithManufacturer(const QString &manufacturer, const QString &name, const QString &serial,
                                     const QString &type, THDiver *owner, THManagedObjectContext *context,
                                     THError *error = nullptr);

// The first Critter whose `species` or `name` equals name as a whole, ignoring letter case and
// diacritics (the name is a plain text, never a pattern), else a new Critter named name.
THCritter *critterWithName(const QString &name, THManagedObjectContext *context, THError *error = nullptr);

// Adds to the dive's gear every GearItem marked `automaticallyAddsToAllDives` and every item of
// a GearGroup so marked (whatever the item's own mark), each once. With an owner, only the
// owner's items are added (unowned ones are not). Works in the dive's context; false (with
// *error) when a search failed, and then nothing is added.
[[nodiscard]] bool addAutomaticGearToDive(THDive *dive, THDiver *owner, THError *error = nullptr);

// Numbers the dives as repetitive series, oldest first: a dive more than hours × 3,600 s after
// the end of the one before (its `date` + `totalDuration` in whole seconds) starts a new series
// at 1 with `surfaceInterval` 0; otherwise it continues the series and its `surfaceInterval` is
// the gap in minutes (fractional, negative for an overlap). The first dive gets 1 and 0. A gap of
// exactly the threshold continues the series. Nothing is saved.
void applyRepetitiveNumberAndSurfaceIntervalToDives(const QList<THDive *> &dives, int hours = 24);

// The gas model of a dive: the one distinct non-empty gas model of its tank-and-gas rows
// ("Air", "Nitrox" or "Trimix", localised), the text of "Unknown" when the rows have none, the
// text of "MixedGas" when they have several.
QString gasModelForDive(const THDive *dive);

}

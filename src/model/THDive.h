#pragma once

#include "platform/store/THEntityDescription.h"
#include "platform/store/THManagedObject.h"
#include "samples/THSample.h"
#include "samples/THSampleOptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <optional>
#include <vector>

class THBuddy;
class THDiveType;
class THGearItem;
class THTankAndGas;

// One dive of the logbook (entity "Dive"). Its stored attributes are read and written by name
// (valueForKey / setValueForKey); units: metres, degrees Celsius, psi, seconds, except
// `surfaceInterval` in minutes.
//
// Start time: `rawDate` is the instant the dive started and `timezone` the IANA id of the zone
// in which it took place (absent: the system zone). `date` shows that start on this machine's
// clock as the same wall-clock time it had at the site: a dive started at 10:00 at a site eight
// hours east of GMT reads 10:00 here, wherever here is.
//
// A dive owns its tank-and-gas rows, events and photos; everything else it links is shared.
// Used only on its context's thread; the caches are plain fields.
class THDive : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Dive"); }
    // Declares the Dive's derived keys and the stored keys each depends on.
    static void declareDerivedKeys(THEntityDescription &entity);

    QString identifier() const;
    QString computerSerial() const;
    QDateTime rawDate() const;

    // The start as local wall-clock time (see above), cached; invalid when `rawDate` is absent.
    QDateTime date() const;
    // Takes date as a local wall-clock time and stores the instant at which the dive's zone
    // showed that time in `rawDate`. When the stored zone cannot be read, the system zone is
    // stored first. An invalid date clears `rawDate`. Observers of `date` are told.
    void setDate(const QDateTime &date);
    // The same for a day and a time of day as a clock showed them, without building a local
    // QDateTime first (which asks the system for its zone). An invalid time of a valid day is
    // midnight, as in a QDateTime of the two.
    void setDate(const QDate &day, const QTime &time);
    // The Gregorian year of the start in the dive's zone; absent when `rawDate` is absent.
    QVariant year() const;

    // The dive's zone: the stored one, or the system zone when none is stored. Invalid when the
    // stored id names no zone known here.
    QTimeZone timezone() const;
    // Stores the zone's id (an invalid zone clears it). Keeps `rawDate`, so `date` moves.
    void setTimezone(const QTimeZone &zone);
    // The zone's id (the stored text when it names no zone known here).
    QString displayTimezone() const;
    // Sets the zone of that id; an id that names no zone is logged and changes nothing.
    void setDisplayTimezone(const QString &name);
    void clearCachedDate();

    // The profile blob (THSampleBlob).
    QByteArray samples() const;
    // Stores a new blob: drops the dive's decoded profile from the shared sample cache and the
    // bottom-time cache; observers of `samples` (and what depends on it) are told.
    void setSamples(const QByteArray &blob);
    // The blob decoded, not cached.
    std::vector<THSample> actualSamples() const;
    // True when the blob holds more than its version word.
    bool hasProfile() const;
    // The blob's option bits (0 for a version 1 blob).
    THSampleOptions sampleOptions() const;
    bool hasBPM() const;
    bool hasAir2() const;
    bool hasDeco() const;
    bool hasTTS() const;

    // The dive's tank-and-gas rows by `order`, ascending.
    QList<THTankAndGas *> tanksAndGases() const;
    // Numbers the row after the dive's existing rows (their count plus one) and adds it.
    void addTankAndGas(THTankAndGas *row);
    // The first gear item whose type is "computer" in any letter case and whose serial equals
    // `computerSerial` exactly; null for a dive without a serial.
    THGearItem *computerItem() const;

    // Links the Buddy, DiveType or Tag of that exact name, reusing one of the context's objects
    // of that name or inserting a new one. An empty name, or a name the dive already has, does
    // nothing.
    void addBuddy(const QString &name);
    void addType(const QString &name);
    void addTag(const QString &name);
    // For bulk imports that keep their own name-to-object map: the dive's Buddy (DiveType) of
    // that name, or a new one linked to the dive; other objects of the context are not looked
    // at. Null for an empty name.
    THBuddy *addBuddyCached(const QString &name);
    THDiveType *addTypeCached(const QString &name);

    // "THDive=( Date: <date>; Identifier: <identifier> )".
    QString description() const;

    // ---- Derived values for lists, the inspector and reports ---------------------------------
    //
    // Every value below reads the setting "units" at each call (0 metric; 1 imperial; 2 feet,
    // psi, degrees Celsius and pounds). "Display" values are in the units of that setting;
    // their setters take a display value and store it in store units. Absent stored numbers read
    // as 0 unless stated otherwise. Each is also a derived key of the same name (valueForKey),
    // declared with the keys it depends on.

    // "<value> <label>" for a value already in display units: depth with two decimals (the
    // value taken at single precision); pressure with two decimals in metric, none otherwise;
    // temperature with two decimals, none when the setting is 1 (Fahrenheit).
    static QString formattedDistanceStringWithDistance(double displayDepth);
    static QString formattedPressureStringWithPressure(double displayPressure);
    static QString formattedTemperatureStringWithTemperature(double displayTemperature);

    double displayMaxDepth() const;
    void setDisplayMaxDepth(double value);
    QString displayMaxDepthWithUnits() const;
    double displayAverageDepth() const;
    void setDisplayAverageDepth(double value);
    QString displayAverageDepthWithUnits() const;

    // Pressures of the tank rows in psi: the start pressure of the first row and the end
    // pressure of the last row (by `order`); 0 without rows.
    double airStart() const;
    double airEnd() const;
    double airUsed() const;
    double displayAirStart() const;
    double displayAirEnd() const;
    double displayAirUsed() const;
    QString displayStartingAirWithUnits() const;
    QString displayEndingAirWithUnits() const;

    // Temperatures in display units; absent when not recorded. Setting an absent value clears
    // the stored one.
    std::optional<double> displayAirTemp() const;
    void setDisplayAirTemp(std::optional<double> value);
    std::optional<double> displayTempHigh() const;
    void setDisplayTempHigh(std::optional<double> value);
    std::optional<double> displayTempLow() const;
    void setDisplayTempLow(std::optional<double> value);
    // The temperature in its format, or "None" when not recorded.
    QString displayAirTempWithUnits() const;
    QString displayTempHighWithUnits() const;
    QString displayTempLowWithUnits() const;
    // The water temperatures as whole display degrees with the unit's label: "24–26 °C", or
    // "25 °C" when both are the same. With one of the two recorded, that one stands for both;
    // with neither, "None".
    QString temperatureRangeString() const;
    // The ballast text `weight` read as kilograms; absent when it holds no number.
    std::optional<double> weightNumber() const;

    // Times. The duration is in seconds, the surface interval in minutes.
    int totalDurationMinutes() const;
    // "mm:ss" (minutes not carried into hours).
    QString totalDurationDisplay() const;
    // Takes "h:m:s", "m:s" or a number of minutes; stores the seconds (never below 0).
    void setTotalDurationDisplay(const QString &text);
    QString totalDurationString() const;
    // "hh:mm" of the surface interval.
    QString surfaceIntervalDisplay() const;
    // Takes "h:m" (further fields ignored) or a number of minutes; stores minutes (never below 0).
    void setSurfaceIntervalDisplay(const QString &text);
    QString surfaceIntervalString() const;
    // Seconds spent at 0.9 m or deeper, from the profile (each deep sample counts the whole step
    // from the sample before it); the total duration when there is no profile. Cached until the
    // profile or the duration changes, by whatever route, or the dive is turned into a fault.
    double bottomTime() const;
    QString bottomTimeStr() const;
    // The local start (`date`) plus the duration; invalid without a start.
    QDateTime endDate() const;
    QDateTime dateExit() const;

    // Counts, flags and texts.
    QString decompressionString() const;
    QString hasAirString() const;
    QString ratingStr() const;
    QString displayRgbmPercent() const;
    bool hasNotes() const;
    // `notes`; logs that the key is deprecated.
    QString notesSearchable() const;
    // The site's display name, or "Unknown Dive Site".
    QString displayLocation() const;
    bool hasImages() const;
    QList<THManagedObject *> images() const;
    int imageCount() const;
    // The dive's own critters and those of its photos, each once.
    QList<THManagedObject *> critters() const;
    int crittersCount() const;
    // Names joined with ", " in name order, or "None".
    QString buddies() const;
    QString types() const;
    QString tags() const;
    // The tank name of each row that has a tank, in row order; or "None".
    QString tanks() const;
    // The distinct gases of the rows by name; or "None".
    QString gasesUsed() const;
    // The gear by manufacturer, then name; or "None".
    QString gearUsed() const;
    // The rows' oxygen: "32%", "Various" when they differ, "None" when no row's gas has one.
    QString oxygenContent() const;
    bool hasHelium() const;
    // The oxygen of the first row's gas; 0 without rows.
    double nitroxEnrichment() const;
    QString nitroxEnrichmentStr() const;
    QString displayNitroxEnrichment() const;

    // Air consumption: the rows' RMV (SAC), each weighted by the whole minutes of its share of
    // the profile; 0 when there is nothing to weigh. Already in display units.
    double rmvRate() const;
    double sacRate() const;
    // The same in the display units of the unit system given (the setting "units" above).
    double rmvRate(int units) const;
    double sacRate(int units) const;
    QString displayRMVRateWithUnits() const;
    QString displaySACRateWithUnits() const;
    // Whether the dive shows its RMV (else SAC) rate in the units given: a tank row the rate
    // weighs (one of at least a whole minute) had the readings to work its rate out; otherwise the
    // dive shows no rate, rather than a rate of 0.
    bool showsConsumption(bool rmv, int units) const;

    // Drops the cached bottom time.
    void clearCachedBottomTime();

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
    void willSave() override;
    void prepareForDeletion() override;
    void didTurnIntoFault() override;

    // The bottom time, computed from the profile; kept until the profile or the duration
    // changes or the dive is turned into a fault.
    mutable std::optional<double> m_cachedBottomTime;
    // Observer (on the dive itself) that drops the cached bottom time when one of its inputs
    // changes by any route: setters, undo, rollback, merges from other contexts.
    mutable int m_bottomTimeObserver = 0;

private:
    QTimeZone effectiveTimezone() const;
    // The dive's rows' consumption, summed over the rows as the dive reports it.
    double consumption(bool rmv, int units) const;
    QString namesOf(const QString &relationship) const;
    THManagedObject *namedObject(const QString &relationship, const QString &name) const;
    THManagedObject *insertNamed(const QString &entity, const QString &name);
    void addNamed(const QString &entity, const QString &relationship, const QString &name);
    THManagedObject *addNamedCached(const QString &entity, const QString &relationship, const QString &name);

    // The local start computed from these inputs; used while the inputs are unchanged, so that
    // a change of `rawDate` or `timezone` by any route (undo, merge, key-value access) is seen.
    struct DateCache {
        bool valid = false;
        QDateTime rawDate;
        QString zone;
        QDateTime date;
    };
    mutable DateCache m_dateCache;
};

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

    // Drops the cached bottom time (computed by the dive's statistics).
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

private:
    QTimeZone effectiveTimezone() const;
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

#pragma once

#include "platform/store/THManagedObject.h"

#include <QList>

class THCertification;
class THDive;
class THGearItem;

// A diver (entity "Diver"): names, address, contacts and a photo named by file name in the
// diver image folder, dive time logged before this logbook (`previousDiveTime`, seconds), and
// the diver's dives, gear and certification cards. The statistics walk the diver's dives on
// every read; nothing is cached.
class THDiver : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Diver"); }

    QList<THDive *> dives() const;
    QList<THGearItem *> gearItems() const;

    // "<first> <last>", the first name alone, or the localised "UnnamedDiver".
    QString displayName() const;
    bool hasImage() const;
    // The photo's file in the diver image folder; empty without a photo or for a name that
    // would leave the folder.
    QString photoFullPath() const;
    QList<THCertification *> certifications() const;
    // A certification marked default, or null.
    THCertification *defaultCertification() const;

    // The largest dive number of the diver's dives, from 0.
    qint64 highestDiveNumber() const;
    // The number of dives or the highest dive number, whichever is larger (a logbook that
    // starts at dive 101 counts from there).
    qint64 diveCount() const;
    // The sum of the dives' deepest points in display units, "%.2f <depth unit>".
    QString cumulativeDepth() const;
    // The dives' total time, without and with the time logged before.
    QString totalBottomTime() const;
    QString totalBottomTimeIncludingPrevious() const;
    // `previousDiveTime` as "dd:hh:mm", and the setter from "d:h:m", "h:m" or minutes.
    QString previousDiveTimeDisplay() const;
    void setPreviousDiveTimeDisplay(const QString &text);
    // The date of the latest dive in the medium style ("Today" and "Yesterday" for recent
    // ones), or "None".
    QString timeSinceLastDive() const;
    // How many sites in how many countries the diver has dived.
    QString uniqueDiveSites() const;
    // The deepest (longest) dive, the first met on a tie; null when no dive is deeper (longer)
    // than 0.
    THDive *deepestDive() const;
    THDive *longestDive() const;
    QString deepestDiveDisplay() const;
    QString longestDiveDisplay() const;
    // How many pieces of gear, worth how much, of the items (the retired ones skipped when
    // onlyActive).
    static QString displayStringForGear(const QList<THGearItem *> &items, bool onlyActive);
    QString piecesOfGearDisplay() const;
    QString piecesOfGearDisplayActive() const;

    // Tells the observers of "diveCount" that it may read differently (the dive count of a
    // catalogue is read again when it is shown).
    void refreshTotalDiveCount();

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
    void willSave() override;
    // Removes the photo file once the deletion is saved and can no longer be undone; logs when
    // there is no file to remove.
    void prepareForDeletion() override;
};

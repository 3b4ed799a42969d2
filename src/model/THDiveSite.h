#pragma once

#include "platform/store/THManagedObject.h"
#include "util/THLocationCoordinate.h"

#include <QList>
#include <QVariant>

class THDive;
class THDiveImage;

// A dive site (entity "DiveSite"): name, place, position in decimal degrees and its picture,
// named by file name in the site image folder. A site knows its dives and derives its
// statistics from them on every read; nothing is cached. It also serves as a map annotation
// (coordinate, title, subtitle).
//
// Absent position values: `gpsLat` or `gpsLon` absent or 0 means no position (hasGPS).
class THDiveSite : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("DiveSite"); }

    QList<THDive *> dives() const;
    int diveCount() const;
    bool hasDives() const;
    bool hasGPS() const;
    bool hasImage() const;

    // Mean of the dives' average depths where present (metres); 0 without any.
    double averageDepth() const;
    // The deepest `maxDepth` of the dives, from 0 (metres).
    double maxDepth() const;
    // Mean over the dives with a water temperature of each dive's mean of its low and high
    // (or the one of them it has), degrees Celsius; absent when no dive has one.
    std::optional<double> averageTemperature() const;
    // The dives' ratings above 0, averaged and truncated; 0 without any.
    int averageRating() const;
    QString averageRatingString() const;
    // The photos of the site's dives, each once, in no particular order.
    QList<THDiveImage *> images() const;

    QString displayAverageDepth() const;
    QString displayMaxDepth() const;
    // The average temperature with its unit, or "None".
    QString displayAverageTemperature() const;
    // "%.5f" of the single-precision latitude (longitude); the localised "Unknown" when absent.
    QString displayLatitude() const;
    QString displayLongitude() const;
    // "<latitude>, <longitude>"; empty when both are absent.
    QString displayGPS() const;
    // "<country>, <location>, <name>" and the reverse; an absent part prints as empty.
    QString formattedDisplayName() const;
    QString formattedDisplayNameReverse() const;
    QString description() const;
    // "<location>, <country>", the country alone, or "Unknown Area" without a country.
    QString formattedArea() const;

    // The picture's file in the site image folder; empty without a picture or for a name that
    // would leave the folder.
    QString imageFullPath() const;
    // Stores its argument in `image` as it is (image wells store the file name).
    void setImageFullPath(const QString &value);
    // The site's own picture, else a photo of one of its dives; empty without either.
    QString displayImageFullPath() const;

    // `altitude` in display units (metres or feet), and the setter from display units.
    double displayAltitude() const;
    void setDisplayAltitude(double value);

    // The map annotation: the position (absent values read as 0), the name (or "Unnamed Site")
    // and the place.
    THLocationCoordinate2D coordinate() const;
    QString title() const;
    QString subtitle() const;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
    void willSave() override;
    // Removes the site's picture file once the deletion is saved and can no longer be undone, as
    // the other entities that own a picture do; a missing file is not reported.
    void prepareForDeletion() override;
};

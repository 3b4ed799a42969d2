#pragma once

#include "platform/store/THManagedObject.h"
#include "samples/THSample.h"

#include <QList>

#include <optional>
#include <span>

class THDive;
class THDiveImage;
class THDiveSite;

// A kind of marine life (entity "Critter"): common and species name, size as entered, its
// category, the dives it was seen on directly and the photos that show it, and a picture named
// by file name in the critter image folder.
//
// A photo counts for the depth and temperature at which the critter was seen when it has an
// image event: the event's time within its dive ties the photo to the dive's profile. The depth
// is that of the last sample not later than the photo (0 when there is none); the temperature
// that of the sample nearest the photo, from dives whose profile has temperatures.
class THCritter : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Critter"); }

    // The photos that show the critter.
    QList<THDiveImage *> images() const;
    // The dives of those photos and the dives the critter was entered on, each once.
    QList<THDive *> dives() const;
    int diveCount() const;
    // The sites of those dives that have a position, each once.
    QList<THDiveSite *> locations() const;

    // The picture's file in the critter image folder; empty without a picture or for a name that
    // would leave the folder.
    QString imageFullPath() const;
    // The critter's own picture, else the first photo of it that has a file path; empty without
    // either.
    QString displayImageFullPath() const;
    // The name, else the species, else "No Name".
    QString displayName() const;
    // The species, else "No Species".
    QString displaySpecies() const;

    // The mean depth (metres) and temperature (degrees Celsius) at which the critter was
    // photographed; absent when no photo counts.
    std::optional<double> averageDepth() const;
    std::optional<double> averageTemperature() const;
    // With its unit in the short depth form, or "None".
    QString displayAverageDepth() const;
    // With its unit, or "None".
    QString displayAverageTemp() const;

    // The sample nearest time (seconds) in samples ordered by time; absent for no samples.
    static std::optional<THSample> sampleForTime(double time, std::span<const THSample> samples);

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
    // Removes the picture file once the deletion is saved and can no longer be undone; a missing
    // file is not reported.
    void prepareForDeletion() override;
};

#pragma once

// A small logbook for the entity tests: one diver with four dives at three sites in two
// countries, gear, a gear group, two certifications, critters on photos with image events, and
// a tag. The numbers are chosen so that every statistic has a known value:
//
//   dive  number  site         max  avg   time   water    rating  profile
//   d1    101     Blue Hole    30   18    2400   22-24    4       0..2400 s every 10 s at 20 m,
//                                                                  temperature 23 °C, first
//                                                                  sample 1 m at 0 s
//   d2    102     Blue Hole    25   -     3000   -..26    5       none
//   d3    103     Canyon       12   8     1800   -        0       none
//   d4    104     Pink Wall    18   10    3600   -        -       none
//
// Blue Hole (Egypt, with a position), Canyon (Egypt, no position), Pink Wall (Indonesia, with a
// position). Start times: d1 2024-03-01 08:00 UTC, d2 13:00 the same day, d3 2024-03-02 09:00,
// d4 2024-03-10 10:00, all with the zone UTC.
//
// Gear: regulator (price 500, 1.2 kg, dives d1-d3, services 2019, 2021, 2020), computer
// (type "Computer", serial 123, price 800, 0.3 kg, every dive), BCD (price 300, retired, no
// dives). The group "Travel" holds the regulator and the computer. Certifications: PADI Open
// Water (default, dives d1 and d2) and SSI without a level (dive d3). Critters: the clownfish
// (photos on d1 at 300 s and 305 s with image events, a photo on d2 without an event, seen
// directly on d1 and d3) and a critter with only a species, on nothing. The tag "Wreck" is on
// d1 (two photos) and d2 (one photo).

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QVariantMap>

#include <initializer_list>

#include "samples/THSample.h"

class THCertification;
class THCritter;
class THDive;
class THDiveImage;
class THDiveSite;
class THDiver;
class THEvent;
class THGearGroup;
class THGearItem;
class THManagedObjectContext;
class THTag;

namespace THFixtureLogbook {

// Building blocks (all inserted into the context, nothing saved).

// A dive with the given stored values (keys are stored attribute names).
THDive *dive(THManagedObjectContext &context, const QVariantMap &values);
// A version 4 profile blob of the samples (temperatures and pressures included).
QByteArray profile(const QList<THSample> &samples);
// Samples every step seconds from `from` to `to` (inclusive) at one depth and temperature.
QList<THSample> flatSamples(double from, double to, double step, float depth, float temp = 0);
// A photo of the dive named fileName; with eventTime >= 0 also its image event at that time.
THDiveImage *photo(THManagedObjectContext &context, THDive *dive, const QString &fileName, double eventTime = -1);
// A date in UTC.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0);

struct Logbook {
    THDiver *diver = nullptr;
    THDiveSite *blueHole = nullptr;
    THDiveSite *canyon = nullptr;
    THDiveSite *pinkWall = nullptr;
    THDive *d1 = nullptr;
    THDive *d2 = nullptr;
    THDive *d3 = nullptr;
    THDive *d4 = nullptr;
    THGearItem *regulator = nullptr;
    THGearItem *computer = nullptr;
    THGearItem *bcd = nullptr;
    THGearGroup *travel = nullptr;
    THCertification *openWater = nullptr;
    THCertification *ssi = nullptr;
    THCritter *clownfish = nullptr;
    THCritter *speciesOnly = nullptr;
    THDiveImage *photoAt300 = nullptr;
    THDiveImage *photoAt305 = nullptr;
    THDiveImage *photoWithoutEvent = nullptr;
    THTag *wreck = nullptr;
};

// The logbook described above, inserted into the context (not saved).
Logbook build(THManagedObjectContext &context);

}

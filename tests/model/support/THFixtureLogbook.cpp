/*
 * Builds a small, fully linked logbook for model tests: one diver with sites, dives, gear,
 * certifications, photos, critters and a tag. The build function inserts everything into the
 * caller's context, joins the objects through their relationships and returns pointers to them in
 * a Logbook. Objects are created before they are linked, and nothing is saved here, so saving or
 * rolling back is up to the caller. Values are uneven on purpose-relevant points, such as missing
 * attributes and unequal link counts, which gives tests distinct results to check.
 */
#include "THFixtureLogbook.h"

#include "model/THCertification.h"
#include "model/THCritter.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THGearGroup.h"
#include "model/THGearItem.h"
#include "model/THServiceRecord.h"
#include "model/THTag.h"

#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"

#include <QTimeZone>

namespace THFixtureLogbook {

namespace {

// Sets values by key after the insert, so an attribute not named in the map keeps whatever the new
// object starts with. An invalid QVariant is passed on like any other value.
template <typename T> T *insert(THManagedObjectContext &context, const QVariantMap &values = {})
{
    T *object = context.insertNewObject<T>(T::entityName());
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        object->setValueForKey(it.key(), it.value());
    return object;
}

// Adds to a to-many relationship one object at a time; the name must be Latin-1 and belong to the
// "from" object.
void link(THManagedObject *from, const char *relationship, std::initializer_list<THManagedObject *> objects)
{
    for (THManagedObject *object : objects)
        from->addObjectForKey(QString::fromLatin1(relationship), object);
}

}

QDateTime utc(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
}

THDive *dive(THManagedObjectContext &context, const QVariantMap &values)
{
    return insert<THDive>(context, values);
}

// Copies the list into a std::vector, the form the encoder is called with here, and requests the
// air and temperature options.
QByteArray profile(const QList<THSample> &samples)
{
    const std::vector<THSample> list(samples.begin(), samples.end());
    return THSampleUtils::sampleDataForArrayOfSamples(list, THSampleOptionAir | THSampleOptionTemp);
}

// Includes both ends: from 10 to 30 in steps of 10 gives three samples. The step must be positive,
// or the loop would not end; a start beyond the end gives an empty list.
QList<THSample> flatSamples(double from, double to, double step, float depth, float temp)
{
    QList<THSample> samples;
    // The small margin keeps the last sample when repeated addition of a step such as 0.1 lands
    // slightly above the end.
    for (double t = from; t <= to + 1e-9; t += step) {
        THSample sample;
        sample.time = float(t);
        sample.depth = depth;
        sample.temp = temp;
        samples.append(sample);
    }
    return samples;
}

// Ties the image to the dive and, for a time of 0 or more, to a timed event as well. A negative
// time means that the photo has no event.
THDiveImage *photo(THManagedObjectContext &context, THDive *dive, const QString &fileName, double eventTime)
{
    auto *image = insert<THDiveImage>(context, {{QStringLiteral("path"), fileName}});
    dive->addObjectForKey(QStringLiteral("relationshipDiveImages"), image);
    if (eventTime >= 0) {
        // The event is linked twice, to the dive and to the image, so it can be reached from
        // either side.
        auto *event = insert<THEvent>(
            context, {{QStringLiteral("type"), int(THEventTypeImage)}, {QStringLiteral("time"), eventTime}});
        dive->addObjectForKey(QStringLiteral("relationshipDiveToEvents"), event);
        image->setObjectForKey(QStringLiteral("relationshipDiveImageToEvent"), event);
    }
    return image;
}

// Call it once per empty context if totals matter: it does not look for existing objects, so a
// second call would add a second logbook.
Logbook build(THManagedObjectContext &context)
{
    Logbook book;
    // The four dives below last 2400, 3000, 1800 and 3600 s, together 10,800 s. With the previous
    // 3600 s the diver's total is 14,400 s, or 4 hours.
    book.diver = insert<THDiver>(context, {{QStringLiteral("firstName"), QStringLiteral("Ada")},
                                           {QStringLiteral("lastName"), QStringLiteral("Marin")},
                                           {QStringLiteral("previousDiveTime"), 3600}});

    // Coordinates are QVariants so that a site can lack a position, as the canyon does. The Pink
    // Wall has a negative latitude, which covers the southern hemisphere.
    auto site = [&](const char *name, const char *location, const char *country, QVariant lat, QVariant lon) {
        return insert<THDiveSite>(context, {{QStringLiteral("name"), QString::fromUtf8(name)},
                                            {QStringLiteral("location"), QString::fromUtf8(location)},
                                            {QStringLiteral("country"), QString::fromUtf8(country)},
                                            {QStringLiteral("gpsLat"), lat},
                                            {QStringLiteral("gpsLon"), lon}});
    };
    book.blueHole = site("Blue Hole", "Dahab", "Egypt", 28.5722, 34.5375);
    book.canyon = site("Canyon", "Dahab", "Egypt", QVariant(), QVariant());
    book.pinkWall = site("Pink Wall", "Tulamben", "Indonesia", -8.2743, 115.5937);

    const QString zone = QStringLiteral("UTC");
    // Gives 240 samples at 20 m, from 10 to 2400 s, matching the dive's duration. The shallow
    // sample put in front brings the profile to 241.
    QList<THSample> samples = flatSamples(10, 2400, 10, 20.0f, 23.0f);
    THSample first;
    first.depth = 1.0f;
    first.temp = 23.0f;
    samples.prepend(first);
    // The stored maximum depth of 30 differs from the 20 m in the profile, so a test can tell
    // which of the two a result came from.
    book.d1 = dive(context, {{QStringLiteral("diveNumber"), 101},
                             {QStringLiteral("maxDepth"), 30.0},
                             {QStringLiteral("averageDepth"), 18.0},
                             {QStringLiteral("totalDuration"), 2400},
                             {QStringLiteral("tempLow"), 22.0},
                             {QStringLiteral("tempHigh"), 24.0},
                             {QStringLiteral("rating"), 4},
                             {QStringLiteral("hasTemp"), true},
                             {QStringLiteral("rawDate"), utc(2024, 3, 1, 8)},
                             {QStringLiteral("timezone"), zone}});
    book.d1->setSamples(profile(samples));
    // Has neither an average depth nor a low temperature, so averages and minimums over the dives
    // must cope with gaps. It starts at 13:00, 260 minutes after the first dive ends at 8:40.
    book.d2 = dive(context, {{QStringLiteral("diveNumber"), 102},
                             {QStringLiteral("maxDepth"), 25.0},
                             {QStringLiteral("totalDuration"), 3000},
                             {QStringLiteral("tempHigh"), 26.0},
                             {QStringLiteral("rating"), 5},
                             {QStringLiteral("rawDate"), utc(2024, 3, 1, 13)},
                             {QStringLiteral("timezone"), zone}});
    // The rating is an explicit 0, whereas the fourth dive sets no rating at all. Neither of the
    // two has temperatures.
    book.d3 = dive(context, {{QStringLiteral("diveNumber"), 103},
                             {QStringLiteral("maxDepth"), 12.0},
                             {QStringLiteral("averageDepth"), 8.0},
                             {QStringLiteral("totalDuration"), 1800},
                             {QStringLiteral("rating"), 0},
                             {QStringLiteral("rawDate"), utc(2024, 3, 2, 9)},
                             {QStringLiteral("timezone"), zone}});
    book.d4 = dive(context, {{QStringLiteral("diveNumber"), 104},
                             {QStringLiteral("maxDepth"), 18.0},
                             {QStringLiteral("averageDepth"), 10.0},
                             {QStringLiteral("totalDuration"), 3600},
                             {QStringLiteral("rawDate"), utc(2024, 3, 10, 10)},
                             {QStringLiteral("timezone"), zone}});
    // The sites get two, one and one dives, so Dahab has three dives across two sites and Egypt
    // leads Indonesia by three to one.
    link(book.blueHole, "relationshipDives", {book.d1, book.d2});
    link(book.canyon, "relationshipDives", {book.d3});
    link(book.pinkWall, "relationshipDives", {book.d4});
    link(book.diver, "relationshipDives", {book.d1, book.d2, book.d3, book.d4});

    book.regulator = insert<THGearItem>(context, {{QStringLiteral("type"), QStringLiteral("Regulator")},
                                                  {QStringLiteral("manufacturer"), QStringLiteral("Apeks")},
                                                  {QStringLiteral("name"), QStringLiteral("XTX50")},
                                                  {QStringLiteral("price"), 500.0},
                                                  {QStringLiteral("weight"), 1.2}});
    book.computer = insert<THGearItem>(context, {{QStringLiteral("type"), QStringLiteral("Computer")},
                                                 {QStringLiteral("manufacturer"), QStringLiteral("Shearwater")},
                                                 {QStringLiteral("name"), QStringLiteral("Perdix")},
                                                 {QStringLiteral("serial"), QStringLiteral("123")},
                                                 {QStringLiteral("price"), 800.0},
                                                 {QStringLiteral("weight"), 0.3}});
    // The odd one out: disabled, without a name or maker, and linked to no dive or group. All gear
    // costs 1600 together, or 1300 without this item.
    book.bcd = insert<THGearItem>(context, {{QStringLiteral("type"), QStringLiteral("BCD")},
                                            {QStringLiteral("price"), 300.0},
                                            {QStringLiteral("disabled"), true}});
    // The regulator misses the fourth dive, so its usage count is 3 against the computer's 4.
    link(book.regulator, "relationshipGearToDives", {book.d1, book.d2, book.d3});
    link(book.computer, "relationshipGearToDives", {book.d1, book.d2, book.d3, book.d4});
    link(book.diver, "relationshipGearItems", {book.regulator, book.computer, book.bcd});
    // The years are out of order on purpose of the data: the latest, 2021, is neither first nor
    // last, so taking an end of the list would give the wrong record.
    for (int year : {2019, 2021, 2020}) {
        auto *record = insert<THServiceRecord>(context, {{QStringLiteral("serviceDate"), utc(year, 6, 1)}});
        book.regulator->addObjectForKey(QStringLiteral("relationshipServiceRecords"), record);
    }
    book.travel = insert<THGearGroup>(context, {{QStringLiteral("name"), QStringLiteral("Travel")}});
    link(book.travel, "relationshipGearItems", {book.regulator, book.computer});

    book.openWater = insert<THCertification>(context, {{QStringLiteral("agency"), QStringLiteral("PADI")},
                                                       {QStringLiteral("name"), QStringLiteral("Open Water")},
                                                       {QStringLiteral("isDefault"), true}});
    // Has an agency but no name, and is not marked as default. The fourth dive gets no
    // certification from the links below.
    book.ssi = insert<THCertification>(context, {{QStringLiteral("agency"), QStringLiteral("SSI")}});
    link(book.openWater, "relationshipDives", {book.d1, book.d2});
    link(book.ssi, "relationshipDives", {book.d3});
    link(book.diver, "relationshipCertifications", {book.openWater, book.ssi});

    // Two photos five seconds apart on the first dive, then one on the second dive without an
    // event.
    book.photoAt300 = photo(context, book.d1, QStringLiteral("a.jpg"), 300);
    book.photoAt305 = photo(context, book.d1, QStringLiteral("b.jpg"), 305);
    book.photoWithoutEvent = photo(context, book.d2, QStringLiteral("c.jpg"));
    book.clownfish = insert<THCritter>(context, {{QStringLiteral("name"), QStringLiteral("Clownfish")},
                                                 {QStringLiteral("species"), QStringLiteral("Amphiprion ocellaris")}});
    // Has no name, so code that shows or sorts critters must manage with the species alone.
    book.speciesOnly = insert<THCritter>(context, {{QStringLiteral("species"), QStringLiteral("Chromis viridis")}});
    // The third photo belongs to the second dive, but the critter itself is linked to the first
    // and third only. Dives reached through photos therefore differ from dives linked directly.
    link(book.clownfish, "relationshipCritterToDiveImage", {book.photoAt300, book.photoAt305, book.photoWithoutEvent});
    link(book.clownfish, "relationshipCritterToDive", {book.d1, book.d3});

    book.wreck = insert<THTag>(context, {{QStringLiteral("name"), QStringLiteral("Wreck")}});
    // Both tagged dives are at the Blue Hole, so filtering by this tag and by that site selects
    // the same two.
    link(book.wreck, "relationshipDives", {book.d1, book.d2});
    return book;
}

}

// The UDDF writer: a golden document, validity against the published schema, the format's
// values, and a round trip through the reader.

#include "THInterchangeTestSupport.h"

#include "interchange/THImporter_UDDF.h"
#include "interchange/THUDDFExporter.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace THInterchangeTest;

namespace {

// Builds small logbooks in a test store, writes them out as UDDF and checks the result against a
// stored document, against single values in the text, and by importing the file into a second
// store. The path is the same in each test: build and save the dives, pass their ids to
// exportDives, then let an importer open the out.uddf that the export left behind. An import
// therefore has to come after an export in the same test. Fixed uuids set through setUuid make the
// ids in the XML predictable, which the text checks rely on.
class UDDFWriterTest : public StoreTest {
protected:
    QByteArray exportDives(const QList<THManagedObjectID> &ids, RecordingExportHost *seen = nullptr)
    {
        RecordingExportHost host;
        auto exporter = std::make_shared<THUDDFExporter>();
        exporter->setController(&host);
        // The exporter gets the coordinator and object ids, not the context the dives were made
        // in, so the tests call save() before they export.
        exporter->setPsc(coordinator());
        const QString target = path(QStringLiteral("out.uddf"));
        EXPECT_TRUE(runExport([&] { exporter->exportUDDFWithFilename(target, ids); }, host));
        // The host's last call must report the number of ids that were passed in, so three dives
        // end with "uddfDone:3:written".
        EXPECT_EQ(host.calls.last(), QStringLiteral("uddfDone:%1:written").arg(ids.size()));
        // Only the recorded calls are copied out, since the host itself is local to this function;
        // callers that don't care about progress leave the pointer null.
        if (seen)
            seen->calls = host.calls;
        // The schema check runs on the file as written, before any masking, so the real version
        // and time of writing are validated too.
        expectValidUDDF(target);
        return readFile(target);
    }
    // The uuid set here shows up in the document behind a prefix: GAS-EAN32 is later looked for as
    // id-GAS-EAN32.
    void setUuid(THManagedObject *object, const QString &uuid) { object->setValueForKey(QStringLiteral("uuid"), uuid); }
    THGearItem *gear(const char *type, const char *manufacturer, const char *name)
    {
        auto *item = context().insertNewObject<THGearItem>(THGearItem::entityName());
        item->setValueForKey(QStringLiteral("type"), QString::fromLatin1(type));
        item->setValueForKey(QStringLiteral("manufacturer"), QString::fromLatin1(manufacturer));
        item->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
        // The uuid comes from the type alone, so "Computer" gives GEAR-COMPUTER. Two items of one
        // type would share a uuid, which is why the logbook below uses each type once.
        setUuid(item, QStringLiteral("GEAR-%1").arg(QString::fromLatin1(type).toUpper()));
        // A fixed default keeps the golden document stable; a caller can overwrite it afterwards,
        // as the BCD does.
        item->setValueForKey(QStringLiteral("datePurchase"), QDateTime(QDate(2019, 5, 6), QTime(0, 0)));
        return item;
    }
    // Three dives: repetitive numbers 1, 2, 1; every gear type; buddies of one and three words; a
    // site at latitude 0; air and EAN32; one dive without samples; surface intervals 0 and 90
    // minutes; rating 3. Every uuid is fixed, so the document is the same on every run.
    QList<THManagedObjectID> buildGoldenLogbook()
    {
        // One diver and one site are shared by all three dives, so each is inserted once and
        // linked in the loop further down.
        auto *diver = context().insertNewObject<THDiver>(THDiver::entityName());
        diver->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Ada"));
        diver->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Lovelace"));
        setUuid(diver, QStringLiteral("DIVER-1"));
        auto *site = context().insertNewObject<THDiveSite>(THDiveSite::entityName());
        site->setValueForKey(QStringLiteral("name"), QStringLiteral("Equator Reef"));
        site->setValueForKey(QStringLiteral("country"), QStringLiteral("Gabon"));
        site->setValueForKey(QStringLiteral("location"), QStringLiteral("Coast"));
        // Zero is a real latitude, on the equator, and must not be mistaken for a position that
        // was never entered.
        site->setValueForKey(QStringLiteral("gpsLat"), 0.0);
        site->setValueForKey(QStringLiteral("gpsLon"), 12.5);
        setUuid(site, QStringLiteral("SITE-1"));
        // The order matters: the lines after the list pick items by index, with 0 the computer, 1
        // the BCD and 3 the fins.
        QList<THGearItem *> items{gear("Computer", "Shearwater", "Perdix"),
                                  gear("BCD", "Aqua Lung", "Pro"),
                                  gear("Camera", "Olympus", "TG-6"),
                                  gear("Fins", "Scubapro", "Jet"),
                                  gear("Mask", "Cressi", "Big Eyes"),
                                  gear("Drysuit", "Santi", "E.Lite"),
                                  gear("Wetsuit", "Fourth Element", "Proteus"),
                                  gear("Torch", "Bigblue", "AL1200")};
        items.first()->setValueForKey(QStringLiteral("serial"), QStringLiteral("S-1"));
        items[1]->setValueForKey(QStringLiteral("price"), 450.0);
        items[1]->setValueForKey(QStringLiteral("currency"), QStringLiteral("EUR"));
        // The ampersand has to be escaped in XML.
        items[1]->setValueForKey(QStringLiteral("purchasedFrom"), QStringLiteral("Dive & Co"));
        items[1]->setValueForKey(QStringLiteral("datePurchase"), QDateTime(QDate(2020, 3, 4), QTime(0, 0)));
        // The sequence "]]>" closes a CDATA section and may not stand literally in XML text, so
        // these notes test the escaping at its most awkward point.
        items[3]->setValueForKey(QStringLiteral("notes"), QStringLiteral("Spring straps ]]> fitted"));

        QList<THManagedObjectID> ids;
        int n = 0;
        for (int rep : {1, 2, 1}) {
            // With n running 0, 1, 2 the integer division gives 1 September 09:00, 1 September
            // 12:00 and 2 September 15:00. The second dive thus shares a day with the first,
            // matching its repetitive number 2, and the starts rise with n, so a sort by date
            // returns the dives in the order of ids.
            THDive *dive =
                newDive(QStringLiteral("u%1").arg(n), QDateTime(QDate(2023, 9, 1 + n / 2), QTime(9 + 3 * n, 0)));
            setUuid(dive, QStringLiteral("DIVE-%1").arg(n + 1));
            dive->setValueForKey(QStringLiteral("diveNumber"), 10 + n);
            dive->setValueForKey(QStringLiteral("repetitiveDiveNumber"), rep);
            // Minutes: the 90 of the repetitive dive is expected in the file as 5400 seconds.
            dive->setValueForKey(QStringLiteral("surfaceInterval"), rep == 2 ? 90.0 : 0.0);
            dive->setValueForKey(QStringLiteral("maxDepth"), 18.4);
            dive->setValueForKey(QStringLiteral("totalDuration"), 2400);
            dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
            ids.append(dive->objectID());
            ++n;
        }
        // From here on only the first dive is filled in, so the other two show what the writer
        // does with sparse dives.
        auto *first = dynamic_cast<THDive *>(context().objectWithID(ids[0]));
        first->setValueForKey(QStringLiteral("rating"), 3);
        first->setValueForKey(QStringLiteral("tempLow"), 20.0);
        // Markup characters in free text must come back from the round trip as plain characters,
        // not as an element.
        first->setValueForKey(QStringLiteral("notes"), QStringLiteral("Calm & clear <b>"));
        first->setValueForKey(QStringLiteral("hasTemp"), true);
        first->setValueForKey(QStringLiteral("hasAir"), true);
        first->setValueForKey(QStringLiteral("sampleInterval"), 600.0);
        first->addBuddy(QStringLiteral("Grace"));
        first->addBuddy(QStringLiteral("Jean Luc Picard"));
        // The buddies were created by addBuddy, so their uuids are replaced afterwards. The first
        // four letters of the name are used, giving BUDDY-GRAC for Grace; names that begin alike
        // would collide.
        for (THManagedObject *buddy : first->objectsForKey(QStringLiteral("relationshipBuddies")))
            setUuid(buddy,
                    QStringLiteral("BUDDY-") + buddy->valueForKey(QStringLiteral("name")).toString().left(4).toUpper());
        for (THGearItem *item : items)
            first->addObjectForKey(QStringLiteral("relationshipGearItems"), item);
        // Both gas rows below use this one tank, so a single fixed uuid is enough for it.
        THTank *tank = THUtilities::tankWithSize(12, 3000, QStringLiteral("S12"), &context());
        setUuid(tank, QStringLiteral("TANK-1"));
        // The arguments start with oxygen and helium percent, then start and end pressure in psi,
        // then the seconds on this gas. The 1200 seconds of the air row decide where the switch to
        // EAN32 is expected.
        THTankAndGas *air = THUtilities::tankWithO2(21, 0, 3000.0, 1000.0, 1200, tank, &context());
        THTankAndGas *ean = THUtilities::tankWithO2(32, 0, 2000.0, 800.0, 900, tank, &context());
        setUuid(air->gas(), QStringLiteral("GAS-AIR"));
        setUuid(ean->gas(), QStringLiteral("GAS-EAN32"));
        first->addTankAndGas(air);
        first->addTankAndGas(ean);
        std::vector<THSample> samples;
        for (int t : {0, 600, 1200, 1800, 2400}) {
            THSample s;
            s.time = float(t);
            // The dive starts at the surface and then gets shallower by one metre per sample: 17.4
            // at 600 s, 14.4 at 2400 s. Pressure falls by 300 per step, from 3000 to 1800. The 600
            // s step agrees with the sampleInterval set above.
            s.depth = t == 0 ? 0.f : 18.4f - float(t) / 600.f;
            s.air = 3000.f - float(t) / 2.f;
            s.temp = 20.f;
            samples.push_back(s);
        }
        first->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptions(0x11)));
        // The ids were collected before this save and are used after it, so they have to stay
        // valid across it.
        save();
        return ids;
    }
    static QByteArray masked(QByteArray xml)
    {
        // The generator's version and time of writing change from run to run.
        QString text = QString::fromUtf8(xml);
        // The pattern spans two lines and expects exactly eight spaces before the datetime
        // element. If the writer's indentation changes, nothing is masked and the golden
        // comparison fails. The replacement repeats the same layout, so the stored document must
        // hold VERSION and NOW in these places.
        text.replace(
            QRegularExpression(QStringLiteral("<version>[^<]*</version>\\n        <datetime>[^<]*</datetime>")),
            QStringLiteral("<version>VERSION</version>\n        <datetime>NOW</datetime>"));
        return text.toUtf8();
    }
};

TEST_F(UDDFWriterTest, GoldenDocumentValidAgainstTheSchema)
{
    const QList<THManagedObjectID> ids = buildGoldenLogbook();
    RecordingExportHost host;
    const QByteArray xml = masked(exportDives(ids, &host));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("progress:Exporting 0% Complete...")));
    // Progress is in whole percent, rounded down: two of three dives are 66.67, shown as 66.
    EXPECT_TRUE(host.calls.contains(QStringLiteral("progress:Exporting 66% Complete...")));
    const QByteArray golden = readFile(THTest::testFixture(QStringLiteral("interchange/uddf-three-dives.uddf")));
    // A missing or empty fixture stops the test here, with a clearer failure than a comparison
    // against nothing.
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(QString::fromUtf8(xml), QString::fromUtf8(golden));
}

TEST_F(UDDFWriterTest, ValuesAndRoundTrip)
{
    const QList<THManagedObjectID> ids = buildGoldenLogbook();
    const QByteArray xml = exportDives(ids);
    // Pressure is stored in psi and written in pascals: 3000 psi is 206.8427187 bar, so the text
    // is 20684271.87. The expected value is computed with the same factor and two decimals,
    // because another rounding of the factor would change the last digits.
    EXPECT_TRUE(
        xml.contains(QByteArray("<tankpressurebegin>") + QByteArray::number(3000 * 0.0689475729 * 100000, 'f', 2)));
    // The file holds SI units, so the stored values appear converted: 20 °C as 293.15 K, 12 litres
    // as 0.012 cubic metres and 90 minutes as 5400 seconds. The rating of 3 is doubled to 6.
    EXPECT_TRUE(xml.contains("<temperature>293.15</temperature>"));
    EXPECT_TRUE(xml.contains("<tankvolume>0.012</tankvolume>"));
    EXPECT_TRUE(xml.contains("<passedtime>5400</passedtime>"));
    EXPECT_TRUE(xml.contains("<ratingvalue>6</ratingvalue>"));
    // The switch to the second gas on the first waypoint at or after 1200 s, when the first row's
    // 1200 s end.
    const qsizetype second = xml.indexOf("<switchmix ref=\"id-GAS-EAN32\" />");
    // indexOf returns -1 for text that isn't there, so the test stops here if no switch was
    // written; the position checks below would mean nothing without it.
    ASSERT_GT(second, 0);
    EXPECT_GT(second, xml.indexOf("<divetime>1200.00</divetime>"));
    EXPECT_LT(second, xml.indexOf("<divetime>1800.00</divetime>"));

    auto importer = std::make_shared<THImporter_UDDF>();
    importer->setDeviceType(THImporter_UDDF::importerType);
    importer->setFilename(path(QStringLiteral("out.uddf")));
    RecordingImportHost host;
    // The number counts the dives taken in. The test stops if it isn't 3, since the code below
    // indexes the dives that were read.
    ASSERT_EQ(runImport(importer, host, importCoordinator()), QStringLiteral("complete:3"));
    auto c = importedContext();
    THFetchRequest request(THDive::entityName());
    // Sorting by start lines up read[i] with ids[i], because the golden dives were created with
    // rising dates.
    request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
    const QList<THManagedObject *> read = c->executeFetchRequest(request);
    ASSERT_EQ(read.size(), 3);
    for (int i = 0; i < 3; ++i) {
        auto *before = dynamic_cast<THDive *>(context().objectWithID(ids[i]));
        auto *after = dynamic_cast<THDive *>(read[i]);
        SCOPED_TRACE(i);
        EXPECT_EQ(after->date(), before->date());
        for (const char *key : {"diveNumber", "repetitiveDiveNumber", "rating", "maxDepth", "surfaceInterval"})
            EXPECT_EQ(after->valueForKey(QLatin1String(key)).toDouble(),
                      before->valueForKey(QLatin1String(key)).toDouble())
                << key;
        // Only the imported side is trimmed: white space around the notes may be added on the way,
        // but the text itself must be the same.
        EXPECT_EQ(after->valueForKey(QStringLiteral("notes")).toString().trimmed(),
                  before->valueForKey(QStringLiteral("notes")).toString());
        EXPECT_EQ(after->objectForKey(QStringLiteral("relationshipDiveSite"))->valueForKey(QStringLiteral("name")),
                  before->objectForKey(QStringLiteral("relationshipDiveSite"))->valueForKey(QStringLiteral("name")));
        // Buddies and gear are compared by number only; for the first dive that means two buddies
        // and eight items.
        EXPECT_EQ(after->objectsForKey(QStringLiteral("relationshipBuddies")).size(),
                  before->objectsForKey(QStringLiteral("relationshipBuddies")).size());
        EXPECT_EQ(after->objectsForKey(QStringLiteral("relationshipGearItems")).size(),
                  before->objectsForKey(QStringLiteral("relationshipGearItems")).size());
    }
    auto *first = dynamic_cast<THDive *>(read[0]);
    // The temperature went through kelvin and back, so a small tolerance replaces the exact
    // comparison.
    EXPECT_NEAR(first->valueForKey(QStringLiteral("tempLow")).toDouble(), 20.0, 0.01);
    const QList<THTankAndGas *> rows = first->tanksAndGases();
    ASSERT_EQ(rows.size(), 2);
    // The row order is part of what must survive: air first, then EAN32, as they were added.
    EXPECT_EQ(rows[0]->gas()->valueForKey(QStringLiteral("oxygen")).toInt(), 21);
    EXPECT_EQ(rows[1]->gas()->valueForKey(QStringLiteral("oxygen")).toInt(), 32);
    // The start pressure was rounded to two decimals in pascals and converted back to psi, hence
    // the tolerance.
    EXPECT_NEAR(rows[0]->valueForKey(QStringLiteral("airStart")).toDouble(), 3000.0, 0.5);
    RecordingImportHost again;
    // A new importer reads the same file into the store that already holds its dives. It must
    // recognise all three and add none, so importing a file twice creates no duplicates.
    auto second2 = std::make_shared<THImporter_UDDF>();
    second2->setDeviceType(THImporter_UDDF::importerType);
    second2->setFilename(path(QStringLiteral("out.uddf")));
    EXPECT_EQ(runImport(second2, again, importCoordinator()), QStringLiteral("complete:0"));
}

}

namespace {

TEST_F(UDDFWriterTest, EachDiveKeepsItsIdentifierThroughTheFile)
{
    // Identifiers that can stand as ids, ones that cannot, one twice (at two starts), one
    // shaped like the writer's own ids, and none at all.
    const QStringList identifiers{QStringLiteral("plain-1.a"),
                                  QStringLiteral("00003567-603108553"),
                                  QStringLiteral("with space & ü/\"x\""),
                                  QStringLiteral("dup"),
                                  QStringLiteral("dup"),
                                  QStringLiteral("id-DIVE"),
                                  QStringLiteral("thv_41"),
                                  QString()};
    QList<THManagedObjectID> ids;
    for (qsizetype i = 0; i < identifiers.size(); ++i) {
        // Each dive gets its own day, from 1 to 8 May. That gives the two "dup" dives different
        // starts and lets the sort by date at the end restore the order of this list.
        THDive *dive = newDive(identifiers[i], QDateTime(QDate(2022, 5, 1 + int(i)), QTime(8, 0)));
        // The null string at the end of the list stands for no identifier. Storing an empty
        // QVariant makes sure the attribute is really null, whatever newDive stored for the
        // string.
        if (identifiers[i].isNull())
            dive->setValueForKey(QStringLiteral("identifier"), QVariant());
        ids.append(dive->objectID());
    }
    save();
    exportDives(ids); // valid: every id once, each a name

    // The first round must take in all eight dives, the two "dup" ones and the one without an
    // identifier included. The second must report complete:0, so even those dives have to be
    // matched with the ones already stored.
    for (int round = 0; round < 2; ++round) {
        // Into a new logbook: the same identifiers; again: nothing new.
        RecordingImportHost host;
        auto importer = std::make_shared<THImporter_UDDF>();
        importer->setDeviceType(THImporter_UDDF::importerType);
        importer->setFilename(path(QStringLiteral("out.uddf")));
        ASSERT_EQ(runImport(importer, host, importCoordinator()),
                  QStringLiteral("complete:%1").arg(round == 0 ? identifiers.size() : 0));
    }
    auto c = importedContext();
    THFetchRequest request(THDive::entityName());
    request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
    QStringList read;
    for (THManagedObject *dive : c->executeFetchRequest(request))
        read.append(dive->valueForKey(QStringLiteral("identifier")).toString());
    // This compares the exact strings in order, so an identifier that had to be changed to serve
    // as an XML id must still come back in its stored form.
    EXPECT_EQ(read, identifiers);
    // toString turns a null value into an empty string, which the list comparison can't tell from
    // a stored empty identifier. The last dive by date is the one without an identifier, so its
    // null is checked on its own.
    EXPECT_TRUE(c->executeFetchRequest(request).last()->valueForKey(QStringLiteral("identifier")).isNull());
}

}

namespace {

// Two divers' dives, one on a rebreather with set points, a bookmark, an alarm with its own text
// and a gas change: other programs find the dive mode, the set points and both people in UDDF's
// own elements, and this program's reader gets back every event, text and row circuit as stored.
TEST_F(UDDFWriterTest, ModeEventsAndEveryDiversDiveSurvive)
{
    // Takes the uuid as an argument because the checks on the XML look for it: DIVER-ADA appears
    // as id-DIVER-ADA.
    auto person = [&](const char *first, const char *last, const char *uuid) {
        auto *diver = context().insertNewObject<THDiver>(THDiver::entityName());
        diver->setValueForKey(QStringLiteral("firstName"), QString::fromLatin1(first));
        diver->setValueForKey(QStringLiteral("lastName"), QString::fromLatin1(last));
        setUuid(diver, QString::fromLatin1(uuid));
        return diver;
    };
    THDiver *ada = person("Ada", "Lovelace", "DIVER-ADA"), *kai = person("Kai", "Berg", "DIVER-KAI");
    std::vector<THSample> samples;
    // Eleven samples, one a minute, at 30 metres between a start and an end at the surface. Both
    // dives use the same profile, so it doesn't account for any difference between them.
    for (int t = 0; t <= 600; t += 60) {
        THSample s;
        s.time = float(t);
        s.depth = t == 0 || t == 600 ? 0.f : 30.f;
        samples.push_back(s);
    }
    // The supply types are stored as localized words, so the test looks them up the same way and
    // doesn't depend on the language it runs in.
    const QString closed = THLocalized(QStringLiteral("SupplyTypeClosed"));
    const QString open = THLocalized(QStringLiteral("SupplyTypeOpen"));
    // This dive starts at 09:00 and the other at 14:00 on the same day, which fixes their order
    // when they are read back sorted by date.
    THDive *loop = newDive(QStringLiteral("ccr-1"), QDateTime(QDate(2024, 6, 1), QTime(9, 0)));
    loop->setObjectForKey(QStringLiteral("relationshipDiver"), ada);
    loop->setValueForKey(QStringLiteral("gasModel"), closed);
    loop->setValueForKey(QStringLiteral("diveMaster"), QStringLiteral("Nadia Saleh"));
    loop->setValueForKey(QStringLiteral("entryType"), QStringLiteral("Hole"));
    loop->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptions(0)));
    // 18 percent oxygen and 45 percent helium for 480 seconds. The bailout's 120 seconds follow,
    // which together fill the 600 seconds of the profile and put the change of gas at the time of
    // the "Switched to" event.
    THTankAndGas *diluent = THUtilities::tankWithO2(18, 45, 3000.0, 2000.0, 480, &context());
    diluent->setValueForKey(QStringLiteral("supplyType"), closed);
    loop->addTankAndGas(diluent);
    THTankAndGas *bailout = THUtilities::tankWithO2(50, 0, 3000.0, 2500.0, 120, &context());
    bailout->setValueForKey(QStringLiteral("supplyType"), open);
    loop->addTankAndGas(bailout);
    // Each entry is type@time:detail. Several times fall between the one-minute samples, such as
    // 120.50 and 200, and 900 lies after the last sample at 600; none of these may be dropped or
    // moved to a sample's time. Two entries have no detail.
    const QStringList events{QStringLiteral("24@60.00:Set point 1.3 bar"),
                             QStringLiteral("28@120.50:User Bookmark"),
                             QStringLiteral("11@180.00:GF 30/85"),
                             QStringLiteral("2@200.00:"),
                             QStringLiteral("10@480.00:Switched to Nitrox 50%"),
                             QStringLiteral("28@900.00:")};
    for (const QString &e : events) {
        auto *event = context().insertNewObject<THEvent>(THEvent::entityName());
        event->setValueForKey(QStringLiteral("type"), e.section(QLatin1Char('@'), 0, 0).toInt());
        event->setValueForKey(QStringLiteral("time"),
                              e.section(QLatin1Char('@'), 1).section(QLatin1Char(':'), 0, 0).toDouble());
        // An event without text keeps its detail unset instead of holding an empty string.
        if (!e.section(QLatin1Char(':'), 1).isEmpty())
            event->setValueForKey(QStringLiteral("detail"), e.section(QLatin1Char(':'), 1));
        // The link is set from the event's side, while the check at the end reads the events from
        // the dive's side.
        event->setObjectForKey(QStringLiteral("relationshipEventToDive"), loop);
    }
    THDive *later = newDive(QStringLiteral("oc-2"), QDateTime(QDate(2024, 6, 1), QTime(14, 0)));
    later->setObjectForKey(QStringLiteral("relationshipDiver"), kai);
    later->setValueForKey(QStringLiteral("gasModel"), QStringLiteral("Nitrox"));
    later->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptions(0)));
    save();

    const QByteArray xml = exportDives({loop->objectID(), later->objectID()}); // valid against the schema
    // Counting instead of searching proves that each dive states its mode once and not at every
    // waypoint.
    EXPECT_EQ(xml.count("<divemode type=\"closedcircuit\" />"), 1);
    EXPECT_EQ(xml.count("<divemode type=\"opencircuit\" />"), 1);
    // The set point is found in the event's text: 1.3 bar is 130000 pascals, written with two
    // decimals.
    EXPECT_EQ(xml.count("<setpo2 setby=\"computer\">130000.00</setpo2>"), 1);
    EXPECT_TRUE(xml.contains("<alarm>ascent</alarm>"));
    // Ada is written as the owner and Kai as a buddy, whose id carries the prefix diver- and is
    // referred to by a link. The first name is matched together with line breaks and indentation,
    // so a change of layout in the writer breaks this check.
    EXPECT_TRUE(xml.contains("<owner id=\"id-DIVER-ADA\">"));
    EXPECT_TRUE(xml.contains("<buddy id=\"diver-DIVER-KAI\">\n            <personal>\n                <firstname>Kai"));
    EXPECT_TRUE(xml.contains("<link ref=\"diver-DIVER-KAI\" />"));

    RecordingImportHost host;
    auto importer = std::make_shared<THImporter_UDDF>();
    importer->setDeviceType(THImporter_UDDF::importerType);
    importer->setFilename(path(QStringLiteral("out.uddf")));
    ASSERT_EQ(runImport(importer, host, importCoordinator()), QStringLiteral("complete:2"));
    auto c = importedContext();
    THFetchRequest request(THDive::entityName());
    request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
    const QList<THManagedObject *> read = c->executeFetchRequest(request);
    ASSERT_EQ(read.size(), 2);
    auto *first = dynamic_cast<THDive *>(read[0]);
    auto *second = dynamic_cast<THDive *>(read[1]);
    // Returns an empty string for a dive without a diver, so a lost link shows up as a failed
    // comparison instead of a crash. Names are compared because the imported divers are different
    // objects from ada and kai.
    auto diverOf = [](THDive *dive) {
        auto *diver = dynamic_cast<THDiver *>(dive->objectForKey(QStringLiteral("relationshipDiver")));
        return diver ? diver->displayName() : QString();
    };
    EXPECT_EQ(diverOf(first), ada->displayName());
    EXPECT_EQ(diverOf(second), kai->displayName());
    EXPECT_EQ(first->valueForKey(QStringLiteral("gasModel")).toString(), closed);
    // The mode element says only opencircuit for this dive, so getting "Nitrox" back needs more
    // than that element.
    EXPECT_EQ(second->valueForKey(QStringLiteral("gasModel")).toString(), QStringLiteral("Nitrox"));
    EXPECT_EQ(first->valueForKey(QStringLiteral("diveMaster")).toString(), QStringLiteral("Nadia Saleh"));
    EXPECT_EQ(first->valueForKey(QStringLiteral("entryType")).toString(), QStringLiteral("Hole"));
    QStringList circuits;
    for (THTankAndGas *row : first->tanksAndGases())
        circuits.append(row->valueForKey(QStringLiteral("supplyType")).toString());
    // The circuit belongs to the row, not to the dive: the bailout stays open although the dive is
    // closed circuit.
    EXPECT_EQ(circuits, (QStringList{closed, open}));
    EXPECT_EQ(first->tanksAndGases().first()->gas()->valueForKey(QStringLiteral("helium")).toInt(), 45);
    QStringList back;
    // Rebuilds the notation of the events list, with two decimals so that 60 reads 60.00 again.
    // The detail is filled in last, so a percent sign in it, as in "Nitrox 50%", can't be taken
    // for a placeholder.
    for (THManagedObject *event : first->objectsForKey(QStringLiteral("relationshipDiveToEvents")))
        back.append(QStringLiteral("%1@%2:%3")
                        .arg(event->valueForKey(QStringLiteral("type")).toInt())
                        .arg(event->valueForKey(QStringLiteral("time")).toDouble(), 0, 'f', 2)
                        .arg(event->valueForKey(QStringLiteral("detail")).toString()));
    std::sort(back.begin(), back.end(), [](const QString &a, const QString &b) {
        return a.section(QLatin1Char('@'), 1).toDouble() < b.section(QLatin1Char('@'), 1).toDouble();
    });
    EXPECT_EQ(back, events);
    // The other dive had no events, so none of the first dive's may end up on it.
    EXPECT_TRUE(second->objectsForKey(QStringLiteral("relationshipDiveToEvents")).isEmpty());
}

}

// The Thalvon XML logbook: written and read back in every unit system, the format's values and
// schema versions, a golden file, and hostile files.

#include "THInterchangeTestSupport.h"

#include "download/THImportMode.h"
#include "interchange/THImporter_ThalvonXML.h"
#include "interchange/THInterchangeUnits.h"
#include "interchange/THXMLExporter.h"
#include "interchange/THXMLLogbook.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"

#include <QFile>
#include <cmath>

using namespace THInterchangeTest;

namespace {

class XMLLogbookTest : public StoreTest {
protected:
    void TearDown() override
    {
        // The setting lives in the shared settings object rather than in the fixture, so a test
        // that turns it on would otherwise leave later exports without notes.
        THSettings::shared().remove(THXMLLogbook::filterNotesSetting);
        StoreTest::TearDown();
    }

    // Writes the dives and returns the file's bytes.
    QByteArray exportDives(const QList<THManagedObjectID> &ids, const QString &name)
    {
        // The helper returns a value, so it can't use gtest's ASSERT macros, which return void.
        // After a failed EXPECT it still goes on to read the file, and the caller sees whatever
        // bytes are there. The host is declared before the exporter because the exporter is handed
        // a plain pointer to it.
        RecordingExportHost host;
        auto exporter = std::make_shared<THXMLExporter>();
        exporter->setController(&host);
        exporter->setPsc(coordinator());
        EXPECT_TRUE(runExport([&] { exporter->exportXMLWithFilename(path(name), ids); }, host));
        // The done call has to be the last one recorded and carry the number of dives asked for:
        // three ids give "xmlDone:3:written".
        EXPECT_EQ(host.calls.last(), QStringLiteral("xmlDone:%1:written").arg(ids.size()));
        expectWellFormed(path(name));
        return readFile(path(name));
    }

    // Imports files into the import logbook; the end call comes back.
    QString importFiles(const QStringList &names, RecordingImportHost &host)
    {
        // The names go through the same path() as in exportDives, so a file exported under a name
        // is found again under it. The string that comes back is the end of the run, such as
        // "complete:3", where the number counts the dives newly taken in and not those found in
        // the file.
        auto importer = std::make_shared<THImporter_ThalvonXML>();
        importer->setDeviceType(THImporter_ThalvonXML::importerType);
        QStringList paths;
        for (const QString &name : names)
            paths.append(path(name));
        importer->setDocuments(paths);
        return runImport(importer, host, importCoordinator());
    }

    // The text stays on disk under its name after the import, so a test can read the same file a
    // second time with importFiles and the default "in.xml".
    QString importText(const QByteArray &xml, RecordingImportHost &host, const QString &name = QStringLiteral("in.xml"))
    {
        writeFile(path(name), xml);
        return importFiles({name}, host);
    }

    // Sorting by start gives the list a fixed order, which lets callers pair dives by index. The
    // pointers come from the context passed in, so the caller has to keep that context for as long
    // as it uses the dives.
    static QList<THDive *> divesByDate(THManagedObjectContext &c)
    {
        THFetchRequest request(THDive::entityName());
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
        QList<THDive *> dives;
        for (THManagedObject *object : c.executeFetchRequest(request))
            dives.append(dynamic_cast<THDive *>(object));
        return dives;
    }
};

// The two stores hold different objects for the same tag or buddy, so they are compared by name.
// The list is sorted because order carries no meaning here, and duplicates are kept, so a tag
// attached twice on one side shows up as a difference.
QStringList names(const THManagedObject *object, const char *relationship)
{
    QStringList out;
    for (THManagedObject *o : object->objectsForKey(QString::fromLatin1(relationship)))
        out.append(o->valueForKey(QStringLiteral("name")).toString());
    out.sort();
    return out;
}

// Equal to the two decimals the file carries, compared in the file's units.
void expectMeasured(const QVariant &original, const QVariant &imported,
                    double (THInterchangeUnits::*toFile)(double) const, const THInterchangeUnits &units,
                    const char *what)
{
    SCOPED_TRACE(what);
    // A value missing before the export has to be missing after the import too; a 0 in its place
    // counts as a failure.
    if (!original.isValid()) {
        EXPECT_FALSE(imported.isValid()) << imported.toDouble();
        return;
    }
    // This leaves just the helper when it fails; the calling test goes on with its next check.
    ASSERT_TRUE(imported.isValid());
    // Rounding to two decimals moves a value by at most 0.005, and the last 0.0001 leaves room for
    // floating point. For example 30 m is 98.4252 ft, written as 98.43, which is 0.0048 off.
    // Comparing in stored units would need a different tolerance for each quantity, since 0.005
    // bar is already about 0.07 psi.
    EXPECT_NEAR((units.*toFile)(imported.toDouble()), (units.*toFile)(original.toDouble()), 0.0051);
}

// The source logbook is built once and exported under units 0, 1 and 2 (Metric, Imperial,
// Canadian). Each pass imports into an empty store and compares every dive with its original field
// by field, then imports the file again to see that known dives are skipped.
TEST_F(XMLLogbookTest, RoundTripInEveryUnitSystemGivesTheSameDives)
{
    const QList<THManagedObjectID> ids = buildFixtureLogbook();
    for (int system : {0, 1, 2}) {
        SCOPED_TRACE(system);
        // The exporter takes its units from this setting, while the THInterchangeUnits below
        // serves the comparisons. Both have to come from the same number, or the tolerances would
        // be applied in the wrong unit.
        THSettings::shared().setValue(QStringLiteral("units"), system);
        const THInterchangeUnits units{system};
        const QString name = QStringLiteral("logbook-%1.xml").arg(system);
        exportDives(ids, name);
        // The coordinator is let go before its file is deleted, so that the next
        // importCoordinator() starts on a new store. With the last pass's dives still in it, the
        // import below would end with "complete:0".
        m_importCoordinator.reset();
        QFile::remove(path(QStringLiteral("Import.sqlite")));

        RecordingImportHost host;
        ASSERT_EQ(importFiles({name}, host), QStringLiteral("complete:3"));
        auto imported = importedContext();
        const QList<THDive *> after = divesByDate(*imported);
        ASSERT_EQ(after.size(), 3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            // The imported dives are in date order and the originals in the order of ids, so this
            // pairing holds as long as buildFixtureLogbook returns its ids by start date.
            auto *before = dynamic_cast<THDive *>(context().objectWithID(ids.at(i)));
            THDive *dive = after.at(i);
            EXPECT_EQ(dive->date(), before->date());
            EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("Thalvon XML"));
            for (const char *key : {"identifier", "computer", "computerSerial", "gasModel", "decoModel", "visibility",
                                    "weather", "weight", "diveMaster", "diveOperator", "boatCaptain", "boatName",
                                    "current", "surfaceConditions", "entryType", "notes"})
                EXPECT_EQ(dive->valueForKey(QString::fromLatin1(key)), before->valueForKey(QString::fromLatin1(key)))
                    << key;
            for (const char *key :
                 {"diveNumber", "repetitiveDiveNumber", "totalDuration", "cns", "surfaceInterval", "sampleInterval"})
                EXPECT_EQ(dive->valueForKey(QString::fromLatin1(key)).toDouble(),
                          before->valueForKey(QString::fromLatin1(key)).toDouble())
                    << key;
            EXPECT_EQ(dive->valueForKey(QStringLiteral("rating")).toInt(),
                      before->valueForKey(QStringLiteral("rating")).toInt());
            // Depths and temperatures pass through a unit conversion and two-decimal rounding on
            // the way out, so they get a tolerance instead of an exact match.
            for (const char *key : {"maxDepth", "averageDepth"})
                expectMeasured(before->valueForKey(QString::fromLatin1(key)),
                               dive->valueForKey(QString::fromLatin1(key)), &THInterchangeUnits::depth, units, key);
            for (const char *key : {"airTemp", "tempHigh", "tempLow"})
                expectMeasured(before->valueForKey(QString::fromLatin1(key)),
                               dive->valueForKey(QString::fromLatin1(key)), &THInterchangeUnits::temperature, units,
                               key);
            for (const char *relationship : {"relationshipTags", "relationshipDiveTypes", "relationshipBuddies"})
                EXPECT_EQ(names(dive, relationship), names(before, relationship)) << relationship;

            auto *diverBefore = dynamic_cast<THDiver *>(before->objectForKey(QStringLiteral("relationshipDiver")));
            auto *diverAfter = dynamic_cast<THDiver *>(dive->objectForKey(QStringLiteral("relationshipDiver")));
            // Either both dives have a diver or neither has. This must stop the test, because the
            // next block uses diverAfter without a null check.
            ASSERT_EQ(diverAfter != nullptr, diverBefore != nullptr);
            if (diverBefore) {
                EXPECT_EQ(diverAfter->displayName(), diverBefore->displayName());
            }

            auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(QStringLiteral("relationshipDiveSite")));
            auto *siteBefore = dynamic_cast<THDiveSite *>(before->objectForKey(QStringLiteral("relationshipDiveSite")));
            ASSERT_NE(site, nullptr); // every imported dive gets a site
            if (siteBefore) {
                for (const char *key : {"country", "location", "name", "bodyOfWater", "waterType", "difficulty"})
                    EXPECT_EQ(site->valueForKey(QString::fromLatin1(key)),
                              siteBefore->valueForKey(QString::fromLatin1(key)))
                        << key;
                // The coordinates are compared just for a site that has a position, but having one
                // or not must itself survive the round trip.
                EXPECT_EQ(site->hasGPS(), siteBefore->hasGPS());
                if (siteBefore->hasGPS()) {
                    // The tolerance fits coordinates with five decimals: rounding moves them by up
                    // to 0.000005, and the rest is left for floating point.
                    EXPECT_NEAR(site->valueForKey(QStringLiteral("gpsLat")).toDouble(),
                                siteBefore->valueForKey(QStringLiteral("gpsLat")).toDouble(), 0.000006);
                    EXPECT_NEAR(site->valueForKey(QStringLiteral("gpsLon")).toDouble(),
                                siteBefore->valueForKey(QStringLiteral("gpsLon")).toDouble(), 0.000006);
                }
                EXPECT_EQ(site->valueForKey(QStringLiteral("altitude")).toDouble(),
                          siteBefore->valueForKey(QStringLiteral("altitude")).toDouble());
            } else {
                // A dive exported without a site comes back with a placeholder site. Its name is
                // looked up through THLocalized, so the check doesn't depend on the language in
                // use.
                EXPECT_EQ(site->valueForKey(QStringLiteral("name")).toString(),
                          THLocalized(QStringLiteral("UnknownSite")));
            }

            // Each item becomes one string of manufacturer, name, serial and type. That way a
            // serial that ends up on the wrong item is noticed, which four separately sorted lists
            // would miss.
            QStringList gearBefore, gearAfter;
            for (THManagedObject *item : before->objectsForKey(QStringLiteral("relationshipGearItems")))
                gearBefore.append(item->valueForKey(QStringLiteral("manufacturer")).toString() + '/'
                                  + item->valueForKey(QStringLiteral("name")).toString() + '/'
                                  + item->valueForKey(QStringLiteral("serial")).toString() + '/'
                                  + item->valueForKey(QStringLiteral("type")).toString());
            for (THManagedObject *item : dive->objectsForKey(QStringLiteral("relationshipGearItems")))
                gearAfter.append(item->valueForKey(QStringLiteral("manufacturer")).toString() + '/'
                                 + item->valueForKey(QStringLiteral("name")).toString() + '/'
                                 + item->valueForKey(QStringLiteral("serial")).toString() + '/'
                                 + item->valueForKey(QStringLiteral("type")).toString());
            gearBefore.sort();
            gearAfter.sort();
            EXPECT_EQ(gearAfter, gearBefore);

            // Rows are paired by index, so the order of the tanks has to survive as well as their
            // values. The size check guards the at(r) calls below.
            const QList<THTankAndGas *> rowsBefore = before->tanksAndGases();
            const QList<THTankAndGas *> rowsAfter = dive->tanksAndGases();
            ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
            for (int r = 0; r < rowsBefore.size(); ++r) {
                THTankAndGas *a = rowsBefore.at(r);
                THTankAndGas *b = rowsAfter.at(r);
                expectMeasured(a->valueForKey(QStringLiteral("airStart")), b->valueForKey(QStringLiteral("airStart")),
                               &THInterchangeUnits::pressure, units, "airStart");
                expectMeasured(a->valueForKey(QStringLiteral("airEnd")), b->valueForKey(QStringLiteral("airEnd")),
                               &THInterchangeUnits::pressure, units, "airEnd");
                EXPECT_EQ(b->gas()->valueForKey(QStringLiteral("oxygen")).toInt(),
                          a->gas()->valueForKey(QStringLiteral("oxygen")).toInt());
                EXPECT_EQ(b->gas()->valueForKey(QStringLiteral("helium")).toInt(),
                          a->gas()->valueForKey(QStringLiteral("helium")).toInt());
                EXPECT_EQ(b->valueForKey(QStringLiteral("isDouble")).toBool(),
                          a->valueForKey(QStringLiteral("isDouble")).toBool());
                EXPECT_EQ(b->valueForKey(QStringLiteral("duration")).toInt(),
                          a->valueForKey(QStringLiteral("duration")).toInt());
                EXPECT_EQ(b->valueForKey(QStringLiteral("supplyType")), a->valueForKey(QStringLiteral("supplyType")));
                EXPECT_EQ(b->tank()->displayName(), a->tank()->displayName());
                // Size and working pressure are cut to whole numbers before comparing, so 11.1 and
                // 11.9 would agree here while 10.99 and 11.0 would not.
                EXPECT_EQ(int(b->tank()->valueForKey(QStringLiteral("size")).toDouble()),
                          int(a->tank()->valueForKey(QStringLiteral("size")).toDouble()));
                EXPECT_EQ(int(b->tank()->valueForKey(QStringLiteral("workingPressure")).toDouble()),
                          int(a->tank()->valueForKey(QStringLiteral("workingPressure")).toDouble()));
            }

            const std::vector<THSample> samplesBefore = before->actualSamples();
            const std::vector<THSample> samplesAfter = dive->actualSamples();
            ASSERT_EQ(samplesAfter.size(), samplesBefore.size());
            for (size_t s = 0; s < samplesBefore.size(); ++s) {
                const THSample &a = samplesBefore[s];
                const THSample &b = samplesAfter[s];
                // A profile time loses its fraction on the way out: 12.75 s comes back as 12. The
                // cut belongs to the export, since ReadValuesAreConvertedFromTheFileUnits reads
                // 12.75 from a file unchanged.
                EXPECT_EQ(b.time, std::trunc(a.time));
                EXPECT_EQ(b.ndt, a.ndt);
                EXPECT_NEAR(units.depth(b.depth), units.depth(a.depth), 0.0051);
                EXPECT_NEAR(units.pressure(b.air), units.pressure(a.air), 0.0051);
                EXPECT_NEAR(units.temperature(b.temp), units.temperature(a.temp), 0.0051);
                EXPECT_NEAR(b.ppo2, a.ppo2, 0.0051);
            }
            // For the fixture's dives, the flags for pressure and no-decompression readings are
            // expected exactly where there is a profile. A dive without samples must come back
            // with both off.
            EXPECT_EQ(dive->valueForKey(QStringLiteral("hasAir")).toBool(), !samplesBefore.empty());
            EXPECT_EQ(dive->valueForKey(QStringLiteral("hasNDT")).toBool(), !samplesBefore.empty());

            QStringList eventsBefore, eventsAfter;
            for (THManagedObject *e : before->objectsForKey(QStringLiteral("relationshipDiveToEvents"))) {
                auto *event = dynamic_cast<THEvent *>(e);
                // Image events are dropped from the expected list because they don't come back
                // from the file. The imported list below isn't filtered, so an image event that
                // did arrive would fail the comparison.
                if (event->type() != THEventTypeImage)
                    eventsBefore.append(
                        QStringLiteral("%1@%2:%3").arg(event->type()).arg(event->time()).arg(event->detail()));
            }
            for (THManagedObject *e : dive->objectsForKey(QStringLiteral("relationshipDiveToEvents"))) {
                auto *event = dynamic_cast<THEvent *>(e);
                eventsAfter.append(
                    QStringLiteral("%1@%2:%3").arg(event->type()).arg(event->time()).arg(event->detail()));
            }
            eventsBefore.sort();
            eventsAfter.sort();
            EXPECT_EQ(eventsAfter, eventsBefore);
        }

        // Read again, only new dives: nothing.
        RecordingImportHost again;
        // This import goes into the store that the first one filled, so all three dives are
        // recognised: none is added, and the store still holds three.
        EXPECT_EQ(importFiles({name}, again), QStringLiteral("complete:0"));
        EXPECT_EQ(divesByDate(*importedContext()).size(), 3);
    }
}

// One dive is exported under four values of the setting, and the text of the file is checked
// directly. A mistake made the same way in writer and reader would cancel out in a round trip, but
// not here.
TEST_F(XMLLogbookTest, WrittenValuesFollowTheUnitSystem)
{
    // The stored values are in metres, degrees Celsius and psi, whatever the setting. So 30 m is
    // written as 98.43 in feet, 25 degrees as 77.00 in Fahrenheit, and 3000 psi as 206.84 in bar.
    THDive *dive = newDive(QStringLiteral("u"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    dive->setValueForKey(QStringLiteral("maxDepth"), 30.0);
    dive->setValueForKey(QStringLiteral("airTemp"), 25.0);
    dive->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000.0, 500.0, 0, &context()));
    // The exporter is given the coordinator and object ids, not this context, so the dive has to
    // be in the store before the export starts.
    save();
    struct Case {
        int units;
        const char *word, *depth, *temp, *pressure;
    };
    // Canadian mixes the two systems: feet and psi, but Celsius. The 7 stands for a setting
    // outside the known values, which is written as Imperial.
    for (const Case &c :
         {Case{0, "Metric", "30.00", "25.00", "206.84"}, Case{1, "Imperial", "98.43", "77.00", "3000.00"},
          Case{2, "Canadian", "98.43", "25.00", "3000.00"}, Case{7, "Imperial", "98.43", "77.00", "3000.00"}}) {
        SCOPED_TRACE(c.units);
        THSettings::shared().setValue(QStringLiteral("units"), c.units);
        const QByteArray xml = exportDives({dive->objectID()}, QStringLiteral("u.xml"));
        EXPECT_TRUE(xml.contains(QByteArray("<units>") + c.word + "</units>"));
        EXPECT_TRUE(xml.contains(QByteArray("<maxDepth>") + c.depth + "</maxDepth>"));
        EXPECT_TRUE(xml.contains(QByteArray("<tempAir>") + c.temp + "</tempAir>"));
        EXPECT_TRUE(xml.contains(QByteArray("<pressureStart>") + c.pressure + "</pressureStart>"));
        EXPECT_TRUE(xml.contains("<averageDepth/>")); // absent stays absent
    }
}

// The filter empties the element but keeps it in the file, so the layout is the same with or
// without notes.
TEST_F(XMLLogbookTest, NotesAreLeftOutWhenTheSettingAsks)
{
    THDive *dive = newDive(QStringLiteral("n"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("private"));
    save();
    THSettings::shared().setValue(THXMLLogbook::filterNotesSetting, true);
    const QByteArray xml = exportDives({dive->objectID()}, QStringLiteral("n.xml"));
    EXPECT_TRUE(xml.contains("<notes/>"));
    // The search covers the whole file, so the text may not turn up in another element either.
    EXPECT_FALSE(xml.contains("private"));
}

// The first and third fixture dives are exported and compared with a stored file as text. Any
// change in element order, spacing or number format fails here, so a deliberate change of the
// format or of these fixture dives needs a new golden file too.
TEST_F(XMLLogbookTest, GoldenTwoDiveFile)
{
    const QList<THManagedObjectID> ids = buildFixtureLogbook();
    // The golden file is metric, so the units are set explicitly rather than left to the default.
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    const QByteArray xml = exportDives({ids.at(0), ids.at(2)}, QStringLiteral("golden.xml"));
    const QByteArray golden = readFile(THTest::testFixture(QStringLiteral("interchange/thalvon-two-dives.xml")));
    // Stops if the fixture gave no bytes, instead of reporting the whole export as one big
    // difference.
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(QString::fromUtf8(xml), QString::fromUtf8(golden));
}

// A logbook text with the given units, schema and dive bodies.
QByteArray logbook(const char *units, const char *schema, const QByteArray &dives)
{
    // The arguments go into the text as they are, without escaping or checking. Tests rely on that
    // to pass units or a schema the reader doesn't know, down to an empty schema element.
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE dives SYSTEM \"")
           + THXMLLogbook::doctypeSystemIdentifier.toUtf8() + "\">\n<dives><units>" + units + "</units><schema>"
           + schema + "</schema>" + dives + "</dives>\n";
}

// The same numbers are read under four unit words, so the differences in the stored values come
// from the units element alone.
TEST_F(XMLLogbookTest, ReadValuesAreConvertedFromTheFileUnits)
{
    const QByteArray dive =
        "<dive><identifier>d1</identifier><date>2023-07-08 09:10:11</date><maxDepth>98.43</maxDepth>"
        "<tempAir>50.00</tempAir><cns>12.50</cns><tempLow/>"
        "<samples><sample><time>12.75</time><depth>10.00</depth><pressure>200.00</pressure>"
        "<temperature>41.00</temperature><ppo2>0.00</ppo2><ndt>0</ndt></sample></samples>"
        "<gases><gas><pressureStart>3000.00</pressureStart><oxygen>32</oxygen><tankSize>11</tankSize>"
        "</gas></gases></dive>";
    // The expected values are in stored units. Under Imperial, 98.43 ft becomes 30.0 m, 50 degrees
    // Fahrenheit becomes 10 Celsius, and pressures stay in psi. Under Metric, 200 bar becomes
    // 2900.75 psi. The lower-case "imperial" gives the Metric results: the word is matched with
    // its case, and one that doesn't match is read as Metric, whereas an unknown setting is
    // written as Imperial.
    struct Case {
        const char *units;
        double maxDepth, airTemp, sampleDepth, samplePressure, sampleTemp, tankStart;
    };
    // The temperatures are ones the air and the water can have in either unit.
    for (const Case &c : {Case{"Imperial", 30.0, 10.0, 3.048, 200.0, 5.0, 3000.0},
                          Case{"Metric", 98.43, 50.0, 10.0, 2900.75, 41.0, 43511.32},
                          Case{"Canadian", 30.0, 50.0, 3.048, 200.0, 41.0, 3000.0},
                          Case{"imperial", 98.43, 50.0, 10.0, 2900.75, 41.0, 43511.32}}) {
        SCOPED_TRACE(c.units);
        // All four cases use the identifier d1 and the same start, so without a new store the
        // second case would import nothing.
        m_importCoordinator.reset();
        QFile::remove(path(QStringLiteral("Import.sqlite")));
        RecordingImportHost host;
        ASSERT_EQ(importText(logbook(c.units, "2.2.0", dive), host), QStringLiteral("complete:1"));
        auto imported = importedContext();
        const QList<THDive *> dives = divesByDate(*imported);
        ASSERT_EQ(dives.size(), 1);
        THDive *d = dives.first();
        EXPECT_NEAR(d->valueForKey(QStringLiteral("maxDepth")).toDouble(), c.maxDepth, 0.005);
        EXPECT_NEAR(d->valueForKey(QStringLiteral("airTemp")).toDouble(), c.airTemp, 0.005);
        // The file gives no lowest temperature: the profile's readings do.
        EXPECT_NEAR(d->valueForKey(QStringLiteral("tempLow")).toDouble(), c.sampleTemp, 0.005);
        // Unlike the lowest temperature, a missing average depth is not worked out from the
        // profile and stays unset.
        EXPECT_FALSE(d->valueForKey(QStringLiteral("averageDepth")).isValid());
        EXPECT_EQ(d->valueForKey(QStringLiteral("cns")).toDouble(), 12.5);
        const std::vector<THSample> samples = d->actualSamples();
        ASSERT_EQ(samples.size(), 1u);
        // 12.75 has an exact float value, so this can be compared without a tolerance.
        EXPECT_EQ(samples[0].time, 12.75f);
        EXPECT_NEAR(samples[0].depth, c.sampleDepth, 0.001);
        EXPECT_NEAR(samples[0].air, c.samplePressure, 0.01);
        EXPECT_NEAR(samples[0].temp, c.sampleTemp, 0.001);
        EXPECT_TRUE(d->valueForKey(QStringLiteral("hasAir")).toBool());
        // The sample does have a ppo2 element, but its 0.00 counts as no reading, so the flag
        // stays off.
        EXPECT_FALSE(d->valueForKey(QStringLiteral("hasPPO2")).toBool());
        ASSERT_EQ(d->tanksAndGases().size(), 1);
        EXPECT_NEAR(d->tanksAndGases().first()->valueForKey(QStringLiteral("airStart")).toDouble(), c.tankStart, 0.01);
        // The file's time carries no zone and is taken as local time, which is also what this
        // QDateTime constructor uses.
        EXPECT_EQ(d->date(), QDateTime(QDate(2023, 7, 8), QTime(9, 10, 11)));
    }
}

// An identifier alone doesn't make a dive known: the two dives called "same" start months apart
// and both come in. The two without an identifier are told apart by their start. On the second
// read all four are recognised, so the count is 0.
TEST_F(XMLLogbookTest, DivesAreKnownByIdentifierAndStart)
{
    // Two dives without identifier, two sharing one, and a Fahrenheit file's missing temperature
    // (written as 32.00): every dive comes in once, and 32 degrees Fahrenheit is no reading.
    auto dive = [](const char *identifier, const char *date) {
        // A null identifier leaves the whole element out, which is a different input from an empty
        // one.
        return QByteArray("<dive>") + (identifier ? QByteArray("<identifier>") + identifier + "</identifier>" : "")
               + "<date>" + date + "</date><samples><sample><time>10</time><depth>10.00</depth>"
               + "<temperature>32.00</temperature></sample></samples></dive>";
    };
    const QByteArray dives = dive(nullptr, "2023-07-08 09:10:11") + dive(nullptr, "2023-07-08 14:00:00")
                             + dive("same", "2023-07-09 09:00:00") + dive("same", "2023-11-07 09:00:00");
    RecordingImportHost host;
    ASSERT_EQ(importText(logbook("Imperial", "2.2.0", dives), host), QStringLiteral("complete:4"));
    auto imported = importedContext();
    for (THDive *d : divesByDate(*imported))
        EXPECT_FALSE(d->valueForKey(QStringLiteral("hasTemp")).toBool());
    RecordingImportHost again;
    EXPECT_EQ(importFiles({QStringLiteral("in.xml")}, again), QStringLiteral("complete:0"));
}

// The cases fix three rules. Samples that are all at 0 Celsius, with no range given, mean no
// temperatures; the same samples with a tempLow and tempHigh are real readings; and samples below
// 0 are real even without a range.
TEST_F(XMLLogbookTest, AnOlderFilesTemperaturesForNoneAreToldFromColdWater)
{
    // Older versions wrote 0 degrees Celsius (32.00 in a Fahrenheit file) in every sample of a
    // dive without temperatures; a dive of real readings at or below freezing comes back whole.
    struct Case {
        const char *name, *units, *sample, *range;
        bool hasTemp;
        float celsius;
    };
    // The Fahrenheit rows mirror the Celsius ones: 32.00 is 0 degrees, and 29.30 is (29.3 - 32) /
    // 1.8 = -1.5.
    const Case cases[] = {
        {"Fahrenheit, none", "Imperial", "32.00", "<tempLow/><tempHigh/>", false, 0},
        {"Fahrenheit, 0 degrees", "Imperial", "32.00", "<tempLow>32.00</tempLow><tempHigh>32.00</tempHigh>", true, 0},
        {"Fahrenheit, below 0", "Imperial", "29.30", "<tempLow/><tempHigh/>", true, -1.5f},
        {"Celsius, none", "Metric", "0.00", "", false, 0},
        {"Celsius, 0 degrees", "Metric", "0.00", "<tempLow>0.00</tempLow><tempHigh>0.00</tempHigh>", true, 0},
        {"Celsius, below 0", "Metric", "-1.50", "", true, -1.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray samples;
        // The deepest sample sits in the middle, so taking the first or the last one as the
        // maximum depth would fail the check at the end.
        for (const char *depth : {"10.00", "25.00", "12.00"})
            samples += QByteArray("<sample><time>10</time><depth>") + depth + "</depth><temperature>" + c.sample
                       + "</temperature></sample>";
        const QByteArray dive = QByteArray("<dive><identifier>cold</identifier><date>2023-07-08 09:10:11</date>")
                                + c.range + "<samples>" + samples + "</samples></dive>";
        m_importCoordinator.reset();
        QFile::remove(path(QStringLiteral("Import.sqlite")));
        RecordingImportHost host;
        ASSERT_EQ(importText(logbook(c.units, "2.2.0", dive), host), QStringLiteral("complete:1"));
        auto imported = importedContext();
        const QList<THDive *> dives = divesByDate(*imported);
        ASSERT_EQ(dives.size(), 1);
        EXPECT_EQ(dives.first()->valueForKey(QStringLiteral("hasTemp")).toBool(), c.hasTemp);
        // Samples keep the value 0 even when the dive has no temperatures, so hasTemp alone tells
        // a missing reading from water at freezing point.
        for (const THSample &s : dives.first()->actualSamples())
            EXPECT_NEAR(s.temp, c.celsius, 0.01);
        // Without its own maximum depth, the dive has its profile's.
        const double deepest = c.units == QByteArrayLiteral("Imperial") ? 25 * 0.3048 : 25;
        // For the Fahrenheit cases the depths are in feet, so 25 is expected as 25 * 0.3048 = 7.62
        // m.
        EXPECT_NEAR(dives.first()->valueForKey(QStringLiteral("maxDepth")).toDouble(), deepest, 0.001);
    }
}

TEST_F(XMLLogbookTest, SchemaVersionsDecideWhatIsRead)
{
    // The dive describes its site twice, flat and nested, with different names, so the name that
    // ends up in the store shows which layout was read. The %1 is filled with a new number per
    // case.
    const QByteArray dive =
        "<dive><identifier>%1</identifier><date>2023-07-08 09:10:11</date>"
        "<country>Flat Land</country><location>Flat Bay</location><site>Flat Site</site>"
        "<siteLat>1.5</siteLat><siteLon>2.5</siteLon>"
        "<site><country>Nest Land</country><location>Nest Bay</location><name>Nest Site</name>"
        "<difficulty>Easy</difficulty><altitude>300</altitude><lat>Unknown</lat><lon>Unknown</lon></site>"
        "<events><event><type>28</type><time>60.00</time><detail>B</detail></event></events></dive>";
    struct Case {
        const char *schema;
        const char *end;
        const char *site; // empty: nothing imported
        bool details, events;
    };
    int n = 0;
    // Versions 1.0.0 and 2.0.5 read the flat fields, 2.1.0 the nested site with its details, and
    // 2.2.0 the events as well. "2.2" and an empty schema are refused, so a shortened version
    // number isn't accepted in place of the full one.
    for (const Case &c :
         {Case{"2.0.5", "complete:1", "Flat Site", false, false},
          Case{"1.0.0", "complete:1", "Flat Site", false, false}, Case{"2.1.0", "complete:1", "Nest Site", true, false},
          Case{"2.2.0", "complete:1", "Nest Site", true, true}, Case{"2.2", "complete:0", "", false, false},
          Case{"", "complete:0", "", false, false}}) {
        SCOPED_TRACE(c.schema);
        m_importCoordinator.reset();
        QFile::remove(path(QStringLiteral("Import.sqlite")));
        RecordingImportHost host;
        ASSERT_EQ(importText(logbook("Metric", c.schema, QString::fromLatin1(dive).arg(++n).toUtf8()), host),
                  QString::fromLatin1(c.end));
        auto imported = importedContext();
        const QList<THDive *> dives = divesByDate(*imported);
        // Tests for an empty string. A refused schema still ends the run as complete with 0 dives;
        // the refusal itself shows in the single showError call.
        if (!*c.site) {
            EXPECT_TRUE(dives.isEmpty());
            EXPECT_EQ(host.callsOf(QStringLiteral("showError")), QStringList{QStringLiteral("Invalid Schema.")});
            continue;
        }
        ASSERT_EQ(dives.size(), 1);
        auto *site = dynamic_cast<THDiveSite *>(dives.first()->objectForKey(QStringLiteral("relationshipDiveSite")));
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(site->valueForKey(QStringLiteral("name")).toString(), QString::fromLatin1(c.site));
        EXPECT_EQ(site->valueForKey(QStringLiteral("difficulty")).toString(),
                  c.details ? QStringLiteral("Easy") : QString());
        EXPECT_EQ(site->valueForKey(QStringLiteral("altitude")).toDouble(), c.details ? 300.0 : 0.0);
        // Flat files give the position; "Unknown" reads as 0.
        EXPECT_EQ(site->valueForKey(QStringLiteral("gpsLat")).toDouble(), c.details ? 0.0 : 1.5);
        EXPECT_EQ(dives.first()->objectsForKey(QStringLiteral("relationshipDiveToEvents")).size(), c.events ? 1 : 0);
    }
}

// A site with the same country, location and name is already stored at 10, 20, and the file puts
// it at 1, 2. The import has to reuse that site and leave its position alone.
TEST_F(XMLLogbookTest, AKnownSiteKeepsItsPosition)
{
    {
        // The site is saved through a context of its own, which is gone at the end of this block.
        // The importer therefore meets it as stored data, and the check afterwards reads through a
        // new context.
        auto c = importedContext();
        auto *site = c->insertNewObject<THDiveSite>(THDiveSite::entityName());
        site->setValueForKey(QStringLiteral("country"), QStringLiteral("C"));
        site->setValueForKey(QStringLiteral("location"), QStringLiteral("L"));
        site->setValueForKey(QStringLiteral("name"), QStringLiteral("N"));
        site->setValueForKey(QStringLiteral("gpsLat"), 10.0);
        site->setValueForKey(QStringLiteral("gpsLon"), 20.0);
        ASSERT_TRUE(c->save());
    }
    RecordingImportHost host;
    ASSERT_EQ(
        importText(logbook("Metric", "2.2.0",
                           "<dive><identifier>k</identifier><date>2023-07-08 09:10:11</date><site><country>C</country>"
                           "<location>L</location><name>N</name><lat>1.00000</lat><lon>2.00000</lon></site></dive>"),
                   host),
        QStringLiteral("complete:1"));
    auto c = importedContext();
    const QList<THManagedObject *> sites = c->executeFetchRequest(THFetchRequest(THDiveSite::entityName()));
    // One site means the dive was attached to the stored one and no second site was made beside
    // it.
    ASSERT_EQ(sites.size(), 1);
    EXPECT_EQ(sites.first()->valueForKey(QStringLiteral("gpsLat")).toDouble(), 10.0);
}

// With 120 dives, 20 are left over after the second block of fifty, so the last save has something
// of its own to store.
TEST_F(XMLLogbookTest, ALongFileSavesEveryFiftyDivesAndAtTheEnd)
{
    QByteArray dives;
    // Minutes are 10 or 11 and seconds run from 10 to 49, so both have two digits without padding.
    // Starts repeat: dives 0 and 40 are both at 10:10:10. All 120 still come in, because their
    // identifiers differ.
    for (int i = 0; i < 120; ++i)
        dives += "<dive><identifier>bulk-" + QByteArray::number(i) + "</identifier><date>2023-01-01 10:"
                 + QByteArray::number(10 + i / 60) + ":" + QByteArray::number(10 + i % 40) + "</date></dive>";
    RecordingImportHost host;
    ASSERT_EQ(importText(logbook("Metric", "2.2.0", dives), host), QStringLiteral("complete:120"));
    // One save (merged by the window) after the 50th and the 100th dive and one at the end.
    EXPECT_EQ(host.callsOf(QStringLiteral("merge")).size(), 3);
    // Progress is reported once per dive, independent of how the saves are grouped.
    EXPECT_EQ(host.callsOf(QStringLiteral("status")).size(), 120);
}

}

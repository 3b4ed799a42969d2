// The UDDF writer: a golden document, validity against the published schema, the format's
// values, and a round trip through the reader.

#include "THInterchangeTestSupport.h"

#include "interchange/THImporter_UDDF.h"
#include "interchange/THUDDFExporter.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace THInterchangeTest;

namespace {

class UDDFWriterTest : public StoreTest {
protected:
    QByteArray exportDives(const QList<THManagedObjectID> &ids, RecordingExportHost *seen = nullptr)
    {
        RecordingExportHost host;
        auto exporter = std::make_shared<THUDDFExporter>();
        exporter->setController(&host);
        exporter->setPsc(coordinator());
        const QString target = path(QStringLiteral("out.uddf"));
        EXPECT_TRUE(runExport([&] { exporter->exportUDDFWithFilename(target, ids); }, host));
        EXPECT_EQ(host.calls.last(), QStringLiteral("uddfDone:%1:written").arg(ids.size()));
        if (seen)
            seen->calls = host.calls;
        expectValidUDDF(target);
        return readFile(target);
    }
    void setUuid(THManagedObject *object, const QString &uuid) { object->setValueForKey(QStringLiteral("uuid"), uuid); }
    THGearItem *gear(const char *type, const char *manufacturer, const char *name)
    {
        auto *item = context().insertNewObject<THGearItem>(THGearItem::entityName());
        item->setValueForKey(QStringLiteral("type"), QString::fromLatin1(type));
        item->setValueForKey(QStringLiteral("manufacturer"), QString::fromLatin1(manufacturer));
        item->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
        setUuid(item, QStringLiteral("GEAR-%1").arg(QString::fromLatin1(type).toUpper()));
        item->setValueForKey(QStringLiteral("datePurchase"), QDateTime(QDate(2019, 5, 6), QTime(0, 0)));
        return item;
    }
    // Three dives: repetitive numbers 1, 2, 1; every gear type; buddies of one and three words; a
    // site at latitude 0; air and EAN32; one dive without samples; surface intervals 0 and 90
    // minutes; rating 3. Every uuid is fixed, so the document is the same on every run.
    QList<THManagedObjectID> buildGoldenLogbook()
    {
        auto *diver = context().insertNewObject<THDiver>(THDiver::entityName());
        diver->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Ada"));
        diver->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Lovelace"));
        setUuid(diver, QStringLiteral("DIVER-1"));
        auto *site = context().insertNewObject<THDiveSite>(THDiveSite::entityName());
        site->setValueForKey(QStringLiteral("name"), QStringLiteral("Equator Reef"));
        site->setValueForKey(QStringLiteral("country"), QStringLiteral("Gabon"));
        site->setValueForKey(QStringLiteral("location"), QStringLiteral("Coast"));
        site->setValueForKey(QStringLiteral("gpsLat"), 0.0);
        site->setValueForKey(QStringLiteral("gpsLon"), 12.5);
        setUuid(site, QStringLiteral("SITE-1"));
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
        items[1]->setValueForKey(QStringLiteral("purchasedFrom"), QStringLiteral("Dive & Co"));
        items[1]->setValueForKey(QStringLiteral("datePurchase"), QDateTime(QDate(2020, 3, 4), QTime(0, 0)));
        items[3]->setValueForKey(QStringLiteral("notes"), QStringLiteral("Spring straps ]]> fitted"));

        QList<THManagedObjectID> ids;
        int n = 0;
        for (int rep : {1, 2, 1}) {
            THDive *dive =
                newDive(QStringLiteral("u%1").arg(n), QDateTime(QDate(2023, 9, 1 + n / 2), QTime(9 + 3 * n, 0)));
            setUuid(dive, QStringLiteral("DIVE-%1").arg(n + 1));
            dive->setValueForKey(QStringLiteral("diveNumber"), 10 + n);
            dive->setValueForKey(QStringLiteral("repetitiveDiveNumber"), rep);
            dive->setValueForKey(QStringLiteral("surfaceInterval"), rep == 2 ? 90.0 : 0.0);
            dive->setValueForKey(QStringLiteral("maxDepth"), 18.4);
            dive->setValueForKey(QStringLiteral("totalDuration"), 2400);
            dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
            ids.append(dive->objectID());
            ++n;
        }
        auto *first = dynamic_cast<THDive *>(context().objectWithID(ids[0]));
        first->setValueForKey(QStringLiteral("rating"), 3);
        first->setValueForKey(QStringLiteral("tempLow"), 20.0);
        first->setValueForKey(QStringLiteral("notes"), QStringLiteral("Calm & clear <b>"));
        first->setValueForKey(QStringLiteral("hasTemp"), true);
        first->setValueForKey(QStringLiteral("hasAir"), true);
        first->setValueForKey(QStringLiteral("sampleInterval"), 600.0);
        first->addBuddy(QStringLiteral("Grace"));
        first->addBuddy(QStringLiteral("Jean Luc Picard"));
        for (THManagedObject *buddy : first->objectsForKey(QStringLiteral("relationshipBuddies")))
            setUuid(buddy,
                    QStringLiteral("BUDDY-") + buddy->valueForKey(QStringLiteral("name")).toString().left(4).toUpper());
        for (THGearItem *item : items)
            first->addObjectForKey(QStringLiteral("relationshipGearItems"), item);
        THTank *tank = THUtilities::tankWithSize(12, 3000, QStringLiteral("S12"), &context());
        setUuid(tank, QStringLiteral("TANK-1"));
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
            s.depth = t == 0 ? 0.f : 18.4f - float(t) / 600.f;
            s.air = 3000.f - float(t) / 2.f;
            s.temp = 20.f;
            samples.push_back(s);
        }
        first->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptions(0x11)));
        save();
        return ids;
    }
    static QByteArray masked(QByteArray xml)
    {
        // The generator's version and time of writing change from run to run.
        QString text = QString::fromUtf8(xml);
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
    EXPECT_TRUE(host.calls.contains(QStringLiteral("progress:Exporting 66% Complete...")));
    const QByteArray golden = readFile(THTest::testFixture(QStringLiteral("interchange/uddf-three-dives.uddf")));
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(QString::fromUtf8(xml), QString::fromUtf8(golden));
}

TEST_F(UDDFWriterTest, ValuesAndRoundTrip)
{
    const QList<THManagedObjectID> ids = buildGoldenLogbook();
    const QByteArray xml = exportDives(ids);
    EXPECT_TRUE(
        xml.contains(QByteArray("<tankpressurebegin>") + QByteArray::number(3000 * 0.0689475729 * 100000, 'f', 2)));
    EXPECT_TRUE(xml.contains("<temperature>293.15</temperature>"));
    EXPECT_TRUE(xml.contains("<tankvolume>0.012</tankvolume>"));
    EXPECT_TRUE(xml.contains("<passedtime>5400</passedtime>"));
    EXPECT_TRUE(xml.contains("<ratingvalue>6</ratingvalue>"));
    // The switch to the second gas on the first waypoint at or after 1200 s, when the first row's
    // 1200 s end.
    const qsizetype second = xml.indexOf("<switchmix ref=\"id-GAS-EAN32\" />");
    ASSERT_GT(second, 0);
    EXPECT_GT(second, xml.indexOf("<divetime>1200.00</divetime>"));
    EXPECT_LT(second, xml.indexOf("<divetime>1800.00</divetime>"));

    auto importer = std::make_shared<THImporter_UDDF>();
    importer->setDeviceType(THImporter_UDDF::importerType);
    importer->setFilename(path(QStringLiteral("out.uddf")));
    RecordingImportHost host;
    ASSERT_EQ(runImport(importer, host, importCoordinator()), QStringLiteral("complete:3"));
    auto c = importedContext();
    THFetchRequest request(THDive::entityName());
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
        EXPECT_EQ(after->valueForKey(QStringLiteral("notes")).toString().trimmed(),
                  before->valueForKey(QStringLiteral("notes")).toString());
        EXPECT_EQ(after->objectForKey(QStringLiteral("relationshipDiveSite"))->valueForKey(QStringLiteral("name")),
                  before->objectForKey(QStringLiteral("relationshipDiveSite"))->valueForKey(QStringLiteral("name")));
        EXPECT_EQ(after->objectsForKey(QStringLiteral("relationshipBuddies")).size(),
                  before->objectsForKey(QStringLiteral("relationshipBuddies")).size());
        EXPECT_EQ(after->objectsForKey(QStringLiteral("relationshipGearItems")).size(),
                  before->objectsForKey(QStringLiteral("relationshipGearItems")).size());
    }
    auto *first = dynamic_cast<THDive *>(read[0]);
    EXPECT_NEAR(first->valueForKey(QStringLiteral("tempLow")).toDouble(), 20.0, 0.01);
    const QList<THTankAndGas *> rows = first->tanksAndGases();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->gas()->valueForKey(QStringLiteral("oxygen")).toInt(), 21);
    EXPECT_EQ(rows[1]->gas()->valueForKey(QStringLiteral("oxygen")).toInt(), 32);
    EXPECT_NEAR(rows[0]->valueForKey(QStringLiteral("airStart")).toDouble(), 3000.0, 0.5);
    RecordingImportHost again;
    auto second2 = std::make_shared<THImporter_UDDF>();
    second2->setDeviceType(THImporter_UDDF::importerType);
    second2->setFilename(path(QStringLiteral("out.uddf")));
    EXPECT_EQ(runImport(second2, again, importCoordinator()), QStringLiteral("complete:0"));
}

}

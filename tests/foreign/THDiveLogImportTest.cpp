// The older XML logbook: files written by the test.

#include "THForeignTestSupport.h"

#include "foreign/oldxml/THImporter_DiveLog.h"
#include "foreign/oldxml/THOldXmlDecoder.h"
#include "interchange/THXMLStreamReader.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"

using namespace THForeignTest;

namespace {

// Encodes as UTF-8 because the XML declaration names no encoding, and XML then takes UTF-8 as the
// default.
QByteArray logbook(const QString &body)
{
    return (QStringLiteral("<?xml version=\"1.0\"?>\n<DiveLog>") + body + QStringLiteral("</DiveLog>")).toUtf8();
}

// Each test hands its XML to import() and reads the outcome from one string: "complete:" with the
// number of dives imported, or "error:" with a message. The fixture's store is what the later
// checks query.
class DiveLogImportTest : public ForeignStoreTest {
protected:
    QString import(const QByteArray &bytes, RecordingHost *host = nullptr)
    {
        // The braces make a list of one file. A null host is passed on as it is; a test gives its
        // own only to look at the calls made to it.
        return importBytes<THImporter_DiveLog>(QStringLiteral("THImporterDiveLog"), {bytes}, host);
    }
};

}

// The decoder is called directly, with no store. An expected QDateTime() stands for "no valid
// date", the result for texts that cannot be used.
TEST(THOldXmlDecoderTest, Dates)
{
    struct Case {
        const char *text;
        QDateTime date;
    };
    // The month comes first, so 07/04 is 4 July. Two-digit years fall in two centuries: 09 becomes
    // 2009 but 21 becomes 1921, while a four-digit 2021 is kept. Seconds are optional. The dotted
    // 01.01.70 form, month 13 and empty text give no date.
    const Case cases[] = {
        {"07/04/09 14:30", QDateTime(QDate(2009, 7, 4), QTime(14, 30))},
        {"07/04/21 14:30", QDateTime(QDate(1921, 7, 4), QTime(14, 30))},
        {"07/04/2021 14:30:15", QDateTime(QDate(2021, 7, 4), QTime(14, 30, 15))},
        {"01.01.70 00:00", QDateTime()},
        {"13/40/2021 10:00", QDateTime()},
        {"", QDateTime()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(THOldXmlDecoder::dateFromString(QLatin1String(c.text)), c.date) << c.text;
}

TEST_F(DiveLogImportTest, ImperialFileWithGearBuddiesAndProfile)
{
    // This item exists before the import and has a manufacturer, while the file's Fins element
    // leaves it blank. A match that compared manufacturers would add a second pair of fins and
    // break the gear count below.
    auto *known = context().insertNewObject<THGearItem>(THGearItem::entityName());
    known->setValueForKey(QStringLiteral("name"), QStringLiteral("Fins"));
    known->setValueForKey(QStringLiteral("serial"), QStringLiteral("F1"));
    known->setValueForKey(QStringLiteral("manufacturer"), QStringLiteral("Acme"));
    ASSERT_TRUE(context().save());
    // Gear appears at two levels: elements under the root carry the details, and those inside a
    // dive carry just a name that refers back to them. The last two dives share computer,
    // placeholder date and number, so nothing but the import itself can keep them apart.
    const QByteArray file = logbook(QStringLiteral(
        "<gear Name='Fins' Manufacturer='' SerialNumber='F1'/>"
        "<gear Name='Reg' Manufacturer='0' SerialNumber='R9' WherePurchased='Shop' DatePurchased='02/03/2010 00:00' "
        "MaintenanceDue='11/30/2011 00:00' Icon='first stage' PurchasePrice='199.5' Notes='serviced'/>"
        "<gear Name='Light' Manufacturer='' SerialNumber='L1'/>"
        "<gear Name='Mask' Manufacturer='' SerialNumber='M1' DatePurchased='last summer'/>"
        "<dive Brand='' Computer='D6' ComputerID='S1' DateTime='07/04/09 14:30' Duration='1800' NumberInSeries='2' "
        "DiveType='Wreck, Deep' SurfaceInterval='3599' MaxDepth='100' AverageDepth='50' Country='NO' Location='Oslo' "
        "Site='Pier' AirTemp='50' WaterTempMD='0' WaterTempEOD='78' DiveBuddy='Bob' GasModel='1' SampleInterval='20' "
        "Diver='Ann Lee' StartPSI='3000' EndPSI='500' NitroxEnrichment='32' Number='12' Weather='Sun' Boat='Rib'>"
        "<profile sample='0' depth='10' temp='50' air='3000'/>"
        "<profile sample='1' depth='33' bookmark='x' deco='1'/>"
        "<profile sample='2' depth='20' work=''/>"
        "<gear Name='Reg'/><gear Name='Fins'/><gear Name='Light'/><gear Name='Mask'/><notes>Good viz</notes></dive>"
        "<dive Brand='' Computer='0' ComputerID='S1' DateTime='01.01.70 00:00' Number='5' Diver='0'/>"
        "<dive Brand='' Computer='0' ComputerID='S1' DateTime='01.01.70 00:00' Number='5'/>"));
    // The count takes in both undated dives; merging them would give 2.
    EXPECT_EQ(import(file), QStringLiteral("complete:3"));

    // The identifier joins the computer's ID and the start as year, month, day, hour, minute and
    // second: S1 at 07/04/09 14:30 becomes S1-20090704143000.
    THDive *dive = diveWithIdentifier(QStringLiteral("S1-20090704143000"));
    ASSERT_TRUE(dive);
    // With an empty Brand, the model D6 still comes out with a maker in front. The gear item made
    // for the computer is named plain D6, as the gear list further down shows.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Suunto D6"));
    EXPECT_EQ(dive->date(), QDateTime(QDate(2009, 7, 4), QTime(14, 30)));
    // 100 ft × 0.3048 = 30.48 m.
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 30.48) << "feet without prefs";
    // Seconds become whole minutes, rounded down: 3599 / 60 = 59.98 gives 59.
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("surfaceInterval")).toDouble(), 59);
    // The file's 0 is no reading: the low is the profile's 50 °F.
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), 10);
    // The high comes from WaterTempEOD: (78 − 32) × 5 / 9 = 25.5556 °C.
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempHigh")).toDouble(), 25.5556, 1e-4);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("airTemp")).toDouble(), 10);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Nitrox")));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), 12);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("repetitiveDiveNumber")).toInt(), 2);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("boatName")).toString(), QStringLiteral("Rib"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("Good viz"));
    // The file says "Wreck, Deep"; the list is split at the comma and comes back in alphabetical
    // order.
    EXPECT_EQ(dive->types(), QStringLiteral("Deep, Wreck"));
    EXPECT_EQ(dive->buddies(), QStringLiteral("Bob"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("DiveLog"));
    // The cast gives null both for an absent relationship and for an object of another type, so
    // the assertion must come before the site is used.
    auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(QStringLiteral("relationshipDiveSite")));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Pier"));
    auto *diver = dynamic_cast<THDiver *>(dive->objectForKey(QStringLiteral("relationshipDiver")));
    ASSERT_TRUE(diver);
    // "Ann Lee" is one attribute in the file and has to be split to give the first name.
    EXPECT_EQ(diver->valueForKey(QStringLiteral("firstName")).toString(), QStringLiteral("Ann"));
    const std::vector<THSample> samples = dive->actualSamples();
    ASSERT_EQ(samples.size(), 3u);
    // The profile holds no times. They come from the sample number and the interval: 1 × 20 s = 20
    // s.
    EXPECT_FLOAT_EQ(samples[1].time, 20);
    EXPECT_NEAR(samples[1].depth, 33 * 0.3048, 1e-5);
    EXPECT_FLOAT_EQ(samples[0].temp, 10) << "profile temperatures are Fahrenheit";
    EXPECT_FLOAT_EQ(samples[0].air, 3000) << "psi unconverted";
    const QList<THManagedObject *> events = dive->objectsForKey(QStringLiteral("relationshipDiveToEvents"));
    QStringList types;
    for (THManagedObject *event : events)
        types.append(event->valueForKey(QStringLiteral("type")).toString());
    // The order of related objects is not relied on, so the types are sorted. They are sorted as
    // text, which puts "28" before "3".
    types.sort();
    // The work attribute is empty and still makes an event, so its presence counts and not its
    // value. The deco mark on the second sample adds no event.
    EXPECT_EQ(types, (QStringList{QStringLiteral("28"), QStringLiteral("3")})) << "one bookmark, one work mark";
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_DOUBLE_EQ(rows.first()->valueForKey(QStringLiteral("airStart")).toDouble(), 3000);
    // The single tank row lasts as long as the dive, the file's Duration of 1800 seconds.
    EXPECT_DOUBLE_EQ(rows.first()->valueForKey(QStringLiteral("duration")).toDouble(), 1800);
    // Gear: the known fins matched by name and serial alone; the regulator made from its element.
    QStringList gear;
    for (THManagedObject *item : dive->objectsForKey(QStringLiteral("relationshipGearItems")))
        gear.append(item->valueForKey(QStringLiteral("name")).toString());
    gear.sort();
    EXPECT_EQ(gear, (QStringList{QStringLiteral("D6"), QStringLiteral("Fins"), QStringLiteral("Light"),
                                 QStringLiteral("Mask"), QStringLiteral("Reg")}))
        << "the computer, the known fins matched by name and serial alone, the others made from their elements";
    // Fins, Reg, Light and Mask make four. A fifth item beyond the computer would mean that the
    // known fins had been made again.
    EXPECT_EQ(countOf(THGearItem::entityName()), 4 + 1) << "four gear items and the computer";
    for (THManagedObject *item : dive->objectsForKey(QStringLiteral("relationshipGearItems"))) {
        if (item->valueForKey(QStringLiteral("name")).toString() == QLatin1String("Reg")) {
            EXPECT_FALSE(item->valueForKey(QStringLiteral("manufacturer")).isValid()) << "\"0\" is no manufacturer";
            // The file's "first stage" is matched to the type's own spelling, capitals included.
            EXPECT_EQ(item->valueForKey(QStringLiteral("type")).toString(), QStringLiteral("First Stage"));
            EXPECT_DOUBLE_EQ(item->valueForKey(QStringLiteral("price")).toDouble(), 199.5);
            // Calendar days: the same day in every zone.
            EXPECT_EQ(item->valueForKey(QStringLiteral("datePurchase")).toDateTime().toLocalTime().date(),
                      QDate(2010, 2, 3));
            EXPECT_EQ(item->valueForKey(QStringLiteral("dateNextService")).toDateTime().toLocalTime().date(),
                      QDate(2011, 11, 30));
        } else if (item != known) {
            // No day in the file, or none that reads as one: no purchase date, not the import's day.
            EXPECT_FALSE(item->valueForKey(QStringLiteral("datePurchase")).isValid())
                << item->valueForKey(QStringLiteral("name")).toString().toStdString();
        }
    }
    // Two undated dives of one computer stay apart; without a diver, the unknown diver.
    int undated = 0;
    for (THDive *d : dives()) {
        // Just the start of the identifier is compared. Blanks and zeros fill the place of the
        // date, the dive number 5 follows, and whatever comes after the last dash tells the two
        // dives apart.
        if (d->identifier().startsWith(QLatin1String("S1-   00000000000-5-"))) {
            ++undated;
            EXPECT_FALSE(d->rawDate().isValid());
            // Computer='0' counts as no model and Brand is empty, so the joined name is nothing
            // but the space between them.
            EXPECT_EQ(d->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral(" "));
        }
    }
    EXPECT_EQ(undated, 2);

    // Known dives are passed over in every mode but all dives.
    EXPECT_EQ(import(file), QStringLiteral("complete:0"));
    ImportModeScope mode(THImportMode::CheckAll);
    EXPECT_EQ(import(file), QStringLiteral("complete:0"));
}

// The prefs element stands before the dive and switches depth, water temperature and pressure to
// metric input. The profile's temperature does not follow it.
TEST_F(DiveLogImportTest, MetricPreferences)
{
    EXPECT_EQ(import(logbook(QStringLiteral("<prefs units='Metric'/><dive ComputerID='M' DateTime='01/02/2003 04:05' "
                                            "MaxDepth='30' WaterTempMD='12' StartPSI='200' GasModel='2'>"
                                            "<profile sample='0' depth='5' temp='50'/></dive>"))),
              QStringLiteral("complete:1"));
    // 01/02/2003 is 2 January, month first, and the seconds missing from the file become 00.
    THDive *dive = diveWithIdentifier(QStringLiteral("M-20030102040500"));
    ASSERT_TRUE(dive);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 30);
    // WaterTempMD is the dive's one water temperature of its own and is already Celsius, so 12
    // stays 12. The profile's reading is the lower one, 10 °C, and must not replace it as the
    // high.
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("tempHigh")).toDouble(), 12);
    // Pressures are stored in psi, so metric input is converted: 200 bar × 14.5037738 = 2900.75
    // psi.
    EXPECT_NEAR(dive->tanksAndGases().first()->valueForKey(QStringLiteral("airStart")).toDouble(), 200 * 14.5037738,
                1e-6);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Gauge")));
    // Even in a metric file 50 is read as Fahrenheit: (50 − 32) × 5 / 9 = 10 °C.
    EXPECT_FLOAT_EQ(dive->actualSamples().front().temp, 10);
}

TEST_F(DiveLogImportTest, UnreadableAndHostileFilesEndWithAnErrorNamingThem)
{
    // A logbook needs three levels, root, dive and profile; 200 nested elements go far beyond
    // that.
    QByteArray deep = "<DiveLog>";
    for (int i = 0; i < 200; ++i)
        deep += "<a>";
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // The first file never closes its dive element. The second declares an entity of its own and
    // uses it as the computer's ID, and is expected to fail instead of being expanded.
    const Case cases[] = {
        {"not well-formed", QByteArray("<DiveLog><dive ComputerID='A' DateTime='01/02/2003 04:05'></DiveLog>")},
        {"entities", QByteArray("<!DOCTYPE DiveLog [<!ENTITY a 'x'>]><DiveLog><dive ComputerID='&a;'/></DiveLog>")},
        {"nesting", deep},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString end = import(c.bytes);
        EXPECT_TRUE(end.startsWith(QLatin1String("error:")) && end.contains(QLatin1String("file")))
            << end.toStdString();
    }
    // importWith takes paths in place of bytes, so the import can be pointed at a file that was
    // never written.
    const QString missing =
        importWith<THImporter_DiveLog>(QStringLiteral("THImporterDiveLog"), {tempPath(QStringLiteral("missing.xml"))});
    EXPECT_TRUE(missing.startsWith(QLatin1String("error:")) && missing.contains(QLatin1String("missing.xml")))
        << missing.toStdString();
    // A root without prefs, gear or dives imports nothing.
    EXPECT_EQ(import(QByteArray("<Other><thing/></Other>")), QStringLiteral("complete:0"));
}

TEST_F(DiveLogImportTest, ManyDivesAreSavedInBatches)
{
    // The buddy, dive type, gear item, diver, site and computer that every dive names are made
    // once and stay the ones the later batches link.
    QString body = QStringLiteral("<gear Name='Fins' Manufacturer='Acme' SerialNumber='F1'/>");
    // Every dive needs its own start time, or equal identifiers would lower the count. The minute
    // is i % 60, and replacing "04:" then sets the hour: i = 75 gives 04:15 and then 05:15. The
    // minute 04 is left alone because no colon follows it.
    for (int i = 0; i < 120; ++i)
        body += QStringLiteral("<dive Computer='D6' ComputerID='B' DateTime='01/02/2003 04:%1' MaxDepth='10' "
                               "DiveBuddy='Bob' DiveType='Reef' Diver='Ann Lee' Site='Pier'><gear Name='Fins'/></dive>")
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .replace(QStringLiteral("04:"), QStringLiteral("%1:").arg(4 + i / 60, 2, 10, QLatin1Char('0')));
    RecordingHost host(&context());
    EXPECT_EQ(import(logbook(body), &host), QStringLiteral("complete:120"));
    // One status call is expected for each dive, not for each batch.
    EXPECT_EQ(host.callsOf(QStringLiteral("status")).size(), 120);

    // Resetting first makes the checks below read what was saved, not objects left in memory by
    // the import.
    context().reset();
    // Each pair names an entity and its relationship back to the dives. If a later batch made Bob
    // again, there would be two buddies sharing the 120 dives between them.
    for (const auto &[entity, dives] : {std::pair{"Buddy", "relationshipDive"},
                                        {"DiveType", "relationshipTypeToDives"},
                                        {"Diver", "relationshipDives"},
                                        {"DiveSite", "relationshipDives"}}) {
        const QList<THManagedObject *> objects =
            context().executeFetchRequest(THFetchRequest(QString::fromLatin1(entity)));
        ASSERT_EQ(objects.size(), 1) << entity;
        EXPECT_EQ(objects.first()->countForKey(QString::fromLatin1(dives)), 120) << entity;
    }
    // Name and number of dives are joined into one text, so a single comparison checks both that
    // no item was made twice and that each has all its dives. The computer counts as gear here.
    QStringList gear;
    for (THManagedObject *item : context().executeFetchRequest(THFetchRequest(THGearItem::entityName())))
        gear.append(QStringLiteral("%1 %2")
                        .arg(item->valueForKey(QStringLiteral("name")).toString())
                        .arg(item->countForKey(QStringLiteral("relationshipGearToDives"))));
    gear.sort();
    EXPECT_EQ(gear, (QStringList{QStringLiteral("D6 120"), QStringLiteral("Fins 120")}));
}

TEST(THOldXmlDecoderTest, DamagedFilesGiveAnErrorOrDives)
{
    const QByteArray file = logbook(QStringLiteral(
        "<prefs units='imperial'/><gear Name='Fins' Manufacturer='A' SerialNumber='1'/>"
        "<dive Brand='B' Computer='C' ComputerID='7' DateTime='12/31/1999 23:59:59' Duration='60' MaxDepth='33' "
        "WaterTempMD='50' DiveType='A, B' SampleInterval='10'><profile sample='0' depth='10' temp='50' ascent='1'/>"
        "<profile sample='1' depth='20' air='2000'/><gear Name='Fins'/><notes>n</notes></dive>"
        "<dive ComputerID='7' DateTime='01.01.70 00:00' Number='3'/>"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("damaged.xml"));
    THTest::LogCapture quiet;
    // A fixed seed repeats the same damage on every run, so a failure can be reproduced.
    SeededRandom random(110);
    int dives = 0;
    // Runs one damaged file through reader and decoder without a store. What the reader returns is
    // ignored, since an error is as good an outcome as dives; what matters is that the call ends
    // normally.
    auto read = [&](const QByteArray &bytes) {
        writeFile(path, bytes);
        THXMLStreamReader reader(path);
        bool metric = false;
        int position = 0;
        reader.read(
            [](const std::vector<const char *> &names) {
                // With fewer than two names on the path the reader is still at the root and goes
                // inside. The root's children are collected whole, so a dive arrives with its
                // profile, gear and notes.
                return names.size() < 2 ? THXMLStreamReader::Action::Descend : THXMLStreamReader::Action::Collect;
            },
            [&](const THXMLNode &node) {
                // The unit system is remembered for the dives that come after it. Each dive also
                // gets a position counted from 1, and is counted as read if it ends up with an
                // identifier.
                if (node.isIgnoringCase("prefs"))
                    metric = THOldXmlDecoder::isMetric(node);
                else if (node.isIgnoringCase("dive"))
                    dives += THOldXmlDecoder::diveFromNode(node, metric, ++position).identifier.isEmpty() ? 0 : 1;
                return true;
            });
    };
    // Cuts the file after every possible byte, from nothing at all up to its full length. The last
    // round is the undamaged file, so some dives must be read.
    for (qsizetype length = 0; length <= file.size(); ++length)
        read(file.left(length));
    for (int i = 0; i < 300; ++i) {
        QByteArray flipped = file;
        // The limit is drawn again on each pass. k = 0 passes even when 0 is drawn and k = 4 never
        // does, so one to four bytes are overwritten.
        for (int k = 0; k < 1 + int(random.below(4)); ++k)
            flipped[random.below(quint32(flipped.size()))] = char(random.below(256));
        read(flipped);
    }
    EXPECT_GT(dives, 0);
}

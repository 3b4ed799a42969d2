// The UDDF reader: versions, conversions, the waypoint state, tank rows from switches, and the
// real files of other programs.

#include "THInterchangeTestSupport.h"

#include "interchange/THImporter_UDDF.h"
#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"

#include <QFile>
#include <QRandomGenerator>

using namespace THInterchangeTest;

namespace {

// Each test runs the reader over UDDF text it writes itself or over a fixture file, then reads the
// stored objects back through importedContext(). The helpers turn a dive's tank rows and buddies
// into plain strings, so that one comparison covers number, content and, for the rows, order.
class UDDFReaderTest : public StoreTest {
protected:
    // With fresh set, the import store starts empty. With fresh false it keeps what the last run
    // stored, so the same file read again must find its dives there and end as "complete:0"; the
    // repeat checks in several tests depend on this.
    QString importFile(const QString &file, RecordingImportHost &host, bool fresh = true)
    {
        if (fresh) {
            // The coordinator is let go before the store file is deleted, so that it does not hold
            // on to a file that is gone. The call to importCoordinator() below then serves the new
            // run.
            m_importCoordinator.reset();
            QFile::remove(path(QStringLiteral("Import.sqlite")));
        }
        auto importer = std::make_shared<THImporter_UDDF>();
        importer->setDeviceType(THImporter_UDDF::importerType);
        importer->setFilename(file);
        // The run's end comes back as one string, either "complete:" with the number of dives
        // imported or "error:" with the message, and the tests compare or search that string.
        return runImport(importer, host, importCoordinator());
    }
    QString importText(const QByteArray &text, RecordingImportHost &host)
    {
        // The text stays on disk as in.uddf after the run, so a test can read the same file a
        // second time with importFile() and fresh set to false. A later importText() in the same
        // test overwrites it.
        writeFile(path(QStringLiteral("in.uddf")), text);
        return importFile(path(QStringLiteral("in.uddf")), host);
    }
    // The dives are sorted by start, earliest first, not by their place in the file. Tests that
    // compare by index therefore build their dives, or list their expected values, in order of
    // date.
    static QList<THDive *> dives(THManagedObjectContext &c)
    {
        THFetchRequest request(THDive::entityName());
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
        QList<THDive *> out;
        for (THManagedObject *object : c.executeFetchRequest(request))
            out.append(dynamic_cast<THDive *>(object));
        return out;
    }
    // One string per tank row in the order the dive gives them, as oxygen/helium and seconds: 1500
    // s of EAN32 reads "32/0 1500s". The rows are not sorted, because their order is part of what
    // is tested.
    static QStringList rows(THDive *dive)
    {
        QStringList out;
        for (THTankAndGas *row : dive->tanksAndGases())
            out.append(QStringLiteral("%1/%2 %3s")
                           .arg(row->gas()->valueForKey(QStringLiteral("oxygen")).toInt())
                           .arg(row->gas()->valueForKey(QStringLiteral("helium")).toInt())
                           .arg(row->valueForKey(QStringLiteral("duration")).toInt()));
        return out;
    }
    static QStringList buddies(THDive *dive)
    {
        QStringList out;
        for (THManagedObject *b : dive->objectsForKey(QStringLiteral("relationshipBuddies")))
            out.append(b->valueForKey(QStringLiteral("name")).toString());
        // Sorted so that a comparison does not depend on the order in which the relationship
        // returns its objects.
        out.sort();
        return out;
    }
};

// The version is the whole attribute, pasted in directly behind the namespace, so it must bring
// its own leading space. An empty one gives a root element without a version.
QByteArray uddf(const QByteArray &version, const QByteArray &body)
{
    return "<?xml version=\"1.0\"?>\n<uddf xmlns=\"http://www.streit.cc/uddf/3.2/\"" + version + ">" + body + "</uddf>";
}

TEST_F(UDDFReaderTest, VersionsAreChecked)
{
    // The smallest dive the tests use: a start and nothing else. It has no samples, and it still
    // counts as one dive when the version is accepted.
    const QByteArray body =
        "<profiledata><repetitiongroup><dive id=\"d\"><informationbeforedive><datetime>"
        "2020-01-02T03:04:05</datetime></informationbeforedive></dive></repetitiongroup></profiledata>";
    struct Case {
        const char *attribute, *error;
        int dives;
    };
    // The namespace from uddf() names 3.2 in every case, so the outcome hangs on the attribute
    // alone. A version of three parts but too old is "unsupported"; one of two parts, or none at
    // all, is "invalid", and the message quotes what was found, if only an empty pair of quotes.
    for (const Case &c :
         {Case{" version=\"3.2.1\"", "", 1}, Case{" version=\"3.3.0\"", "", 1},
          Case{" version=\"2.2.0\"", "Unsupported UDDF version \"2.2.0\"", 0},
          Case{" version=\"3.2\"", "Invalid UDDF Version '3.2'", 0}, Case{"", "Invalid UDDF Version ''", 0}}) {
        SCOPED_TRACE(c.attribute);
        RecordingImportHost host;
        // A refused file ends the run in error with the refusal, never as complete.
        const QString end = importText(uddf(c.attribute, body), host);
        // The first character of the error decides: for an empty string it is the terminating
        // zero, so the run must complete with the expected count; otherwise the end must be
        // exactly the error text.
        EXPECT_EQ(end, *c.error ? QStringLiteral("error:") + QLatin1String(c.error)
                                : QStringLiteral("complete:%1").arg(c.dives));
        // Looks in the store as well as at the reported end, so a refused file must also have left
        // no dive behind.
        EXPECT_EQ(dives(*importedContext()).size(), c.dives);
    }
}

TEST_F(UDDFReaderTest, ValuesAreConvertedAndTheWaypointStateBackFilled)
{
    // The input mixes ordinary values with awkward ones: a decimal comma in "0,32", a mix without
    // helium, a buddy without an id, which no link can reach, a linked buddy with only a last
    // name, a time zone offset, a waypoint without a depth and a temperature that is not a number.
    const QByteArray body =
        "<diver><owner id=\"o\"><personal><firstname>Ann</firstname><lastname>Lee</lastname></personal><equipment>"
        "<fins id=\"f\"><name>Jets</name><manufacturer><name>Scubapro</name></manufacturer></fins>"
        "<variouspieces id=\"v\"><name>Torch</name></variouspieces>"
        "<suit id=\"s\"><name>Dry</name><suittype>dry-suit</suittype></suit></equipment></owner>"
        "<buddy id=\"b1\"><personal><firstname>Bo</firstname><lastname>Kim</lastname></personal></buddy>"
        "<buddy><personal><firstname>NoId</firstname></personal></buddy>"
        "<buddy id=\"b3\"><personal><lastname>OnlyLast</lastname></personal></buddy></diver>"
        "<gasdefinitions><mix id=\"ean\"><name>EAN32</name><o2>0,32</o2><he>0</he></mix>"
        "<mix id=\"air\"><o2>0.21</o2></mix></gasdefinitions>"
        "<profiledata><repetitiongroup><dive id=\"d1\"><informationbeforedive><link ref=\"b1\"/><link ref=\"b3\"/>"
        "<divenumber>12</divenumber><datetime>2021-06-07T08:09:10+02:00</datetime></informationbeforedive>"
        "<informationafterdive><diveduration>3600</diveduration><rating><ratingvalue>7</ratingvalue></rating>"
        "<notes><para>A</para><para>B</para></notes><equipmentused><link ref=\"f\"/></equipmentused>"
        "</informationafterdive><tankdata><link ref=\"ean\"/><tankvolume>0.012</tankvolume></tankdata><samples>"
        "<waypoint><depth>0</depth><divetime>0</divetime><switchmix ref=\"ean\"/></waypoint>"
        "<waypoint><depth>10</depth><divetime>1500</divetime><switchmix ref=\"air\"/></waypoint>"
        "<waypoint><depth>20</depth><divetime>2000</divetime><temperature>293.15</temperature>"
        "<tankpressure>20000000</tankpressure><nodecotime>119</nodecotime><cns>12</cns></waypoint>"
        "<waypoint><alarm>ascent</alarm><divetime>2500</divetime></waypoint>"
        "<waypoint><alarm>deco</alarm><alarm>surface</alarm><depth>5</depth><divetime>3000</divetime>"
        "<temperature>nan</temperature><calculatedpo2>45000</calculatedpo2></waypoint>"
        "</samples></dive></repetitiongroup></profiledata>";
    RecordingImportHost host;
    // The waypoint's "nan" is no temperature: the dive is stored without it, and the run says so.
    const QString end = importText(uddf(" version=\"3.2.1\"", body), host);
    EXPECT_TRUE(end.startsWith(QStringLiteral("error:"))) << end.toStdString();
    // The message must close with the name of the element and the text as it stood in the file, so
    // that the reader of the message can find the value.
    EXPECT_TRUE(end.endsWith(QStringLiteral("temperature \"nan\""))) << end.toStdString();
    auto c = importedContext();
    ASSERT_EQ(dives(*c).size(), 1);
    THDive *dive = dives(*c).first();
    // The start keeps the clock time written in the file. The +02:00 is not used to shift it:
    // 08:09:10 stays 08:09:10, whatever zone the test runs in.
    EXPECT_EQ(dive->date(), QDateTime(QDate(2021, 6, 7), QTime(8, 9, 10)));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), 12);
    // A rating of 7 must arrive as 3. Halving it gives 3.5, so a conversion that rounds up to 4
    // would fail here.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("rating")).toInt(), 3);
    // The last waypoint is at 3000 s, so a duration taken from the profile would be 600 s short.
    // The second tank row below rests on the same value: 3600 - 1500 = 2100 s.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), 3600); // the file's duration
    // The two paragraphs of the notes are joined with an empty line between them.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("A\n\nB"));
    // The file states no greatest depth, so this one has to come from the waypoints at 0, 10, 20
    // and 5 m.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 20.0);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("cns")).toDouble(), 12.0);
    // Of the two linked buddies only b1 arrives. The one with just a last name gives no buddy, and
    // the one without an id is not linked to the dive.
    EXPECT_EQ(buddies(dive), QStringList{QStringLiteral("Bo Kim")});
    // The waypoint without a depth is no point of the profile; its alarm is kept.
    const std::vector<THSample> samples = dive->actualSamples();
    // Five waypoints give four samples, at 0, 1500, 2000 and 3000 s, and the indexes below count
    // these samples, not the waypoints. The check is an ASSERT because a shorter list would make
    // those accesses run past the end.
    ASSERT_EQ(samples.size(), 4u);
    // The first temperature is at 2000 s, 293.15 K or 20 °C, and the earlier samples take it over,
    // since a value first seen later is the best one known for them.
    EXPECT_NEAR(samples[0].temp, 20.0, 0.001); // back-filled
    // Also filled back from the waypoint at 2000 s: 20000000 Pa are 200 bar, and 200 * 14.5037738
    // gives 2900.75 psi.
    EXPECT_NEAR(samples[1].air, 2900.75, 0.01);
    // The file gives the time in seconds and the sample holds whole minutes, rounded down: 119 /
    // 60 is 1, so a diver is not shown more time than is left.
    EXPECT_EQ(samples[2].ndt, 1);
    // At depth 0 the pressure is about 1 bar, so a gas with 32 % oxygen gives 0.32.
    EXPECT_NEAR(samples[0].ppo2, 0.32, 0.001); // from the gas in use
    // 45000 Pa are 0.45 bar. The value worked out from air at 5 m would be about 0.32, so the
    // check can tell the file's value from a computed one.
    EXPECT_NEAR(samples[3].ppo2, 0.45, 0.001); // the file's own
    QStringList events;
    for (THManagedObject *event : dive->objectsForKey(QStringLiteral("relationshipDiveToEvents")))
        events.append(QStringLiteral("%1@%2%3")
                          .arg(event->valueForKey(QStringLiteral("type")).toInt())
                          .arg(event->valueForKey(QStringLiteral("time")).toDouble())
                          .arg(event->valueForKey(QStringLiteral("detail")).toString()));
    // The sort is by text, not by number, which is why type 30 stands before type 8 in the
    // expected list. The two alarms of the waypoint at 3000 s become two events of the same time,
    // and the one for "surface" carries that word as its detail.
    events.sort();
    EXPECT_EQ(events,
              (QStringList{QStringLiteral("2@2500"), QStringLiteral("30@3000surface"), QStringLiteral("8@3000")}));
    // The unreadable temperature at 3000 s must not reach the dive's lowest value either; only the
    // 20 °C reading counts.
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), 20.0, 0.001);
    // Two switches: 1500 s of EAN32 from the tank data (12 l), then air, which no tank data names
    // (the default tank), to the end of the dive.
    EXPECT_EQ(rows(dive), (QStringList{QStringLiteral("32/0 1500s"), QStringLiteral("21/0 2100s")}));
    // The file gives the volume in cubic metres, the tank holds litres: 0.012 * 1000 = 12.
    EXPECT_EQ(dive->tanksAndGases().first()->tank()->valueForKey(QStringLiteral("size")).toDouble(), 12.0);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Nitrox")));
    // All three pieces are stored, though the dive links only the fins. The maker's name is nested
    // inside the fins and must not replace their own name, "dry-suit" becomes the type "Drysuit",
    // and a piece of no known kind keeps an empty type.
    QStringList gear;
    for (THManagedObject *item : c->executeFetchRequest(THFetchRequest(THGearItem::entityName())))
        gear.append(item->valueForKey(QStringLiteral("type")).toString() + '/'
                    + item->valueForKey(QStringLiteral("name")).toString());
    gear.sort();
    EXPECT_EQ(gear,
              (QStringList{QStringLiteral("/Torch"), QStringLiteral("Drysuit/Dry"), QStringLiteral("Fins/Jets")}));

    // The first run ended in error but stored its dive, so the second finds it there and has
    // nothing to add. It also completes without the complaint about the temperature.
    RecordingImportHost again;
    EXPECT_EQ(importFile(path(QStringLiteral("in.uddf")), again, false), QStringLiteral("complete:0"));
}

// Another program's rebreather and free dives: the dive mode of the waypoints names the circuit
// the gases cannot tell, and a set point the computer was switched to becomes an event; the
// own part of this program's files counts only in files this program wrote.
TEST_F(UDDFReaderTest, DiveModesAndSetPointsOfOtherPrograms)
{
    // A template with three places: the id, the last digit of the day and the dive mode. The
    // gasModel text inside applicationdata is the trap: if the reader took it, every dive would be
    // named "Ignored".
    const QByteArray dive =
        "<dive id=\"%1\"><informationbeforedive><datetime>2021-06-1%2T09:00:00</datetime></informationbeforedive>"
        "<applicationdata><decotrainer><x:dive xmlns:x=\"urn:x\"><x:text key=\"gasModel\">Ignored</x:text>"
        "</x:dive></decotrainer></applicationdata><samples><waypoint><depth>0</depth><divetime>0</divetime>"
        "<divemode type=\"%3\"/></waypoint><waypoint><depth>20</depth><divetime>60</divetime>"
        "<setpo2 setby=\"computer\">130000</setpo2></waypoint></samples></dive>";
    QByteArray body = "<profiledata><repetitiongroup>";
    // Each mode of the file beside the localization key of the gas model it must lead to. No dive
    // names a gas, so the mode is the only thing that can tell them apart.
    const struct {
        const char *mode, *gasModelKey;
    } modes[] = {{"closedcircuit", "SupplyTypeClosed"},
                 {"semiclosedcircuit", "SupplyTypeSemiClosed"},
                 {"apnoe", "Free"},
                 {"opencircuit", "Air"}};
    int n = 0;
    for (const auto &m : modes) {
        // The number goes in twice, as id and as day, so the dives start on 10 to 13 June. Their
        // order by date is then the order of the modes, and read[i] belongs to modes[i] in the
        // checks below.
        body += QString::fromLatin1(dive).arg(QString::number(n)).arg(n).arg(QLatin1String(m.mode)).toUtf8();
        ++n;
    }
    body += "</repetitiongroup></profiledata>";
    RecordingImportHost host;
    ASSERT_EQ(importText(uddf(" version=\"3.2.1\"", body), host), QStringLiteral("complete:4"));
    auto c = importedContext();
    const QList<THDive *> read = dives(*c);
    ASSERT_EQ(read.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(modes[i].mode);
        EXPECT_EQ(read[i]->valueForKey(QStringLiteral("gasModel")).toString(),
                  THLocalized(QLatin1String(modes[i].gasModelKey)));
        const QList<THManagedObject *> events = read[i]->objectsForKey(QStringLiteral("relationshipDiveToEvents"));
        // Exactly one event, from the set point at 60 s; the dive mode at 0 s must not add one.
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0]->valueForKey(QStringLiteral("type")).toInt(), 24);
        EXPECT_EQ(events[0]->valueForKey(QStringLiteral("time")).toDouble(), 60.0);
        // 130000 Pa are 1.3 bar, and the detail is the localized set point text with that number
        // filled in.
        EXPECT_EQ(events[0]->valueForKey(QStringLiteral("detail")).toString(),
                  THLocalized(QStringLiteral("SetPoint")).arg(QStringLiteral("1.3")));
    }
}

// A file of more dives than are saved together: every dive arrives whole, and the objects the
// dives share (the buddy, the site, the gas and its tank, the gear) stay one object each
// across the saves in between.
TEST_F(UDDFReaderTest, ALongFileIsSavedInBatchesWithItsSharedObjectsKept)
{
    // The count has to stay above the number of dives saved together, or the test never crosses a
    // save. If that number is raised in the importer, this one must grow with it.
    constexpr int count = 1050; // two saves in between and a last one
    // The buddy, site, gas and fins are defined once, ahead of the dives, which name them only by
    // id. A dive read after a save must still find the same stored object behind each id.
    QByteArray body =
        "<diver><owner id=\"o\"><personal><firstname>Ann</firstname><lastname>Lee</lastname></personal><equipment>"
        "<fins id=\"f\"><name>Jets</name></fins></equipment></owner>"
        "<buddy id=\"b1\"><personal><firstname>Bo</firstname><lastname>Kim</lastname></personal></buddy></diver>"
        "<divesite><site id=\"s1\"><name>Blue Hole</name></site></divesite>"
        "<gasdefinitions><mix id=\"ean\"><name>EAN32</name><o2>0.32</o2><he>0</he></mix></gasdefinitions>"
        "<profiledata><repetitiongroup>";
    // Number, day and depth change from dive to dive, so a value that lands on the wrong dive
    // shows. The depth runs from 10 to 39 m and starts again: dive 29 gets 39, dive 30 gets 10.
    // With one dive a day, file order and date order agree.
    for (int i = 0; i < count; ++i)
        body += QStringLiteral("<dive id=\"d%1\"><informationbeforedive><link ref=\"b1\"/><link ref=\"s1\"/>"
                               "<divenumber>%2</divenumber><datetime>%3</datetime></informationbeforedive>"
                               "<informationafterdive><equipmentused><link ref=\"f\"/></equipmentused>"
                               "</informationafterdive><tankdata><link ref=\"ean\"/><tankvolume>0.012</tankvolume>"
                               "</tankdata><samples>"
                               "<waypoint><depth>0</depth><divetime>0</divetime><switchmix ref=\"ean\"/></waypoint>"
                               "<waypoint><depth>%4</depth><divetime>600</divetime></waypoint>"
                               "<waypoint><depth>0</depth><divetime>1200</divetime></waypoint>"
                               "</samples></dive>")
                    .arg(i)
                    .arg(i + 1)
                    .arg(QDateTime(QDate(2021, 1, 1), QTime(9, 0), Qt::UTC).addDays(i).toString(Qt::ISODate))
                    .arg(10 + i % 30)
                    .toUtf8();
    body += "</repetitiongroup></profiledata>";
    RecordingImportHost host;
    ASSERT_EQ(importText(uddf(" version=\"3.2.1\"", body), host), QStringLiteral("complete:%1").arg(count));
    auto c = importedContext();
    const QList<THDive *> imported = dives(*c);
    ASSERT_EQ(imported.size(), count);
    // A reference lost at a save would make the next dive create its own copy, and the count would
    // be 2 or more. The tank is included because the same gas and volume in each dive must lead to
    // one tank.
    for (const char *entity : {"DiveSite", "Buddy", "Gas", "Tank", "GearItem"})
        EXPECT_EQ(c->executeFetchRequest(THFetchRequest(QString::fromLatin1(entity))).size(), 1) << entity;
    for (int i = 0; i < count; ++i) {
        THDive *dive = imported[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), i + 1);
        ASSERT_EQ(dive->actualSamples().size(), 3u);
        // Compared exactly, since whole metres of this size have an exact float value.
        EXPECT_EQ(dive->actualSamples()[1].depth, float(10 + i % 30));
        // These dives state no duration, so the single row runs from the switch at 0 s to the last
        // waypoint at 1200 s.
        EXPECT_EQ(rows(dive), QStringList{QStringLiteral("32/0 1200s")});
        EXPECT_EQ(buddies(dive), QStringList{QStringLiteral("Bo Kim")});
        ASSERT_NE(dive->objectForKey(QStringLiteral("relationshipDiveSite")), nullptr);
        EXPECT_EQ(dive->objectsForKey(QStringLiteral("relationshipGearItems")).size(), 1);
    }
}

TEST_F(UDDFReaderTest, SameIdsAtOtherStartsArePlaceholdersAndBadDatesAreNew)
{
    // Four dive elements, of which three are imported. Two share an id but start a day apart, one
    // has a number but neither date nor samples, and one has a date that cannot be read but does
    // have a waypoint. The test checks the total only.
    const QByteArray body =
        "<profiledata><repetitiongroup>"
        "<dive id=\"dive\"><informationbeforedive><datetime>2020-01-01T10:00:00</datetime>"
        "</informationbeforedive></dive>"
        "<dive id=\"dive\"><informationbeforedive><datetime>2020-01-02T10:00:00</datetime>"
        "</informationbeforedive></dive>"
        "<dive id=\"prev\"><informationbeforedive><divenumber>3</divenumber></informationbeforedive></dive>"
        "<dive><informationbeforedive><datetime>2020-13</datetime></informationbeforedive>"
        "<samples><waypoint><depth>1</depth><divetime>10</divetime></waypoint></samples></dive>"
        "</repetitiongroup></profiledata>";
    RecordingImportHost host;
    EXPECT_EQ(importText(uddf(" version=\"3.3.0\"", body), host), QStringLiteral("complete:3"));
}

struct RealFile {
    const char *name;
    int dives;
};

TEST_F(UDDFReaderTest, RealFilesOfOtherPrograms)
{
    const QString test42 = THTest::sharedFixture(QStringLiteral("uddf/test42.uddf"));
    // The first fixture stands for the whole set: without it the test is skipped before the other
    // files are asked for.
    if (test42.isEmpty() || !QFile::exists(test42))
        GTEST_SKIP() << "the shared fixtures are not here";
    {
        RecordingImportHost host;
        // An ASSERT, because first() below must not be called on an empty list.
        ASSERT_EQ(importFile(test42, host), QStringLiteral("complete:1"));
        auto c = importedContext();
        THDive *dive = dives(*c).first();
        EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), 1);
        EXPECT_EQ(dive->date(), QDateTime(QDate(2014, 4, 2), QTime(10, 0)));
        // The expected value has two decimals, so the tolerance is half a step of the last one.
        // The other depths and temperatures of the real files are compared in the same way.
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 38.99, 0.005);
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("averageDepth")).toDouble(), 17.72, 0.005);
        // The file's duration (the profile goes on at the surface), as Subsurface wrote and reads it.
        EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), 4674);
        EXPECT_EQ(dive->actualSamples().size(), 2485u);
        // The air is warmer than the warmest water reading, 12.2 against 10.1, so this also shows
        // that the air temperature is kept out of the lowest and highest values below.
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("airTemp")).toDouble(), 12.2, 0.005);
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), 4.3, 0.005);
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempHigh")).toDouble(), 10.1, 0.005);
        EXPECT_EQ(buddies(dive), QStringList{QStringLiteral("Michael")});
        auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(QStringLiteral("relationshipDiveSite")));
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(site->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Lake Coleridge"));
        // South is negative, as west is for the longitude in the next file.
        EXPECT_NEAR(site->valueForKey(QStringLiteral("gpsLat")).toDouble(), -43.342295, 1e-6);
        EXPECT_NEAR(site->valueForKey(QStringLiteral("gpsLon")).toDouble(), 171.545936, 1e-6);
        // Weight and visibility are stored as text with their unit, not as numbers.
        EXPECT_EQ(dive->valueForKey(QStringLiteral("weight")).toString(), QStringLiteral("2 Kg"));
        EXPECT_EQ(dive->valueForKey(QStringLiteral("visibility")).toString(), QStringLiteral("10 Metres"));
        EXPECT_EQ(dive->valueForKey(QStringLiteral("rating")).toInt(), 4);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("notes")).toString(),
                  QStringLiteral("CCR dive\nLake\n\"small waves\""));
        // Every tank data its own row, with its volume and pressures; the profile breathes from the
        // first only.
        EXPECT_EQ(rows(dive),
                  (QStringList{QStringLiteral("16/45 4674s"), QStringLiteral("100/0 0s"), QStringLiteral("21/0 0s")}));
        const QList<THTankAndGas *> tanks = dive->tanksAndGases();
        // The three arrays run in the order of the rows above. Pressures are written in bar and
        // multiplied to psi in the loop: 185 * 14.5037738 is about 2683.2. The first two tanks
        // have the same size and end pressure, so their gas and start pressure tell them apart.
        const double sizes[] = {2.0, 2.0, 11.1}, begins[] = {185, 190, 207}, ends[] = {130, 130, 200};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(tanks[i]->tank()->valueForKey(QStringLiteral("size")).toDouble(), sizes[i], 0.001);
            EXPECT_NEAR(tanks[i]->valueForKey(QStringLiteral("airStart")).toDouble(), begins[i] * 14.5037738, 0.05);
            EXPECT_NEAR(tanks[i]->valueForKey(QStringLiteral("airEnd")).toDouble(), ends[i] * 14.5037738, 0.05);
        }
        // The helium in the first row, 16/45, makes this mixed gas; the oxygen and air rows do not
        // change that.
        EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("MixedGas")));
        RecordingImportHost again;
        EXPECT_EQ(importFile(test42, again, false), QStringLiteral("complete:0"));
    }
    {
        const QString file = THTest::sharedFixture(QStringLiteral("uddf/kenozooid-logbook.uddf"));
        RecordingImportHost host;
        ASSERT_EQ(importFile(file, host), QStringLiteral("complete:2"));
        auto c = importedContext();
        // Five sites for two dives: a site in the file is stored even when no dive refers to it.
        EXPECT_EQ(c->countForFetchRequest(THFetchRequest(THDiveSite::entityName())), 5);
        THFetchRequest hyne(THDiveSite::entityName());
        hyne.setPredicate(
            THPredicate::predicateWithFormat(QStringLiteral("name == %@"), {QStringLiteral("Lough Hyne")}));
        const QList<THManagedObject *> found = c->executeFetchRequest(hyne);
        ASSERT_EQ(found.size(), 1);
        EXPECT_NEAR(found.first()->valueForKey(QStringLiteral("gpsLat")).toDouble(), 51.500809, 1e-6);
        EXPECT_NEAR(found.first()->valueForKey(QStringLiteral("gpsLon")).toDouble(), -9.29718, 1e-6);
        const QList<THDive *> read = dives(*c);
        ASSERT_EQ(read.size(), 2);
        struct Expect {
            int number;
            QDateTime start;
            double depth;
            int duration;
            size_t samples;
            const char *buddy;
        };
        // Listed by start, because dives() returns them in that order and the loop pairs them by
        // index.
        const Expect expected[] = {
            {14, QDateTime(QDate(2009, 10, 22), QTime(15, 32, 43)), 30.3, 3857, 387, "John Koval"},
            {15, QDateTime(QDate(2010, 10, 29), QTime(6, 2, 30)), 29.4, 3690, 371, "Johnny Neurosis"}};
        for (int i = 0; i < 2; ++i) {
            THDive *dive = read.at(i);
            EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), expected[i].number);
            EXPECT_EQ(dive->date(), expected[i].start);
            EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), expected[i].depth, 0.005);
            EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), expected[i].duration);
            EXPECT_EQ(dive->actualSamples().size(), expected[i].samples);
            EXPECT_EQ(buddies(dive), QStringList{QString::fromLatin1(expected[i].buddy)});
            // Exactly one row per dive, checked before first() is used; its gas must have 21 %
            // oxygen.
            ASSERT_EQ(dive->tanksAndGases().size(), 1);
            EXPECT_EQ(dive->tanksAndGases().first()->gas()->valueForKey(QStringLiteral("oxygen")).toInt(), 21);
            auto *diver = dynamic_cast<THDiver *>(dive->objectForKey(QStringLiteral("relationshipDiver")));
            // The link from dive to diver may be absent, and the name is compared only when it is
            // there. That the owner was stored is checked on its own further down.
            if (diver) {
                EXPECT_EQ(diver->displayName(), QStringLiteral("Anonymous Guest"));
            }
        }
        EXPECT_NEAR(read.first()->valueForKey(QStringLiteral("tempLow")).toDouble(), 28.95, 0.005);
        EXPECT_NEAR(read.first()->valueForKey(QStringLiteral("tempHigh")).toDouble(), 29.75, 0.005);
        EXPECT_EQ(read.first()
                      ->objectForKey(QStringLiteral("relationshipDiveSite"))
                      ->valueForKey(QStringLiteral("name"))
                      .toString(),
                  QStringLiteral("SMS Konig"));
        // Searched by both names and expected once, so the two dives must not have produced two
        // divers.
        THFetchRequest owner(THDiver::entityName());
        owner.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("firstName == %@ AND lastName == %@"),
                                                            {QStringLiteral("Anonymous"), QStringLiteral("Guest")}));
        EXPECT_EQ(c->countForFetchRequest(owner), 1);
        RecordingImportHost again;
        EXPECT_EQ(importFile(file, again, false), QStringLiteral("complete:0"));
    }
    {
        const QString file = THTest::sharedFixture(QStringLiteral("uddf/test-apd-inspiration.uddf"));
        RecordingImportHost host;
        ASSERT_EQ(importFile(file, host), QStringLiteral("complete:1"));
        auto c = importedContext();
        THDive *dive = dives(*c).first();
        EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), 942);
        EXPECT_EQ(dive->date(), QDateTime(QDate(2022, 4, 24), QTime(10, 30, 58)));
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 60.4, 0.005);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), 6240);
        EXPECT_EQ(dive->actualSamples().size(), 695u);
        EXPECT_EQ(
            dive->objectForKey(QStringLiteral("relationshipDiveSite"))->valueForKey(QStringLiteral("name")).toString(),
            QStringLiteral("Northern Arch"));
        EXPECT_EQ(dive->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("Nice dive. Saw fish."));
        EXPECT_TRUE(buddies(dive).isEmpty());
        // A row stands for a stretch between switches, not for a gas: 16/48 appears twice because
        // the diver went back to it. The durations add up to the whole dive, 10 + 1550 + 120 +
        // 4560 = 6240 s.
        EXPECT_EQ(rows(dive), (QStringList{QStringLiteral("21/0 10s"), QStringLiteral("16/48 1550s"),
                                           QStringLiteral("48/0 120s"), QStringLiteral("16/48 4560s")}));
        RecordingImportHost again;
        EXPECT_EQ(importFile(file, again, false), QStringLiteral("complete:0"));
    }
}

TEST_F(UDDFReaderTest, DamagedRealFilesNeverCrash)
{
    const QString test42 = THTest::sharedFixture(QStringLiteral("uddf/kenozooid-logbook.uddf"));
    if (test42.isEmpty() || !QFile::exists(test42))
        GTEST_SKIP() << "the shared fixtures are not here";
    const QByteArray whole = readFile(test42);
    // A fixed seed damages the same bytes in each run, so a failure can be repeated from the round
    // number alone.
    QRandomGenerator random(42);
    for (int round = 0; round < 8; ++round) {
        QByteArray damaged = whole;
        if (round < 4) {
            // Rounds 0 to 3 keep 20, 40, 60 and 80 % of the file. The multiplication comes before
            // the division, as (round + 1) / 5 in whole numbers would be 0 each time.
            damaged.truncate(qsizetype(whole.size() * (round + 1) / 5));
        } else {
            // Rounds 4 to 7 keep the full length and overwrite 20 random bytes, which can break
            // tags, numbers or the text encoding.
            for (int flip = 0; flip < 20; ++flip)
                damaged[random.bounded(damaged.size())] = char(random.bounded(256));
        }
        SCOPED_TRACE(round);
        RecordingImportHost host;
        const QString end = importText(damaged, host);
        // Either end will do, since some damage falls where it does no harm. What counts is that
        // the run ends properly and says how.
        EXPECT_TRUE(end.startsWith(QStringLiteral("complete:")) || end.startsWith(QStringLiteral("error:")))
            << end.toStdString();
    }
}

TEST_F(UDDFReaderTest, HostileFilesGiveClearErrors)
{
    // A file with a marker text for the external entity to point at. If the entity were expanded,
    // the marker could turn up in the message, which is searched for it below.
    writeFile(path(QStringLiteral("secret.txt")), "TOP-SECRET-TEXT");
    // One complete dive, with the group left open so that each case can continue it in its own
    // way.
    const QByteArray dive = "<profiledata><repetitiongroup><dive id=\"a\"><informationbeforedive><datetime>"
                            "2020-01-02T03:04:05</datetime></informationbeforedive></dive>";
    // 80 elements inside one another, none of them closed.
    QByteArray deep;
    for (int i = 0; i < 80; ++i)
        deep += "<x>";
    struct Case {
        const char *name;
        QByteArray text;
        int dives;
    };
    // The first case keeps no dive, although a complete one stands before the use of the entity,
    // so the file must be refused ahead of its profile data. In the other two the complete dive is
    // kept and the unfinished "b" is not.
    for (const Case &c :
         {Case{"external entity",
               "<!DOCTYPE uddf [<!ENTITY x SYSTEM \"file://" + QFile::encodeName(path(QStringLiteral("secret.txt")))
                   + "\">]><uddf version=\"3.2.1\">" + dive
                   + "<dive id=\"&x;\"/></repetitiongroup></profiledata></uddf>",
               0},
          Case{"deep nesting", "<uddf version=\"3.2.1\">" + dive + "<dive id=\"b\">" + deep, 1},
          Case{"cut", "<uddf version=\"3.2.1\">" + dive + "<dive id=\"b\"><informationbefore", 1}}) {
        SCOPED_TRACE(c.name);
        RecordingImportHost host;
        // The run ends in error naming the file; the dives read before the fault are kept.
        const QString end = importText(c.text, host);
        EXPECT_TRUE(end.startsWith(QStringLiteral("error:Failed to read UDDF file: "))) << end.toStdString();
        EXPECT_TRUE(end.contains(QStringLiteral("in.uddf"))) << end.toStdString();
        EXPECT_FALSE(end.contains(QStringLiteral("TOP-SECRET")));
        EXPECT_EQ(dives(*importedContext()).size(), c.dives);
        // The fault is told through the end of the run alone; the host must not be asked to show
        // an error as well.
        EXPECT_TRUE(host.callsOf(QStringLiteral("showError")).isEmpty());
    }
}

}

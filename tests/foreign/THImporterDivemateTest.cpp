// Importing DiveMate stores: stores built by the test in DiveMate's table layout.

#include "THDivemateTestStore.h"
#include "THFailingLogbook.h"
#include "THForeignTestSupport.h"
#include "THPlistTestWriter.h"

#include "foreign/THImporter_Divemate.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "samples/THSampleUtils.h"
#include "util/THUtilities.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

using namespace THForeignTest;
using THPlistTest::BinaryList;
using THPlistTest::floatItem;

namespace {

// Gives a small picture that really decodes. The test compares a stored file with a second call of
// this function, so the content must stay the same from call to call: no random or time-dependent
// pixels.
QByteArray jpeg()
{
    QImage image(8, 6, QImage::Format_RGB32);
    // A new QImage has uninitialized pixels; without the fill the bytes could differ between two
    // calls.
    image.fill(Qt::blue);
    QByteArray data;
    // The buffer writes straight into data, which therefore holds the encoded picture once save
    // has returned.
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return data;
}

// Writes bytes as an SQLite blob literal, so that they can stand in the text of a statement: the
// two bytes 01 and 02 become X'0102'.
QString hexOf(const QByteArray &bytes)
{
    return QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex()));
}

// Builds a store with storeWith and imports it with import, which answers the host's end call,
// such as "complete:3". The tests then look at the logbook through the context of the base class.
class DivemateImportTest : public ForeignStoreTest {
protected:
    // A store in a folder of its own, with the schema and the statements run on it.
    QString storeWith(const QString &sql)
    {
        // The file name is the same for each store, so the counter is what keeps two stores of one
        // test apart (backup1, backup2).
        const QString folder = tempPath(QStringLiteral("backup%1").arg(++m_stores));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("DiveMate.sqlite"));
        QString message;
        // The schema runs before the given statements, so these can fill its tables or drop one of
        // them to imitate a broken store.
        EXPECT_TRUE(execSql(path, QString::fromLatin1(THDivemateTest::kSchema) + sql, &message))
            << message.toStdString();
        return path;
    }

    QString import(const QString &path)
    {
        return importWith<THImporter_Divemate>(QStringLiteral("THImporterDivemate"), {path});
    }

    int m_stores = 0;
};

}

// Imports one store that holds a full dive, a deleted one, one without a uuid and two sparse ones,
// then follows the full dive to its samples, tanks, site, diver and gear. The expected values
// below are tied to the columns of the INSERT statements, so change both together.
TEST_F(DivemateImportTest, DivesWithTheirCatalogue)
{
    // Four samples: depths 0, 5, 10, 15, pressures 200, 199, 198, 197 and temperatures 20, 19, 18,
    // 17. The last pressure is replaced below.
    QList<QByteArray> depths, pressures, temperatures;
    for (int i = 0; i < 4; ++i) {
        depths.append(floatItem(float(i * 5)));
        pressures.append(floatItem(200.0f - float(i), 1));
        temperatures.append(floatItem(20.0f - float(i)));
    }
    pressures[3] = QByteArray("\x00\x01", 2); // too short: no pressure for that sample
    // The tag rows hold a type, a value and a text, and the dive and place rows refer to them by
    // value; type 1 with value 2 is there twice on purpose. Equipment 99 is linked to dive 10 but
    // does not exist. The eight texts go in with one call of arg, which fills %1 to %8 in a single
    // pass, so the order of the arguments must follow the numbers.
    const QString sql =
        QStringLiteral(
            "INSERT INTO ZDMTAGVALUE (ZTYPE, ZVALUE, ZTAG) VALUES (0, 1, 'Wreck'), (1, 2, 'Strong'), (1, 2, 'Mild'),"
            " (2, 3, 'Good'), (3, 4, 'Calm'), (4, 5, 'Salt'), (5, 6, 'Boat'), (6, 7, 'Sunny'), (8, 9, 'Computer');"
            "INSERT INTO ZDMPLACE VALUES (1, 'Norway', 'Gulen', 'Wreck', 'cold', 'Fjord', 'Hard', 5, %1, %2, 0),"
            " (2, NULL, '', NULL, NULL, NULL, NULL, 0, NULL, NULL, 0);"
            "INSERT INTO ZDMDIVER VALUES (1, 'Kari', 'Nordmann', 600000000, NULL, '112', '1', '2', 'A+', 'k@x.no', "
            "'NO', 'Oslo', 'Gate 1', 'Viken', 'https://x.no', %3, NULL);"
            "INSERT INTO ZDMEQUIPMENT VALUES (1, 0, 9, 1, 500000000, 'Shearwater', 'Perdix', 'S42', X'0102', NULL),"
            " (2, 1, 0, 0, 0, 'Apeks', 'XTX', '', NULL, NULL);"
            "INSERT INTO ZDMDIVELOGENTRY VALUES (10, 'AAA', 0, 7, '2019-06-01 10:20:30', 'Nice', 30.5, 15.2, 18, 12, "
            "45, 90, 10, 4, 1, 2, 3, 4, 6, 7, 1, 1, %4, %5, %6, 'Boat', 'Dry'),"
            " (11, 'BBB', 1, 8, '2019-06-02 10:00', NULL, 10, 5, 0, 9, 30, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 2, NULL, "
            "NULL, NULL, NULL, NULL),"
            " (12, NULL, 0, 9, '2019-06-03 10:00', NULL, 10, 5, 0, 9, 30, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 2, NULL, "
            "NULL, NULL, NULL, NULL),"
            " (13, 'CCC', 0, 10, 'no date', NULL, 12, 6, 0, 14, 20, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 2, NULL, NULL, NULL, "
            "NULL, NULL),"
            " (14, 'DDD', 0, 11, '2019-06-04 09:00', NULL, 12, 6, 0, 14, 20, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 2, %7, "
            "NULL, "
            "%8, NULL, NULL);"
            "INSERT INTO Z_3EQUIPMENT VALUES (10, 1), (10, 2), (10, 99);"
            "INSERT INTO ZDMTANKDATA VALUES (1, 10, 1, 32, 0, 210, 60, 12, 232, 'EAN32'),"
            " (2, 10, 0, 50, 10, 200, 150, 7, 200, NULL);")
            .arg(hexOf(BinaryList::keyedLocation(61.0, 5.0)), hexOf(jpeg()), hexOf(jpeg()),
                 hexOf(BinaryList::dataArray(depths)), hexOf(BinaryList::dataArray(pressures)),
                 hexOf(BinaryList::dataArray(temperatures)), hexOf(BinaryList::dataArray(depths.mid(0, 2))),
                 hexOf(BinaryList::dataArray({floatItem(8.0f), floatItem(16.0f)})));
    const QString path = storeWith(sql);
    // Of the five rows, 11 is marked as deleted and 12 has no uuid, which leaves AAA, CCC and DDD.
    // CCC counts although its date cannot be read.
    EXPECT_EQ(import(path), QStringLiteral("complete:3")) << "the deleted row and the row without a uuid are left";

    // The identifier is the row's uuid behind the prefix "divemate-"; the second import at the end
    // recognizes the dives again by it.
    THDive *dive = diveWithIdentifier(QStringLiteral("divemate-AAA"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->date(), QDateTime(QDate(2019, 6, 1), QTime(10, 20, 30)));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), 7);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("Nice"));
    // The store holds minutes and the logbook seconds: 45 * 60 = 2700.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), 2700);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("surfaceInterval")).toDouble(), 90);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("sampleInterval")).toDouble(), 10);
    EXPECT_EQ(dive->types(), QStringLiteral("Wreck"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("current")).toString(), QStringLiteral("Mild")) << "the last row";
    EXPECT_EQ(dive->valueForKey(QStringLiteral("visibility")).toString(), QStringLiteral("Good"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("surfaceConditions")).toString(), QStringLiteral("Calm"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("entryType")).toString(), QStringLiteral("Boat"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("weather")).toString(), QStringLiteral("Sunny"));
    const std::vector<THSample> samples = dive->actualSamples();
    ASSERT_EQ(samples.size(), 4u);
    // The time of a sample comes from its place in the list and the interval of the dive: 3 * 10 =
    // 30 seconds.
    EXPECT_FLOAT_EQ(samples[3].time, 30);
    EXPECT_FLOAT_EQ(samples[2].depth, 10);
    // Bar becomes psi: 199 * 14.5037738 is about 2886.25. The tolerance is there because the
    // sample holds a float.
    EXPECT_NEAR(samples[1].air, 199 * 14.5037738, 1e-2);
    EXPECT_FLOAT_EQ(samples[3].air, 0) << "an item shorter than its float gives no value";
    // Compare the dive without pressures further down, which has 0x10 alone: the pressures add
    // 0x01. Three usable values of four are enough for that.
    EXPECT_EQ(THSampleUtils::optionsFromData(dive->samples()), 0x11u);
    EXPECT_TRUE(dive->valueForKey(QStringLiteral("hasAir")).toBool());
    // The low is the 12 of the dive's row, which lies below the lowest profile value, 17; the high
    // is the first profile value, 20.
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), 12) << "the water temperature";
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("tempHigh")).toDouble(), 20);
    // The names are in alphabetical order, although the Perdix was inserted and linked first. The
    // link to the absent equipment 99 adds nothing.
    EXPECT_EQ(dive->gearUsed(), QStringLiteral("Apeks XTX, Shearwater Perdix"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("DiveMate Database"));
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    ASSERT_EQ(rows.size(), 2);
    // The third column of the tank row makes the difference: 1 for this tank, 0 for the other.
    EXPECT_TRUE(rows[0]->valueForKey(QStringLiteral("isDouble")).toBool());
    EXPECT_NEAR(rows[0]->valueForKey(QStringLiteral("airStart")).toDouble(), 210 * 14.5037738, 1e-6);
    // The second tank is expected to last for the whole dive, the same 2700 seconds as above.
    EXPECT_DOUBLE_EQ(rows[1]->valueForKey(QStringLiteral("duration")).toDouble(), 2700);

    // The cast gives null both for a missing site and for an object of another class, and the
    // assertion stops the test before it is used.
    auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(QStringLiteral("relationshipDiveSite")));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Wreck"));
    // The place row holds only the number 5; the word comes from the tag row of type 4 with that
    // value.
    EXPECT_EQ(site->valueForKey(QStringLiteral("waterType")).toString(), QStringLiteral("Salt"));
    EXPECT_EQ(site->valueForKey(QStringLiteral("bodyOfWater")).toString(), QStringLiteral("Fjord"));
    EXPECT_DOUBLE_EQ(site->valueForKey(QStringLiteral("gpsLat")).toDouble(), 61.0);
    EXPECT_DOUBLE_EQ(site->valueForKey(QStringLiteral("gpsLon")).toDouble(), 5.0);
    // The site keeps only a file name. The picture itself must lie in the site image folder with
    // its bytes unchanged.
    const QString map = site->valueForKey(QStringLiteral("image")).toString();
    EXPECT_TRUE(map.endsWith(QLatin1String(".jpg")));
    EXPECT_EQ(readFile(QDir(THUtilities::siteImageFolder()).filePath(map)), jpeg());

    auto *diver = dynamic_cast<THDiver *>(dive->objectForKey(QStringLiteral("relationshipDiver")));
    ASSERT_TRUE(diver);
    EXPECT_EQ(diver->valueForKey(QStringLiteral("firstName")).toString(), QStringLiteral("Kari"));
    EXPECT_EQ(diver->valueForKey(QStringLiteral("emergencyContact")).toString(), QStringLiteral("112"));
    // The store counts seconds from the start of 2001 in UTC, and 978307200 is the distance from
    // 1970 to that moment. 600000000 therefore means 2020-01-06 10:40:00 UTC.
    EXPECT_EQ(diver->valueForKey(QStringLiteral("birthdate")).toDateTime(),
              QDateTime::fromSecsSinceEpoch(978307200 + 600000000, Qt::UTC));
    EXPECT_EQ(diver->valueForKey(QStringLiteral("url")).toString(), QStringLiteral("https://x.no"));
    EXPECT_TRUE(diver->valueForKey(QStringLiteral("photo")).toString().endsWith(QLatin1String(".jpg")));

    // Two items are expected here, and perdix tells them apart. Comparing with it checks both
    // sides at once: the Perdix is disabled and belongs to Kari, the XTX is neither.
    for (THManagedObject *item : dive->objectsForKey(QStringLiteral("relationshipGearItems"))) {
        const bool perdix = item->valueForKey(QStringLiteral("name")).toString() == QLatin1String("Perdix");
        EXPECT_EQ(item->valueForKey(QStringLiteral("disabled")).toBool(), perdix) << "not in use";
        EXPECT_EQ(item->objectForKey(QStringLiteral("relationshipOwner")) == diver, perdix);
        if (perdix) {
            EXPECT_EQ(item->valueForKey(QStringLiteral("type")).toString(), QStringLiteral("Computer"));
            // The row holds the two bytes X'0102' as its picture. The item is still imported, only
            // without an image.
            EXPECT_FALSE(item->valueForKey(QStringLiteral("image")).isValid()) << "picture data that does not decode";
        }
    }

    // A dive without a profile: no samples, the water temperature for both.
    THDive *plain = diveWithIdentifier(QStringLiteral("divemate-CCC"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->hasProfile());
    // The text "no date" gives no date, yet the dive is kept.
    EXPECT_FALSE(plain->rawDate().isValid());
    EXPECT_DOUBLE_EQ(plain->valueForKey(QStringLiteral("tempLow")).toDouble(), 14);
    EXPECT_DOUBLE_EQ(plain->valueForKey(QStringLiteral("tempHigh")).toDouble(), 14);
    // Place 2 has NULL as country and name and an empty text as location. Both count as absent and
    // are replaced by the localized words for unknown.
    auto *unknown = dynamic_cast<THDiveSite *>(plain->objectForKey(QStringLiteral("relationshipDiveSite")));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->valueForKey(QStringLiteral("country")).toString(),
              THLocalized(QStringLiteral("UnknownCountry")));
    EXPECT_EQ(unknown->valueForKey(QStringLiteral("location")).toString(),
              THLocalized(QStringLiteral("UnknownLocation")));
    EXPECT_EQ(unknown->valueForKey(QStringLiteral("name")).toString(), THLocalized(QStringLiteral("UnknownSite")));

    // Depths and temperatures without pressures: the temperature option alone.
    THDive *noAir = diveWithIdentifier(QStringLiteral("divemate-DDD"));
    ASSERT_TRUE(noAir);
    EXPECT_EQ(THSampleUtils::optionsFromData(noAir->samples()), 0x10u);
    EXPECT_FALSE(noAir->valueForKey(QStringLiteral("hasAir")).toBool());
    // The row says 14 and the profile 8 and 16, so here the profile sets both ends.
    EXPECT_DOUBLE_EQ(noAir->valueForKey(QStringLiteral("tempLow")).toDouble(), 8);
    EXPECT_DOUBLE_EQ(noAir->valueForKey(QStringLiteral("tempHigh")).toDouble(), 16);

    // Read again: every dive is known.
    EXPECT_EQ(import(path), QStringLiteral("complete:0"));
}

// A site with the same country, location and name is already in the logbook. The import must use
// it without replacing the position and picture the user gave it, although the store brings
// others.
TEST_F(DivemateImportTest, KnownSitesKeepTheirPositionAndPicture)
{
    auto *site = context().insertNewObject<THDiveSite>(THDiveSite::entityName());
    site->setValueForKey(QStringLiteral("country"), QStringLiteral("Norway"));
    site->setValueForKey(QStringLiteral("location"), QStringLiteral("Gulen"));
    site->setValueForKey(QStringLiteral("name"), QStringLiteral("Wreck"));
    site->setValueForKey(QStringLiteral("gpsLat"), 1.0);
    site->setValueForKey(QStringLiteral("gpsLon"), 2.0);
    site->setValueForKey(QStringLiteral("image"), QStringLiteral("mine.jpg"));
    // The importer works in a context of its own, so the site has to be in the store before the
    // import can find it.
    ASSERT_TRUE(context().save());
    const QString path = storeWith(QStringLiteral("INSERT INTO ZDMPLACE VALUES (1, 'Norway', 'Gulen', 'Wreck', NULL, "
                                                  "NULL, NULL, 0, %1, %2, 0);")
                                       .arg(hexOf(BinaryList::keyedLocation(61.0, 5.0)), hexOf(jpeg())));
    // The store has a place but no dive, and the number reported counts dives.
    EXPECT_EQ(import(path), QStringLiteral("complete:0"));
    // Without this the object could still hold the values set above, and the checks would pass
    // whatever the import had written.
    context().refreshObject(site, false);
    EXPECT_DOUBLE_EQ(site->valueForKey(QStringLiteral("gpsLat")).toDouble(), 1.0);
    EXPECT_EQ(site->valueForKey(QStringLiteral("image")).toString(), QStringLiteral("mine.jpg"));
}

TEST_F(DivemateImportTest, FailuresAreOneErrorAndLeaveNoHalfDive)
{
    const QString text = tempPath(QStringLiteral("DiveMate.sqlite"));
    // The file exists and can be read but does not begin like an SQLite database, unlike the
    // missing one below, which fails for want of a file.
    writeFile(text, QByteArray(2048, 'x'));
    struct Case {
        const char *name;
        QString path;
        const char *fragment;
        int dives;
    };
    // Here the failure comes late: the dive row is readable, and only the table of its tanks is
    // gone. This is the case that would leave a half dive behind if the importer did not drop its
    // unsaved work.
    const QString noTanks = storeWith(QStringLiteral(
        "INSERT INTO ZDMDIVELOGENTRY (Z_PK, ZUUID, ZISDELETEDBYUSER, ZDATEASSTRING) VALUES (1, 'X', 0, '2020-01-01 "
        "10:00'); DROP TABLE ZDMTANKDATA;"));
    const Case cases[] = {
        {"not a database", text, "Failed to open database.", 0},
        {"missing", tempPath(QStringLiteral("none/DiveMate.sqlite")), "Failed to open database.", 0},
        {"no place table", storeWith(QStringLiteral("DROP TABLE ZDMPLACE;")), "no such table: ZDMPLACE", 0},
        {"no tank table", noTanks, "no such table: ZDMTANKDATA", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString end = import(c.path);
        EXPECT_TRUE(end.startsWith(QLatin1String("error:"))) << end.toStdString();
        // Only a fragment is compared, so the message may carry more words around the database's
        // own.
        EXPECT_TRUE(end.contains(QLatin1String(c.fragment))) << end.toStdString();
        // The cases share one logbook, so the zeros also show that none of the earlier ones left
        // anything.
        EXPECT_EQ(countOf(THDive::entityName()), c.dives);
        EXPECT_EQ(countOf(THTankAndGas::entityName()), 0);
    }
    // The folder of the store serves as well as the store's path.
    const QString store = storeWith(QStringLiteral("INSERT INTO ZDMDIVELOGENTRY (Z_PK, ZUUID, ZISDELETEDBYUSER) "
                                                   "VALUES (1, 'Y', 0);"));
    // The path of the file info is the folder without the file name. The dive has nothing but its
    // key and uuid and is still imported, into the same logbook that the failed runs used.
    EXPECT_EQ(import(QFileInfo(store).path()), QStringLiteral("complete:1"));
}

TEST_F(DivemateImportTest, DamagedProfilesGiveNoSamplesOrValidOnes)
{
    // In turn: a bare signature with nothing after it, the XML form of a property list, a valid
    // list cut off after 20 bytes, and bytes that are no list at all.
    QList<QByteArray> blobs = {QByteArray("bplist00"), QByteArray("<plist><array><data>AAAA</data></array></plist>"),
                               BinaryList::dataArray({floatItem(1.0f)}).left(20), QByteArray(3, '\xFF')};
    // An array whose only element is object 0, the array itself. A reader that followed references
    // without a limit would not come to an end.
    BinaryList cycle;
    cycle.array({0});
    blobs.append(cycle.bytes());
    QString rows;
    // The index serves as key and as uuid (P0 to P4), so the dives stay distinct. Each blob stands
    // in all three profile columns, since one arg call replaces each %3. The comma is left out
    // before the first row.
    for (qsizetype i = 0; i < blobs.size(); ++i)
        rows += QStringLiteral("%1(%2, 'P%2', 0, %3, %3, %3)")
                    .arg(i ? QStringLiteral(",") : QString())
                    .arg(i)
                    .arg(hexOf(blobs[i]));
    const QString path = storeWith(
        QStringLiteral("INSERT INTO ZDMDIVELOGENTRY (Z_PK, ZUUID, ZISDELETEDBYUSER, ZDEPTHPROFILE_, ZPRESSUREPROFILE_, "
                       "ZTEMPERATUREPROFILE_) VALUES %1;")
            .arg(rows));
    // A damaged profile must not cost the dive: all five rows are expected to arrive.
    EXPECT_EQ(import(path), QStringLiteral("complete:%1").arg(blobs.size()));
    // Whether a blob gives nothing or one readable sample is left open; more than one would mean
    // values made up from damaged bytes.
    for (THDive *dive : dives())
        EXPECT_LE(dive->actualSamples().size(), 1u);
}

namespace {

// A class of its own because the base differs from that of the tests above: it supplies the
// logbooks that fail.
class DivemateFailingLogbookTest : public FailingLogbookTest {};

}

// A store whose site, diver and gear carry pictures, into a logbook that cannot take it: the run
// ends with the store's words and no picture is left in the application folder.
TEST_F(DivemateFailingLogbookTest, EndsWithTheStoresWordsAndLeavesNoPicture)
{
    // The place, the diver and the equipment all get the same picture, as one arg call fills each
    // %1. The dive refers to the first two, and the last statement links the equipment, so all
    // three pictures belong to the one dive.
    const QString sql =
        QStringLiteral("INSERT INTO ZDMPLACE VALUES (1, 'Norway', 'Gulen', 'Wreck', NULL, NULL, NULL, 0, NULL, %1, 0);"
                       "INSERT INTO ZDMDIVER VALUES (1, 'Kari', 'Nordmann', NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                       "NULL, NULL, NULL, NULL, NULL, %1, NULL);"
                       "INSERT INTO ZDMEQUIPMENT VALUES (1, 1, 9, 1, 0, 'Shearwater', 'Perdix', 'S42', %1, NULL);"
                       "INSERT INTO ZDMDIVELOGENTRY (Z_PK, ZUUID, ZISDELETEDBYUSER, ZNUMBER, ZDATEASSTRING, "
                       "ZMAXDEPTHINMETERS, ZDURATIONINMIN, ZDIVER, ZPLACE) "
                       "VALUES (10, 'AAA', 0, 7, '2019-06-01 10:20:30', 30.5, 45, 1, 1);"
                       "INSERT INTO Z_3EQUIPMENT VALUES (10, 1);")
            .arg(hexOf(jpeg()));
    // The store is built anew in the folder given to each call, so no run starts from a database
    // that an earlier one has touched.
    expectEveryFaultReported([&sql](const QString &folder) {
        const QString path = QDir(folder).filePath(QStringLiteral("DiveMate.sqlite"));
        QString message;
        EXPECT_TRUE(execSql(path, QString::fromLatin1(THDivemateTest::kSchema) + sql, &message))
            << message.toStdString();
        auto importer = std::make_shared<THImporter_Divemate>();
        importer->setDeviceType(QStringLiteral("THImporterDivemate"));
        importer->setFilename(path);
        importer->setFilenames({path});
        return importer;
    });
}

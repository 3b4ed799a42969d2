// Importing Diving Log logbooks into the store.

#include "THForeignTestSupport.h"

#include "foreign/divinglog/THImporter_SQL.h"
#include "model/THCertification.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "samples/THSampleUtils.h"
#include "util/THUtilities.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

using namespace THForeignTest;

namespace {

const QString sqlRealFile = QStringLiteral("divinglog/TestDivingLog4.1.1.sql");
// Belongs to the one dive of the untouched fixture: its UUID, a dash, and the tail that
// identifierForDive builds from the start on 23 May 2015 at 13:23.
const QString realIdentifier = QStringLiteral("E7959473-8D49-4E04-B3B9-CCAEFB6B8FBD-201505735743132300");

class SQLImportTest : public ForeignStoreTest {
protected:
    // A skip in SetUp keeps the test body from running, so the tests below may take the fixture as
    // present. The base class is set up first, since the store and the temporary folder come from
    // it.
    void SetUp() override
    {
        ForeignStoreTest::SetUp();
        if (THTest::sharedFixture(sqlRealFile).isEmpty())
            GTEST_SKIP() << "the shared fixture " << sqlRealFile.toStdString() << " is absent";
    }

    // Works on a new copy, so the changes of one call reach neither the shared fixture nor another
    // logbook. An empty text leaves the copy as it is. SQL that fails is reported as a test
    // failure, but the path is returned all the same.
    QString logbookWith(const QString &sql)
    {
        const QString path = copyFixture(sqlRealFile, m_dir.path(), QStringLiteral("logbook%1.sql").arg(++m_files));
        QString message;
        EXPECT_TRUE(sql.isEmpty() || execSql(path, sql, &message)) << message.toStdString();
        return path;
    }

    QString import(const QString &path, RecordingHost *recorder = nullptr)
    {
        return importWith<THImporter_SQL>(QStringLiteral("THImporterSQL"), {path}, recorder);
    }

    // Numbers the copies, so that several logbooks of one test do not overwrite each other.
    // GoogleTest builds a new object for each test, so the count starts again at 1.
    int m_files = 0;
};

// Returns the encoded bytes of a real picture, for the places where the importer must be able to
// decode what a BLOB column holds.
QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

}

TEST_F(SQLImportTest, TheRealLogbook)
{
    const QString path = logbookWith(QString());
    // Hashed before and after the import, to show that reading leaves the logbook byte for byte as
    // it was.
    const QString before = sha256OfFile(path);
    EXPECT_EQ(import(path), QStringLiteral("complete:1"));
    EXPECT_EQ(sha256OfFile(path), before);

    THDive *dive = diveWithIdentifier(realIdentifier);
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->date(), QDateTime(QDate(2015, 5, 23), QTime(13, 23)));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), 6000);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 81.5);
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("averageDepth")).toDouble(), 22.46, 1e-4);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("sampleInterval")).toDouble(), 10);
    const std::vector<THSample> samples = dive->actualSamples();
    // 689 samples at 10 seconds run from 0 to 688 * 10 = 6880. The duration of 6000 above is
    // shorter, so it is not taken from the end of the profile.
    ASSERT_EQ(samples.size(), 689u);
    EXPECT_FLOAT_EQ(samples.front().depth, 2.68f);
    EXPECT_FLOAT_EQ(samples.back().time, 6880);
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), 5.1, 1e-9);
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempHigh")).toDouble(), 11.1, 1e-9);
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("airTemp")).toDouble(), 11.1, 1e-5);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("cns")).toDouble(), 55);
    EXPECT_TRUE(dive->valueForKey(QStringLiteral("decompression")).toBool());
    EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("OSTC"));
    EXPECT_FALSE(dive->valueForKey(QStringLiteral("hasAir")).toBool());
    EXPECT_TRUE(dive->valueForKey(QStringLiteral("hasTemp")).toBool());
    EXPECT_EQ(countOf(THEvent::entityName()), 0) << "no alarms";
    auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(QStringLiteral("relationshipDiveSite")));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->valueForKey(QStringLiteral("country")).toString(), QStringLiteral("Suomi"));
    EXPECT_EQ(site->valueForKey(QStringLiteral("location")).toString(), THLocalized(QStringLiteral("UnknownLocation")));
    EXPECT_EQ(site->valueForKey(QStringLiteral("name")).toString(), QString::fromUtf8("H\u00E4lv\u00E4l\u00E4"));
    EXPECT_FALSE(site->valueForKey(QStringLiteral("gpsLat")).isValid()) << "no position";
    // Every cylinder of the logbook's Tank table is a row of its own, in order. The file gives
    // them no size and no pressures: the default tank, and no readings.
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    ASSERT_EQ(rows.size(), 6);
    QList<std::pair<double, double>> gases;
    for (THTankAndGas *row : rows) {
        auto *gas = dynamic_cast<THGas *>(row->objectForKey(QStringLiteral("relationshipGas")));
        ASSERT_TRUE(gas);
        gases.append({gas->valueForKey(QStringLiteral("oxygen")).toDouble(),
                      gas->valueForKey(QStringLiteral("helium")).toDouble()});
        EXPECT_DOUBLE_EQ(row->valueForKey(QStringLiteral("duration")).toDouble(), 6000);
        EXPECT_FALSE(row->valueForKey(QStringLiteral("airStart")).isValid());
        THManagedObject *tank = row->objectForKey(QStringLiteral("relationshipTank"));
        ASSERT_TRUE(tank);
        EXPECT_NE(tank->valueForKey(QStringLiteral("size")).toDouble(), 0.0) << "never a tank of no size";
    }
    // 16/55 and 25/26 each appear twice: cylinders with equal gases are not merged, and the list
    // has to keep the logbook's order.
    EXPECT_EQ(gases, (QList<std::pair<double, double>>{{16, 55}, {25, 26}, {16, 55}, {25, 26}, {50, 6}, {100, 0}}));
    EXPECT_FALSE(dive->valueForKey(QStringLiteral("gasModel")).isValid()) << "not air";
    EXPECT_EQ(dive->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("\n"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("Diving Log - SQL"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("weight")).toString(), QStringLiteral("0.00 kgs"));
    // 36 is the length of a UUID written without braces: 32 hex digits and 4 dashes. A later
    // import recognises the dive by its identifier, which contains the logbook's UUID, not this
    // one.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("uuid")).toString().size(), 36) << "a new identity of its own";
}

TEST_F(SQLImportTest, EachCylinderKeepsItsSizePressuresAndGas)
{
    // Three of the fixture's cylinders given sizes and readings; the first one moved to the end
    // of the order the logbook shows.
    const QString path =
        logbookWith(QStringLiteral("UPDATE Tank SET Tanksize = 12, PresS = 210, PresE = 60, PresW = 232 WHERE ID = 194;"
                                   "UPDATE Tank SET Tanksize = 7, PresS = 200, PresE = 0, PresW = 300 WHERE ID = 195;"
                                   "UPDATE Tank SET Tanksize = 1e308 WHERE ID = 196;"
                                   "UPDATE Tank SET SortOrd = 9 WHERE ID = 193;"));
    THTest::UnitsSetting metric(0);
    EXPECT_EQ(import(path), QStringLiteral("complete:1"));
    const QList<THDive *> all = dives();
    ASSERT_EQ(all.size(), 1);
    const QList<THTankAndGas *> rows = all.first()->tanksAndGases();
    ASSERT_EQ(rows.size(), 6);
    // An empty optional means that no reading may be stored or, for the size, that the default
    // tank is expected.
    struct Expected {
        double oxygen, helium;
        std::optional<double> size, startBar, endBar;
    };
    // Row 193 now sorts last, so 194 takes index 0 and the 16/55 of the first cylinder moves to
    // index 5. The second entry has no end pressure because 0 was written for it, and the third
    // has a size but no pressures.
    const Expected expected[] = {
        {25, 26, 12, 210, 60}, {16, 55, 7, 200, std::nullopt}, {25, 26, 1e308, std::nullopt, std::nullopt},
        {50, 6, {}, {}, {}},   {100, 0, {}, {}, {}},           {16, 55, {}, {}, {}},
    };
    constexpr double psiPerBar = 14.5037738;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Expected &e = expected[i];
        THTankAndGas *row = rows[i];
        THManagedObject *gas = row->objectForKey(QStringLiteral("relationshipGas"));
        THManagedObject *tank = row->objectForKey(QStringLiteral("relationshipTank"));
        ASSERT_TRUE(gas && tank);
        EXPECT_EQ(gas->valueForKey(QStringLiteral("oxygen")).toDouble(), e.oxygen);
        EXPECT_EQ(gas->valueForKey(QStringLiteral("helium")).toDouble(), e.helium);
        const double size = tank->valueForKey(QStringLiteral("size")).toDouble();
        if (e.size) {
            EXPECT_DOUBLE_EQ(size, *e.size);
        } else {
            EXPECT_GT(size, 0.0) << "the default tank, never one of no size";
        }
        const QVariant start = row->valueForKey(QStringLiteral("airStart"));
        const QVariant end = row->valueForKey(QStringLiteral("airEnd"));
        ASSERT_EQ(start.isValid(), e.startBar.has_value());
        ASSERT_EQ(end.isValid(), e.endBar.has_value()) << "a reading of 0 bar is none";
        if (e.startBar) {
            // The logbook's bar values are stored as psi: 210 bar becomes about 3045.79.
            EXPECT_NEAR(start.toDouble(), *e.startBar * psiPerBar, 1e-6);
        }
        if (e.endBar) {
            EXPECT_NEAR(end.toDouble(), *e.endBar * psiPerBar, 1e-6);
        }
    }
    // 1e308 still fits a double but lies far outside the range of the built-in integer types, so
    // the name falls back to the localized text without a size, while the size itself is kept.
    EXPECT_EQ(rows[2]->objectForKey(QStringLiteral("relationshipTank"))->valueForKey(QStringLiteral("name")).toString(),
              THLocalized(QStringLiteral("TankNew")))
        << "a size no whole number shows names no size";
}

TEST_F(SQLImportTest, ReadingAgainFollowsTheImportMode)
{
    const QString path = logbookWith(QString());
    EXPECT_EQ(import(path), QStringLiteral("complete:1"));
    struct Case {
        THImportMode mode;
        const char *end;
        int dives;
    };
    // The last column is the number of dives in the store after the run. AllDives has to come
    // last, because it adds a second copy of the dive and would raise the count for the cases
    // after it.
    const Case cases[] = {{THImportMode::OnlyNewDives, "complete:0", 1},
                          {THImportMode::CheckAll, "complete:0", 1},
                          {THImportMode::AllDives, "complete:1", 2}};
    for (const Case &c : cases) {
        ImportModeScope mode(c.mode);
        EXPECT_EQ(import(path), QLatin1String(c.end));
        EXPECT_EQ(countOf(THDive::entityName()), c.dives);
    }
}

TEST_F(SQLImportTest, TheIdentifierIsTheSameUnderEveryZone)
{
    THDiveLog_Dive dive;
    dive.uuid = QStringLiteral("U");
    dive.startDay = QDate(2015, 5, 23);
    dive.startTime = QTime(13, 23);
    // Taken apart, the tail is the year 2015, the month 05, the day count 735743 and the time
    // 132300. It is built from the plain day and clock time, so no time zone enters into it.
    EXPECT_EQ(THImporter_SQL::identifierForDive(dive), QStringLiteral("U-201505735743132300"));
    dive.startDay = QDate(2019, 7, 14);
    dive.startTime = QTime(9, 12, 30);
    EXPECT_EQ(THImporter_SQL::identifierForDive(dive),
              QStringLiteral("U-201907") + QString::number(THImporter_SQL::dayOfCommonEra(QDate(2019, 7, 14)))
                  + QStringLiteral("091230"));
    // The count is two higher than the purely Gregorian day number from 1 January of year 1, which
    // is 735741 for this date. Identifiers in the store contain it, so another way of counting
    // would make known dives look new.
    EXPECT_EQ(THImporter_SQL::dayOfCommonEra(QDate(2015, 5, 23)), 735743);
    // QDate applies the Gregorian calendar to all dates, so these are neighbouring days. The count
    // must not jump here, where the historical change of calendar left out ten days.
    EXPECT_EQ(THImporter_SQL::dayOfCommonEra(QDate(1582, 10, 15)) - THImporter_SQL::dayOfCommonEra(QDate(1582, 10, 14)),
              1);
    THDiveLog_Dive undated;
    undated.uuid = QStringLiteral("U");
    // Without a day and a time, zeros fill their places, so the identifier still has a tail behind
    // the UUID.
    EXPECT_EQ(THImporter_SQL::identifierForDive(undated), QStringLiteral("U-00000000000000"));

    // Imported under one zone, found again under another; also a start that the clocks of one
    // of them skip (02:30 on 28 March 2021 in Berlin).
    const QString path =
        logbookWith(QStringLiteral("INSERT INTO Logbook (ID, Number, Divedate, Entrytime, Place, UUID) "
                                   "VALUES (900, 2, '2021-03-28', '02:30', 'P', 'GAP')"));
    {
        MachineZone machine("Europe/Berlin");
        EXPECT_EQ(import(path), QStringLiteral("complete:2"));
    }
    // Berlin's clocks went from 02:00 to 03:00 that night, so 02:30 did not exist there. The
    // identifier must still say 023000; a detour through a local QDateTime could move the time by
    // an hour.
    EXPECT_TRUE(diveWithIdentifier(QStringLiteral("GAP-2021") + QStringLiteral("03")
                                   + QString::number(THImporter_SQL::dayOfCommonEra(QDate(2021, 3, 28)))
                                   + QStringLiteral("023000")));
    // Zero new dives means that both identifiers, the fixture's and the one with GAP, were found
    // again. Lord Howe shifts its clocks by half an hour, not a full one.
    for (const char *zone : {"Asia/Tokyo", "America/New_York", "Australia/Lord_Howe"}) {
        MachineZone machine(zone);
        EXPECT_EQ(import(path), QStringLiteral("complete:0")) << zone;
    }
}

TEST_F(SQLImportTest, RowsBecomeStoreObjectsByTheirRules)
{
    // Three more dives: two at one place, one at a place differing in case only; buddies,
    // alarms, a plain-text program, certifications, gear with a picture and a site map.
    const QByteArray png = pngOf(40, 30);
    // The call to arg replaces both %1 with the hex text of the same PNG, for the front scan of
    // the card and for the site map. The pictures X'0102' and X'FFD8FF00' cannot be decoded. The
    // profile packs two samples of 12 characters each, the second with an alarm.
    const QString sql =
        QStringLiteral(
            "UPDATE DBInfo SET PrgName = 'Diving Log', AppVersion = '6.0';"
            "INSERT INTO Brevets (ID, Brevet, Org, CertDate, Scan1, Scan2) VALUES (1, 'Open Water', 'PADI', "
            "'2001-02-03', X'%1', X'0102'), (2, 'Kept', 'X', '', NULL, NULL);"
            "INSERT INTO Equipment (ID, Object, Manufacturer, Serial, DateP, Photo) VALUES (5, 'Reg', 'Acme', 'S1', "
            "'2010-01-02T10:00', X'FFD8FF00');"
            "INSERT INTO Place (ID, Place, Lat, Lon, Map) VALUES (3, 'Wall', '10.5', '-20.25', X'%1');"
            "INSERT INTO Logbook (ID, Number, Divedate, Entrytime, Country, City, Place, PlaceID, Divetime, Depth, "
            "Buddy, Gas, Profile, Profile2, ProfileInt, Comments, UUID, Weight, UsedEquip) VALUES "
            "(500, 1, '2020-01-01', '10:00', 'C', 'L', 'Wall', 3, 30, 10, 'Ann, Bob , None', 'Air', "
            "'010000000000020000010000', '', 30, '{\\rtf1 rich}', 'A', 4.5, '5'),"
            "(501, 2, '2020-01-02', '10:00', 'C', 'L', 'Wall', 3, 30, 10, '', 'Nitrox 32', '', '', 0, 'plain', 'B', "
            "0, ''),"
            "(502, 3, '2020-01-03', '10:00', 'C', 'L', 'wall', NULL, 30, 10, '', NULL, '', '', 0, '', 'C', 0, '');")
            .arg(QString::fromLatin1(png.toHex()));
    const QString path = logbookWith(sql);
    // A certification the store has already keeps its values.
    auto *kept = context().insertNewObject<THCertification>(THCertification::entityName());
    kept->setValueForKey(QStringLiteral("name"), QStringLiteral("Kept"));
    kept->setValueForKey(QStringLiteral("agency"), QStringLiteral("Desktop"));
    ASSERT_TRUE(context().save());

    THTest::LogCapture log;
    THTest::AllowQtWarnings damagedPictures; // the image reader warns about the pictures that do not decode
    EXPECT_EQ(import(path), QStringLiteral("complete:4"));

    // Found by their UUID, which opens the identifier, so the test need not work out the day count
    // that follows it.
    THDive *a = nullptr, *b = nullptr, *c = nullptr;
    for (THDive *dive : dives()) {
        if (dive->identifier().startsWith(QLatin1String("A-")))
            a = dive;
        else if (dive->identifier().startsWith(QLatin1String("B-")))
            b = dive;
        else if (dive->identifier().startsWith(QLatin1String("C-")))
            c = dive;
    }
    ASSERT_TRUE(a && b && c);
    // The names are split at the commas and trimmed, and the entry None is dropped: 'Ann, Bob ,
    // None' gives "Ann, Bob".
    EXPECT_EQ(a->buddies(), QStringLiteral("Ann, Bob"));
    EXPECT_EQ(a->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("{\\rtf1 rich}"))
        << "the program text carries a version: the notes stay as stored";
    EXPECT_EQ(a->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Air")));
    EXPECT_FALSE(b->valueForKey(QStringLiteral("gasModel")).isValid());
    EXPECT_EQ(a->valueForKey(QStringLiteral("weight")).toString(), QStringLiteral("4.50 kgs"));
    // UsedEquip holds '5', the ID of the Equipment row, and the name shown joins manufacturer and
    // object.
    EXPECT_EQ(a->gearUsed(), QStringLiteral("Acme Reg"));
    // The version written to DBInfo goes between the name and the suffix; the untouched fixture
    // gives "Diving Log - SQL" without one.
    EXPECT_EQ(a->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("Diving Log 6.0 - SQL"));
    // The alarm of the second sample.
    const QList<THManagedObject *> events = a->objectsForKey(QStringLiteral("relationshipDiveToEvents"));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first()->valueForKey(QStringLiteral("type")).toInt(), 2);
    // ProfileInt is 30 seconds and the first sample lies at 0, so the second lies at 30.
    EXPECT_DOUBLE_EQ(events.first()->valueForKey(QStringLiteral("time")).toDouble(), 30);
    // Sites: exact matches share one, case counts.
    THManagedObject *siteA = a->objectForKey(QStringLiteral("relationshipDiveSite"));
    // Pointers are compared: A and B must share one site object, while the lower-case 'wall' of C
    // makes another.
    EXPECT_EQ(siteA, b->objectForKey(QStringLiteral("relationshipDiveSite")));
    EXPECT_NE(siteA, c->objectForKey(QStringLiteral("relationshipDiveSite")));
    EXPECT_DOUBLE_EQ(siteA->valueForKey(QStringLiteral("gpsLat")).toDouble(), 10.5);
    EXPECT_DOUBLE_EQ(siteA->valueForKey(QStringLiteral("gpsLon")).toDouble(), -20.25);
    const QString map = siteA->valueForKey(QStringLiteral("image")).toString();
    ASSERT_TRUE(map.endsWith(QLatin1String(".png")));
    // The site map becomes a file in the image folder with the bytes of the BLOB unchanged; the
    // site's image value is the name of that file.
    EXPECT_EQ(readFile(QDir(THUtilities::siteImageFolder()).filePath(map)), png);

    // Certifications: the new one with its front scan (the back does not decode and is skipped),
    // the known one untouched.
    THFetchRequest cards(THCertification::entityName());
    int found = 0;
    for (THManagedObject *card : context().executeFetchRequest(cards)) {
        if (card->valueForKey(QStringLiteral("name")).toString() == QLatin1String("Kept")) {
            EXPECT_EQ(card->valueForKey(QStringLiteral("agency")).toString(), QStringLiteral("Desktop"));
            ++found;
        } else {
            EXPECT_EQ(card->valueForKey(QStringLiteral("agency")).toString(), QStringLiteral("PADI"));
            EXPECT_EQ(card->valueForKey(QStringLiteral("attained")).toDateTime().date(), QDate(2001, 2, 3));
            // The day must survive the conversion to local time; a date kept as midnight UTC would
            // read as 2 February west of Greenwich.
            EXPECT_EQ(card->valueForKey(QStringLiteral("attained")).toDateTime().toLocalTime().date(),
                      QDate(2001, 2, 3));
            EXPECT_TRUE(card->valueForKey(QStringLiteral("cardFront")).toString().endsWith(QLatin1String(".png")));
            EXPECT_FALSE(card->valueForKey(QStringLiteral("cardBack")).isValid());
            ++found;
        }
    }
    EXPECT_EQ(found, 2);
    EXPECT_TRUE(log.contains(QStringLiteral("A picture that does not decode was skipped")));
    // The gear item keeps its purchase date; its picture data does not decode and is skipped.
    THManagedObject *gear = a->objectsForKey(QStringLiteral("relationshipGearItems")).value(0);
    ASSERT_TRUE(gear);
    EXPECT_EQ(gear->valueForKey(QStringLiteral("datePurchase")).toDateTime(),
              QDateTime(QDate(2010, 1, 2), QTime(10, 0)));
    EXPECT_FALSE(gear->valueForKey(QStringLiteral("image")).isValid());
}

TEST_F(SQLImportTest, TheContextIsSavedEvery250Dives)
{
    // 600 dives, the file's own and 599 at one place with one buddy, one piece of gear and one
    // type: saved after the 250th and the 500th and at the end, the context emptied after each
    // save.
    const QString sql = QStringLiteral("INSERT INTO Equipment (ID, Object, Manufacturer) VALUES (5, 'Reg', 'Acme');"
                                       "INSERT INTO Divetype (ID, Typename) VALUES (90, 'Wreck');"
                                       "INSERT INTO Place (ID, Place) VALUES (3, 'Wall');"
                                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
                                       "INSERT INTO Logbook (ID, Number, Divedate, Entrytime, Country, City, Place, "
                                       "PlaceID, Buddy, UsedEquip, Divetype, UUID, Profile) "
                                       "SELECT 1000 + i, i, '2001-01-01', '10:00', 'C', 'L', 'Wall', 3, 'Ann', '5', "
                                       "'90', printf('U%d', i), '' FROM n");
    // The statement makes U1 to U599, all starting at the same moment, so only the UUID keeps
    // their identifiers apart.
    RecordingHost host(&context());
    EXPECT_EQ(import(logbookWith(sql), &host), QStringLiteral("complete:600"));
    // The batches are 250, 250 and the remaining 100.
    EXPECT_EQ(host.diveSaves, 3);
    QStringList progress = host.callsOf(QStringLiteral("status"));
    EXPECT_EQ(progress.size(), 600) << "progress for every dive";
    EXPECT_EQ(host.callsOf(QStringLiteral("postProcess")), QStringList{QStringLiteral("600")});

    // Every dive of every batch links the same site, buddy, gear and type.
    QSet<THManagedObject *> sites, buddies, gear, types;
    int batchDives = 0;
    for (THDive *dive : dives()) {
        if (!dive->identifier().startsWith(QLatin1Char('U')))
            continue;
        ++batchDives;
        sites.insert(dive->objectForKey(QStringLiteral("relationshipDiveSite")));
        for (THManagedObject *buddy : dive->objectsForKey(QStringLiteral("relationshipBuddies")))
            buddies.insert(buddy);
        for (THManagedObject *item : dive->objectsForKey(QStringLiteral("relationshipGearItems")))
            gear.insert(item);
        for (THManagedObject *type : dive->objectsForKey(QStringLiteral("relationshipDiveTypes")))
            types.insert(type);
        EXPECT_EQ(dive->buddies(), QStringLiteral("Ann"));
        EXPECT_EQ(dive->gearUsed(), QStringLiteral("Acme Reg"));
    }
    // Guards the checks inside the loop, which would pass unseen if no dive matched the prefix.
    EXPECT_EQ(batchDives, 599);
    ASSERT_EQ(sites.size(), 1);
    // A set holding nothing but a null pointer also has size 1, so a missing link is ruled out
    // here.
    ASSERT_TRUE(*sites.cbegin());
    EXPECT_EQ((*sites.cbegin())->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Wall"));
    EXPECT_EQ(buddies.size(), 1);
    EXPECT_EQ(gear.size(), 1);
    ASSERT_EQ(types.size(), 1);
    EXPECT_EQ((*types.cbegin())->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Wreck"));
}

TEST_F(SQLImportTest, FailuresEndTheImportWithAnErrorNamingTheFile)
{
    const QString text = tempPath(QStringLiteral("words.sql"));
    // Has the length of a database page but not SQLite's header. SQLite checks the header at the
    // first read, not on opening, so the error appears only once a statement runs.
    ASSERT_TRUE(writeFile(text, QByteArray(4096, 'x')));
    struct Case {
        const char *name;
        QString path;
        const char *fragment;
    };
    const Case cases[] = {
        {"missing", tempPath(QStringLiteral("missing.sql")), "missing.sql"},
        {"not a database", text, "file is not a database"},
        {"no Logbook table", logbookWith(QStringLiteral("DROP TABLE Logbook")), "no such table: Logbook"},
        {"no Equipment table", logbookWith(QStringLiteral("DROP TABLE Equipment")), "no such table: Equipment"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString end = import(c.path);
        EXPECT_TRUE(end.startsWith(QLatin1String("error:"))) << end.toStdString();
        EXPECT_TRUE(end.contains(QFileInfo(c.path).fileName())) << end.toStdString();
        EXPECT_TRUE(end.contains(QLatin1String(c.fragment))) << end.toStdString();
    }
    // Holds for the logbook without an Equipment table too, although its Logbook table is intact:
    // the run must fail without leaving a dive in the store.
    EXPECT_EQ(countOf(THDive::entityName()), 0);
}

TEST_F(SQLImportTest, AFailedSaveEndsTheImportWithAnError)
{
    const QString path = logbookWith(QString());
    // Comes after the logbook is made and before the import: the logbook can still be read, and
    // the failure arises when the importer saves to the store.
    reopenReadOnly();
    const QString end = import(path);
    EXPECT_TRUE(end.startsWith(QLatin1String("error:"))) << end.toStdString();
}

TEST_F(SQLImportTest, ACancelBetweenDivesKeepsWhatWasRead)
{
    const QString sql = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                                       "INSERT INTO Logbook (ID, Number, Divedate, Entrytime, Place, UUID) "
                                       "SELECT 1000 + i, i, '2001-01-01', '10:00', 'P', printf('U%d', i) FROM n");
    const QString path = logbookWith(sql);
    RecordingHost host(&context());
    auto importer = std::make_shared<THImporter_SQL>();
    configure(*importer, QStringLiteral("THImporterSQL"), {path});
    importer->setWindowController(&host);
    // The cancel request follows the first progress report, long before the last dive.
    THWorker importerRun = THImporter::startImport(importer);
    // The second condition keeps the wait from running into its time limit if the import ends
    // before a report is seen.
    ASSERT_TRUE(THTest::waitUntil([&] { return !host.callsOf(QStringLiteral("status")).isEmpty() || host.ended; }));
    importer->setShouldCancel(true);
    ASSERT_TRUE(THTest::waitUntil([&] { return host.ended; }, 30000));
    THTest::waitUntil([] { return false; }, 50);
    const QString end = host.endCall();
    // Asserted first, since the number is cut out behind the nine characters of "complete:". A
    // cancelled run has to end as complete, not as an error.
    ASSERT_TRUE(end.startsWith(QLatin1String("complete:"))) << end.toStdString();
    const int kept = end.mid(9).toInt();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 3000);
    // Saves come after every 250th dive, so a cancel can fall inside a batch; the dives read since
    // the last save must then be saved as well for the two counts to agree.
    EXPECT_EQ(countOf(THDive::entityName()), kept) << "every dive read is kept";
}

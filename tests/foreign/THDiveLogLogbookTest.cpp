// Reading Diving Log logbooks: the real file, the row-by-row rules, versions and upgrades, and
// damaged files.

#include "THForeignTestSupport.h"

#include "foreign/divinglog/THDiveLog_Logbook.h"
#include "platform/THLocalization.h"

#include <QDir>
#include <QThread>
#include <QFile>

using namespace THForeignTest;

namespace {

// Relative to the shared fixtures. Tests read this file or a copy of it, and changes are made to
// copies.
const QString realFile = QStringLiteral("divinglog/TestDivingLog4.1.1.sql");

// Each test starts from one real logbook and changes copies of it with SQL, so a case needs to
// state just the columns it is about.
class DiveLogReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Skipping in SetUp keeps the test body from running, so a checkout without the fixture
        // reports skipped tests and not failures.
        if (THTest::sharedFixture(realFile).isEmpty())
            GTEST_SKIP() << "the shared fixture " << realFile.toStdString() << " is absent";
    }

    // A copy of the real logbook with the statements run on it.
    QString logbookWith(const QString &sql)
    {
        // The counter goes up before use and gives case1.sql, case2.sql and so on. Every call gets
        // a fresh file, so statements from one case cannot leak into the next.
        const QString path = copyFixture(realFile, m_dir.path(), QStringLiteral("case%1.sql").arg(++m_cases));
        QString message;
        // Empty SQL just makes the copy. Statements that fail are reported with the database's
        // message, since the checks that follow would otherwise be run on an unchanged logbook.
        EXPECT_TRUE(path.isEmpty() || sql.isEmpty() || execSql(path, sql, &message)) << message.toStdString();
        return path;
    }

    // The one dive of a copy with the statements run on it.
    THDiveLog_Dive diveWith(const QString &sql)
    {
        THDiveLog_Logbook logbook;
        EXPECT_TRUE(logbook.readFile(logbookWith(sql)));
        const auto dives = logbook.dives();
        EXPECT_TRUE(dives && !dives->isEmpty()) << sql.toStdString();
        // An empty dive is returned when reading failed, so the caller's checks fail one by one
        // and first() is not called on an empty list.
        return dives && !dives->isEmpty() ? dives->first() : THDiveLog_Dive();
    }

    // The copies live in this directory and are removed with it when the fixture is destroyed.
    QTemporaryDir m_dir;
    int m_cases = 0;
};

}

TEST_F(DiveLogReaderTest, TheRealLogbook)
{
    const QString path = logbookWith(QString());
    // Taken before the first read and compared at the end, after all the queries have run.
    const QString before = sha256OfFile(path);
    THDiveLog_Logbook logbook;
    ASSERT_TRUE(logbook.readFile(path));
    EXPECT_FALSE(logbook.isUpgradedCopy());
    const auto summary = logbook.summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->value(QStringLiteral("version")).toString(), QStringLiteral("4.1.1"));
    EXPECT_EQ(summary->value(QStringLiteral("program")).toString(), QStringLiteral("Diving Log"));
    EXPECT_EQ(summary->value(QStringLiteral("count")).toString(), QStringLiteral("1 Dive"));
    // The fallback of −1 cannot be a real count, so a failed query shows up as a mismatch.
    EXPECT_EQ(logbook.diveCount().value_or(-1), 1);

    const auto dives = logbook.dives();
    ASSERT_TRUE(dives);
    ASSERT_EQ(dives->size(), 1);
    const THDiveLog_Dive &dive = dives->first();
    EXPECT_EQ(dive.diveId, 417);
    EXPECT_EQ(dive.diveNumber, 417);
    EXPECT_EQ(dive.date, QDateTime(QDate(2015, 5, 23), QTime(13, 23)));
    EXPECT_EQ(dive.uuid, QStringLiteral("E7959473-8D49-4E04-B3B9-CCAEFB6B8FBD"));
    // Seconds, taken from the logbook row and not from the profile, whose last sample lies later,
    // at 6880 s.
    EXPECT_EQ(dive.totalDuration, 6000);
    // The row's own maximum is kept although the deepest sample below reaches just 79.57 m.
    EXPECT_DOUBLE_EQ(dive.maxDepth, 81.5);
    EXPECT_NEAR(dive.averageDepth, 22.46, 1e-4);
    EXPECT_EQ(dive.sampleInterval, 10);
    ASSERT_EQ(dive.profile.size(), 689u);
    EXPECT_NEAR(dive.profile.front().depth, 2.68, 1e-5);
    // Sample times come from the interval, the first being 0: (689 − 1) × 10 = 6880 s.
    EXPECT_DOUBLE_EQ(dive.profile.back().time, 6880);
    const auto deepest = std::max_element(dive.profile.begin(), dive.profile.end(),
                                          [](const auto &a, const auto &b) { return a.depth < b.depth; });
    EXPECT_NEAR(deepest->depth, 79.57, 1e-4);
    EXPECT_DOUBLE_EQ(deepest->time, 1430);
    EXPECT_NEAR(dive.waterTempLow.value_or(0), 5.1, 1e-9);
    EXPECT_NEAR(dive.waterTempHigh.value_or(0), 11.1, 1e-9);
    EXPECT_NEAR(dive.airTemp, 11.1, 1e-5);
    EXPECT_EQ(dive.cns, 55);
    EXPECT_EQ(dive.decompression, 1);
    EXPECT_EQ(dive.computer, QStringLiteral("OSTC"));
    // The profile has no pressure readings, which must be told apart from readings of 0.
    EXPECT_EQ(dive.hasAir, 0);
    EXPECT_TRUE(std::none_of(dive.profile.begin(), dive.profile.end(), [](const auto &p) { return p.alarmType; }));
    EXPECT_EQ(dive.site.country, QStringLiteral("Suomi"));
    // A dive without a location gets the localized placeholder text, while missing coordinates
    // stay unset.
    EXPECT_EQ(dive.site.location, THLocalized(QStringLiteral("UnknownLocation")));
    EXPECT_EQ(dive.site.name, QString::fromUtf8("H\u00E4lv\u00E4l\u00E4"));
    EXPECT_FALSE(dive.site.lat);
    EXPECT_EQ(dive.nitroxEnrichment, 0) << "the gas text is empty";
    // With the gas text empty, the tank's mix comes from the row's own gas columns.
    EXPECT_DOUBLE_EQ(dive.tank.oxygen, 50);
    EXPECT_DOUBLE_EQ(dive.tank.helium, 6);
    // The Tank table's six cylinders, in their order, each with its own gas; the file gives
    // no sizes or pressures for them.
    QList<std::pair<double, double>> gases;
    // The pairs are collected in list order, so the comparison below also checks the order. Equal
    // mixes must stay separate cylinders: 16/55 and 25/26 each occur twice.
    for (const THDiveLog_Tank &tank : dive.tanks) {
        gases.append({tank.oxygen, tank.helium});
        EXPECT_EQ(tank.size, 0);
        EXPECT_EQ(tank.airStart, 0);
    }
    EXPECT_EQ(gases, (QList<std::pair<double, double>>{{16, 55}, {25, 26}, {16, 55}, {25, 26}, {50, 6}, {100, 0}}));
    // Day and time are also kept apart from the combined date, so that they hold the file's clock
    // even where the local zone has no such moment.
    EXPECT_EQ(dive.startDay, QDate(2015, 5, 23));
    EXPECT_EQ(dive.startTime, QTime(13, 23));
    EXPECT_EQ(dive.buddy, QString());
    // The modification time is read as UTC, unlike the dive's start, which is local time.
    EXPECT_EQ(dive.modified, QDateTime(QDate(2015, 7, 12), QTime(14, 14, 11), Qt::UTC));

    const auto types = logbook.types();
    ASSERT_TRUE(types);
    // An empty list is a valid answer here. Just the presence of a value is checked, as its
    // absence means that the query failed.
    EXPECT_TRUE(logbook.buddies().has_value() && logbook.equipment().has_value() && logbook.certifications().has_value()
                && logbook.divers().has_value());

    EXPECT_EQ(sha256OfFile(path), before) << "the logbook is never written";
    // SQLite creates a file with this ending beside the database when it writes in rollback mode,
    // so none may be left here.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
}

// Every case changes a few columns of the real dive and checks what the reader makes of them.
// Columns that a case leaves alone keep the real file's values, which is why 22.46 m and 5.1 °C
// turn up again.
TEST_F(DiveLogReaderTest, RowsReadByTheirRules)
{
    const QString one = QStringLiteral("UPDATE Logbook SET ");
    struct Case {
        const char *name;
        QString sql;
        std::function<void(const THDiveLog_Dive &)> check;
    };
    // The last buddy has a NULL first name. The names are joined with a space all the same, which
    // gives " Solo" with a leading blank.
    const QString buddies = QStringLiteral(
        "INSERT INTO Buddy (ID, FirstName, LastName) VALUES (3, 'Ann', 'Lee'), (5, 'Bob', 'Kay'), (6, NULL, 'Solo');");
    const QString place =
        QStringLiteral("INSERT INTO Place (ID, Place) VALUES (9, 'Reef'); UPDATE Logbook SET PlaceID = 9;");
    // Surface intervals are in minutes: 01:30 is 90, and 1:02:03 is one day, two hours and three
    // minutes, 1440 + 120 + 3 = 1563. Divetime is in minutes and may have a fraction: 45.5 × 60 =
    // 2730 s. The buddy ids 3,5,3 name Ann once. Ids that match nobody give "None", and the Buddy
    // text is used when there are no ids.
    const std::vector<Case> cases = {
        {"no date", one + "Divedate = '', Entrytime = ''", [](const auto &d) { EXPECT_FALSE(d.date.isValid()); }},
        {"no time", one + "Entrytime = ''",
         [](const auto &d) { EXPECT_EQ(d.date, QDateTime(QDate(2015, 5, 23), QTime(0, 0))); }},
        {"surface interval", one + "Surfint = '01:30'", [](const auto &d) { EXPECT_EQ(d.surfaceInterval, 90); }},
        {"surface interval of days", one + "Surfint = '1:02:03'",
         [](const auto &d) { EXPECT_EQ(d.surfaceInterval, 1563); }},
        {"fractional minutes", one + "Divetime = 45.5", [](const auto &d) { EXPECT_EQ(d.totalDuration, 2730); }},
        {"buddies by id", buddies + one + "BuddyIDs = '3,5,3'",
         [](const auto &d) { EXPECT_EQ(d.buddy, QStringLiteral("Ann Lee, Bob Kay")); }},
        {"buddy without a first name", buddies + one + "BuddyIDs = '6'",
         [](const auto &d) { EXPECT_EQ(d.buddy, QStringLiteral(" Solo")); }},
        {"buddy ids that match nobody", buddies + one + "BuddyIDs = '8,9'",
         [](const auto &d) { EXPECT_EQ(d.buddy, QStringLiteral("None")); }},
        {"buddy text", one + "BuddyIDs = NULL, Buddy = 'Cy, Di'",
         [](const auto &d) { EXPECT_EQ(d.buddy, QStringLiteral("Cy, Di")); }},
        {"nitrox text", one + "Gas = 'Nitrox 32'", [](const auto &d) { EXPECT_EQ(d.nitroxEnrichment, 32); }},
        {"percent text", one + "Gas = '32%'",
         [](const auto &d) {
             // The number is taken from the text with or without the word Nitrox. It replaces the
             // real row's O2 of 50 in the tank as well.
             EXPECT_EQ(d.nitroxEnrichment, 32);
             EXPECT_DOUBLE_EQ(d.tank.oxygen, 32) << "the gas text wins over O2";
         }},
        {"no gas text", one + "Gas = NULL", [](const auto &d) { EXPECT_EQ(d.nitroxEnrichment, 21); }},
        {"oxygen", one + "Gas = 'Oxygen'", [](const auto &d) { EXPECT_EQ(d.nitroxEnrichment, 100); }},
        {"unknown gas text", one + "Gas = 'EAN32', O2 = 40",
         [](const auto &d) {
             // "EAN32" is not a form the reader knows, so its digits are not used: the enrichment
             // is 0 and the O2 column decides the tank. A NULL text is another case and counts as
             // air, 21.
             EXPECT_EQ(d.nitroxEnrichment, 0);
             EXPECT_DOUBLE_EQ(d.tank.oxygen, 40);
         }},
        {"two samples in 25 characters", one + "Profile = '0100000000000200000000001', Profile2 = ''",
         [](const auto &d) {
             // A sample takes 12 characters of Profile, so 25 characters hold two and the odd one
             // is dropped. The second record starts 02000, which is 20.00 m in hundredths.
             ASSERT_EQ(d.profile.size(), 2u);
             EXPECT_DOUBLE_EQ(d.profile[1].depth, 20.0);
             // The 0 is just a filler, as hasTemp tells. If it counted as a reading, the lowest
             // water temperature would drop to 0.
             EXPECT_DOUBLE_EQ(d.profile[1].temp, 0);
             EXPECT_EQ(d.hasAir, 0);
             EXPECT_FALSE(d.profile[1].hasTemp);
             EXPECT_NEAR(d.waterTempHigh.value_or(0), 5.1, 1e-6) << "no temperatures: the water temperature stands";
             EXPECT_NEAR(d.waterTempLow.value_or(0), 5.1, 1e-6);
         }},
        {"too short for a sample", one + "Profile = '01000000000'",
         [](const auto &d) {
             // Eleven characters are one short of a record, so there is no sample, and average
             // depth and temperature come from the row.
             EXPECT_TRUE(d.profile.empty());
             EXPECT_NEAR(d.averageDepth, 22.46, 1e-4);
             EXPECT_NEAR(d.waterTempHigh.value_or(0), 5.1, 1e-6);
         }},
        {"average from the samples",
         one + "DepthAvg = 0.4, Profile = '010000000000020000010000', Profile2 = '1800100100018515001000'",
         [](const auto &d) {
             // The stored average of 0.4 is not used; the samples give (10 + 20) / 2 = 15.
             EXPECT_DOUBLE_EQ(d.averageDepth, 15.0);
             // The lone 1 after the second record's depth sets that sample's alarm and leaves the
             // first sample without one.
             EXPECT_EQ(d.profile[1].alarmType, 2u);
             EXPECT_EQ(d.profile[0].alarmType, 0u);
             // A Profile2 record has 11 characters and starts with temperature and pressure in
             // tenths. 180 and 0100 are 18.0 °C and 10.0 bar, and the pressure is converted to
             // psi, about 145.04. The second record's 185 gives the high of 18.5.
             EXPECT_NEAR(d.profile[0].pressure, 10.0 * 14.5037738, 1e-6);
             EXPECT_EQ(d.hasAir, 1);
             EXPECT_DOUBLE_EQ(d.waterTempHigh.value_or(0), 18.5);
             EXPECT_DOUBLE_EQ(d.waterTempLow.value_or(0), 18.0);
         }},
        {"a second record missing from Profile2",
         one + "Profile = '010000000000020000000000', Profile2 = '18001001000'",
         [](const auto &d) {
             // Profile holds two records and Profile2 one. The missing record must not be read as
             // 0 °C, which would become the new low.
             EXPECT_FALSE(d.profile[1].hasTemp);
             EXPECT_DOUBLE_EQ(d.waterTempLow.value_or(0), 18) << "the sample without a record has no reading";
         }},
        {"codes", one + "Visibility = 2, VisHor = NULL, Entry = 1, Water = 3, CNS = '7 %', Deco = 0",
         [](const auto &d) {
             // With VisHor NULL the numeric code is translated into a localized text, as are entry
             // and water.
             EXPECT_EQ(d.visibility, THLocalized(QStringLiteral("SyncVisibilityAverage")));
             EXPECT_EQ(d.entryType, THLocalized(QStringLiteral("SyncEntryShore")));
             EXPECT_EQ(d.waterType, THLocalized(QStringLiteral("SyncWaterBrackish")));
             // The number is read from the start of the text "7 %".
             EXPECT_EQ(d.cns, 7);
             EXPECT_EQ(d.decompression, 0);
         }},
        {"visibility text", one + "Visibility = 1, VisHor = '15 m', Water = 9",
         [](const auto &d) {
             // A text in VisHor wins over the code in Visibility. An unlisted water code such as 9
             // becomes the localized "unknown".
             EXPECT_EQ(d.visibility, QStringLiteral("15 m"));
             EXPECT_EQ(d.waterType, THLocalized(QStringLiteral("SyncUnknown")));
         }},
        {"types and gear",
         QStringLiteral("INSERT INTO Divetype (ID, Typename) VALUES (1, 'Wreck'), (2, NULL), (4, 'Deep');"
                        "INSERT INTO Equipment (ID, Object, Manufacturer) VALUES (7, 'Fins', 'Acme');")
             + one + "Divetype = '4,2,1,4', UsedEquip = '7,8'",
         [](const auto &d) {
             // The ids were 4,2,1,4. The text is sorted, keeps the repeated Deep and leaves out
             // type 2, which has no name. The set counts different ids, 4, 2 and 1, hence three.
             EXPECT_EQ(d.types, QStringLiteral("Deep, Deep, Wreck"));
             EXPECT_EQ(d.typesSet.size(), 3);
             // Equipment 8 does not exist and is passed over without an error.
             ASSERT_EQ(d.gear.size(), 1);
             EXPECT_EQ(d.gear.first().name, QStringLiteral("Fins"));
         }},
        {"shop", QStringLiteral("INSERT INTO Shop (ID, ShopName) VALUES (2, 'Blue');") + one + "ShopID = 2",
         [](const auto &d) { EXPECT_EQ(d.diveOperator, QStringLiteral("Blue")); }},
        {"place",
         place
             + "UPDATE Place SET Lat = '12\u00B030''0.00\"S', Lon = '45.25', WaterName = 'Baltic', "
               "Difficulty = 'Easy', Map = X'0102', Updated = '2020-01-02T03:04:05'",
         [](const auto &d) {
             // The SQL doubles the quote to store one minute mark. 12°30'0.00"S is 12 + 30 / 60 =
             // 12.5, negative for south; the longitude is a plain decimal number.
             EXPECT_DOUBLE_EQ(d.site.lat.value_or(0), -12.5);
             EXPECT_DOUBLE_EQ(d.site.lon.value_or(0), 45.25);
             EXPECT_EQ(d.site.bodyOfWater, QStringLiteral("Baltic"));
             EXPECT_EQ(d.site.difficulty, QStringLiteral("Easy"));
             EXPECT_EQ(d.site.photo, QByteArray("\x01\x02", 2));
             EXPECT_EQ(d.site.photoHash.size(), 32);
             EXPECT_EQ(d.site.modified, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // diveWith makes a new copy for each case, so the order of the cases does not matter.
        c.check(diveWith(c.sql));
    }
}

TEST_F(DiveLogReaderTest, TankSizeFollowsTheUnitSystem)
{
    const QString sql = QStringLiteral("UPDATE Logbook SET Tanksize = 12, PresW = 200");
    {
        // The setting lasts until the end of this block, so the unconverted case below must stand
        // outside it.
        THTest::UnitsSetting units(1);
        const THDiveLog_Dive dive = diveWith(sql);
        // The size becomes the gas the tank holds at its working pressure, so it depends on PresW
        // too: 12 × 200 / 28.3 = 84.8057. The pressure is 200 × 14.5037738 = 2900.75 psi.
        EXPECT_NEAR(dive.tank.size, 84.8056537, 1e-6);
        EXPECT_NEAR(dive.tank.workingPressure, 2900.75476, 1e-5);
    }
    THTest::UnitsSetting units(0);
    const THDiveLog_Dive dive = diveWith(sql);
    // Under the other setting both columns come through unchanged.
    EXPECT_DOUBLE_EQ(dive.tank.size, 12);
    EXPECT_DOUBLE_EQ(dive.tank.workingPressure, 200);
}

TEST(THDiveLogLogbookTest, CoordinateTexts)
{
    struct Case {
        const char *text;
        std::optional<double> value;
    };
    // Minutes count as sixtieths and seconds as 3600ths of a degree: 12°30'36" is 12 + 0.5 + 0.01
    // = 12.51, and 174°13'10.92" is 174.2197. S and W, in either case, make the value negative.
    // Text that does not fit the pattern, a letter other than the compass ones and values out of
    // range give nothing, not 0, which would be a real place on the equator.
    const Case cases[] = {
        {"12\u00B030'0.00\"S", -12.5},
        {"45.25", 45.25},
        {"-33.5", -33.5},
        {"12\u00B030'", 12.5}, // degrees and minutes only
        {"12\u00B030'36\"", 12.51}, // seconds count without a letter
        {"12\u00B030'36\"s", -12.51}, // lower-case letters
        {"174\u00B013'10.92\"E", 174.2197},
        {"0\u00B015'0.00\"W", -0.25},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"north", std::nullopt},
        {"12\u00B075'0.00\"N", std::nullopt}, // minutes beyond 59
        {"200.5", std::nullopt},
        {"1\u00B02'3\"4'5\"N", std::nullopt},
        {"12\u00B030'0.00\"X", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<double> value = THDiveLog_Logbook::gpsStringToDecimal(QString::fromUtf8(c.text));
        // Must be an assertion: the next step dereferences both optionals and relies on their
        // agreeing.
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
        if (c.value) {
            EXPECT_NEAR(*value, *c.value, 1e-4) << c.text;
        }
    }
    // The second argument is the largest size allowed. Without it 200.5 is refused but 174.2197
    // passes, so latitudes need the tighter limit.
    EXPECT_FALSE(THDiveLog_Logbook::gpsStringToDecimal(QStringLiteral("95"), 90.0)) << "a latitude beyond the pole";
}

TEST_F(DiveLogReaderTest, VersionsAndUpgrades)
{
    // Without the columns the first upgrade step adds, at the oldest version.
    const QString old = THForeignTest::olderLogbookStatements();
    const QString real = THTest::sharedFixture(realFile);
    // The untouched file gives the values that every changed version must still yield.
    THDiveLog_Logbook reference;
    ASSERT_TRUE(reference.readFile(real));
    const THDiveLog_Dive expected = reference.dives()->first();

    // "upgraded" means that a converted copy is read, and "warned" that the upgrade was given up
    // and the file read as it stands. The two exclude each other in this table. A null version
    // stands for an empty summary.
    struct Case {
        const char *name;
        QString sql;
        bool upgraded;
        bool warned;
        const char *version;
    };
    const Case cases[] = {
        {"oldest version", old, true, false, "4.1.0"},
        {"oldest version whose columns are there already", QStringLiteral("UPDATE DBInfo SET DBVersion = '4.0.0.5'"),
         false, true, "4.0.0.5"},
        {"4.0.9", QStringLiteral("UPDATE DBInfo SET DBVersion = '4.0.9'"), true, false, "4.0.9"},
        {"4.0.10", QStringLiteral("UPDATE DBInfo SET DBVersion = '4.0.10'"), true, false, "4.0.10"},
        {"4.1.0", QStringLiteral("UPDATE DBInfo SET DBVersion = '4.1.0'"), false, false, "4.1.0"},
        {"4.2", QStringLiteral("UPDATE DBInfo SET DBVersion = '4.2'"), false, false, "4.2"},
        {"4.0.0.4", QStringLiteral("UPDATE DBInfo SET DBVersion = '4.0.0.4'"), false, true, "4.0.0.4"},
        {"5", QStringLiteral("UPDATE DBInfo SET DBVersion = '5'"), false, true, "5"},
        {"5.1", QStringLiteral("UPDATE DBInfo SET DBVersion = '5.1'"), false, true, "5.1"},
        {"no version", QStringLiteral("UPDATE DBInfo SET DBVersion = NULL"), false, true, ""},
        {"no DBInfo row", QStringLiteral("DELETE FROM DBInfo"), false, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = logbookWith(c.sql);
        const QString before = sha256OfFile(path);
        // Must be in place before readFile, which writes the warning that is looked for.
        THTest::LogCapture log;
        THDiveLog_Logbook logbook;
        ASSERT_TRUE(logbook.readFile(path));
        EXPECT_EQ(logbook.isUpgradedCopy(), c.upgraded);
        EXPECT_EQ(log.contains(QStringLiteral("Warning: failed to upgrade logbook, but continuing anyway.")), c.warned)
            << log.lines().join(QLatin1Char('\n')).toStdString();
        const auto summary = logbook.summary();
        ASSERT_TRUE(summary);
        // A row with a NULL version still gives a summary with an empty version text; without any
        // row the summary itself is empty.
        if (c.version)
            EXPECT_EQ(summary->value(QStringLiteral("version")).toString(), QLatin1String(c.version));
        else
            EXPECT_TRUE(summary->isEmpty());
        const auto dives = logbook.dives();
        ASSERT_TRUE(dives && dives->size() == 1) << "still read";
        const THDiveLog_Dive &dive = dives->first();
        // Comparing with the untouched file shows that an upgrade, or giving one up, loses none of
        // the dive's data.
        EXPECT_EQ(dive.profile.size(), expected.profile.size());
        EXPECT_EQ(dive.date, expected.date);
        EXPECT_EQ(dive.diveMaster, expected.diveMaster);
        EXPECT_EQ(dive.rating, expected.rating);
        EXPECT_DOUBLE_EQ(dive.tank.oxygen, expected.tank.oxygen);
        // An upgrade changes tables, so it has to work on a copy; the hash of the given file
        // proves that it did.
        EXPECT_EQ(sha256OfFile(path), before) << "the user's file is never changed";
    }
}

TEST_F(DiveLogReaderTest, DatesWithoutATimeAreOneDayInEveryZoneAndStartsKeepTheFilesClock)
{
    // The existing rows are deleted first, so that first() on each list is the row inserted here.
    // DateP is a bare day and DateR has a time, which are treated differently below.
    const QString path = logbookWith(QStringLiteral(
        "DELETE FROM Brevets; DELETE FROM Personal; DELETE FROM Equipment;"
        "INSERT INTO Brevets (ID, Brevet, CertDate) VALUES (90, 'OWD', '2001-02-03');"
        "INSERT INTO Personal (ID, FirstName, Birthdate) VALUES (90, 'Ann', '1980-05-06');"
        "INSERT INTO Equipment (ID, Object, DateP, DateR) VALUES (90, 'Reg', '2010-02-03', '2011-01-02T10:00');"
        "UPDATE Logbook SET Divedate = '2021-03-28', Entrytime = '02:30'"));
    for (const char *zone : {"UTC", "Europe/Berlin", "Australia/Lord_Howe", "America/New_York", "Pacific/Kiritimati"}) {
        SCOPED_TRACE(zone);
        // The zone is switched before the logbook is read, since local times are built during
        // reading. It applies to one round of the loop.
        MachineZone machine(zone);
        THDiveLog_Logbook logbook;
        ASSERT_TRUE(logbook.readFile(path));
        const auto cards = logbook.certifications();
        const auto divers = logbook.divers();
        const auto gear = logbook.equipment();
        const auto dives = logbook.dives();
        ASSERT_TRUE(cards && divers && gear && dives && !cards->isEmpty() && !divers->isEmpty() && !gear->isEmpty()
                    && !dives->isEmpty());
        // The calendar day is the same day read in UTC or in the zone (within twelve hours of it).
        for (const auto &[day, expected] : {std::pair{cards->first().attained, QDate(2001, 2, 3)},
                                            std::pair{divers->first().birthdate, QDate(1980, 5, 6)},
                                            std::pair{gear->first().datePurchase, QDate(2010, 2, 3)}}) {
            EXPECT_EQ(day.toUTC().date(), expected);
            // The offset is the one in force on the tested day. Kiritimati is 14 hours ahead of
            // UTC on the 2001 and 2010 days, so for these the UTC check alone applies.
            if (std::abs(day.toLocalTime().offsetFromUtc()) <= 12 * 3600) {
                EXPECT_EQ(day.toLocalTime().date(), expected);
            }
        }
        EXPECT_EQ(gear->first().dateLastService, QDateTime(QDate(2011, 1, 2), QTime(10, 0))) << "a time is local";
        // 02:30 on the morning the clocks skip it in Berlin stays the file's 02:30.
        EXPECT_EQ(dives->first().startDay, QDate(2021, 3, 28));
        EXPECT_EQ(dives->first().startTime, QTime(2, 30));
    }
}

// Covers the three ways a whole read can end: with its contents, cancelled from inside, or with an
// answer that nobody is left to receive.
TEST_F(DiveLogReaderTest, TheWholeLogbookIsReadOffTheWindowsThreadAndCanBeCancelled)
{
    const QString path = logbookWith(QString());
    const THDiveLog_Contents contents = THDiveLog_Logbook::readContents(path);
    ASSERT_TRUE(contents.isRead()) << contents.error.message.toStdString();
    EXPECT_EQ(contents.summary.value(QStringLiteral("count")).toString(), QStringLiteral("1 Dive"));
    ASSERT_EQ(contents.dives.size(), 1);
    EXPECT_EQ(contents.dives.first().profile.size(), 689u);

    // The callback asks whether to stop. Answering yes from the start must give the Cancelled
    // error and no partly read dives.
    const THDiveLog_Contents cancelled = THDiveLog_Logbook::readContents(path, [] { return true; });
    EXPECT_FALSE(cancelled.isRead());
    EXPECT_EQ(cancelled.error.code, THForeignSQLiteErrors::Cancelled);
    EXPECT_TRUE(cancelled.dives.isEmpty());

    // In the background: the answer comes on the main thread, and not at all once the receiver
    // is gone.
    QObject receiver;
    std::optional<THDiveLog_Contents> answer;
    Qt::HANDLE answeredOn = nullptr;
    // The returned worker owns the running read and has to be kept: letting it go cancels the
    // read.
    THWorker reading = THDiveLog_Logbook::readContentsInBackground(path, &receiver, [&](THDiveLog_Contents read) {
        answeredOn = QThread::currentThreadId();
        answer = std::move(read);
    });
    // The answer is delivered through this thread's event loop, so the wait has to keep that loop
    // turning.
    ASSERT_TRUE(THTest::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answeredOn, QThread::currentThreadId());
    EXPECT_EQ(answer->dives.size(), 1);

    // The first read's worker goes first: waiting for its thread turns the event loop, which
    // would hand the second read's answer over while its receiver still lives.
    reading = THWorker();
    bool late = false;
    auto gone = std::make_unique<QObject>();
    // The receiver is destroyed right after the start, whether or not the read has finished by
    // then. The callback must not run in either case.
    reading = THDiveLog_Logbook::readContentsInBackground(path, gone.get(), [&](THDiveLog_Contents) { late = true; });
    gone.reset();
    // Letting the owner go cancels the read and waits for its thread; its answer, queued or not,
    // finds the receiver gone.
    reading = THWorker();
    // The condition is never met on purpose. The wait uses its full 300 ms and gives a stray
    // answer the chance to arrive before the check.
    THTest::waitUntil([] { return false; }, 300);
    EXPECT_FALSE(late);
}

TEST_F(DiveLogReaderTest, FilesThatCannotBeReadGiveErrors)
{
    const QString text = m_dir.filePath(QStringLiteral("notes.sql"));
    ASSERT_TRUE(writeFile(text, QByteArray("This is not a logbook at all, just some text that is long enough.")));
    // "opens" separates two kinds of failure: files that readFile refuses, and databases that open
    // but lack a table, where the error comes with the dives.
    struct Case {
        const char *name;
        QString path;
        bool opens;
    };
    const Case cases[] = {
        {"missing file", m_dir.filePath(QStringLiteral("missing.sql")), false},
        {"not a database", text, false},
        {"no Logbook table", logbookWith(QStringLiteral("DROP TABLE Logbook")), true},
        {"no Place table", logbookWith(QStringLiteral("DROP TABLE Place")), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THDiveLog_Logbook logbook;
        THError error;
        EXPECT_EQ(logbook.readFile(c.path, &error), c.opens);
        if (!c.opens) {
            // The message has to name the file that was refused.
            EXPECT_TRUE(error.message.contains(c.path)) << error.message.toStdString();
            continue;
        }
        // A missing table makes the whole result absent. An empty list would look like a logbook
        // without dives.
        EXPECT_FALSE(logbook.dives(&error));
        EXPECT_TRUE(error.message.startsWith(QLatin1String("Failed To Query Database: no such table")))
            << error.message.toStdString();
        // The same error is available afterwards from the logbook, for callers that passed no
        // error argument.
        EXPECT_EQ(logbook.lastError().message, error.message);
    }
    // SQLite can create a database that does not exist when it opens one, so the reader must ask
    // for an existing file.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("missing.sql")))) << "nothing is created";
}

TEST_F(DiveLogReaderTest, DamagedFilesGiveAnErrorOrValidDives)
{
    const QByteArray original = readFile(THTest::sharedFixture(realFile));
    const qsizetype pageSize = 1024;
    QList<QByteArray> variants;
    // Cuts at every multiple of 1024 bytes, beginning with an empty file. The random lengths that
    // follow also cut in between.
    for (qsizetype length = 0; length < original.size(); length += pageSize)
        variants.append(original.left(length));
    SeededRandom random(45);
    for (int i = 0; i < 40; ++i)
        variants.append(original.left(random.below(quint32(original.size()))));
    for (int i = 0; i < 60; ++i) {
        QByteArray flipped = original;
        // As the limit is drawn again on each pass, between one and eight bytes are overwritten.
        for (int k = 0; k < 1 + int(random.below(8)); ++k)
            flipped[random.below(quint32(flipped.size()))] = char(random.below(256));
        variants.append(flipped);
    }
    THTest::LogCapture quiet; // every refused file is logged
    const QString path = m_dir.filePath(QStringLiteral("damaged.sql"));
    int readable = 0;
    for (const QByteArray &bytes : variants) {
        // The path is used again for each variant, so the previous one is removed before the next
        // is written.
        QFile::remove(path);
        ASSERT_TRUE(writeFile(path, bytes));
        THDiveLog_Logbook logbook;
        // Refusing a damaged file is a correct outcome; the checks apply to files that are
        // accepted.
        if (!logbook.readFile(path))
            continue;
        logbook.summary();
        const auto dives = logbook.dives();
        if (dives) {
            ++readable;
            for (const THDiveLog_Dive &dive : *dives)
                EXPECT_LE(dive.profile.size(), size_t(bytes.size()));
        }
    }
    EXPECT_GT(readable, 0) << "some flips leave the dive readable";
}

TEST_F(DiveLogReaderTest, MutatedColumnsAndAViewGiveAnErrorOrValidDives)
{
    // Ten million digits would make 10,000,000 / 12, about 833,000 samples, which tests the limit
    // on the profile's length.
    const QString huge = QStringLiteral("UPDATE Logbook SET Profile = printf('%.*c', 10000000, '1')");
    // The changes range from NULLs, blobs and letters in numeric places to a negative interval and
    // extreme numbers. The cut to 12 × 10 + 7 characters leaves ten whole records and a stump, and
    // the recursive queries build lists of 200,000 ids. The last two change the tables: a view in
    // place of Logbook and a computed column in Place.
    const QStringList mutations = {
        QStringLiteral("UPDATE Logbook SET Profile = NULL, Profile2 = NULL, Divedate = NULL, Comments = NULL"),
        QStringLiteral("UPDATE Logbook SET Profile = X'00FF10', Profile2 = X'01', Comments = X'FFFE'"),
        huge,
        QStringLiteral("UPDATE Logbook SET Profile = 'abcdefghijklmnopqrstuvwxyz', Profile2 = 'xyz'"),
        QStringLiteral("UPDATE Logbook SET Profile = substr(Profile, 1, 12 * 10 + 7), ProfileInt = -5"),
        QStringLiteral("UPDATE Logbook SET Divetime = 'long', Depth = X'00', BuddyIDs = ',,,', "
                       "Divetype = 'a,b', UsedEquip = '-1'"),
        QStringLiteral("UPDATE Logbook SET Divetime = 1e308, DepthAvg = -1e308, Number = 9223372036854775807"),
        QStringLiteral("UPDATE Logbook SET UsedEquip = (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < 200000) SELECT group_concat(ID, ',') FROM n, (SELECT ID FROM Equipment LIMIT 1)), "
                       "Divetype = (SELECT group_concat('1', ',') FROM (WITH RECURSIVE m(j) AS (SELECT 1 UNION ALL "
                       "SELECT j + 1 FROM m WHERE j < 200000) SELECT j FROM m))"),
        QStringLiteral("ALTER TABLE Logbook RENAME TO LogbookRows; CREATE VIEW Logbook AS SELECT * FROM LogbookRows"),
        QStringLiteral("ALTER TABLE Place ADD COLUMN Evil TEXT AS (printf('%.*c', 1000, 'x'))"),
    };
    for (const QString &sql : mutations) {
        SCOPED_TRACE(sql.left(80).toStdString());
        THDiveLog_Logbook logbook;
        THError error;
        if (!logbook.readFile(logbookWith(sql), &error)) {
            // Only a table that holds no stored rows refuses the file.
            EXPECT_EQ(error.code, THForeignSQLiteErrors::NotPlainTable) << error.message.toStdString();
            continue;
        }
        const auto dives = logbook.dives(&error);
        if (!dives) {
            // No result without an error would leave the caller with nothing to show.
            EXPECT_FALSE(error.isNull());
            continue;
        }
        for (const THDiveLog_Dive &dive : *dives) {
            // These limits hold for whatever the columns contain, so neither a long text nor a
            // long id list can make a dive grow without bound.
            EXPECT_LE(dive.profile.size(), size_t(THDiveLog_Logbook::kMaximumSamples));
            EXPECT_LE(dive.gear.size(), THDiveLog_Logbook::kMaximumListIds);
            EXPECT_LE(dive.typesSet.size(), THDiveLog_Logbook::kMaximumListIds);
            for (const THDiveLog_DivePoint &point : dive.profile) {
                // Depth and time must stay finite even with the extreme numbers in the row, as
                // infinity or NaN would spread through later calculations.
                EXPECT_TRUE(std::isfinite(point.depth));
                EXPECT_TRUE(std::isfinite(point.time));
            }
        }
    }
}

// The phone logbook writer: the rows it writes, read back with SQLite and with the Diving Log
// reader.

#include "THPhoneStoreTest.h"
#include "THPhoneSyncTestSupport.h"
#include "THSimulatedPhone.h"
#include "sync/phone/THPhoneSyncProtocol.h"

using namespace THPhoneSyncTest;
using PhoneLogbookWriterTest = PhoneStoreTest;

// One dive with every field set, written and read back column by column; then through the
// Diving Log reader.
TEST_F(PhoneLogbookWriterTest, RoundTripOfTheLogbookRow)
{
    // With the setting at 0 the tank's 12 and 232 come back unchanged as Tanksize and PresW.
    // EdgeCases runs with 1, where 80 and 3000 are converted before they are written.
    THTest::UnitsSetting units(0);
    THManagedObject *site = insert(QStringLiteral("DiveSite"), {{"name", "Blue Hole"},
                                                                {"location", "Dahab"},
                                                                {"country", "Egypt"},
                                                                {"waterType", "salt"},
                                                                {"gpsLat", 28.5721},
                                                                {"gpsLon", 34.5372}});
    // The last sample sets neither temperature nor pressure, so its Profile2 record shows what
    // unset readings become: 000 and 0000.
    std::vector<THSample> samples(3);
    samples[0].depth = 12.34f;
    samples[0].temp = 24.5f;
    samples[0].air = 3000;
    samples[1].depth = 20;
    samples[1].temp = 23;
    samples[1].air = 2500;
    samples[1].time = 10;
    samples[2].depth = 0;
    samples[2].time = 20;
    // Several values change form on the way out: 2730 seconds become 45.5 minutes, a surface
    // interval of 95 becomes 01:35, "6 kg" becomes the number 6, "boat" becomes 2, and a CNS of
    // 12.7 is cut to "12 %".
    THDive *d = dive(
        QDateTime(QDate(2024, 5, 6), QTime(9, 41)),
        {{"diveNumber", 42},          {"surfaceInterval", 95.0},     {"totalDuration", 2730}, {"maxDepth", 20.0},
         {"notes", "Nice"},           {"weather", "Sunny"},          {"airTemp", 30.5},       {"tempLow", 23.0},
         {"repetitiveDiveNumber", 2}, {"altitudeMode", "Sea level"}, {"computer", "Perdix"},  {"sampleInterval", 10.0},
         {"averageDepth", 11.5},      {"visibility", "20 m"},        {"entryType", "boat"},   {"current", "mild"},
         {"weight", "6 kg"},          {"diveMaster", "Moe"},         {"rating", 4},           {"boatName", "Lucky"},
         {"signature", "sig"},        {"surfaceConditions", "calm"}, {"decompression", true}, {"cns", 12.7},
         {"divelogUuid", "DIVE-UUID"}});
    d->setSamples(THSampleBlob::writeVersion1(samples));
    // The site feeds several columns of the dive's row: name goes to Place, location to City,
    // country to Country, and "salt" becomes Water 1.
    d->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
    d->addBuddy(QStringLiteral("Ann Lee"));
    d->addBuddy(QStringLiteral("Bob"));
    d->addType(QStringLiteral("Reef"));
    // This one item is expected in two places: as Divesuit, made of manufacturer and name
    // ("Aqualung Fusion"), and by its row ID in UsedEquip.
    THManagedObject *suit =
        insert(QStringLiteral("GearItem"), {{"name", "Fusion"}, {"manufacturer", "Aqualung"}, {"type", "Drysuit"}});
    d->addObjectForKey(QStringLiteral("relationshipGearItems"), suit);
    // The start and end pressures are in psi even though the size and working pressure are written
    // unchanged: 3000 must come out as about 206.84 bar and 500 as about 34.47. "Steel" is
    // expected as Tanktype 2.
    THTankAndGas *row = tank(d, 12, 232, 3000, 500, 32, 0, QStringLiteral("Steel"));
    row->setValueForKey(QStringLiteral("isDouble"), true);
    // The writer is given the coordinator and not m_context, so objects that are still unsaved
    // here would be missing from the file.
    save();

    QString message;
    const QString path = write(&message);
    ASSERT_FALSE(path.isEmpty()) << message.toStdString();
    EXPECT_EQ(one(path, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));

    // Row IDs are read from the file instead of being assumed. Each of these tables holds one row,
    // so no WHERE is needed, and the IDs then check the references in the Logbook row.
    const qint64 placeId = one(path, QStringLiteral("SELECT ID FROM Place")).toLongLong();
    const qint64 countryId = one(path, QStringLiteral("SELECT ID FROM Country")).toLongLong();
    const qint64 cityId = one(path, QStringLiteral("SELECT ID FROM City")).toLongLong();
    const qint64 equipmentId = one(path, QStringLiteral("SELECT ID FROM Equipment")).toLongLong();
    // The inner ORDER BY puts Ann before Bob, the order in which the Buddy column names them.
    // group_concat joins with a bare comma, which is also the form expected of BuddyIDs.
    const QString buddyIds =
        query(path, QStringLiteral("SELECT group_concat(ID) FROM (SELECT ID FROM Buddy ORDER BY FirstName)"))
            .value(0)
            .value(0)
            .toString();
    // Read after write(), which merges the writer's own save into m_context, so the stamp compared
    // with Updated is the one the store holds by then.
    const QString stampText =
        THUtilities::gmtDateFormatter().stringFromDate(d->valueForKey(QStringLiteral("modified")).toDateTime());
    // The type of each expected value selects the comparison below: doubles are compared with a
    // tolerance, the rest as text. A Profile record takes 12 characters and starts with the depth
    // in hundredths (12.34 gives 01234). A Profile2 record takes 11: 24.5 degrees gives 245,
    // 206.84 bar gives 2068, and 1000 ends each of the three records.
    const QList<QPair<const char *, QVariant>> expected = {
        {"Number", qint64(42)},
        {"Divedate", "2024-05-06"},
        {"Entrytime", "09:41"},
        {"Surfint", "01:35"},
        {"Country", "Egypt"},
        {"CountryID", countryId},
        {"City", "Dahab"},
        {"CityID", cityId},
        {"Place", "Blue Hole"},
        {"PlaceID", placeId},
        {"Divetime", 45.5},
        {"Depth", 20.0},
        {"Buddy", "Ann Lee, Bob"},
        {"BuddyIDs", buddyIds},
        {"Comments", "Nice"},
        {"Divetype", QString::number(one(path, QStringLiteral("SELECT ID FROM Divetype")).toLongLong())},
        {"PresS", 3000 * 0.0689475729},
        {"PresE", 500 * 0.0689475729},
        {"Gas", "32%"},
        {"Weather", "Sunny"},
        {"Airtemp", 30.5},
        {"Watertemp", 23.0},
        {"Rep", qint64(1)},
        {"Altitude", "Sea level"},
        {"Divesuit", "Aqualung Fusion"},
        {"Computer", "Perdix"},
        {"ProfileInt", qint64(10)},
        {"Profile", "012340000000020000000000000000000000"},
        {"Profile2", "245206810002301723100000000001000"}, // 2500 psi is 1723.7 tenths of a bar: cut
        {"UsedEquip", QString::number(equipmentId)},
        {"DepthAvg", 11.5},
        {"Tanksize", 12.0},
        {"PresW", 232.0},
        {"UUID", "DIVE-UUID"},
        {"Updated", stampText},
        {"VisHor", "20 m"},
        {"Entry", qint64(2)},
        {"UWCurrent", "mild"},
        {"Water", qint64(1)},
        {"Weight", 6.0},
        {"RepNumber", qint64(2)},
        {"Divemaster", "Moe"},
        {"Rating", qint64(4)},
        {"Boat", "Lucky"},
        {"Signature", "sig"},
        {"Surface", "calm"},
        {"Deco", qint64(1)},
        {"DblTank", qint64(1)},
        {"Tanktype", qint64(2)},
        {"CNS", "12 %"},
        {"O2", 32.0},
        {"He", 0.0},
    };
    // Pins the length of the table, so a column dropped from it by accident fails here instead of
    // going unchecked.
    ASSERT_EQ(expected.size(), 52);
    QStringList columns;
    for (const auto &column : expected)
        columns.append(QString::fromLatin1(column.first));
    // The columns are selected in the order of the list, so rows[0][i] belongs to expected[i]. A
    // column name the table lacks makes the query fail to prepare, which gives no rows and stops
    // the test at the next check.
    const auto rows = query(path, QStringLiteral("SELECT %1 FROM Logbook").arg(columns.join(QLatin1Char(','))));
    ASSERT_EQ(rows.size(), 1);
    for (int i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        const QVariant &got = rows[0][i];
        // Pressures are products with a rounded factor, so their last digits may differ after
        // storage. Text comparison suits the others, because an integer 42 and the text "42" then
        // agree.
        if (expected[i].second.typeId() == QMetaType::Double)
            EXPECT_NEAR(got.toDouble(), expected[i].second.toDouble(), 1e-9);
        else
            EXPECT_EQ(got.toString(), expected[i].second.toString());
    }

    // The reader takes it back.
    THDiveLog_Logbook reader;
    // The SQL checks above prove the columns; this proves that the application's own reader
    // understands them together, including the way back from 45.5 minutes to 2730 seconds.
    ASSERT_TRUE(reader.readFile(path));
    const auto dives = reader.dives();
    ASSERT_TRUE(dives && dives->size() == 1);
    const THDiveLog_Dive &back = dives->first();
    EXPECT_EQ(back.date, QDateTime(QDate(2024, 5, 6), QTime(9, 41)));
    EXPECT_EQ(back.totalDuration, 2730);
    EXPECT_EQ(back.uuid, QStringLiteral("DIVE-UUID"));
    // (The reader names a buddy without a last name with a trailing blank.)
    EXPECT_EQ(back.buddy.trimmed(), QStringLiteral("Ann Lee, Bob"));
    EXPECT_EQ(back.nitroxEnrichment, 32);
    // The 36 characters of Profile hold three records, so a wrong record width would show as
    // another number of samples.
    ASSERT_EQ(back.profile.size(), 3u);
    // The test sets no divelogUuid on the site. The value compared here is the one the store
    // gained during the write, seen in m_context because write() merged the writer's save.
    EXPECT_EQ(back.site.uuid, site->valueForKey(QStringLiteral("divelogUuid")).toString());
    // The reader's summary carries the same version and program name that EdgeCases reads from the
    // DBInfo table by SQL.
    const auto summary = reader.summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->value(QStringLiteral("version")).toString(), QStringLiteral("4.1.0"));
    EXPECT_TRUE(summary->value(QStringLiteral("program")).toString().startsWith(QLatin1String("Thalvon")));
}

// The other tables and the edge cases, one store each.
TEST_F(PhoneLogbookWriterTest, EdgeCases)
{
    // With the setting at 1, tank sizes go in as cubic feet and working pressures as psi, which
    // the "80 cu ft at 3000 psi" check relies on.
    THTest::UnitsSetting units(1);
    const QString gearFolder = THUtilities::gearImageFolder();
    const QString siteFolder = THUtilities::siteImageFolder();
    // No dives linked to a diver: the store's first diver; its certifications only.
    THManagedObject *ann = insert(QStringLiteral("Diver"), {{"firstName", "Ann"}, {"lastName", "Diver"}});
    // Bob and his Rescue card are there to be left out: Personal must hold one row, Ann's, and
    // Brevets just her Open Water.
    THManagedObject *bob = insert(QStringLiteral("Diver"), {{"firstName", "Bob"}, {"lastName", "Other"}});
    THManagedObject *card = insert(QStringLiteral("Certification"), {{"name", "Open Water"}, {"agency", "PADI"}});
    card->setObjectForKey(QStringLiteral("relationshipDiver"), ann);
    THManagedObject *otherCard = insert(QStringLiteral("Certification"), {{"name", "Rescue"}});
    otherCard->setObjectForKey(QStringLiteral("relationshipDiver"), bob);
    // Two sites with the same names share a Place; a second country with the same city shares the
    // first City; a site near 0,0 has no coordinates.
    insert(
        QStringLiteral("DiveSite"),
        {{"name", "Reef"}, {"location", "Town"}, {"country", "Malta"}, {"image", picture(siteFolder, pngOf(100, 50))}});
    insert(QStringLiteral("DiveSite"), {{"name", "Reef"}, {"location", "Town"}, {"country", "Malta"}});
    // The expected result "|" means that both coordinates are empty text. If either were NULL,
    // SQLite's || operator would make the whole expression NULL.
    insert(QStringLiteral("DiveSite"),
           {{"name", "Wreck"}, {"location", "Town"}, {"country", "Gozo"}, {"gpsLat", 0.5}, {"gpsLon", -0.5}});
    // Buddies that share a row, and a one-word name.
    insert(QStringLiteral("Buddy"), {{"name", "Ann Lee"}});
    // Two blanks between the names must not make a second person. Three buddies therefore give two
    // rows, with this one split into Ann and Lee like the one before it.
    insert(QStringLiteral("Buddy"), {{"name", "Ann  Lee"}});
    insert(QStringLiteral("Buddy"), {{"name", "Zed"}});
    // Gear with a picture and one whose picture file is missing.
    THManagedObject *fins =
        insert(QStringLiteral("GearItem"), {{"name", "Fins"}, {"image", picture(gearFolder, pngOf(40, 80))}});
    THManagedObject *mask = insert(QStringLiteral("GearItem"), {{"name", "Mask"}, {"image", "missing.png"}});
    // A dive without tanks, buddies, types or gear; one with 80 cu ft at 3000 psi; one with a
    // working pressure of 0.
    dive(QDateTime(QDate(2024, 1, 1), QTime(8, 0)), {{"divelogUuid", "A"}});
    // 80 cubic feet are about 2265 litres of gas at surface pressure. Divided by the working
    // pressure of 206.84 bar, that leaves the 10.95 litres expected for Tanksize.
    tank(dive(QDateTime(QDate(2024, 1, 2), QTime(8, 0)), {{"divelogUuid", "B"}}), 80, 3000, 3000, 500, 21);
    // The conversion from cubic feet divides by the working pressure, so 0 needs a rule of its
    // own: the size is written as 0.
    tank(dive(QDateTime(QDate(2024, 1, 3), QTime(8, 0)), {{"divelogUuid", "C"}}), 80, 0, 3000, 500, 21);
    save();

    QString message;
    const QString path = write(&message);
    ASSERT_FALSE(path.isEmpty()) << message.toStdString();
    EXPECT_EQ(one(path, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));

    // Each query yields a single value, compared as text with the expected one, so that counts,
    // names and numbers fit into one table.
    struct Check {
        const char *what;
        QString sql;
        QVariant expected;
    };
    // The "no tanks" text is nine values run together: four times 0.0, then 0 and 0, then 0.0
    // twice, then 0%. A NULL in any of these columns would turn the whole result into NULL, so the
    // check also proves that each one is filled.
    const QList<Check> checks = {
        {"one DBInfo row", "SELECT count(*) || ' ' || DBVersion || ' ' || PrgName FROM DBInfo", "1 4.1.0 Thalvon"},
        {"the first diver", "SELECT FirstName FROM Personal", "Ann"},
        {"one Personal row", "SELECT count(*) FROM Personal", qint64(1)},
        {"the diver's certifications", "SELECT group_concat(Brevet) FROM Brevets", "Open Water"},
        {"shared Place", "SELECT count(*) FROM Place", qint64(2)},
        {"shared City", "SELECT count(*) FROM City", qint64(1)},
        {"two countries", "SELECT group_concat(Country) FROM Country", "Malta,Gozo"},
        {"flags", "SELECT count(*) FROM Country WHERE length(FlagPic) > 0", qint64(2)},
        {"no coordinates near 0,0", "SELECT Lat || '|' || Lon FROM Place WHERE Place = 'Wreck'", "|"},
        {"the site picture", "SELECT length(Map) > 0 FROM Place WHERE Place = 'Reef'", qint64(1)},
        {"shared buddy row", "SELECT count(*) FROM Buddy", qint64(2)},
        {"normalised buddy", "SELECT FirstName || '/' || LastName FROM Buddy WHERE FirstName = 'Ann'", "Ann/Lee"},
        {"one-word buddy", "SELECT FirstName || '/' || LastName FROM Buddy WHERE FirstName = 'Zed'", "Zed/"},
        {"gear picture", "SELECT length(Photo) > 0 FROM Equipment WHERE Object = 'Fins'", qint64(1)},
        {"missing picture", "SELECT Photo IS NULL FROM Equipment WHERE Object = 'Mask'", qint64(1)},
        {"no tanks",
         "SELECT PresS || PresE || Tanksize || PresW || DblTank || Tanktype || O2 || He || Gas FROM Logbook WHERE UUID "
         "= 'A'",
         "0.00.00.00.0000.00.00%"},
        {"no buddies",
         "SELECT Buddy || '|' || BuddyIDs || '|' || Divetype || '|' || UsedEquip FROM Logbook WHERE UUID = 'A'",
         "None|||"},
        {"80 cu ft at 3000 psi", "SELECT printf('%.2f %.2f', Tanksize, PresW) FROM Logbook WHERE UUID = 'B'",
         "10.95 206.84"},
        {"working pressure 0", "SELECT Tanksize FROM Logbook WHERE UUID = 'C'", 0.0},
        {"dives by date", "SELECT group_concat(UUID) FROM Logbook", "A,B,C"},
    };
    for (const Check &check : checks) {
        SCOPED_TRACE(check.what);
        EXPECT_EQ(one(path, check.sql).toString(), check.expected.toString());
    }
    // Hashes of the written pictures are recorded and saved; a missing picture records none.
    EXPECT_EQ(fins->valueForKey(QStringLiteral("lastDivelogImageHash")).toString(),
              THUtilities::md5FromData(
                  one(path, QStringLiteral("SELECT Photo FROM Equipment WHERE Object = 'Fins'")).toByteArray()));
    // A hash stands for a picture that was written. With no file behind missing.png there is
    // nothing to hash, and the value stays unset rather than empty.
    EXPECT_FALSE(mask->valueForKey(QStringLiteral("lastDivelogImageHash")).isValid());
    EXPECT_FALSE(fins->valueForKey(QStringLiteral("divelogUuid")).toString().isEmpty());
    // Merging the writer's save must not leave m_context with edits of its own, or the next save
    // would write them again.
    EXPECT_FALSE(m_context->hasChanges());
}

// The empty store comes first because it needs the state before any insert: DBInfo still gets its
// row, but with no diver there is no Personal row. The second half then gives two divers a
// different number of dives.
TEST_F(PhoneLogbookWriterTest, TheDiverWithMostDivesAndAnEmptyStore)
{
    {
        QString message;
        const QString path = write(&message);
        ASSERT_FALSE(path.isEmpty()) << message.toStdString();
        EXPECT_EQ(one(path, QStringLiteral("SELECT count(*) FROM Logbook")).toLongLong(), 0);
        EXPECT_EQ(one(path, QStringLiteral("SELECT count(*) FROM Personal")).toLongLong(), 0);
        EXPECT_EQ(one(path, QStringLiteral("SELECT count(*) FROM DBInfo")).toLongLong(), 1);
    }
    THManagedObject *ann = insert(QStringLiteral("Diver"), {{"firstName", "Ann"}});
    THManagedObject *bob = insert(QStringLiteral("Diver"), {{"firstName", "Bob"}});
    // This card belongs to no diver, and Bob, who is chosen, has none, so Brevets must stay empty.
    insert(QStringLiteral("Certification"), {{"name", "Loose card"}});
    for (int i = 0; i < 3; ++i) {
        THDive *d = dive(QDateTime(QDate(2024, 2, 1 + i), QTime(9, 0)));
        // Ann gets one dive and Bob two. Ann was inserted first, so picking the store's first
        // diver, as EdgeCases expects for dives without a diver, would give the wrong name here.
        d->setObjectForKey(QStringLiteral("relationshipDiver"), i == 0 ? ann : bob);
    }
    save();
    const QString path = write();
    EXPECT_EQ(one(path, QStringLiteral("SELECT FirstName FROM Personal")).toString(), QStringLiteral("Bob"));
    EXPECT_EQ(one(path, QStringLiteral("SELECT count(*) FROM Brevets")).toLongLong(), 0);
}

// A table that fails, or a missing template: nothing is handed on and the table's text is given;
// the previous file stays as it was.
TEST_F(PhoneLogbookWriterTest, FailuresSendNothing)
{
    // The dive is needed for the trigger case below, which can refuse an insert into Logbook just
    // when there is a row to insert.
    dive(QDateTime(QDate(2024, 1, 1), QTime(8, 0)));
    insert(QStringLiteral("Buddy"), {{"name", "Ann"}});
    save();
    const QString good = write();
    ASSERT_FALSE(good.isEmpty());
    // The bytes of a good file are kept for the comparison at the end. The lambda's file object is
    // closed on return, before the failing writes begin.
    const QByteArray before = [&] {
        QFile f(good);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    // Pairs the table name handed to the hook with the beginning of the error text that must reach
    // the caller.
    struct Case {
        const char *table;
        const char *text;
    };
    const QList<Case> cases = {
        {"DBInfo", "Error Preparing Insert: "},   {"Brevets", "Error Saving Certification: "},
        {"Country", "Error Preparing Country: "}, {"Equipment", "Error Preparing Equipment: "},
        {"Divetype", "Error Preparing Type: "},   {"Buddy", "Error Preparing Buddy: "},
        {"Logbook", "Error Preparing Dive: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        QString message;
        const QString path = write(&message, [&](THPhoneLogbookWriter &w) {
            // Returning false for one table makes the writer treat that table as failed, while the
            // others go on as usual. The hook captures by reference, which holds because write()
            // uses it up before it returns.
            w.setTableHook([&](const QString &table, sqlite3 *) { return table != QLatin1String(c.table); });
        });
        EXPECT_TRUE(path.isEmpty());
        EXPECT_TRUE(message.startsWith(QLatin1String(c.text))) << message.toStdString();
    }
    // A failing step on a real table: the Logbook table made read-only by a trigger.
    QString message;
    // Here the hook returns true and the failure comes from SQLite itself. The hook runs on the
    // open database before the rows go in, so the trigger is in place when the first dive is
    // inserted, and RAISE supplies the text "refused".
    EXPECT_TRUE(write(&message, [](THPhoneLogbookWriter &w) {
                    w.setTableHook([](const QString &table, sqlite3 *db) {
                        if (table == QLatin1String("Logbook"))
                            sqlite3_exec(
                                db,
                                "CREATE TRIGGER no BEFORE INSERT ON Logbook BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                nullptr, nullptr, nullptr);
                        return true;
                    });
                }).isEmpty());
    EXPECT_EQ(message, QStringLiteral("Error Saving Dive: refused"));

    // The template path is changed after write() has set the output folder and before the writing
    // starts, so the copy of the base database is the step that fails.
    EXPECT_TRUE(write(&message, [&](THPhoneLogbookWriter &w) {
                    w.setTemplatePath(m_dir.filePath("absent.sqlite"));
                }).isEmpty());
    EXPECT_EQ(message, QStringLiteral("Failed to copy base database."));

    // By now nine writes have failed into the same folder: seven by the hook, one by the trigger,
    // one by the template. The good file must still be the same, byte for byte.
    QFile after(good);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    // An abandoned write must not leave its half-made file beside the finished one.
    EXPECT_FALSE(QFile::exists(good + QStringLiteral(".part")));
}

// The identifiers and hashes are saved before anything is written, so a second write changes
// nothing in the store.
TEST_F(PhoneLogbookWriterTest, ASecondWriteFindsNothingNew)
{
    const QString gearFolder = THUtilities::gearImageFolder();
    // The gear item, the dive and the site start without identifiers, and the picture without a
    // hash, so the first write has something to save.
    insert(QStringLiteral("GearItem"), {{"name", "Fins"}, {"image", picture(gearFolder, pngOf(40, 80))}});
    dive(QDateTime(QDate(2024, 1, 1), QTime(8, 0)));
    insert(QStringLiteral("DiveSite"), {{"name", "Reef"}});
    save();
    ASSERT_FALSE(write().isEmpty());
    EXPECT_TRUE(m_lastSaved);
    // UUID and Updated are read as one text. It stays the same just when the second write gives
    // the dive neither a new identifier nor a new stamp.
    const QString first =
        one(m_dir.filePath(THPhoneLogbookWriter::outputName), QStringLiteral("SELECT UUID || Updated FROM Logbook"))
            .toString();
    ASSERT_FALSE(write().isEmpty());
    // write() sets this flag from the writer's savedChanges(), so false means that the second run
    // saved nothing to the store.
    EXPECT_FALSE(m_lastSaved);
    EXPECT_EQ(
        one(m_dir.filePath(THPhoneLogbookWriter::outputName), QStringLiteral("SELECT UUID || Updated FROM Logbook"))
            .toString(),
        first);
}

// End to end on loopback: the phone's logbook comes in and is read, the desktop's rebuilt one is
// written on a worker, goes out, and the phone's stored copy reads back.
TEST_F(PhoneLogbookWriterTest, EndToEndOnLoopback)
{
    // The phone's logbook: one dive, written by the writer from a store of its own.
    dive(QDateTime(QDate(2023, 7, 1), QTime(10, 0)), {{"divelogUuid", "PHONE-1"}, {"maxDepth", 18.0}});
    // One store plays both sides in turn. At this point it holds a single dive, so the file
    // written next is the phone's logbook; the desktop's second dive follows after the download.
    save();
    QString message;
    const QString phoneFile = write(&message);
    ASSERT_FALSE(phoneFile.isEmpty()) << message.toStdString();
    QFile phoneBytes(phoneFile);
    ASSERT_TRUE(phoneBytes.open(QIODevice::ReadOnly));

    THSimulatedPhone phone;
    phone.script().logbook = phoneBytes.readAll();
    ASSERT_TRUE(phone.listen());
    THPhoneSyncSettings::registerDefaults();
    THSettings::shared().setValue(THPhoneSyncSettings::defaultPairingCode, QStringLiteral("1234"));
    THPhoneSyncTest::FakeBrowser browser;
    THPhoneSyncTest::FakeCodeStore codes;
    THPhoneSyncTest::RecordingHost host;
    THPhoneSyncProtocol protocol(&host, &browser, &codes);
    // Browsing has to run before the phone is announced, and the phone has to listen before that,
    // as its address and port go into the announcement.
    protocol.startBrowsing();
    browser.announce(host.serviceName, phone.address(), phone.port());
    ASSERT_TRUE(protocol.connectToPhone(host.serviceName));
    // The download runs through the event loop, so the test waits for the host to be given a file
    // instead of checking at once.
    ASSERT_TRUE(THTest::waitUntil([&] { return !host.downloaded.isEmpty(); }));

    THDiveLog_Logbook received;
    ASSERT_TRUE(received.readFile(host.downloaded));
    const auto phoneDives = received.dives();
    ASSERT_TRUE(phoneDives && phoneDives->size() == 1);
    EXPECT_EQ(phoneDives->first().uuid, QStringLiteral("PHONE-1"));

    // The desktop adds a dive and sends its whole logbook back.
    dive(QDateTime(QDate(2023, 7, 2), QTime(11, 0)), {{"maxDepth", 25.0}});
    save();
    // Both the worker and the completion callback use the writer, so it is held by a shared
    // pointer.
    auto writer = std::make_shared<THPhoneLogbookWriter>(m_coordinator);
    // A folder of its own keeps this output apart from the phone's file, which the same writer
    // class wrote to the test's main folder under the same name.
    writer->setOutputFolder(m_dir.filePath(QStringLiteral("out")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("out")));
    bool finished = false;
    QList<int> progress;
    QObject receiver;
    THWorker writing = THPhoneLogbookWriter::start(
        writer, &receiver,
        [&](bool ok, const THError &error) {
            // Set before the assertion, because a failing ASSERT leaves the lambda at once and the
            // wait below would then run until its time limit.
            finished = true;
            ASSERT_TRUE(ok) << error.message.toStdString();
            // The writer saves identifiers in a context other than m_context, so its changes are
            // merged here before the file is sent.
            if (writer->savedChanges())
                m_context->mergeChangesFromContextDidSave(*writer->savedChanges());
            protocol.sendDatabaseToDevice(writer->outputPath());
        },
        [&](int done, int) { progress.append(done); });
    ASSERT_TRUE(THTest::waitUntil([&] { return finished; }));
    // The upload starts in the callback and goes on after finished is set. The return to Browsing
    // marks the end of the session, so what the phone stored is checked after that.
    ASSERT_TRUE(THTest::waitUntil([&] { return protocol.state() == THPhoneSyncProtocol::State::Browsing; }));
    // The last step reported equals the number of dives, two. QList::value gives 0 for an index
    // out of range, so an empty progress list fails the check instead of reading past the list.
    EXPECT_EQ(progress.value(progress.size() - 1), 2);
    ASSERT_EQ(phone.storedCount(), 1);
    EXPECT_EQ(host.of("status").last(), QStringLiteral("Sync completed."));

    // The reader takes a path, so the uploaded bytes go into a file first. It is closed before
    // reading so that buffered data is on disk.
    const QString back = m_dir.filePath(QStringLiteral("phone-stored.sql"));
    QFile stored(back);
    ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
    stored.write(phone.storedUpload());
    stored.close();
    THDiveLog_Logbook reader;
    ASSERT_TRUE(reader.readFile(back));
    const auto dives = reader.dives();
    ASSERT_TRUE(dives && dives->size() == 2);
    EXPECT_EQ(dives->at(0).uuid, QStringLiteral("PHONE-1"));
    EXPECT_DOUBLE_EQ(dives->at(1).maxDepth, 25.0);
    EXPECT_FALSE(dives->at(1).uuid.isEmpty());
}

// The writer's own profile encoding agrees with the format's records, limits included.
TEST_F(PhoneLogbookWriterTest, ProfileRecordsAgreeWithTheFormat)
{
    // Each entry is depth, temperature and pressure in psi: an ordinary sample, zeros, negatives,
    // values far too large for their digits, values below the last digit, and values just under a
    // limit. 14503 psi, for example, is 999.947 bar, which cut to tenths still fits four digits as
    // 9999.
    const QList<std::array<float, 3>> samples = {{12.34f, 24.5f, 3000}, {0, 0, 0},
                                                 {-3, -5, -100},        {2000, 150, 200000},
                                                 {0.004f, 0.04f, 0.7f}, {99.995f, 99.95f, 14503}};
    std::vector<THSample> list;
    QString profile, profile2;
    for (const auto &s : samples) {
        THSample sample;
        sample.depth = s[0];
        sample.temp = s[1];
        sample.air = s[2];
        list.push_back(sample);
        profile += THDiveLogFormat::profileRecord(sample.depth);
        // The sample holds psi while the record takes bar, so the test converts with the same
        // factor that RoundTripOfTheLogbookRow expects of PresS and PresE.
        profile2 += THDiveLogFormat::profile2Record(sample.temp, sample.air * 0.0689475729);
    }
    THDive *d = dive(QDateTime(QDate(2024, 1, 1), QTime(8, 0)), {{"divelogUuid", "P"}});
    d->setSamples(THSampleBlob::writeVersion1(list));
    save();
    // One dive carries all six samples, so the whole strings are compared. A single digit that
    // differs in any record fails the test.
    const QString path = write();
    EXPECT_EQ(one(path, QStringLiteral("SELECT Profile FROM Logbook")).toString(), profile);
    EXPECT_EQ(one(path, QStringLiteral("SELECT Profile2 FROM Logbook")).toString(), profile2);
}

// The Diving Log format description, its encodings, the rich-text notes and the schema upgrade.

#include "THForeignTestSupport.h"

#include "foreign/divinglog/LogbookDBUpdate.h"
#include "foreign/divinglog/THDiveLogFormat.h"
#include "foreign/divinglog/THDiveLog_Helpers.h"
#include "foreign/divinglog/THDiveLog_Logbook.h"
#include "foreign/divinglog/THRtfText.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <sqlite3.h>

#include <limits>

using namespace THForeignTest;

namespace {

// Takes the size from the PNG itself, so a test can check what an encoder wrote. QBuffer refuses
// setData once it is open, hence the order here. The buffer stands before the reader because the
// reader keeps a pointer to it. Data that is not a PNG gives an invalid size, which matches no
// expected one.
QSize pngSize(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.size();
}

// The columns the logbook reader and writer use, table by table.
const QList<std::pair<const char *, QStringList>> &usedColumns()
{
    // Built on the first call and kept for the whole run, so the returned reference, and the
    // structured bindings taken from it in the loops below, stay valid.
    static const QList<std::pair<const char *, QStringList>> columns = {
        {"DBInfo", {"DBVersion", "PrgName", "AppVersion", "UUID", "Updated"}},
        {"Logbook",
         {"ID",        "Number",     "Divedate", "Entrytime", "Surfint",  "Country",    "CountryID", "City",
          "CityID",    "Place",      "PlaceID",  "Divetime",  "Depth",    "Buddy",      "BuddyIDs",  "Signature",
          "Comments",  "Water",      "Entry",    "Divetype",  "Tanktype", "Tanksize",   "PresS",     "PresE",
          "PresW",     "Gas",        "Weather",  "UWCurrent", "Surface",  "Visibility", "VisHor",    "Airtemp",
          "Watertemp", "Weight",     "Deco",     "Decostops", "Rep",      "RepNumber",  "Altitude",  "Divesuit",
          "Computer",  "ProfileInt", "Profile",  "Profile2",  "Profile3", "UsedEquip",  "DepthAvg",  "UUID",
          "Updated",   "Divemaster", "Boat",     "Rating",    "DblTank",  "O2",         "He",        "CNS",
          "ShopID"}},
        {"Place",
         {"ID", "CountryID", "Place", "MaxDepth", "Lat", "Lon", "Map", "UUID", "Updated", "Difficulty", "Comments",
          "WaterName"}},
        {"Country", {"ID", "Country", "Updated", "FlagPic"}},
        {"City", {"ID", "City", "CountryID", "Updated"}},
        {"Shop", {"ID", "ShopName"}},
        {"Buddy", {"ID", "FirstName", "LastName"}},
        {"Divetype", {"ID", "Typename"}},
        {"Brevets",
         {"ID", "Brevet", "Org", "CertDate", "Number", "Instructor", "InstructorNo", "Scan1", "Scan2", "UUID",
          "Updated"}},
        {"Personal",
         {"ID", "FirstName", "LastName", "Street", "Zip", "City", "State", "Country", "Phone", "Mobile", "Email",
          "Birthdate", "Photo", "Bloodgroup", "UUID", "Updated", "URL", "EmergContact"}},
        {"Equipment",
         {"ID", "Object", "Manufacturer", "Serial", "DateP", "DateR", "Warranty", "Shop", "Price", "PhotoPath", "Photo",
          "Comments", "DateRN", "UUID", "Updated", "Inactive", "Weight"}},
    };
    return columns;
}

// Lists a table's columns as the file on disk has them. An unknown table, or a file that cannot be
// opened, gives an empty list and no error, so callers see it as every column missing.
QStringList columnsOfFile(const QString &path, const QString &table)
{
    QStringList names;
    sqlite3 *db = nullptr;
    // Read-only without the create flag: a wrong path fails here, where sqlite3_open would make a
    // new empty database.
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &statement, nullptr);
    const QByteArray name = table.toUtf8();
    sqlite3_bind_text(statement, 1, name.constData(), -1, SQLITE_TRANSIENT);
    // If the open or the prepare failed, the statement is null. Stepping it then reports misuse,
    // not a row, and the loop ends at once.
    while (sqlite3_step(statement) == SQLITE_ROW)
        names.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
    // The statement has to go first: sqlite3_close refuses with SQLITE_BUSY while one is still
    // open, and the connection would leak.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return names;
}

}

TEST(THDiveLogFormatTest, VersionsCompareWithDigitRunsAsNumbers)
{
    struct Case {
        const char *a, *b;
        int order;
    };
    // Parts are compared from the left as numbers, so 4.0.10 is above 4.0.9 and 4.01 equals 4.1.
    // When one version runs out of parts, the shorter is the lower: 4.1 is below 4.1.0. The result
    // is compared for equality with -1, 0 or 1, so a comparison returning some other positive or
    // negative number would fail.
    const Case cases[] = {
        {"4.0.10", "4.0.9", 1}, {"4.1.0", "4.0.0.5", 1},    {"4.1", "4.1.0", -1}, {"4.1.0", "4.1.0", 0},
        {"5", "4.9.99", 1},     {"4.0.0.4", "4.0.0.5", -1}, {"4.01", "4.1", 0},   {"10", "9", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(THDiveLogFormat::compareVersions(QLatin1String(c.a), QLatin1String(c.b)), c.order)
            << c.a << " " << c.b;

    struct Range {
        const char *version;
        bool readable, upgrade;
    };
    const Range ranges[] = {{"4.0.0.5", true, true},   {"4.0.9", true, true}, {"4.0.10", true, true},
                            {"4.1.0", true, false},    {"4.2", true, false},  {"4.1.1", true, false},
                            {"4.0.0.4", false, false}, {"5", false, false},   {"5.1", false, false}};
    for (const Range &r : ranges) {
        EXPECT_EQ(THDiveLogFormat::isReadableVersion(QLatin1String(r.version)), r.readable) << r.version;
        EXPECT_EQ(THDiveLogFormat::needsUpgrade(QLatin1String(r.version)), r.upgrade) << r.version;
    }
}

TEST(THDiveLogFormatTest, EveryColumnUsedIsInTheSchemaAndInTheRealFile)
{
    // An empty path stands for a fixture that is not there. The checks against the real file are
    // then left out, while those against the built-in schema still run.
    const QString real = THTest::sharedFixture(QStringLiteral("divinglog/TestDivingLog4.1.1.sql"));
    for (const auto &[table, columns] : usedColumns()) {
        const QStringList ours = THDiveLogFormat::columnNames(QLatin1String(table));
        // An unknown table name would give no columns; stopping here reports the table once in
        // place of a failure for each of its columns.
        ASSERT_FALSE(ours.isEmpty()) << table;
        for (const QString &column : columns)
            EXPECT_TRUE(ours.contains(column)) << table << "." << column.toStdString();
        if (real.isEmpty())
            continue;
        const QStringList theirs = columnsOfFile(real, QLatin1String(table));
        for (const QString &column : columns)
            EXPECT_TRUE(theirs.contains(column)) << "real file lacks " << table << "." << column.toStdString();
    }
    // Every table of the real file is in the schema with all its columns, so a logbook made here
    // stays complete for the program that wrote the real one.
    if (!real.isEmpty()) {
        // Here the numbers of columns are compared, not their names. A table the file does not
        // have lists none and so fails too.
        for (const THDiveLogFormat::Table &table : THDiveLogFormat::tables())
            EXPECT_EQ(columnsOfFile(real, table.name).size(), table.columns.size()) << table.name.toStdString();
    }
}

TEST(THDiveLogFormatTest, AnEmptyLogbookIsMadeFromTheSchemaAndReadsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DiveLogBase.sql"));
    THError error;
    ASSERT_TRUE(THDiveLogFormat::createDiveLogBase(path, QStringLiteral("Thalvon"), QStringLiteral("2.5"), &error))
        << error.toString().toStdString();
    EXPECT_FALSE(THDiveLogFormat::createDiveLogBase(path, QStringLiteral("Thalvon"), QStringLiteral("2.5"), &error))
        << "an existing file is never overwritten";

    // One dive written with the record encoders reads back as it was written.
    QString profile, profile2;
    const double depths[] = {0.0, 12.34, 30.0};
    // Each sample adds one record to both texts, with no separator between records. The reader can
    // split them by width alone: 12 characters in Profile, 11 in Profile2.
    for (double depth : depths) {
        profile += THDiveLogFormat::profileRecord(depth);
        profile2 += THDiveLogFormat::profile2Record(18.5, 200.0);
    }
    // 1234.5 in hundredths is 123450, six digits for a field of five. A record that grew by one
    // character would shift every record after it, so the value is capped and the length stays 12.
    EXPECT_EQ(THDiveLogFormat::profileRecord(1234.5).size(), 12) << "held to its digits";
    // Both values overreach here, the temperature by its sign and the pressure by its size, and
    // the record still has 3 + 4 + 4 characters.
    EXPECT_EQ(THDiveLogFormat::profile2Record(-3.0, 1.0e6).size(), 11);
    ASSERT_TRUE(execSql(path, QStringLiteral("INSERT INTO Logbook (ID, Number, Divedate, Entrytime, ProfileInt, "
                                             "Profile, Profile2, Watertemp) VALUES (1, 7, '2024-03-02', '09:05', 20, "
                                             "'%1', '%2', 18.5)")
                                  .arg(profile, profile2)));

    THDiveLog_Logbook logbook;
    ASSERT_TRUE(logbook.readFile(path));
    const auto summary = logbook.summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->value(QStringLiteral("version")).toString(), QStringLiteral("4.1.0"));
    // Joined from the program name and the version given to createDiveLogBase above.
    EXPECT_EQ(summary->value(QStringLiteral("program")).toString(), QStringLiteral("Thalvon 2.5"));
    EXPECT_EQ(summary->value(QStringLiteral("count")).toString(), QStringLiteral("1 Dive"));
    const auto dives = logbook.dives();
    // The size is asserted before first() is called, which must not be done on an empty list.
    ASSERT_TRUE(dives && dives->size() == 1);
    const THDiveLog_Dive &dive = dives->first();
    ASSERT_EQ(dive.profile.size(), 3u);
    EXPECT_NEAR(dive.profile[1].depth, 12.34, 1e-5);
    // A sample stores no time of its own. It follows from the position and ProfileInt: index 2
    // times 20 seconds is 40.
    EXPECT_DOUBLE_EQ(dive.profile[2].time, 40.0);
    EXPECT_DOUBLE_EQ(dive.profile[2].temp, 18.5);
    // Written as 200 bar but read back in psi: 200 × 14.5037738 = 2900.75476.
    EXPECT_NEAR(dive.profile[2].pressure, 2900.75476, 1e-4);
    EXPECT_EQ(dive.profile[0].alarmType, 0u);
}

// Each value is cut toward zero to its field's unit, keeps its sign where the field has room for
// one (temperatures under the ice), and is held to what the field's digits can show.
TEST(THDiveLogFormatTest, RecordsCutValuesTowardZeroWithinTheirDigits)
{
    // Neither NaN nor an infinity has digits to show. Both are written as zeros, so an infinite
    // temperature becomes 000 and not the upper limit 999.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Units are hundredths for depth and tenths for temperature and pressure: 24.56 becomes 245.6
    // and is cut to 245. 1.15f is really 1.1499999..., which a bare cut would turn into 114, yet
    // 115 is expected. A minus sign takes one of the three temperature characters, so -12.5 stops
    // at -99, while -0.05 cuts to zero and loses its sign. Depth and pressure have no room for a
    // sign, and negative values become zero.
    const struct {
        double depth, temp, bar;
        const char *depthField, *tempField, *barField;
    } cases[] = {
        {12.34, 24.56, 206.84, "01234", "245", "2068"},
        // Kept as floats, these lie a hair below the unit they stand for.
        {double(1.15f), double(0.7f), double(199.99f), "00115", "007", "1999"},
        {18.5, -1.5, 1.0, "01850", "-15", "0010"},
        {0.009, -0.05, 0.09, "00000", "000", "0000"},
        {-3.0, -12.5, -5.0, "00000", "-99", "0000"},
        {1234.5, 150.0, 1.0e6, "99999", "999", "9999"},
        {nan, inf, nan, "00000", "000", "0000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        // The characters after the measured fields are the same whatever the values: seven zeros
        // here, and 1000 at the end of the second record.
        EXPECT_EQ(THDiveLogFormat::profileRecord(c.depth), QLatin1String(c.depthField) + QLatin1String("0000000"));
        EXPECT_EQ(THDiveLogFormat::profile2Record(c.temp, c.bar),
                  QLatin1String(c.tempField) + QLatin1String(c.barField) + QLatin1String("1000"));
    }
}

TEST(THDiveLogHelpersTest, CoordinateTexts)
{
    struct Case {
        double value;
        bool latitude;
        const char *text;
    };
    // Values beyond 90 or 180 degrees give an empty text. Rounding has to carry upward:
    // 10.99999999 would otherwise show as 10°59'60.00", not 11°. The hemisphere comes from the
    // sign bit, so -0.0 is S although it is not less than zero. A worked case: 174.2197 leaves
    // 0.2197 × 60 = 13.182 minutes, and 0.182 × 60 = 10.92 seconds.
    const Case cases[] = {
        {-12.5, true, "12\u00B030'0.00\"S"},
        {91, true, ""},
        {-90.5, true, ""},
        {10.99999999, true, "11\u00B00'0.00\"N"},
        {12.504166666, true, "12\u00B030'15.00\"N"},
        {-0.0, true, "0\u00B00'0.00\"S"},
        {-181, false, ""},
        {174.2197, false, "174\u00B013'10.92\"E"},
        {-41.16569, false, "41\u00B09'56.48\"W"},
    };
    for (const Case &c : cases) {
        const QString text = c.latitude ? THDiveLog_Helpers::latitudeToCoordinateString(c.value)
                                        : THDiveLog_Helpers::longitudeToCoordinateString(c.value);
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.value;
        // What is written reads back to the same place (to the hundredth of a second).
        if (*c.text && c.value != 0) {
            // A hundredth of a second is about 0.0000028 degrees, so the rounding in the text
            // stays well within the tolerance. Out-of-range cases are skipped because they have no
            // text to parse.
            EXPECT_NEAR(*THDiveLog_Logbook::gpsStringToDecimal(text), c.value, 1e-5) << c.value;
        }
    }
}

TEST(THDiveLogHelpersTest, DatesTimesAndPictures)
{
    // The 59 seconds show that the time is cut to the minute: 07:04, not 07:05.
    const QDateTime date(QDate(2015, 5, 3), QTime(7, 4, 59));
    EXPECT_EQ(THDiveLog_Helpers::divelogDateStringFromDate(date), QStringLiteral("2015-05-03"));
    EXPECT_EQ(THDiveLog_Helpers::divelogTimeStringFromDate(date), QStringLiteral("07:04"));
    EXPECT_EQ(THDiveLog_Helpers::divelogDateStringFromDate(QDateTime()), QString());

    struct Case {
        QSize in, out;
    };
    // The wide pictures are scaled to a width of 430 and the tall and square ones to a height of
    // 320, with the other side following the proportions: 800 by 600 gives 430 × 600 / 800 =
    // 322.5, rounded to 323. Small pictures are enlarged too, as 100 by 50 shows.
    const Case cases[] = {
        {{800, 600}, {430, 323}}, {{300, 600}, {160, 320}}, {{100, 50}, {430, 215}}, {{500, 500}, {320, 320}}};
    for (const Case &c : cases) {
        QImage image(c.in, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_EQ(pngSize(THDiveLog_Helpers::pngImageDataForImage(image)), c.out)
            << c.in.width() << "x" << c.in.height();
    }
    EXPECT_TRUE(THDiveLog_Helpers::pngImageDataForImage(QImage()).isEmpty());

    // At 16 by 11 the flag is smaller than the 20 by 15 canvas, leaving four columns and four rows
    // around it. It has to be drawn at its own size for the corner to stay transparent.
    QImage flag(QSize(16, 11), QImage::Format_ARGB32);
    flag.fill(Qt::blue);
    const QByteArray png = THDiveLog_Helpers::pngImageDataForFlagImage(flag);
    QImage canvas = QImage::fromData(png, "PNG");
    // Asserted before pixels are read: data that failed to decode gives a null image, whose pixels
    // cannot be asked for.
    ASSERT_EQ(canvas.size(), QSize(20, 15));
    EXPECT_EQ(qAlpha(canvas.pixel(0, 0)), 0) << "the canvas around the flag stays clear";
    EXPECT_EQ(canvas.pixelColor(10, 7), QColor(Qt::blue));
}

TEST(THRtfTextTest, PlainTextOfNotes)
{
    struct Case {
        const char *rtf;
        const char *plain; // nullptr: not converted
    };
    const Case cases[] = {
        // Diving Log's empty note: one empty paragraph.
        {"{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1035{\\fonttbl{\\f0\\fnil\\fcharset0 Microsoft Sans Serif;}}\r\n"
         "\\viewkind4\\uc1\\pard\\f0\\fs17\\par\r\n}\r\n",
         "\n"},
        {"{\\rtf1 Hello\\par World\\tab!}", "Hello\nWorld\t!"},
        {"{\\rtf1 H\\'e4lv\\'e4l\\'e4 \\'80}", "H\u00E4lv\u00E4l\u00E4 \u20AC"},
        {"{\\rtf1\\uc1 caf\\u233?s \\u-3913?}", "caf\u00E9s \uF0B7"},
        {"{\\rtf1{\\*\\generator Riched20;}{\\colortbl;\\red0\\green0\\blue0;}Text \\{x\\}\\\\}", "Text {x}\\"},
        {"{\\rtf1{\\info{\\title Secret}}Visible}", "Visible"},
        {"Just notes, not rich text", nullptr},
        {"{\\rtf1 \u4E2D}", nullptr}, // not a Windows-1252 character
    };
    for (const Case &c : cases) {
        const std::optional<QString> plain = THRtfText::plainText(QString::fromUtf8(c.rtf));
        if (!c.plain) {
            EXPECT_FALSE(plain) << c.rtf;
        } else {
            EXPECT_EQ(plain.value_or(QStringLiteral("<none>")), QString::fromUtf8(c.plain)) << c.rtf;
        }
    }
    // The opening group is a level of its own, so the text goes one level deeper than the count of
    // added braces.
    const QString deep = QStringLiteral("{\\rtf1 ") + QString(THRtfText::kMaximumNesting + 1, QLatin1Char('{'));
    EXPECT_FALSE(THRtfText::plainText(deep)) << "groups nested beyond the limit are refused";
}

// ---- The schema upgrade ---------------------------------------------------------------------

namespace {

// A database in memory with a DBInfo row at the version and a table of applied steps.
class UpgradeDatabase {
public:
    // Each in-memory database belongs to its own connection, so every case starts from fresh
    // tables. The three statements go through one call, as sqlite3_exec runs all that a string
    // holds.
    explicit UpgradeDatabase(const char *version)
    {
        sqlite3_open(":memory:", &m_db);
        exec(QStringLiteral("CREATE TABLE DBInfo (DBVersion TEXT); CREATE TABLE Steps (Name TEXT);"
                            "INSERT INTO DBInfo VALUES ('%1')")
                 .arg(QLatin1String(version)));
    }
    ~UpgradeDatabase() { sqlite3_close(m_db); }
    // Lent, not handed over: the destructor closes the connection, so a caller must leave it open.
    sqlite3 *handle() const { return m_db; }
    void exec(const QString &sql) { sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr); }
    // Rows come in the order they were inserted, so the list shows both which update statements
    // ran and in what sequence. Statements that were rolled back leave no name.
    QStringList steps() const
    {
        QStringList names;
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT Name FROM Steps ORDER BY rowid", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            names.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))));
        sqlite3_finalize(s);
        return names;
    }

private:
    sqlite3 *m_db = nullptr;
};

QByteArray updateDocument(const QString &blocks)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<DBUpdate>%1</DBUpdate>").arg(blocks).toUtf8();
}

// Makes one update block with a separate SQL element per name, each recording its name in Steps.
// The attributes are passed as raw text so that a test can leave one out. Names go unescaped into
// both SQL and XML, so they must be plain words.
QString block(const QString &attributes, const QStringList &names)
{
    QString sql;
    for (const QString &name : names)
        sql += QStringLiteral("<SQL>INSERT INTO Steps VALUES ('%1')</SQL>").arg(name);
    return QStringLiteral("<Update %1>%2</Update>").arg(attributes, sql);
}

}

TEST(LogbookDBUpdateTest, BlocksRunAsAChainUpToTheTarget)
{
    const QString chain = block(QStringLiteral("FromVersion=\"4.0.0.5\" ToVersion=\"4.0.0.6\""), {"a1", "a2"})
                          + block(QStringLiteral("FromVersion=\"4.0.0.6\" ToVersion=\"4.1.0\""), {"b1"});
    struct Case {
        const char *start;
        QString blocks;
        const char *reached;
        QStringList steps;
    };
    const Case cases[] = {
        {"4.0.0.5", block(QStringLiteral("FromVersion=\"4.0.0.5\" ToVersion=\"4.1.0\""), {"one"}), "4.1.0", {"one"}},
        {"4.0.0.6", chain, "4.1.0", {"b1"}},
        {"4.0.0.5", chain, "4.1.0", {"a1", "a2", "b1"}},
        {"4.0.9", chain, "4.0.9", {}},
        {"4.0.0.5", block(QStringLiteral("FromVersion=\"4.0.0.5\" ToVersion=\"4.2\""), {"beyond"}), "4.0.0.5", {}},
        {"4.0.0.5", block(QStringLiteral("ToVersion=\"4.1.0\""), {"noFrom"}), "4.0.0.5", {}},
        {"4.0.0.5", block(QStringLiteral("FromVersion=\"4.0.0.5\""), {"noTo"}), "4.0.0.5", {}},
    };
    for (const Case &c : cases) {
        UpgradeDatabase db(c.start);
        LogbookDBUpdate update;
        QString error;
        const std::optional<QString> reached = update.updateDBWithDocument(
            db.handle(), updateDocument(c.blocks), QLatin1String(c.start), QStringLiteral("4.1.0"), &error);
        // Must be an assertion that stops the test, as the next line dereferences the result.
        ASSERT_TRUE(reached) << c.start << " " << c.blocks.toStdString();
        EXPECT_EQ(*reached, QLatin1String(c.reached)) << c.blocks.toStdString();
        EXPECT_EQ(db.steps(), c.steps) << c.blocks.toStdString();
        EXPECT_TRUE(error.isEmpty());
    }
}

TEST(LogbookDBUpdateTest, AFailedStatementStopsTheRunAndLeavesTheDatabaseAsItWas)
{
    struct Case {
        const char *name;
        QString blocks;
    };
    // In the first case a1 succeeds, the missing table then fails, and neither a3 nor the next
    // block is reached; a1 has to be undone as well. In the second, the SELECT finds the row a1
    // has just inserted, so it yields a row where a plain completion is required, and that counts
    // as a failure.
    const Case cases[] = {
        {"a statement that fails",
         QStringLiteral("<Update FromVersion=\"4.0.0.5\" ToVersion=\"4.0.0.6\"><SQL>INSERT INTO Steps VALUES "
                        "('a1')</SQL><SQL>INSERT INTO Nowhere VALUES (1)</SQL><SQL>INSERT INTO Steps VALUES "
                        "('a3')</SQL></Update>")
             + block(QStringLiteral("FromVersion=\"4.0.0.6\" ToVersion=\"4.1.0\""), {"b1"})},
        {"a statement that returns rows",
         QStringLiteral("<Update FromVersion=\"4.0.0.5\" ToVersion=\"4.1.0\"><SQL>INSERT INTO Steps VALUES "
                        "('a1')</SQL><SQL>SELECT * FROM Steps</SQL></Update>")},
    };
    for (const Case &c : cases) {
        UpgradeDatabase db("4.0.0.5");
        LogbookDBUpdate update;
        QString error;
        EXPECT_FALSE(update.updateDBWithDocument(db.handle(), updateDocument(c.blocks), QStringLiteral("4.0.0.5"),
                                                 QStringLiteral("4.1.0"), &error))
            << c.name;
        EXPECT_TRUE(db.steps().isEmpty()) << c.name << ": the run is one transaction";
        // The error text is kept for documents that cannot be parsed. A failed statement is told
        // by the missing result, with the text left empty.
        EXPECT_TRUE(error.isEmpty()) << c.name << ": not a parse failure";
    }

    // Two statements in one element: only the first runs.
    UpgradeDatabase db("4.0.0.5");
    LogbookDBUpdate update;
    // The rest of the element is dropped without a failure, and the target version is still
    // reported. Every statement of an update therefore needs an SQL element of its own.
    const QByteArray two = updateDocument(QStringLiteral(
        "<Update FromVersion=\"4.0.0.5\" ToVersion=\"4.1.0\"><SQL>INSERT INTO Steps VALUES ('first'); INSERT INTO "
        "Steps VALUES ('second')</SQL></Update>"));
    EXPECT_EQ(update.updateDBWithDocument(db.handle(), two, QStringLiteral("4.0.0.5"), QStringLiteral("4.1.0")),
              QStringLiteral("4.1.0"));
    EXPECT_EQ(db.steps(), QStringList{QStringLiteral("first")});
}

TEST(LogbookDBUpdateTest, DocumentsThatDoNotParseOrHaveNoRoot)
{
    struct Case {
        const char *name;
        QByteArray document;
        bool parseError;
    };
    // An empty document counts as a parse failure. So does one that declares an entity, which
    // keeps SQL text from being brought in through a document type. A well-formed document with a
    // different root also gives no result, but without the parse message, and the block inside it
    // is not run.
    const Case cases[] = {
        {"not well-formed", QByteArray("<DBUpdate><Update FromVersion=\"4.0.0.5\">"), true},
        {"empty", QByteArray(), true},
        {"an entity",
         QByteArray("<!DOCTYPE DBUpdate [<!ENTITY x \"INSERT INTO Steps VALUES ('x')\">]>"
                    "<DBUpdate><Update FromVersion=\"4.0.0.5\" ToVersion=\"4.1.0\"><SQL>&x;</SQL>"
                    "</Update></DBUpdate>"),
         true},
        {"another root",
         QByteArray("<Other><Update FromVersion=\"4.0.0.5\" ToVersion=\"4.1.0\"><SQL>INSERT INTO Steps VALUES "
                    "('x')</SQL></Update></Other>"),
         false},
    };
    for (const Case &c : cases) {
        UpgradeDatabase db("4.0.0.5");
        LogbookDBUpdate update;
        QString error;
        EXPECT_FALSE(update.updateDBWithDocument(db.handle(), c.document, QStringLiteral("4.0.0.5"),
                                                 QStringLiteral("4.1.0"), &error))
            << c.name;
        // Comparing with the flag checks both directions: the prefix must be there for parse
        // failures and must be absent for the wrong root.
        EXPECT_EQ(error.startsWith(QLatin1String("Parsing UpdateDB file failed: ")), c.parseError)
            << c.name << ": " << error.toStdString();
        EXPECT_TRUE(db.steps().isEmpty()) << c.name;
    }
}

TEST(LogbookDBUpdateTest, TheShippedStepsBringTheOldestVersionToTheCurrentOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.sql"));
    // Starts from the current schema and strips it below, so the steps are tried on a full logbook
    // with all its other tables.
    ASSERT_TRUE(THDiveLogFormat::createDiveLogBase(path, QStringLiteral("Old"), QString()));
    // The columns and table the steps add are taken away again, as a 4.0.0.5 file lacks them.
    ASSERT_TRUE(execSql(path, THForeignTest::olderLogbookStatements()));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    LogbookDBUpdate update;
    QString error;
    const auto reached = update.updateDB(db, THDiveLogFormat::updateResource, QStringLiteral("4.0.0.5"),
                                         THDiveLogFormat::currentVersion, &error);
    // Closed before the columns are read, since columnsOfFile opens the path again on a second
    // connection. It therefore sees what the update left in the file, not the state of this
    // connection.
    sqlite3_close(db);
    EXPECT_EQ(reached.value_or(QString()), THDiveLogFormat::currentVersion) << error.toStdString();
    for (const THDiveLogFormat::Table &table : THDiveLogFormat::tables()) {
        // Pairs each schema table with its list of used columns by name; a table without such a
        // list is passed over.
        for (const auto &[name, used] : usedColumns()) {
            if (table.name != QLatin1String(name))
                continue;
            const QStringList present = columnsOfFile(path, table.name);
            for (const QString &column : used)
                EXPECT_TRUE(present.contains(column)) << name << "." << column.toStdString();
        }
    }
}

// The CSV dive export: column choice and order, value forms, and quoting that spreadsheet
// readers (python's csv module here) take back whole.

#include "THInterchangeTestSupport.h"

#include "interchange/THCSVExporter.h"
#include "interchange/THInterchangeFormat.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "support/THTestSupport.h"
#include "util/THUtilities.h"

#include <QProcess>
#include <QStandardPaths>

using namespace THInterchangeTest;

namespace {

// Gives the tests a way to switch columns on and to export dives into lines, and takes the
// switched settings back afterwards.
class CSVExporterTest : public StoreTest {
protected:
    // The settings outlive the test, and a column left on would add a field to the rows that later
    // tests compare.
    void TearDown() override
    {
        for (const QString &key : m_switched)
            THSettings::shared().remove(key);
        StoreTest::TearDown();
    }
    // Takes column names without their csv. prefix and notes each full key for TearDown. The order
    // of the names has no influence on the order of the columns.
    void switchOn(const QStringList &fields)
    {
        for (const QString &field : fields) {
            m_switched.append(QStringLiteral("csv.") + field);
            THSettings::shared().setValue(m_switched.last(), true);
        }
    }
    // Exports to out.csv in the test's folder and returns its lines; dives must be saved
    // beforehand, as the exporter works from ids and the coordinator. The file's closing line
    // break yields an empty last entry. A text with a line break in it would be split over several
    // entries, so such a row has to be read from the file.
    QStringList exportLines(const QList<THManagedObjectID> &ids)
    {
        RecordingExportHost host;
        auto exporter = std::make_shared<THCSVExporter>();
        exporter->setController(&host);
        exporter->setPsc(coordinator());
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns nothing.
        EXPECT_TRUE(runExport([&] { exporter->exportCSVWithFilename(path(QStringLiteral("out.csv")), ids); }, host));
        // The last report to the host must carry the number of dives asked for.
        EXPECT_EQ(host.calls.last(), QStringLiteral("csvDone:%1:written").arg(ids.size()));
        return QString::fromUtf8(readFile(path(QStringLiteral("out.csv")))).split(QLatin1Char('\n'));
    }
    // Full settings keys, prefix included, that switchOn has set during this test.
    QStringList m_switched;
};

TEST_F(CSVExporterTest, TheKeyMapHoldsEveryColumnInKeyOrder)
{
    THCSVExporter exporter;
    const QStringList keys = exporter.keyMap().keys();
    // A column added to or taken from the exporter changes this number.
    EXPECT_EQ(keys.size(), 38);
    // The two keys first differ at the O and the r after csv.dive, and O comes first.
    EXPECT_LT(keys.indexOf(QStringLiteral("csv.diveOperator")), keys.indexOf(QStringLiteral("csv.diver")));
    EXPECT_EQ(keys.first(), QStringLiteral("csv.airEnd"));
    EXPECT_EQ(keys.last(), QStringLiteral("csv.weight"));
}

TEST_F(CSVExporterTest, DateAndDepthInMetricUnits)
{
    // The seconds differ from 0 so that the date field shows whether they are written.
    THDive *dive = newDive(QStringLiteral("a"), QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)));
    dive->setValueForKey(QStringLiteral("maxDepth"), 18.456);
    save();
    // Switched on in the opposite order to the one expected in the file, where the date comes
    // first.
    switchOn({QStringLiteral("maxDepth"), QStringLiteral("date")});
    // The column names are joined by a comma and a space without quotes, while the values are
    // quoted and joined by a comma alone. The depth 18.456 is rounded to 18.46. The empty third
    // entry is the blank line before the column names, and the last one follows the final line
    // break.
    EXPECT_EQ(exportLines({dive->objectID()}),
              (QStringList{QStringLiteral("Thalvon v%1 CSV Export").arg(THUtilities::thalvonVersion()),
                           QStringLiteral("Units: ") + THLocalized(QStringLiteral("UnitsMetric")), QString(),
                           THLocalized(QStringLiteral("ColDate")) + QStringLiteral(", ")
                               + THLocalized(QStringLiteral("ColMaxDepth")),
                           QStringLiteral("\"2024-02-03 04:05:06\",\"18.46\""), QString()}));
}

TEST_F(CSVExporterTest, ValueFormsOfTheColumns)
{
    // This dive holds nothing but its name, date and duration, so it shows what each of the other
    // columns does without a value.
    THDive *bare = newDive(QStringLiteral("bare"), QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)));
    bare->setValueForKey(QStringLiteral("totalDuration"), 3540);
    THDive *full = newDive(QStringLiteral("full"), QDateTime(QDate(2024, 2, 4), QTime(4, 5, 6)));
    full->setValueForKey(QStringLiteral("surfaceInterval"), 75.0);
    full->setValueForKey(QStringLiteral("diveNumber"), 12);
    // Added with Zoe first; the row expected below lists them by name, as Al, Zoe.
    full->addBuddy(QStringLiteral("Zoe"));
    full->addBuddy(QStringLiteral("Al"));
    auto *site = context().insertNewObject<THDiveSite>(THDiveSite::entityName());
    site->setValueForKey(QStringLiteral("name"), QStringLiteral("Reef"));
    full->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
    // Readings of 0 and below are readings: an ice dive at 0 °C air.
    THDive *cold = newDive(QStringLiteral("cold"), QDateTime(QDate(2024, 2, 5), QTime(4, 5, 6)));
    cold->setValueForKey(QStringLiteral("airTemp"), 0.0);
    cold->setValueForKey(QStringLiteral("tempLow"), -1.5);
    cold->setValueForKey(QStringLiteral("totalDuration"), 1800);
    // The pressures are in psi and the file shows bar: 2900 becomes 199.95 and 725 becomes 49.99.
    cold->addTankAndGas(THUtilities::tankWithO2(21, 0, 2900.0, 725.0, 1800.0, &context()));
    save();
    switchOn({QStringLiteral("notes"), QStringLiteral("certification"), QStringLiteral("site"),
              QStringLiteral("surfaceInterval"), QStringLiteral("buddies"), QStringLiteral("tags"),
              QStringLiteral("totalDuration"), QStringLiteral("diveNumber"), QStringLiteral("gpsLat"),
              QStringLiteral("airStart"), QStringLiteral("airEnd"), QStringLiteral("airTemp"),
              QStringLiteral("tempLow")});
    const QStringList lines = exportLines({bare->objectID(), full->objectID(), cold->objectID()});
    ASSERT_GE(lines.size(), 7);
    // Column order: airEnd, airStart, airTemp, buddies, certification, diveNumber, gpsLat, notes,
    // site, surfaceInterval, tags, tempLow, totalDuration. No buddies and no tags leave their
    // columns empty, and so do the pressures and temperatures a dive does not have.
    // No surface interval and a site without a position leave those fields empty too.
    EXPECT_EQ(lines.at(4), QStringLiteral("\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"3540\""));
    // No duration was set on this dive, and its last field is 0, not empty as for the other absent
    // values. The interval of 75 minutes is written as 01:15.
    EXPECT_EQ(lines.at(5),
              QStringLiteral("\"\",\"\",\"\",\"Al, Zoe\",\"\",\"12\",\"\",\"\",\"Reef\",\"01:15\",\"\",\"\",\"0\""));
    // The end pressure comes before the start pressure because the columns follow the order of
    // their keys. The air temperature of 0 and the negative low temperature are both written, with
    // two decimals.
    EXPECT_EQ(lines.at(6),
              QStringLiteral("\"49.99\",\"199.95\",\"0.00\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"-1.50\","
                             "\"1800\""));
}

// A value the dive holds is written, 0 included; one it does not hold leaves its field empty, as
// the dive list and the PDF show them. A consumption rate is written wherever the list shows one
// (a rate that works out to 0 too); a site's 0 latitude or longitude is a site without a position.
TEST_F(CSVExporterTest, ZerosAreWrittenAndMissingValuesLeftEmpty)
{
    THTest::UnitsSetting metric(0);
    // One tank serves all the cases, so their rates differ through the pressures alone.
    THTank *tank = THUtilities::defaultTank(&context());
    auto site = [&](std::optional<double> lat, std::optional<double> lon) {
        auto *s = context().insertNewObject<THDiveSite>(THDiveSite::entityName());
        s->setValueForKey(QStringLiteral("name"), QStringLiteral("Site"));
        if (lat)
            s->setValueForKey(QStringLiteral("gpsLat"), *lat);
        if (lon)
            s->setValueForKey(QStringLiteral("gpsLon"), *lon);
        return s;
    };
    // The row flag separates a dive without any tank row from one whose row has no pressures. The
    // last two members are the latitude and longitude texts expected in the file.
    struct Case {
        const char *name;
        bool row;
        std::optional<double> airStart, airEnd; // psi
        THDiveSite *site;
        QString lat, lon;
    };
    // The cases go from no tank data to a normal dive. A start pressure alone gives no rate, equal
    // pressures give a rate of 0, and a site at 0/0 is expected to leave its fields empty just
    // like a site without a position.
    const QList<Case> cases{
        {"no tank row, no site", false, {}, {}, nullptr, "", ""},
        {"no pressures, a site without a position", true, {}, {}, site({}, {}), "", ""},
        {"no end pressure, a site at 0/0", true, 3000.0, {}, site(0.0, 0.0), "", ""},
        {"nothing used, a site at a position", true, 3000.0, 3000.0, site(35.9, 14.4), "35.90000", "14.40000"},
        {"2000 psi used", true, 3000.0, 1000.0, nullptr, "", ""},
    };
    QList<THManagedObjectID> ids;
    QList<THDive *> dives;
    for (const Case &c : cases) {
        // All dives start at the same moment, so matching row i to case i relies on the export
        // keeping the order of the ids.
        THDive *dive = newDive(QString::fromLatin1(c.name), QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)));
        // Average depth and duration are the same in every case, so a missing rate can only be due
        // to the tank row or its pressures.
        dive->setValueForKey(QStringLiteral("averageDepth"), 20.0);
        dive->setValueForKey(QStringLiteral("totalDuration"), 2400);
        if (c.row)
            dive->addTankAndGas(THUtilities::tankWithO2(21, 0, c.airStart, c.airEnd, 2400, tank, &context()));
        if (c.site)
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), c.site);
        ids << dive->objectID();
        dives << dive;
    }
    save();
    switchOn({QStringLiteral("sacRate"), QStringLiteral("rmv"), QStringLiteral("gpsLat"), QStringLiteral("gpsLon")});
    const QStringList lines = exportLines(ids);
    ASSERT_GE(lines.size(), 4 + cases.size());
    // Column order: gpsLat, gpsLon, rmv, sacRate.
    auto rate = [](const QString &shown, double value) {
        // The text the dive list shows decides whether there is a rate at all; the number itself
        // comes from the dive's unformatted rate, with two decimals. Testing the number for 0
        // instead would hide the rate of a dive that used no gas.
        return shown.isEmpty() ? QString() : QString::fromLatin1(THInterchangeFormat::fixed2(value));
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        SCOPED_TRACE(c.name);
        const THDive *dive = dives.at(i);
        // The expected rates are worked out by the dive itself, so this test pins when a rate is
        // written and in which form, not the formula behind it.
        const QString sac = rate(dive->displaySACRateWithUnits(), dive->sacRate(0));
        const QString rmv = rate(dive->displayRMVRateWithUnits(), dive->rmvRate(0));
        // The markers follow the column order, so the RMV goes before the SAC rate. Standard
        // strings make a failed comparison readable in the test output.
        EXPECT_EQ(lines.at(4 + i).toStdString(),
                  QStringLiteral("\"%1\",\"%2\",\"%3\",\"%4\"").arg(c.lat, c.lon, rmv, sac).toStdString());
        // Every case with an end pressure also has a start pressure, so looking at the end
        // pressure covers both.
        EXPECT_EQ(sac.isEmpty(), !c.airEnd) << "a rate wherever both pressures are held";
        // Two empty optionals compare equal as well, so the second condition keeps the dives
        // without pressures out of this branch.
        if (c.airStart == c.airEnd && c.airEnd) {
            EXPECT_EQ(sac, QStringLiteral("0.00"));
            EXPECT_EQ(rmv, QStringLiteral("0.00"));
        }
    }
}

TEST_F(CSVExporterTest, TextsStayAsTheyAreInTheirFields)
{
    // The quoting is judged by an independent CSV reader, and without it the test is skipped.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    THDive *dive = newDive(QStringLiteral("q"), QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)));
    // Holds all that needs quoting in one text: double quotes, a pair of them side by side, a
    // comma and a line break.
    const QString notes = QStringLiteral("He said \"wow\", then\nleft, \"\" twice");
    dive->setValueForKey(QStringLiteral("notes"), notes);
    dive->setValueForKey(QStringLiteral("weight"), QStringLiteral("6 kg"));
    // Texts that look like numbers stay texts.
    dive->setValueForKey(QStringLiteral("computerSerial"), QStringLiteral("00003567"));
    // Read as a number, 1e3 would turn into 1000, just as the serial number above would lose its
    // leading zeros and 12.50 its last digit.
    dive->setValueForKey(QStringLiteral("computer"), QStringLiteral("1e3"));
    dive->setValueForKey(QStringLiteral("visibility"), QStringLiteral("12.50"));
    save();
    switchOn({QStringLiteral("notes"), QStringLiteral("weight"), QStringLiteral("computerSerial"),
              QStringLiteral("computer"), QStringLiteral("visibility")});
    // The returned lines are not used: the line break in the notes cuts the row in two there. The
    // call is made for the file it leaves behind.
    exportLines({dive->objectID()});
    QProcess process;
    // An empty newline argument hands line breaks to the csv module unchanged, so one inside
    // quotes stays part of its field. The blank line counts as a row, which makes the dive the
    // fifth one, rows[4].
    process.start(python, {QStringLiteral("-c"),
                           QStringLiteral("import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline='')))\n"
                                          "print(repr(rows[4]))"),
                           path(QStringLiteral("out.csv"))});
    ASSERT_TRUE(process.waitForFinished(30000));
    // Python's repr shows the line break as a backslash and n, hence the doubled backslash here.
    // The fields come in key order: computer, computerSerial, notes, visibility, weight.
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
              QStringLiteral("['1e3', '00003567', 'He said \"wow\", then\\nleft, \"\" twice', '12.50', '6 kg']"));
}

}

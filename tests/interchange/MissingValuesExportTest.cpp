// Exports leave what a dive never recorded empty and write a recorded 0 as 0 (a site's position
// of 0 is none, as the map reads it); temperatures carry their unit as the window writes it.

#include "THInterchangeTestSupport.h"

#include "interchange/THCSVExporter.h"
#include "interchange/THPDFExporterDives.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"

#include <QProcess>
#include <QStandardPaths>

#include <optional>

using namespace THInterchangeTest;

namespace {

// Adds to the store fixture a builder for sites with optional coordinates and the removal of the
// shared settings after each test.
class MissingValuesExportTest : public StoreTest {
protected:
    // The settings are one shared object, so a column or unit left set here would change the
    // exports of later tests.
    void TearDown() override
    {
        for (const char *key : {"csv.surfaceInterval", "csv.gpsLat", "csv.gpsLon", "pdfExportIncludeNotesPage",
                                "pdfExportIncludePhotosPage", "units"})
            THSettings::shared().remove(QLatin1String(key));
        StoreTest::TearDown();
    }
    // A coordinate that is not given stays unset on the site, which is a different case from a
    // stored 0.
    THDiveSite *site(std::optional<double> lat, std::optional<double> lon)
    {
        auto *s = context().insertNewObject<THDiveSite>(THDiveSite::entityName());
        s->setValueForKey(QStringLiteral("name"), QStringLiteral("Reef"));
        if (lat)
            s->setValueForKey(QStringLiteral("gpsLat"), *lat);
        if (lon)
            s->setValueForKey(QStringLiteral("gpsLon"), *lon);
        return s;
    }
};

TEST_F(MissingValuesExportTest, CSVSurfaceIntervalAndCoordinates)
{
    // Each row pairs what a dive holds with the three fields expected for it. An interval of 75
    // minutes becomes 01:15 and a recorded 0 becomes 00:00, while no interval gives an empty
    // field. A position needs both halves: latitude 12 alone leaves both coordinate fields empty.
    const struct {
        const char *name;
        std::optional<double> surfaceInterval; // minutes
        bool hasSite;
        std::optional<double> lat, lon;
        const char *line; // surfaceInterval, gpsLat, gpsLon in column order: gpsLat, gpsLon, surfaceInterval
    } cases[] = {
        {"nothing recorded, no site", {}, false, {}, {}, R"("","","")"},
        {"a site without a position", {}, true, {}, {}, R"("","","")"},
        {"a recorded 0 interval, a position of 0 (none)", 0.0, true, 0.0, 0.0, R"("","","00:00")"},
        {"values", 75.0, true, 35.5, -14.25, R"("35.50000","-14.25000","01:15")"},
        {"a latitude alone (no position)", {}, true, 12.0, {}, R"("","","")"},
    };
    QList<THManagedObjectID> ids;
    for (const auto &c : cases) {
        // The list of ids grows by one with each case, so the dives fall on 1 to 5 January, in the
        // order of the table.
        THDive *dive =
            newDive(QString::fromLatin1(c.name), QDateTime(QDate(2024, 1, 1 + int(ids.size())), QTime(9, 0)));
        // This asks whether the optional holds a value, not whether the value is nonzero, so the
        // recorded 0 is stored too.
        if (c.surfaceInterval)
            dive->setValueForKey(QStringLiteral("surfaceInterval"), *c.surfaceInterval);
        if (c.hasSite)
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site(c.lat, c.lon));
        ids << dive->objectID();
    }
    // The exporter is handed ids and the coordinator rather than this context, so the dives have
    // to be saved before it runs.
    save();
    for (const char *key : {"csv.surfaceInterval", "csv.gpsLat", "csv.gpsLon"})
        THSettings::shared().setValue(QLatin1String(key), true);
    RecordingExportHost host;
    auto exporter = std::make_shared<THCSVExporter>();
    exporter->setController(&host);
    exporter->setPsc(coordinator());
    const QString target = path(QStringLiteral("out.csv"));
    ASSERT_TRUE(runExport([&] { exporter->exportCSVWithFilename(target, ids); }, host));
    const QStringList lines = QString::fromUtf8(readFile(target)).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4 + qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines.at(4 + qsizetype(i)), QString::fromLatin1(cases[i].line)) << cases[i].name;
}

TEST_F(MissingValuesExportTest, PDFTemperaturesCarryTheWindowsUnit)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "poppler-utils are not installed";
    // The expected texts drop the fraction instead of rounding: 16 and 18.4 °C are 60.8 and 65.12
    // °F and appear as 60–65, and -3.5 appears as -3. Equal low and high readings collapse to one
    // number, and a high reading without a low one stands alone.
    const struct {
        int units;
        std::optional<double> low, high, air; // degrees Celsius
        QString water, airText; // the texts after "Water Temp:" and "Air Temp:"
    } cases[] = {
        {0, 16.0, 18.4, 0.0, QStringLiteral("16–18 ") + THLocalized(QStringLiteral("TempC")),
         QStringLiteral("0 ") + THLocalized(QStringLiteral("TempC"))},
        {1, 16.0, 18.4, 0.0, QStringLiteral("60–65 ") + THLocalized(QStringLiteral("TempF")),
         QStringLiteral("32 ") + THLocalized(QStringLiteral("TempF"))},
        {2, 0.0, 0.0, {}, QStringLiteral("0 ") + THLocalized(QStringLiteral("TempC")), QString()},
        {0,
         {},
         22.0,
         -3.5,
         QStringLiteral("22 ") + THLocalized(QStringLiteral("TempC")),
         QStringLiteral("-3 ") + THLocalized(QStringLiteral("TempC"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.units);
        THDive *dive = newDive(QStringLiteral("t"), QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
        if (c.low)
            dive->setValueForKey(QStringLiteral("tempLow"), *c.low);
        if (c.high)
            dive->setValueForKey(QStringLiteral("tempHigh"), *c.high);
        if (c.air)
            dive->setValueForKey(QStringLiteral("airTemp"), *c.air);
        save();
        // Only the setting changes between cases; the dive's readings stay in degrees Celsius, so
        // any conversion has to happen during the export.
        THSettings::shared().setValue(QStringLiteral("units"), c.units);
        RecordingExportHost host;
        auto exporter = std::make_shared<THPDFExporterDives>();
        exporter->setController(&host);
        exporter->setPsc(coordinator());
        const QString pdf = path(QStringLiteral("log.pdf"));
        ASSERT_TRUE(runExport([&] { exporter->exportPDFWithFilename(pdf, {dive->objectID()}); }, host));
        QProcess process;
        // The layout option keeps text that shares a line on the page together, so a value follows
        // its title; the final dash sends the text to standard output.
        process.start(QStandardPaths::findExecutable(QStringLiteral("pdftotext")),
                      {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString body = QString::fromUtf8(process.readAllStandardOutput());
        // Returns the rest of the line after the first occurrence of the title. A missing title
        // gives a marker instead of an empty string, so the case without an air temperature passes
        // only if the title is printed with nothing after it.
        auto after = [&](const char *key) {
            const QString title = THLocalized(QLatin1String(key)) + QLatin1Char(':');
            const qsizetype at = body.indexOf(title);
            return at < 0 ? QStringLiteral("<no title>")
                          : body.mid(at + title.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
        };
        EXPECT_EQ(after("WaterTemp"), c.water) << body.toStdString();
        EXPECT_EQ(after("AirTemp"), c.airText);
        // The dive is deleted and the deletion saved, so the next case does not find it in the
        // store.
        context().deleteObject(dive);
        save();
    }
}

}

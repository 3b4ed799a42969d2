// Sample temperatures on their way from another program's file to a UDDF document: a sample
// the computer took no temperature at carries the last reading, never 0 degrees Celsius; and a
// stored dive whose temperature flag and blob disagree exports no sample temperature.

#include "THInterchangeTestSupport.h"

#include "download/THImportMode.h"
#include "download/THImporter_Suunto.h"
#include "interchange/THExporterDan.h"
#include "interchange/THUDDFExporter.h"
#include "interchange/THXMLExporter.h"
#include "model/THDive.h"
#include "platform/store/THFetchRequest.h"
#include "platform/THZipArchive.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"

#include <QRegularExpression>

using namespace THInterchangeTest;

namespace {

class TemperatureExportTest : public StoreTest {};

TEST_F(TemperatureExportTest, AnSDEDiveExportsOnlyItsReadings)
{
    // A Vyper reads the water at the start, at the deepest point and at the end; every other
    // sample of the file says 0.
    const QString archive = THTest::sharedFixture(QStringLiteral("sde/TestDiveDM3.SDE"));
    if (archive.isEmpty())
        GTEST_SKIP() << "the shared fixture sde/TestDiveDM3.SDE is not available";
    THImportModes::setCurrentMode(THImportMode::CheckAll);
    auto importer = std::make_shared<THImporter_Suunto>();
    importer->setSelectedManufacturer(QStringLiteral("Suunto"));
    importer->setDeviceRoot(path(QStringLiteral("dev")));
    importer->setDeviceType(QStringLiteral("THImporterSDE"));
    importer->setFilename(archive);
    RecordingImportHost importHost(&context());
    ASSERT_EQ(runImport(importer, importHost, coordinator()), QStringLiteral("complete:1"));

    QList<THManagedObjectID> ids;
    for (THManagedObject *object : context().executeFetchRequest(THFetchRequest(THDive::entityName())))
        ids.append(object->objectID());
    ASSERT_EQ(ids.size(), 1);

    RecordingExportHost host;
    auto exporter = std::make_shared<THUDDFExporter>();
    exporter->setController(&host);
    exporter->setPsc(coordinator());
    const QString target = path(QStringLiteral("sde.uddf"));
    ASSERT_TRUE(runExport([&] { exporter->exportUDDFWithFilename(target, ids); }, host));
    const QString document = QString::fromUtf8(readFile(target));

    EXPECT_FALSE(document.contains(QStringLiteral("273.15"))) << "a sample without a reading exported as 0 °C";
    // Every waypoint still has its temperature: 14 °C until the reading at the deepest point,
    // 10 °C from there on.
    static const QRegularExpression waypoint(QStringLiteral("<waypoint>(.*?)</waypoint>"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression temperature(QStringLiteral("<temperature>([^<]*)</temperature>"));
    QStringList temperatures;
    for (auto it = waypoint.globalMatch(document); it.hasNext();)
        temperatures.append(temperature.match(it.next().captured(1)).captured(1));
    ASSERT_EQ(temperatures.size(), 65);
    EXPECT_EQ(temperatures.count(QStringLiteral("287.15")), 9);
    EXPECT_EQ(temperatures.count(QStringLiteral("283.15")), 56);
}

// A dive stored by an older version with its temperature flag and its blob's temperature option
// at odds (the option without a reading behind it, or the flag without a temperature in the
// blob): its samples hold no reading, and no writer writes one for them.
TEST_F(TemperatureExportTest, ADiveWhoseFlagAndBlobDisagreeExportsNoSampleTemperature)
{
    std::vector<THSample> samples;
    for (int i = 0; i < 4; ++i) {
        THSample s;
        s.time = float(i * 10);
        s.depth = 12.5f;
        samples.push_back(s);
    }
    THDive *optionOnly = newDive(QStringLiteral("option-only"), QDateTime(QDate(2021, 5, 1), QTime(9, 0)));
    optionOnly->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptionTemp));
    THDive *flagOnly = newDive(QStringLiteral("flag-only"), QDateTime(QDate(2021, 5, 2), QTime(9, 0)));
    flagOnly->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptionAir));
    flagOnly->setValueForKey(QStringLiteral("hasTemp"), true);
    save();
    const QList<THManagedObjectID> ids{optionOnly->objectID(), flagOnly->objectID()};

    RecordingExportHost uddfHost;
    auto uddf = std::make_shared<THUDDFExporter>();
    uddf->setController(&uddfHost);
    uddf->setPsc(coordinator());
    ASSERT_TRUE(runExport([&] { uddf->exportUDDFWithFilename(path(QStringLiteral("odd.uddf")), ids); }, uddfHost));
    const QString document = QString::fromUtf8(readFile(path(QStringLiteral("odd.uddf"))));
    EXPECT_EQ(document.count(QStringLiteral("<waypoint>")), 8);
    EXPECT_FALSE(document.contains(QStringLiteral("<temperature>")));

    RecordingExportHost xmlHost;
    auto xml = std::make_shared<THXMLExporter>();
    xml->setController(&xmlHost);
    xml->setPsc(coordinator());
    ASSERT_TRUE(runExport([&] { xml->exportXMLWithFilename(path(QStringLiteral("odd.xml")), ids); }, xmlHost));
    const QString logbook = QString::fromUtf8(readFile(path(QStringLiteral("odd.xml"))));
    EXPECT_EQ(logbook.count(QStringLiteral("<sample>")), 8);
    EXPECT_FALSE(logbook.contains(QRegularExpression(QStringLiteral("<temperature>[^<]"))));

    RecordingExportHost danHost;
    auto dan = std::make_shared<THExporterDan>();
    dan->setController(&danHost);
    dan->setPsc(coordinator());
    ASSERT_TRUE(runExport([&] { dan->exportWithFilename(path(QStringLiteral("odd.zip")), ids); }, danHost));
    for (const QString &entry : THZipArchive::entryNames(path(QStringLiteral("odd.zip")))) {
        for (const QString &line : QString::fromLatin1(THZipArchive::entryData(path(QStringLiteral("odd.zip")), entry))
                                       .split(QStringLiteral("\r\n"))) {
            if (line.startsWith(QLatin1Char('|'))) {
                EXPECT_EQ(line.split(QLatin1Char('|')).value(8), QString()) << line.toStdString();
            }
        }
    }
}

}

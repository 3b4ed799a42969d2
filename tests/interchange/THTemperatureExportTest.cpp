// Sample temperatures on their way from another program's file to a UDDF document: a sample
// the computer took no temperature at carries the last reading, never 0 degrees Celsius.

#include "THInterchangeTestSupport.h"

#include "download/THImportMode.h"
#include "download/THImporter_Suunto.h"
#include "interchange/THUDDFExporter.h"
#include "model/THDive.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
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

}

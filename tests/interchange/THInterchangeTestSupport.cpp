/*
 * Gives the interchange tests a throwaway logbook, runs exports and imports against it, and checks
 * the files that come out. SetUp points the data folder at a temporary directory and opens the
 * main store there, and TearDown undoes the process-wide settings it changed. Export and import
 * runs report to recording hosts, and the run helpers block until the host's record shows an end
 * or a timeout passes. Imports can go into a second, lazily created store, so what was read back
 * can be compared with the source logbook. The fixture builder fills the main store with dives
 * chosen for awkward text, absent values and explicit zeros.
 */
#include "THInterchangeTestSupport.h"

#include "download/THImportMode.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/THSettings.h"
#include "support/THTestSupport.h"

#include <QFile>

namespace THInterchangeTest {

// The switch has no default, so a compiler with the usual warnings can point out a newly added
// outcome. A value outside the enum falls through to a null string, which matches none of the
// names.
QString outcomeName(THExportOutcome outcome)
{
    switch (outcome) {
    case THExportOutcome::Written:
        return QStringLiteral("written");
    case THExportOutcome::Failed:
        return QStringLiteral("failed");
    case THExportOutcome::Cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

// Looks at the total count, so it returns at once for a host that completed an earlier run. For a
// host used more than once, runExport compares against the count before the start.
bool RecordingExportHost::waitForCompletion(int timeoutMs)
{
    return THTest::waitUntil([this] { return completions > 0; }, timeoutMs);
}

// The environment variable is set before the settings and the store are touched, so data paths
// resolved from it afterwards land in the temporary directory. A failed ASSERT here ends SetUp and
// skips the test body, but TearDown still runs, possibly with no context or coordinator.
void StoreTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_previousDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
    // Units and import mode live in settings shared by the whole process, so each test starts from
    // fixed values instead of what an earlier one left.
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    ASSERT_TRUE(m_coordinator->addPersistentStore(m_dir.filePath(QStringLiteral("Thalvon.sqlite")), {}, &error))
        << error.toString().toStdString();
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
}

void StoreTest::TearDown()
{
    // The context was built on the coordinator, so it goes first, in reverse order of creation.
    m_context.reset();
    m_coordinator.reset();
    THSettings::shared().remove(QStringLiteral("units"));
    THSettings::shared().remove(THImportModes::settingKey);
    qputenv("XDG_DATA_HOME", m_previousDataHome);
}

// The dive is only inserted in the test's context; nothing reaches the store until save() is
// called. The pointer belongs to the context, so callers don't delete it.
THDive *StoreTest::newDive(const QString &identifier, const QDateTime &start)
{
    auto *dive = m_context->insertNewObject<THDive>(THDive::entityName());
    dive->setValueForKey(QStringLiteral("identifier"), identifier);
    dive->setDate(start);
    return dive;
}

// The ASSERT leaves only this helper: a failed save marks the test as failed, yet the caller
// carries on with its next statement.
void StoreTest::save()
{
    THError error;
    ASSERT_TRUE(m_context->save(&error)) << error.toString().toStdString();
}

bool StoreTest::runExport(const std::function<void()> &start, RecordingExportHost &host)
{
    // A host that served an earlier export already holds its completion: wait for this one's.
    const auto before = host.completions;
    // Since the count was read before this call, an export that completes inside start() is
    // noticed as well as one that finishes later.
    start();
    return THTest::waitUntil([&] { return host.completions > before; }, 20000);
}

// A file that can't be opened and an empty file both give an empty array, so a test that must tell
// them apart has to check for existence itself.
QByteArray StoreTest::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Replaces any existing content. The bytes are written without newline translation, and the file
// is flushed and closed when it goes out of scope.
void StoreTest::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}

#include "download/THImporter.h"
#include "model/THBuddy.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "samples/THSampleUtils.h"

#include <QProcess>
#include <QStandardPaths>

namespace THInterchangeTest {

// Calls are recorded as "kind:text". Matching includes the colon, so "err" doesn't pick up
// "error:disk full", while "error" does and yields "disk full", cut at position 5 + 1 = 6. Order
// of arrival is kept.
QStringList RecordingImportHost::callsOf(const QString &kind) const
{
    QStringList out;
    for (const QString &call : calls)
        if (call.startsWith(kind + QLatin1Char(':')))
            out.append(call.mid(kind.size() + 1));
    return out;
}

// Returns the earliest ending call, prefix included, whichever of the four kinds it is: the outer
// loop follows arrival order, not the order of the kinds. Null means the run recorded no ending.
QString RecordingImportHost::endCall() const
{
    for (const QString &call : calls)
        for (const char *kind : {"complete:", "cancelled:", "error:", "notice:"})
            if (call.startsWith(QLatin1String(kind)))
                return call;
    return {};
}

// Created on first use and kept, so successive imports in one test add to the same store. It has
// its own file beside the main store's.
const THPersistentStoreCoordinatorPtr &StoreTest::importCoordinator()
{
    if (!m_importCoordinator) {
        m_importCoordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
        EXPECT_TRUE(
            m_importCoordinator->addPersistentStore(m_dir.filePath(QStringLiteral("Import.sqlite")), {}, &error))
            << error.toString().toStdString();
    }
    return m_importCoordinator;
}

// Each call makes a new context, so a check after an import starts without objects registered by
// an earlier one.
std::unique_ptr<THManagedObjectContext> StoreTest::importedContext()
{
    return std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, importCoordinator());
}

// The host is handed over by address and must outlive the run. A run that never ends shows up as a
// null result, since the first wait's outcome isn't checked.
QString StoreTest::runImport(const std::shared_ptr<THImporter> &importer, RecordingImportHost &host,
                             const THPersistentStoreCoordinatorPtr &into)
{
    importer->setWindowController(&host);
    importer->setPsc(into);
    // Taken before the start, as the baseline for the last wait. If the caller holds the sole
    // reference, this is 1; the run's own references raise it, and the wait ends when it is back
    // to 1. Reading it after the start would count the run's share too.
    const long held = importer.use_count();
    THWorker importerRun = THImporter::startImport(importer);
    THTest::waitUntil([&] { return host.ended; }, 60000);
    // The import thread lets the importer (and with it its connection to the logbook's file) go
    // after its last report: wait for that too, so that nothing of the run touches the files
    // once this returns (a next import may remove them, the test's folder goes at its end).
    EXPECT_TRUE(THTest::waitUntil([&] { return importer.use_count() <= held; }, 60000));
    return host.endCall();
}

// Without xmllint on the machine the check passes silently. The --nonet option keeps the result
// independent of network access.
void StoreTest::expectWellFormed(const QString &path)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty())
        return;
    QProcess process;
    process.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--nonet"), path});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Skips silently when either the tool or the schema fixture is absent, so a pass proves validity
// only where both are installed.
void StoreTest::expectValidUDDF(const QString &path)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    const QString schema = THTest::sharedFixture(QStringLiteral("uddf/uddf_3.2.0.xsd"));
    if (xmllint.isEmpty() || schema.isEmpty() || !QFile::exists(schema))
        return;
    QProcess process;
    process.start(xmllint,
                  {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"), schema, path});
    ASSERT_TRUE(process.waitForFinished(120000));
    // One mistake can repeat for many elements, so the error output is cut to 4000 bytes to keep
    // the test log readable.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().left(4000).toStdString();
}

// The returned ids are in the order full, bare, lake; tests can rely on these positions.
QList<THManagedObjectID> StoreTest::buildFixtureLogbook()
{
    THManagedObjectContext &c = context();
    auto text = [](THManagedObject *object, const char *key, const QString &value) {
        object->setValueForKey(QString::fromLatin1(key), value);
    };

    auto *diver = c.insertNewObject<THDiver>(THDiver::entityName());
    text(diver, "firstName", QStringLiteral("Ada"));
    text(diver, "lastName", QStringLiteral("Lovelace"));

    auto *reef = c.insertNewObject<THDiveSite>(THDiveSite::entityName());
    text(reef, "country", QStringLiteral("Egypt"));
    text(reef, "location", QStringLiteral("Red Sea"));
    // The ampersand and angle brackets must be escaped in XML, so an exporter that writes names
    // raw fails the well-formedness check.
    text(reef, "name", QStringLiteral("Elphinstone & <North>"));
    text(reef, "bodyOfWater", QStringLiteral("Red Sea"));
    text(reef, "waterType", QStringLiteral("Salt"));
    text(reef, "difficulty", QStringLiteral("Advanced"));
    // An explicit zero, to be told apart from an altitude that was never set.
    reef->setValueForKey(QStringLiteral("altitude"), 0.0);
    reef->setValueForKey(QStringLiteral("gpsLat"), 25.31234);
    reef->setValueForKey(QStringLiteral("gpsLon"), 34.86012);

    auto *lake = c.insertNewObject<THDiveSite>(THDiveSite::entityName());
    text(lake, "country", QStringLiteral("Switzerland"));
    text(lake, "location", QStringLiteral("Lake Geneva"));
    text(lake, "name", QStringLiteral("Ouchy"));
    lake->setValueForKey(QStringLiteral("altitude"), 372.0);

    auto *computer = c.insertNewObject<THGearItem>(THGearItem::entityName());
    text(computer, "type", QStringLiteral("Computer"));
    text(computer, "manufacturer", QStringLiteral("Shearwater"));
    text(computer, "name", QStringLiteral("Petrel 3"));
    text(computer, "serial", QStringLiteral("A1B2C3"));
    computer->setObjectForKey(QStringLiteral("relationshipOwner"), diver);
    auto *fins = c.insertNewObject<THGearItem>(THGearItem::entityName());
    text(fins, "type", QStringLiteral("Fins"));
    text(fins, "manufacturer", QStringLiteral("Scubapro"));
    text(fins, "name", QStringLiteral("Jet Fins"));

    // 1: everything.
    THDive *full = newDive(QStringLiteral("A1B2C3-20240512101500"), QDateTime(QDate(2024, 5, 12), QTime(10, 15, 0)));
    text(full, "computer", QStringLiteral("Shearwater Petrel 3"));
    text(full, "computerSerial", QStringLiteral("A1B2C3"));
    text(full, "gasModel", QStringLiteral("Nitrox"));
    text(full, "decoModel", QStringLiteral("Bühlmann ZHL-16C"));
    text(full, "visibility", QStringLiteral("20 m"));
    text(full, "weather", QStringLiteral("Sunny"));
    text(full, "weight", QStringLiteral("6 kg"));
    text(full, "diveMaster", QStringLiteral("Mohamed"));
    text(full, "diveOperator", QStringLiteral("Blue \"Reef\" Divers"));
    text(full, "boatCaptain", QStringLiteral("Ahmed"));
    text(full, "boatName", QStringLiteral("Sea Star"));
    text(full, "current", QStringLiteral("Strong"));
    text(full, "surfaceConditions", QStringLiteral("Calm"));
    text(full, "entryType", QStringLiteral("Boat"));
    // Holds markup characters, a line break, both quote styles, accents and an emoji that takes
    // two UTF-16 units. The "]]>" would end a CDATA section early if written into one unsplit.
    text(full, "notes", QStringLiteral("Shark at 30 m < 40 m & a turtle.\nEnds ]]> here; \"quoted\" 'text' é ü 🐢"));
    full->setValueForKey(QStringLiteral("diveNumber"), 101);
    full->setValueForKey(QStringLiteral("repetitiveDiveNumber"), 2);
    full->setValueForKey(QStringLiteral("rating"), 4);
    full->setValueForKey(QStringLiteral("totalDuration"), 3605);
    full->setValueForKey(QStringLiteral("surfaceInterval"), 95.0);
    full->setValueForKey(QStringLiteral("sampleInterval"), 10.0);
    // Deeper than the profile below, whose deepest sample is 3.3 + 5 × 4.71 = 26.85, so a maximum
    // recomputed from samples is distinguishable from the stored one.
    full->setValueForKey(QStringLiteral("maxDepth"), 31.456);
    full->setValueForKey(QStringLiteral("averageDepth"), 17.2);
    full->setValueForKey(QStringLiteral("cns"), 23.0);
    full->setValueForKey(QStringLiteral("airTemp"), 29.5);
    full->setValueForKey(QStringLiteral("tempHigh"), 26.25);
    full->setValueForKey(QStringLiteral("tempLow"), 24.0);
    full->setObjectForKey(QStringLiteral("relationshipDiveSite"), reef);
    full->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
    full->addTag(QStringLiteral("Shark"));
    full->addTag(QStringLiteral("Wall"));
    full->addType(QStringLiteral("Boat"));
    full->addBuddy(QStringLiteral("Grace Hopper"));
    full->addBuddy(QStringLiteral("Alan Turing"));
    full->addObjectForKey(QStringLiteral("relationshipGearItems"), computer);
    full->addObjectForKey(QStringLiteral("relationshipGearItems"), fins);
    THTank *steel = THUtilities::tankWithSize(12.0, 3442.0, QStringLiteral("Steel 12"), &c);
    THTank *deco = THUtilities::tankWithSize(11.1, 3000.0, QStringLiteral("AL80"), &c);
    THTankAndGas *back = THUtilities::tankWithO2(32, 0, 3000.0, 700.0, 3000.0, steel, &c);
    back->setValueForKey(QStringLiteral("supplyType"), QStringLiteral("Open Circuit"));
    full->addTankAndGas(back);
    THTankAndGas *stage = THUtilities::tankWithO2(50, 10, 2900.0, 1500.0, 605.0, deco, &c);
    stage->setValueForKey(QStringLiteral("isDouble"), true);
    full->addTankAndGas(stage);
    std::vector<THSample> samples;
    // Seven samples at times 0 to 60, matching the sample interval of 10. Depth grows to 26.85 at
    // 50 and drops to 0 at 60, while the other readings change steadily, so swapped or shifted
    // samples show.
    for (int i = 0; i <= 6; ++i) {
        THSample s;
        s.time = float(i * 10);
        s.depth = float(i == 6 ? 0.0 : 3.3 + i * 4.71);
        s.air = float(3000 - i * 211.3);
        s.temp = float(26.25 - i * 0.37);
        s.ppo2 = float(0.21 + i * 0.113);
        s.ndt = 99 - i * 7;
        samples.push_back(s);
    }
    full->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptions(0x1D)));
    full->setValueForKey(QStringLiteral("hasTemp"), true); // its profile holds temperature readings
    auto addEvent = [&](THDive *dive, int type, double time, const QString &detail) {
        auto *event = c.insertNewObject<THEvent>(THEvent::entityName());
        event->setValueForKey(QStringLiteral("type"), type);
        event->setValueForKey(QStringLiteral("time"), time);
        // Tests for null, not empty: QString() leaves the detail unset, whereas an empty but
        // non-null string would be stored.
        if (!detail.isNull())
            event->setValueForKey(QStringLiteral("detail"), detail);
        event->setObjectForKey(QStringLiteral("relationshipEventToDive"), dive);
    };
    addEvent(full, THEventTypeBookmark, 600, QStringLiteral("Turtle"));
    addEvent(full, THEventTypeImage, 300, QString());
    addEvent(full, 3, 120, QString());

    // 2: no site, no diver, absent temperatures and depths, no samples.
    THDive *bare = newDive(QStringLiteral("manual-2"), QDateTime(QDate(2024, 5, 13), QTime(8, 0, 5)));
    bare->setValueForKey(QStringLiteral("totalDuration"), 1200);

    // 3: a site without position; only a water temperature.
    THDive *lakeDive = newDive(QStringLiteral("lake-3"), QDateTime(QDate(2024, 6, 1), QTime(14, 30, 0)));
    lakeDive->setObjectForKey(QStringLiteral("relationshipDiveSite"), lake);
    lakeDive->setValueForKey(QStringLiteral("tempLow"), 8.0);
    // A stored zero depth, in contrast to the second dive, where the depth is absent.
    lakeDive->setValueForKey(QStringLiteral("maxDepth"), 0.0);

    // Saved before the ids are read, so that they refer to stored objects that another context on
    // this store can look up.
    save();
    return {full->objectID(), bare->objectID(), lakeDive->objectID()};
}

}

// Whole downloads through the main window: the sheet's choice, the backend table, the importer
// on its own thread reading a simulated dive computer, the numbering of the new dives, and the
// one end report of each run.

#include "app/THAppTestSupport.h"
#include "app/THImporterFactory.h"
#include "app/THWindowController.h"
#include "download/THImporter.h"
#include "download/THUserData.h"
#include "download/THWiredDownload.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THThreadHandOver.h"
#include "platform/dc/THDcDevice.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTimeZone>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

using THAppTest::ScriptedInterfaceHost;
using THAppTest::SettingsGuard;
using THAppTest::TemporaryStore;

const QDateTime kDownloadOrigin(QDate(2024, 3, 10), QTime(9, 0), QTimeZone::utc());

// A simulated dive's bytes: "<number> <start seconds after the origin> <duration seconds>".
thdc::simulated_dive simulatedDive(int number, qint64 start, qint64 duration)
{
    const QByteArray text =
        QByteArray::number(number) + ' ' + QByteArray::number(start) + ' ' + QByteArray::number(duration);
    return {std::vector<unsigned char>(text.begin(), text.end()), {static_cast<unsigned char>(number)}};
}

// The dive callback of the test importer: one Dive per simulated dive, checked against the
// logbook first and finished through the importer like every device download's dives.
int testDiveCallback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int, void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    THImporter *importer = record->importer;
    const QList<QByteArray> fields = QByteArray(reinterpret_cast<const char *>(data), int(size)).split(' ');
    if (fields.size() != 3) {
        record->error = QStringLiteral("unreadable dive");
        return 0;
    }
    const QString identifier = record->serial + QLatin1Char('-') + QString::fromLatin1(fields[0]);
    const DiveExistsResult exists = importer->diveExistsWithIdentifier(identifier);
    if (exists != DiveExistsNew)
        return exists;
    auto *dive = record->managedObjectContext->insertNewObject<THDive>(QStringLiteral("Dive"));
    dive->setValueForKey(QStringLiteral("identifier"), identifier);
    dive->setValueForKey(QStringLiteral("timezone"), QStringLiteral("UTC"));
    dive->setValueForKey(QStringLiteral("rawDate"), kDownloadOrigin.addSecs(fields[1].toLongLong()));
    dive->setValueForKey(QStringLiteral("totalDuration"), fields[2].toLongLong());
    dive->setValueForKey(QStringLiteral("computerSerial"), record->serial);
    record->divesProcessed += 1;
    importer->updateImportProgress(record->divesProcessed);
    if (!importer->finaliseDive(dive, *record)) {
        record->divesProcessed -= 1;
        return 0;
    }
    return 1;
}

// What the test importers saw, for the test to read after the run.
struct Seen {
    QStringList types;
    QStringList computers;
};
Seen &seen()
{
    static Seen s;
    return s;
}

// Stands in for the Pelagic importer class: the common wired sequence over a serial port with
// the device information event, a cancel callback and the test dive callback.
class TestPelagicImporter : public THImporter {
public:
    void import() override
    {
        THImporter::import();
        seen().types.append(deviceType());
        seen().computers.append(selectedComputer());
        THWiredDownload download;
        download.family = thdc::FAMILY_OCEANIC_ATOM2;
        download.eventMask = thdc::EVENT_DEVINFO;
        download.brand = QStringLiteral("Oceanic");
        download.modelName = [](unsigned int) { return QStringLiteral("Atom 3.1"); };
        download.diveCallback = testDiveCallback;
        runWiredDownload(download);
    }
};

// A pseudo-terminal whose terminal side stands for the computer's serial port.
class SerialPort {
public:
    SerialPort()
    {
        m_controller = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_controller >= 0 && grantpt(m_controller) == 0 && unlockpt(m_controller) == 0)
            path = QString::fromLocal8Bit(ptsname(m_controller));
    }
    ~SerialPort()
    {
        if (m_controller >= 0)
            ::close(m_controller);
    }
    QString path;

private:
    int m_controller = -1;
};

class DownloadRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        ASSERT_FALSE(port.path.isEmpty());
        THSettings::shared().setValue(QStringLiteral("serialPort"), port.path);
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        seen() = Seen();
        THImporterFactory::registerClass(QStringLiteral("THImporter_Pelagic"),
                                         [] { return std::make_shared<TestPelagicImporter>(); });
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->setCachedModelInformation(
            {{QStringLiteral("Oceanic"),
              QVariantList{QVariantMap{{QStringLiteral("model"), QStringLiteral("Atom 3.1")},
                                       {QStringLiteral("backend"), QStringLiteral("atom2")}}}}});
        wc->awakeFromNib();
    }
    void TearDown() override
    {
        wc.reset();
        THImporterFactory::unregisterClass(QStringLiteral("THImporter_Pelagic"));
        thdc::simulation_uninstall_all();
    }

    std::shared_ptr<thdc::simulation> simulate(thdc::simulation_config config)
    {
        config.devinfo = {0x4456, 0x10, 4711};
        auto simulation = std::make_shared<thdc::simulation>(std::move(config));
        thdc::simulation_install(thdc::FAMILY_OCEANIC_ATOM2, simulation);
        return simulation;
    }

    // Chooses the computer in the sheet and starts the download; waits for its end. The number
    // of end reports the window received comes back.
    int downloadFromSheet()
    {
        int ended = 0;
        auto connection = QObject::connect(wc.get(), &THWindowController::importEnded, [&ended] { ++ended; });
        wc->showImportWindow();
        EXPECT_EQ(wc->importBrands()->currentText(), QStringLiteral("Oceanic"));
        EXPECT_EQ(wc->importModels()->currentText(), QStringLiteral("Atom 3.1"));
        wc->performImport();
        EXPECT_TRUE(wc->isImporting());
        EXPECT_TRUE(wc->isProgressIndicatorShown());
        EXPECT_TRUE(wc->isProgressCancelShown()) << "a download can be cancelled";
        EXPECT_TRUE(THTest::waitUntil([&] { return ended > 0; }, 20000));
        // Anything still queued would arrive now.
        THTest::waitUntil([] { return false; }, 200);
        QObject::disconnect(connection);
        EXPECT_FALSE(wc->isImporting());
        EXPECT_EQ(wc->importer(), nullptr);
        EXPECT_FALSE(wc->isProgressIndicatorShown());
        return ended;
    }

    QList<THDive *> dives()
    {
        THFetchRequest request(QStringLiteral("Dive"));
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"))});
        QList<THDive *> result;
        for (THManagedObject *object : wc->managedObjectContext()->executeFetchRequest(request))
            result.append(dynamic_cast<THDive *>(object));
        return result;
    }

    SettingsGuard settings{{QStringLiteral("serialPort"), QStringLiteral("THFirstLaunch"),
                            QStringLiteral("import.brand"), QStringLiteral("import.model"),
                            QStringLiteral("import.mode"), QStringLiteral("recentDownloads"),
                            QStringLiteral("performMergeCheckAfterImport")}};
    ScriptedInterfaceHost host;
    SerialPort port;
    TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
};

constexpr qint64 kHour = 3600;

}

TEST_F(DownloadRun, ASimulatedComputersDivesArriveNumberedInTheMainContext)
{
    // Newest first, as computers deliver them: two dives on one day, one three days later.
    thdc::simulation_config config;
    config.dives = {simulatedDive(3, 72 * kHour, 2400), simulatedDive(2, 3 * kHour, 1800), simulatedDive(1, 0, 3600)};
    simulate(config);
    EXPECT_EQ(downloadFromSheet(), 1);
    EXPECT_EQ(seen().types, QStringList({"THImporterAtom2"}));
    EXPECT_EQ(seen().computers, QStringList({"Oceanic Atom 3.1"}));
    EXPECT_EQ(wc->statusText(), THLocalized(QStringLiteral("SuccesfullyImported")).arg(3));
    EXPECT_TRUE(host.alerts.isEmpty());

    const struct {
        int number, repetitive, interval;
    } want[] = {{1, 1, 0}, {2, 2, 120}, {3, 1, 0}};
    QList<THDive *> found = dives();
    ASSERT_EQ(found.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i]->valueForKey(QStringLiteral("diveNumber")).toInt(), want[i].number) << i;
        EXPECT_EQ(found[i]->valueForKey(QStringLiteral("repetitiveDiveNumber")).toInt(), want[i].repetitive) << i;
        EXPECT_EQ(found[i]->valueForKey(QStringLiteral("surfaceInterval")).toInt(), want[i].interval) << i;
        EXPECT_NE(found[i]->computerItem(), nullptr) << i;
    }
    EXPECT_FALSE(wc->managedObjectContext()->hasChanges()) << "the numbers are saved at completion";
    {
        THManagedObjectContext reader(THConcurrencyType::PrivateQueue, store.open());
        THFetchRequest numbered(QStringLiteral("Dive"));
        numbered.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("diveNumber == 3")));
        EXPECT_EQ(reader.countForFetchRequest(numbered), 1);
    }
    const QVariantList recent = THSettings::shared().value(QStringLiteral("recentDownloads")).toList();
    ASSERT_EQ(recent.size(), 1);
    EXPECT_EQ(recent[0].toMap().value(QStringLiteral("model")).toString(), QStringLiteral("Atom 3.1"));
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("import.mode")),
              QStringLiteral("ImportModeOnlyNewDives"));

    // The same computer again in the only-new mode: nothing new, nothing renumbered, and the
    // download-last command repeats it.
    int ended = 0;
    QObject::connect(wc.get(), &THWindowController::importEnded, [&ended] { ++ended; });
    wc->importLast();
    ASSERT_TRUE(THTest::waitUntil([&] { return ended > 0; }, 20000));
    EXPECT_EQ(wc->statusText(), THLocalized(QStringLiteral("NoNewDives")));
    EXPECT_EQ(dives().size(), 3);
}

TEST_F(DownloadRun, EachFailedOrCancelledRunEndsTheImportStateOnce)
{
    THTest::LogCapture log;
    // The walk fails before the second dive: the first dive stays, the error is shown once.
    thdc::simulation_config failing;
    failing.dives = {simulatedDive(2, 3 * kHour, 1800), simulatedDive(1, 0, 3600)};
    failing.failBeforeDive = 1;
    simulate(failing);
    EXPECT_EQ(downloadFromSheet(), 1);
    EXPECT_TRUE(wc->statusText().startsWith(THLocalized(QStringLiteral("PDCError")) + QStringLiteral(": ")));
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts[0].messageText, THLocalized(QStringLiteral("ImportError")));
    EXPECT_EQ(dives().size(), 1) << "dives saved before the failure stay";

    // Cancelled from the window while the computer is read: a notice in the status line.
    thdc::simulation_uninstall_all();
    host.alerts.clear();
    THWindowController *window = wc.get();
    thdc::simulation_config cancelled;
    cancelled.dives = {simulatedDive(4, 9 * kHour, 600), simulatedDive(3, 7 * kHour, 600)};
    cancelled.beforeDive = [window](unsigned int) {
        THThreadHandOver::invoke(
            window, [window] { window->cancelImport(); }, Qt::BlockingQueuedConnection);
    };
    simulate(cancelled);
    EXPECT_EQ(downloadFromSheet(), 1);
    EXPECT_TRUE(host.alerts.isEmpty()) << "a notice shows no alert";
    EXPECT_FALSE(wc->statusText().isEmpty());
    EXPECT_EQ(dives().size(), 1);
}

#include "app/ThalvonAppDelegate.h"
#include "parsers/support/Atom2DiveWriter.h"

TEST_F(DownloadRun, TheApplicationsPelagicImporterBringsAtom2DivesThroughTheParser)
{
    // The class the application registers, not the stand-in of the other runs; registering
    // works again after an earlier registration (a launch before this test) was removed.
    ThalvonAppDelegate::registerImporterClasses();
    THImporterFactory::unregisterClass(QStringLiteral("THImporter_Pelagic"));
    ThalvonAppDelegate::registerImporterClasses();
    ASSERT_TRUE(THImporterFactory::hasClass(QStringLiteral("THImporter_Pelagic")));

    auto atom2Dive = [](int day, int hourOfDay) {
        Atom2Fixture::DiveWriter writer(QStringLiteral("VT4"));
        writer.date(2024, 4, day, hourOfDay, 0).intervalIndex(1);
        writer.regular({.depth = 60 * 16, .temperature = 70}).regular({.depth = 60 * 8, .temperature = 71});
        const QByteArray bytes = writer.bytes();
        return std::vector<unsigned char>(bytes.cbegin(), bytes.cend());
    };
    thdc::simulation_config config;
    config.devinfo = {0x4447, 0x0100, 4711};
    config.dives = {{atom2Dive(12, 10), {3}}, {atom2Dive(10, 14), {2}}, {atom2Dive(10, 10), {1}}};
    thdc::simulation_install(thdc::FAMILY_OCEANIC_ATOM2, std::make_shared<thdc::simulation>(std::move(config)));

    EXPECT_EQ(downloadFromSheet(), 1);
    EXPECT_EQ(wc->statusText(), THLocalized(QStringLiteral("SuccesfullyImported")).arg(3));
    const QList<THDive *> found = dives();
    ASSERT_EQ(found.size(), 3);
    const struct {
        int number, repetitive;
    } want[] = {{1, 1}, {2, 2}, {3, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i]->valueForKey(QStringLiteral("parserType")).toString(),
                  QStringLiteral("oceanic_atom2_parser"))
            << i;
        EXPECT_FALSE(found[i]->valueForKey(QStringLiteral("rawData")).toByteArray().isEmpty()) << i;
        EXPECT_TRUE(found[i]->hasProfile()) << i;
        EXPECT_EQ(found[i]->valueForKey(QStringLiteral("diveNumber")).toInt(), want[i].number) << i;
        EXPECT_EQ(found[i]->valueForKey(QStringLiteral("repetitiveDiveNumber")).toInt(), want[i].repetitive) << i;
    }
    EXPECT_GT(found[1]->valueForKey(QStringLiteral("surfaceInterval")).toDouble(), 0.0);
}

TEST_F(DownloadRun, AFailedDownloadShowsTheReasonTheDeviceLayerGave)
{
    THTest::LogCapture log;
    // No simulated computer, and nothing answers on the port: the device layer says the
    // computer did not answer (or, built without libdivecomputer, that the library is missing).
    wc->updateStatusBarLabelWithString(QStringLiteral("an earlier run's outcome"));
    EXPECT_EQ(downloadFromSheet(), 1);
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts[0].messageText, THLocalized(QStringLiteral("ImportError")));
    const QString reason = thdc::libdivecomputer_available()
                               ? QStringLiteral("The dive computer did not answer in time")
                               : QStringLiteral("built without libdivecomputer, which downloads from the Oceanic");
    EXPECT_TRUE(host.alerts[0].informativeText.contains(reason)) << host.alerts[0].informativeText.toStdString();
    EXPECT_TRUE(wc->statusText().contains(reason));
    EXPECT_FALSE(wc->statusText().contains(QStringLiteral("earlier run")));

    // A port that refuses to be a serial port: the system's own words for it.
    QTemporaryDir dir;
    const QString notAPort = dir.filePath(QStringLiteral("not-a-port"));
    {
        QFile file(notAPort);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    THSettings::shared().setValue(QStringLiteral("serialPort"), notAPort);
    host.alerts.clear();
    EXPECT_EQ(downloadFromSheet(), 1);
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_TRUE(host.alerts[0].informativeText.contains(notAPort));
    EXPECT_TRUE(host.alerts[0].informativeText.contains(QStringLiteral("Inappropriate ioctl for device")))
        << host.alerts[0].informativeText.toStdString();
}

#include <QMainWindow>
#include <QTest>

namespace {

// An importer that only notes the output folder it was given and completes at once.
class FolderRecordingImporter : public THImporter {
public:
    void import() override
    {
        THImporter::import();
        seen().computers.append(outputFolder());
        importCompletedWithNewDives(0);
    }
};

}

TEST_F(DownloadRun, AnEonSteelDownloadWithAltHeldAsksForAFolderToKeepTheDivesIn)
{
    THImporterFactory::registerClass(QStringLiteral("THImporter_SuuntoEon"),
                                     [] { return std::make_shared<FolderRecordingImporter>(); });
    struct Unregister {
        ~Unregister() { THImporterFactory::unregisterClass(QStringLiteral("THImporter_SuuntoEon")); }
    } unregister;
    wc->showWindow();
    QWindow *main = wc->window()->windowHandle();
    auto run = [this] {
        int ended = 0;
        auto connection = QObject::connect(wc.get(), &THWindowController::importEnded, [&ended] { ++ended; });
        wc->performImportWithBackend(QStringLiteral("eonsteel"), QStringLiteral("Suunto"), QStringLiteral("EON Steel"));
        EXPECT_TRUE(THTest::waitUntil([&] { return ended > 0; }, 20000));
        QObject::disconnect(connection);
    };

    // Without Alt: no question, no folder.
    run();
    EXPECT_TRUE(host.openPanels.isEmpty());

    // With Alt: the folder chosen goes to the importer; a cancelled choice gives none and the
    // download still runs.
    QTest::keyPress(main, Qt::Key_Alt, Qt::AltModifier);
    host.openPanelAnswer = QStringList{QStringLiteral("/data/eon")};
    run();
    host.openPanelAnswer.reset();
    run();
    QTest::keyRelease(main, Qt::Key_Alt, Qt::NoModifier);

    ASSERT_EQ(host.openPanels.size(), 2);
    EXPECT_EQ(host.openPanels[0].title, QStringLiteral("Choose Directory"));
    EXPECT_EQ(host.openPanels[0].message, QStringLiteral("Choose a directory to save the dives in."));
    EXPECT_TRUE(host.openPanels[0].canChooseFolders);
    EXPECT_FALSE(host.openPanels[0].canChooseFiles);
    EXPECT_TRUE(host.openPanels[0].canCreateFolders);
    EXPECT_EQ(seen().computers, QStringList({QString(), QStringLiteral("/data/eon"), QString()}));
}

// The real files of other programs and dive computers' desktop tools, imported through the
// window with the importers the application registers (no stand-ins): from the import sheet's
// file rows, from the command line and as one drop of many files. Each file's dives are found in
// the window's dive list.

#include "app/THAppTestSupport.h"
#include "app/THFileImportTestSupport.h"
#include "app/THArrayController.h"
#include "app/THImporterFactory.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "download/THImportMode.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QScopeGuard>
#include <QMimeData>
#include <QUrl>

#include <iostream>

#include <sys/resource.h>
#include <time.h>

namespace {

// A real file and the dives it holds: each by its data source and start (local wall clock,
// "yyyy-MM-dd HH:mm"), so that the dives of a file are told apart from those of the others.
struct RealFile {
    const char *path; // under the shared fixtures
    QStringList dives; // "<data source>|<start>"
};

class RealFileImports : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        ThalvonAppDelegate::registerImporterClasses();
    }
    void TearDown() override
    {
        if (wc)
            THTest::waitUntil([this] { return !wc->isImporting(); }, 60000);
        wc.reset();
    }
    // A window on a logbook of its own.
    void openWindow()
    {
        if (wc)
            THTest::waitUntil([this] { return !wc->isImporting(); }, 60000);
        wc.reset();
        store = std::make_unique<THAppTest::TemporaryStore>();
        wc = std::make_unique<THWindowController>(nullptr, store->coordinator);
        wc->awakeFromNib();
    }
    // The dives of the window's dive list, as "<data source>|<start>".
    QStringList listedDives() const
    {
        QStringList dives;
        for (THManagedObject *object : wc->divesController()->arrangedObjects()) {
            auto *dive = dynamic_cast<THDive *>(object);
            if (dive)
                dives.append(dive->valueForKey(THDiveKeys::dataSource).toString() + QLatin1Char('|')
                             + dive->date().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        }
        dives.sort();
        return dives;
    }
    // Waits until every import has ended and no file waits.
    bool settled(qsizetype expectedDives)
    {
        return THTest::waitUntil(
            [&] { return !wc->isImporting() && wc->divesController()->arrangedObjects().size() >= expectedDives; },
            120000);
    }

    THAppTest::SettingsGuard settings{
        {QStringLiteral("THFirstLaunch"), QStringLiteral("defaultImportDirectory"), THImportModes::settingKey}};
    THAppTest::ScriptedInterfaceHost host;
    std::unique_ptr<THAppTest::TemporaryStore> store;
    std::unique_ptr<THWindowController> wc;
    QTemporaryDir dir;
};

}

// Every kind the window hands to an importer has one registered by the application.
TEST_F(RealFileImports, EveryFileKindHasItsImporter)
{
    for (const auto &[importerClass, type] : THFileImportTest::allFileKinds)
        EXPECT_TRUE(THImporterFactory::readsFileType(importerClass, type)) << importerClass.toStdString();
}

namespace {

// Files of the kinds no shared fixture shows, written here the way their programs write them.
const QByteArray oceanicText =
    "Dive Log Export\nPDC Model: ATMOS 2\nPDC Serial #: 123456\nLife Time Dive #: 42\nDive Date: 25/12/2015\n"
    "Dive Time: 10:30\nDive Mode: Normal\nMax. Depth: 18.5\nFO2: 32\nStart Pressure: 200\n"
    "Elapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading\n"
    "00:00:15;5,0;0;0;0;0;0;0;0;15;190\n00:00:30;10,0;0;0;0;0;0;0;0;14;180\n"
    "-------------------------------------------------------------\n";
const QByteArray dm4Document =
    "<Dive "
    "xmlns=\"http://schemas.datacontract.org/2004/07/Suunto.Diving.Dal\"><StartTime>2012-03-04T05:06:07</StartTime>"
    "<SourceSerialNumber>1234</SourceSerialNumber><SampleInterval>20</SampleInterval><MaxDepth>5</MaxDepth>"
    "<Source>D9</Source><Mode>1</Mode><ProfileBlob>AAAAAAAAoEA=</ProfileBlob></Dive>";

// The shared fixtures of every kind, with the dives each gives in a logbook of its own, and the
// files written here.
const QList<RealFile> &realFiles()
{
    static const QList<RealFile> files = {
        {"divesoft/Freedom_MIX_header_v1_00000115.dlf", {QStringLiteral("Divesoft Freedom|2019-02-10 10:09")}},
        {"divesoft/Liberty_CCR_header_v1_00000011.dlf", {QStringLiteral("Divesoft Freedom|2021-06-12 09:47")}},
        {"fit/garmin_2023-08-17-08-51-59.fit", {QStringLiteral("FIT (Garmin Descent Mk1)|2023-08-17 08:51")}},
        {"fit/garmin_2023-10-21-12-13-38.fit", {QStringLiteral("FIT (Garmin Descent Mk1)|2023-10-21 12:13")}},
        {"fit/suunto_ocean_nitrox.fit", {QStringLiteral("FIT (Suunto Ocean)|2026-05-15 13:40")}},
        {"sde/TestDiveDM3.SDE", {QStringLiteral("SDE|2011-05-17 11:01")}},
        {"seabear/TestDiveSeabearH3_0002SBDT.CSV", {QStringLiteral("Seabear H3 (CSV)|2012-10-01 06:22")}},
        {"seabear/TestDiveSeabearHUDC.csv", {QStringLiteral("Seabear HUDC (CSV)|2014-07-10 08:46")}},
        {"dm4/TestDiveDM5.db",
         {QStringLiteral("DM4 Database|2013-02-02 08:21"), QStringLiteral("DM4 Database|2013-02-02 10:53"),
          QStringLiteral("DM4 Database|2013-02-02 13:44"), QStringLiteral("DM4 Database|2013-02-02 16:14")}},
        {"divinglog/TestDivingLog4.1.1.sql", {QStringLiteral("Diving Log - SQL|2015-05-23 13:23")}},
        {"udcf/TestDiveDivelogsDE.udcf", {QStringLiteral("UDCF|2011-05-17 11:01")}},
        {"uddf/test42.uddf", {QStringLiteral("UDDF|2014-04-02 10:00")}},
        {"uddf/kenozooid-logbook.uddf",
         {QStringLiteral("UDDF|2009-10-22 15:32"), QStringLiteral("UDDF|2010-10-29 06:02")}},
    };
    return files;
}

}

TEST_F(RealFileImports, FromTheSheetsRowsTheCommandLineAndADrop)
{
    QStringList paths, expected;
    for (const RealFile &file : realFiles()) {
        const QString path = THTest::sharedFixture(QLatin1String(file.path));
        if (path.isEmpty())
            GTEST_SKIP() << "the shared fixture " << file.path << " is not on this machine";
        paths.append(path);
        expected += file.dives;
    }
    // The written files, and a Divesoft log of header version 2, which is named as not read.
    const QString oceanic = dir.filePath(QStringLiteral("export.txt")), dm4 = dir.filePath(QStringLiteral("dive.xml"));
    for (const auto &[path, bytes] : {std::pair{oceanic, oceanicText}, std::pair{dm4, dm4Document}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    paths += {oceanic, dm4};
    expected += {QStringLiteral("Oceanic CSV|2015-12-25 10:30"), QStringLiteral("DM4|2012-03-04 05:06")};
    const QString version2 = THTest::sharedFixture(QStringLiteral("divesoft/Freedom_MIX_header_v2_00000003.dlf"));
    ASSERT_FALSE(version2.isEmpty());
    expected.sort();

    // The command line: all of them at once, each kind to its importer, one after the other.
    openWindow();
    wc->application_openFiles(
        ThalvonAppDelegate::filesFromArguments(QStringList{QStringLiteral("Thalvon")} + paths + QStringList{version2}));
    ASSERT_TRUE(settled(expected.size()));
    EXPECT_EQ(listedDives(), expected);
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_TRUE(host.alerts[0].informativeText.contains(QStringLiteral("Freedom_MIX_header_v2_00000003.dlf: ")
                                                        + THLocalized(QStringLiteral("DivesoftHeaderVersion")))
                || host.alerts[0].messageText.contains(QStringLiteral("Freedom_MIX_header_v2_00000003.dlf: ")
                                                       + THLocalized(QStringLiteral("DivesoftHeaderVersion"))));

    // One drop of all of them on the window of another logbook.
    openWindow();
    QMimeData drop;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    drop.setUrls(urls);
    ASSERT_TRUE(wc->canAcceptDrop(&drop));
    ASSERT_TRUE(wc->performDragOperation(&drop));
    ASSERT_TRUE(settled(expected.size()));
    EXPECT_EQ(listedDives(), expected);

    // The import sheet's file rows, each choosing its file, on a third logbook.
    openWindow();
    QStringList fromRows;
    struct Row {
        const char *backend;
        QString chosen;
    };
    auto fixture = [](const char *path) { return THTest::sharedFixture(QLatin1String(path)); };
    const Row rows[] = {{"sdm", fixture("sde/TestDiveDM3.SDE")},
                        {"dm4database", fixture("dm4/TestDiveDM5.db")},
                        {"udcf", fixture("udcf/TestDiveDivelogsDE.udcf")},
                        {"uddf", fixture("uddf/kenozooid-logbook.uddf")},
                        {"thalvon_xml", dm4},
                        {"oceanic_txt", oceanic}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.backend);
        host.openPanelAnswer = QStringList{row.chosen};
        if (QLatin1String(row.backend) == QLatin1String("oceanic_txt"))
            host.answerNext(0); // files, not a folder
        const qsizetype before = wc->divesController()->arrangedObjects().size();
        wc->performImportWithBackend(QLatin1String(row.backend), QStringLiteral("Files"), QStringLiteral("Row"));
        ASSERT_TRUE(settled(before + 1));
    }
    // The Divesoft row reads the computer mounted as a disk.
    const QString volume = dir.filePath(QStringLiteral("INTERNAL"));
    QDir().mkpath(volume + QStringLiteral("/DIVELOG"));
    for (const char *name : {"Freedom_MIX_header_v1_00000115.dlf", "Liberty_CCR_header_v1_00000011.dlf"})
        ASSERT_TRUE(QFile::copy(fixture((QByteArray("divesoft/") + name).constData()),
                                volume + QStringLiteral("/DIVELOG/") + QLatin1String(name)));
    wc->setDivesoftVolumeRoots(QStringList{volume});
    const qsizetype before = wc->divesController()->arrangedObjects().size();
    wc->performImportWithBackend(QStringLiteral("freedom"), QStringLiteral("Divesoft"), QStringLiteral("Freedom"));
    ASSERT_TRUE(settled(before + 2));
    QStringList fromTheRows = {QStringLiteral("SDE|2011-05-17 11:01"),
                               QStringLiteral("DM4 Database|2013-02-02 08:21"),
                               QStringLiteral("DM4 Database|2013-02-02 10:53"),
                               QStringLiteral("DM4 Database|2013-02-02 13:44"),
                               QStringLiteral("DM4 Database|2013-02-02 16:14"),
                               QStringLiteral("UDCF|2011-05-17 11:01"),
                               QStringLiteral("UDDF|2009-10-22 15:32"),
                               QStringLiteral("UDDF|2010-10-29 06:02"),
                               QStringLiteral("DM4|2012-03-04 05:06"),
                               QStringLiteral("Oceanic CSV|2015-12-25 10:30"),
                               QStringLiteral("Divesoft Freedom|2019-02-10 10:09"),
                               QStringLiteral("Divesoft Freedom|2021-06-12 09:47")};
    fromTheRows.sort();
    EXPECT_EQ(listedDives(), fromTheRows);
    // Only the question of the Oceanic row (files or a folder) after the command line's alert.
    ASSERT_EQ(host.alerts.size(), 2);
    EXPECT_EQ(host.alerts[1].messageText, THLocalized(QStringLiteral("ChooseOceanicTitle")));
}

namespace {

qint64 realFilesCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}

// Files made to attack the readers (numbers past every range, archives that unpack to hundreds of
// megabytes, more samples than any computer holds): each is refused, named in the window, or
// read, within a second of processor time and 200 MB of new memory, through the window as a
// diver would open it.
TEST_F(RealFileImports, HostileFilesAreRefusedOrReadWithinBounds)
{
    struct Hostile {
        const char *name;
        int dives; // the dives it gives; 0: refused and named in an alert
        // Opened as a diver opens files, or handed to the DM4 document import (the window knows
        // those documents by a namespace these lack).
        bool dm4Document = false;
    };
    const Hostile files[] = {
        {"fit-ub-tts.fit", 1},
        {"fit-ub-bottomtime.fit", 1},
        {"seabear-ub-ndt.csv", 1},
        {"seabear-ub-interval.csv", 1},
        {"vms-ub-duration.xml", 1},
        {"dm4xml-ub-integer.xml", 1, true},
        {"dm4xml-ub-duration.xml", 1, true},
        {"sde-ub-sampletime.sde", 1},
        {"sde-15x100k-samples.sde", 0},
        {"divemate-bomb-900MB.backup", 0},
    };
    // Each file on its own, whatever dive another file already gave.
    THImportModes::setCurrentMode(THImportMode::AllDives);
    // The imports unpack into a temporary folder of this test's own, where what they leave can
    // be seen (others' runs use the shared one at the same time).
    QTemporaryDir temporary;
    const QByteArray previousTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", previousTemporary); });
    openWindow();
    for (const Hostile &file : files) {
        SCOPED_TRACE(file.name);
        const QString path = THTest::sharedFixture(QStringLiteral("hostile/readers/") + QLatin1String(file.name));
        if (path.isEmpty())
            GTEST_SKIP() << "the shared hostile files are not on this machine";
        const qsizetype dives = wc->divesController()->arrangedObjects().size();
        const qsizetype alerts = host.alerts.size();
        const long memoryBefore = peakMemoryKiB();
        const qint64 started = realFilesCpuMs();
        if (file.dm4Document)
            wc->importDM4DivesWithXML({path});
        else
            wc->processFiles({path});
        ASSERT_TRUE(THTest::waitUntil([&] { return !wc->isImporting(); }, 60000));
        const qint64 used = realFilesCpuMs() - started;
        const long grown = peakMemoryKiB() - memoryBefore;
        std::cout << "  " << file.name << ": " << used << " ms, " << grown / 1024 << " MB more memory\n";
        EXPECT_LE(used, THTest::scaledTimeout(1000));
        EXPECT_LE(grown, 200 * 1024);
        EXPECT_EQ(wc->divesController()->arrangedObjects().size(), dives + file.dives);
        if (file.dives == 0) {
            ASSERT_EQ(host.alerts.size(), alerts + 1);
            EXPECT_TRUE((host.alerts.last().messageText + host.alerts.last().informativeText)
                            .contains(QLatin1String(file.name)));
        }
    }
    // Nothing of the unpacked archives is left in the temporary folder (an import's thread
    // removes its folder as it ends).
    const QStringList unpacked = {QStringLiteral("Thalvon-SDE-*"), QStringLiteral("Thalvon-DiveMate-*")};
    EXPECT_TRUE(THTest::waitUntil([&] { return QDir(temporary.path()).entryList(unpacked, QDir::Dirs).isEmpty(); }));
}

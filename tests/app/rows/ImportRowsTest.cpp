// What a diver meets importing files through the window with the application's own readers:
// the import sheet's file rows offer and take the files a diver has under their own names, and a
// file that no reader takes, or that its reader refuses, is named with the reason (never
// reported as an import that found no new dives). Real files come from the shared fixtures.

#include "app/THAppTestSupport.h"
#include "app/THArrayController.h"
#include "app/THImporterFactory.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "download/THImportMode.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THZipArchive.h"
#include "support/THTestSupport.h"
#include "util/THUtilities+Interface.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace importrows {

class ImportRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        THImportModes::setCurrentMode(THImportMode::AllDives);
        ThalvonAppDelegate::registerImporterClasses();
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->awakeFromNib();
    }
    void TearDown() override
    {
        THTest::waitUntil([this] { return !wc->isImporting(); }, 60000);
        wc.reset();
    }
    // The shared fixture, or a skip when it is not on this machine.
    QString fixture(const char *relative) { return THTest::sharedFixture(QString::fromLatin1(relative)); }
    // Runs the sheet's file row with path chosen in its dialog; waits for the import to end.
    void chooseInRow(const char *backend, const QString &path)
    {
        host.openPanelAnswer = QStringList{path};
        wc->performImportWithBackend(QLatin1String(backend), QStringLiteral("Files"), QStringLiteral("Row"));
        EXPECT_TRUE(THTest::waitUntil([this] { return !wc->isImporting(); }, 60000));
        // The end of the run (status line, numbering) arrives queued.
        THTest::waitUntil([] { return false; }, 50);
    }
    qsizetype listed() const { return wc->divesController()->content().size(); }
    QString lastAlert() const
    {
        return host.alerts.isEmpty()
                   ? QString()
                   : host.alerts.last().messageText + QLatin1Char('\n') + host.alerts.last().informativeText;
    }

    THAppTest::SettingsGuard settings{
        {QStringLiteral("THFirstLaunch"), QStringLiteral("defaultImportDirectory"), THImportModes::settingKey}};
    THAppTest::ScriptedInterfaceHost host;
    THAppTest::TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
    QTemporaryDir dir;
};

// The DM4 row offers the database under its own name as well as its backup, and reads either;
// the Diving Log row offers its database beside its XML export and reads it as the database it is.
TEST_F(ImportRows, RowsTakeTheDatabasesUnderTheirOwnNames)
{
    const QString dm4 = fixture("dm4/TestDiveDM4.db");
    const QString divingLog = fixture("divinglog/TestDivingLog4.1.1.sql");
    if (dm4.isEmpty() || divingLog.isEmpty())
        GTEST_SKIP() << "the shared DM4 and Diving Log fixtures are not on this machine";

    chooseInRow("dm4database", dm4);
    ASSERT_FALSE(host.openPanels.isEmpty());
    EXPECT_EQ(host.openPanels.last().allowedExtensions, QStringList({QStringLiteral("bak"), QStringLiteral("db")}));
    EXPECT_TRUE(host.alerts.isEmpty()) << lastAlert().toStdString();
    EXPECT_EQ(listed(), 1);

    chooseInRow("divelog", divingLog);
    EXPECT_EQ(host.openPanels.last().allowedExtensions, QStringList({QStringLiteral("xml"), QStringLiteral("sql")}));
    EXPECT_TRUE(host.alerts.isEmpty()) << lastAlert().toStdString();
    ASSERT_EQ(listed(), 2) << "the Diving Log database's dive";
    EXPECT_NE(wc->statusText(), THLocalized(QStringLiteral("NoNewDives")));
}

// XML files no reader takes are named with the reason and import nothing; those a reader takes
// in the same drop are imported.
TEST_F(ImportRows, XMLFilesNoReaderTakesAreNamedWithTheReason)
{
    const QString subsurface = fixture("dm4/TestDiveDM4.xml"); // another program's own logbook
    const QString uddf = fixture("uddf/kenozooid-logbook.uddf");
    if (subsurface.isEmpty() || uddf.isEmpty())
        GTEST_SKIP() << "the shared fixtures are not on this machine";
    // A logbook of ours that lost its document type line, as a diver's editor may leave it.
    const QString ownWithoutDoctype = dir.filePath(QStringLiteral("trip.xml"));
    {
        QFile file(ownWithoutDoctype);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dives><units>Metric</units><dive>"
                   "<date>2024-05-01 10:00:00</date><maxDepth>18</maxDepth></dive></dives>\n");
    }
    const QString uddfCopy = dir.filePath(QStringLiteral("log.xml"));
    ASSERT_TRUE(QFile::copy(uddf, uddfCopy));

    struct Case {
        const char *name;
        QStringList files;
        QString reason; // in the alert, after the file's name
        qsizetype dives; // in the list afterwards
    };
    const QList<Case> cases = {
        {"own logbook without its document type",
         {ownWithoutDoctype},
         THLocalized(QStringLiteral("XMLKindNoDoctype")).arg(QStringLiteral("dives")),
         0},
        {"another program's logbook",
         {subsurface},
         THLocalized(QStringLiteral("XMLKindUnknown"))
             .arg(QStringLiteral("divelog"), THLocalized(QStringLiteral("XMLKindNoDocumentType"))),
         0},
        {"with a file a reader takes", {subsurface, uddfCopy}, QString(), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype alerts = host.alerts.size();
        wc->processFiles(c.files);
        EXPECT_TRUE(THTest::waitUntil([this] { return !wc->isImporting(); }, 60000));
        THTest::waitUntil([] { return false; }, 50);
        ASSERT_EQ(host.alerts.size(), alerts + 1);
        const QString said = lastAlert();
        EXPECT_TRUE(said.contains(THLocalized(QStringLiteral("FilesNotImportedTitle")))) << said.toStdString();
        EXPECT_TRUE(said.contains(QFileInfo(c.files.first()).fileName() + QStringLiteral(": ") + c.reason))
            << said.toStdString();
        EXPECT_EQ(listed(), c.dives);
        if (c.dives == 0) {
            EXPECT_NE(wc->statusText(), THLocalized(QStringLiteral("NoNewDives")));
            EXPECT_TRUE(wc->statusText().contains(QFileInfo(c.files.first()).fileName()));
        }
    }
    // The row for our own logbooks says the same for the file chosen there.
    const qsizetype alerts = host.alerts.size();
    chooseInRow("thalvon_xml", ownWithoutDoctype);
    ASSERT_EQ(host.alerts.size(), alerts + 1);
    EXPECT_TRUE(lastAlert().contains(QStringLiteral("trip.xml: "))) << lastAlert().toStdString();
}

// A DiveMate backup whose store the reader refuses is named as the diver's file, never by the
// private folder it was unpacked into: a store with a view in place of its dives table (a real
// hostile backup), and one that is no database at all (its digest right).
TEST_F(ImportRows, ARefusedDiveMateBackupIsNamedAsTheDiversFile)
{
    const QString hostile = fixture("hostile/readers/divemate-view-endless.backup");
    if (hostile.isEmpty())
        GTEST_SKIP() << "the shared hostile DiveMate backup is not on this machine";
    const QString viewBackup = dir.filePath(QStringLiteral("My Dives.backup"));
    ASSERT_TRUE(QFile::copy(hostile, viewBackup));
    const QByteArray notADatabase(4096, 'x');
    const QString textBackup = dir.filePath(QStringLiteral("Old Phone.backup"));
    ASSERT_TRUE(THZipArchive::create(
        textBackup, {{QStringLiteral("DiveMate.sqlite"), QString(), notADatabase},
                     {QStringLiteral("hash.md5"), QString(), THUtilities::md5FromData(notADatabase).toLatin1()}}));
    for (const QString &backup : {viewBackup, textBackup}) {
        SCOPED_TRACE(backup.toStdString());
        const qsizetype alerts = host.alerts.size();
        wc->processFiles({backup});
        EXPECT_TRUE(THTest::waitUntil([this] { return !wc->isImporting(); }, 60000));
        ASSERT_EQ(host.alerts.size(), alerts + 1);
        const QString said = lastAlert();
        EXPECT_TRUE(said.contains(QFileInfo(backup).fileName() + QStringLiteral(": "))) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("Thalvon-DiveMate-"))) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("DiveMate.sqlite"))) << said.toStdString();
        EXPECT_EQ(listed(), 0);
    }
}

}

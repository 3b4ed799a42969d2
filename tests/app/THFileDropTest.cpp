// Other programs' logbooks dropped on the main window, the way a diver drags them from a file
// manager: each lands in the dive list through the window's file dispatch and its importer.
// Real files come from the shared fixtures (skipped when absent); the DiveMate backup is made by
// the test.

#include "app/THAppTestSupport.h"
#include "app/THArrayController.h"
#include "app/THImporterFactory.h"
#include "app/THWindowController.h"
#include "download/THImportMode.h"
#include "model/THEntityKeys.h"
#include "platform/THZipArchive.h"
#include "support/THTestSupport.h"
#include "util/THUtilities+Interface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMainWindow>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <sqlite3.h>

namespace {

// The parts of DiveMate's store its importer reads.
const char *const kDiveMateSchema = R"(
CREATE TABLE ZDMDIVELOGENTRY (Z_PK INTEGER PRIMARY KEY, ZUUID VARCHAR, ZISDELETEDBYUSER INTEGER, ZNUMBER INTEGER,
  ZDATEASSTRING VARCHAR, ZNOTES VARCHAR, ZMAXDEPTHINMETERS FLOAT, ZAVERAGEDEPTHINMETERS FLOAT,
  ZAIRTEMPERATUREINDEGREES FLOAT, ZWATERTEMPERATUREINDEGREES FLOAT, ZDURATIONINMIN FLOAT, ZSURFACEINTERVALINMIN FLOAT,
  ZSAMPLEINTERVALINSEC FLOAT, ZRATING INTEGER, ZDIVETYPE INTEGER, ZCURRENT INTEGER, ZVISIBILITY INTEGER,
  ZWATERSURFACE INTEGER, ZWATERENTRY INTEGER, ZWEATHER INTEGER, ZDIVER INTEGER, ZPLACE INTEGER, ZDEPTHPROFILE_ BLOB,
  ZPRESSUREPROFILE_ BLOB, ZTEMPERATUREPROFILE_ BLOB, ZBOATNAME VARCHAR, ZDIVESUIT VARCHAR);
CREATE TABLE ZDMTAGVALUE (Z_PK INTEGER PRIMARY KEY, ZTYPE INTEGER, ZVALUE INTEGER, ZTAG VARCHAR);
CREATE TABLE ZDMPLACE (Z_PK INTEGER PRIMARY KEY, ZCOUNTRY VARCHAR, ZREGION VARCHAR, ZNAME VARCHAR, ZNOTES VARCHAR,
  ZSEA VARCHAR, ZDIFFICULTY VARCHAR, ZWATERTYPE INTEGER, ZLOCATION_ BLOB, ZMAPIMAGEDATA BLOB, ZRATING INTEGER);
CREATE TABLE ZDMDIVER (Z_PK INTEGER PRIMARY KEY, ZFIRSTNAME VARCHAR, ZLASTNAME VARCHAR, ZBIRTHDAY TIMESTAMP,
  ZEMERGENCYCONTACTNAME VARCHAR, ZEMERGENCYCONTACTNUMBER VARCHAR, ZLANDLINEPHONE VARCHAR, ZMOBILEPHONE VARCHAR,
  ZBLOODGROUP VARCHAR, ZEMAIL VARCHAR, ZCOUNTRY VARCHAR, ZCITY VARCHAR, ZSTREET VARCHAR, ZSTATE VARCHAR,
  ZWEBSITE VARCHAR, ZPHOTODATA BLOB, ZNOTES VARCHAR);
CREATE TABLE ZDMEQUIPMENT (Z_PK INTEGER PRIMARY KEY, ZINUSE INTEGER, ZTYPE INTEGER, ZDIVER INTEGER,
  ZPURCHASEDATE TIMESTAMP, ZMANUFACTURER VARCHAR, ZMODEL VARCHAR, ZSERIALNUMBER VARCHAR, ZPHOTODATA BLOB,
  ZCOMMENTS VARCHAR);
CREATE TABLE Z_3EQUIPMENT (Z_3LOGENTRIES INTEGER, Z_5EQUIPMENT INTEGER);
CREATE TABLE ZDMTANKDATA (Z_PK INTEGER PRIMARY KEY, ZLOGENTRY INTEGER, ZDOUBLETANK INTEGER, ZOXYGENINPERCENT INTEGER,
  ZHELIUMINPERCENT INTEGER, ZPRESSURESTART FLOAT, ZPRESSUREEND FLOAT, ZTANKSIZEINLITERS INTEGER,
  ZWORKINGPRESSURE INTEGER, ZGASMIXNAME VARCHAR);
INSERT INTO ZDMPLACE (Z_PK, ZCOUNTRY, ZREGION, ZNAME) VALUES (1, 'Norway', 'Gulen', 'Wreck');
INSERT INTO ZDMDIVELOGENTRY (Z_PK, ZUUID, ZISDELETEDBYUSER, ZNUMBER, ZDATEASSTRING, ZMAXDEPTHINMETERS,
  ZDURATIONINMIN, ZSAMPLEINTERVALINSEC, ZPLACE) VALUES
  (1, 'DROP-A', 0, 1, '2019-06-01 10:20:30', 30.5, 45, 10, 1),
  (2, 'DROP-B', 0, 2, '2019-06-02 14:00:00', 18.0, 50, 10, 1);
)";

// A DiveMate backup: the store and its digest, zipped.
bool writeDiveMateBackup(const QTemporaryDir &dir, const QString &backup)
{
    // The store is built in the same temporary directory as the backup, under the name it also
    // gets inside the archive. The path is new, so sqlite3_open creates the database.
    const QString store = dir.filePath(QStringLiteral("DiveMate.sqlite"));
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(store).constData(), &db) != SQLITE_OK)
        return false;
    // sqlite3_exec runs the whole script in order and stops at the first statement that fails, so
    // one bad table or row makes the result false. The result is kept instead of returned at once,
    // so that the database is closed either way.
    const bool made = sqlite3_exec(db, kDiveMateSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    QFile file(store);
    if (!made || !file.open(QIODevice::ReadOnly))
        return false;
    // The digest covers the bytes of the finished file, so it is taken only after the database is
    // closed. Any later write to the store would leave the two archive entries disagreeing.
    const QByteArray digest = THUtilities::md5FromData(file.readAll()).toLatin1();
    // The two entries are filled differently: the store is named by its path on disk with no
    // bytes, while the digest has an empty path and carries its bytes directly.
    return THZipArchive::create(
        backup, {{QStringLiteral("DiveMate.sqlite"), store, {}}, {QStringLiteral("hash.md5"), QString(), digest}});
}

// Each test gets its own window over its own store, so dives add up across the drops of one test
// but not from one test to the next.
class FileDrop : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        // The settings guard member is constructed before SetUp runs, and its list names both keys
        // changed here. A further setting changed in this fixture belongs in that list too.
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        THImportModes::setCurrentMode(THImportMode::AllDives);
        // As the application does at start-up.
        THImporterFactory::registerForeignImporters();
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->awakeFromNib();
    }
    void TearDown() override
    {
        // This also runs after a skip or a fatal assertion, when a test may have left before its
        // import ended. The window is kept until the import is over, for at most a minute.
        THTest::waitUntil([this] { return !wc->isImporting(); }, 60000);
        // Members are destroyed in reverse order, which would remove the temporary directory
        // before the window. Resetting here ends the window while the directory, the store and the
        // interface host are all still alive.
        wc.reset();
    }

    // The paths of shared fixtures; empty when any is missing.
    static QStringList fixtures(const QStringList &relative)
    {
        QStringList paths;
        for (const QString &name : relative) {
            const QString path = THTest::sharedFixture(name);
            // One missing file empties the whole list, so a test skips instead of failing its dive
            // count on a partial set.
            if (path.isEmpty())
                return {};
            paths << path;
        }
        return paths;
    }

    // Drags the files over the main window and drops them, then waits for the import to end.
    void drop(const QStringList &paths)
    {
        // The events keep only a pointer to this object. It lives on the stack until the function
        // returns, and sendEvent delivers synchronously, so it outlasts both events.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        QMainWindow *window = wc->window();
        // A fatal assertion returns from this helper only, and the calling test carries on with
        // its own checks. It also requires the helper to return void.
        ASSERT_NE(window, nullptr);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        // Qt's drag and drop events start out ignored, so this holds only if the window accepted
        // the drag. Without that a real drag would never reach the drop.
        ASSERT_TRUE(enter.isAccepted());
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &dropped);
        EXPECT_TRUE(dropped.isAccepted());
        // The condition is already true when no import is running, so the wait means something
        // only because the window reports the import as running by the time sendEvent returns.
        EXPECT_TRUE(THTest::waitUntil([this] { return !wc->isImporting(); }, 60000));
    }

    // The identifiers of the dives the dive list shows, sorted. The list's dives carry their
    // values (not empty objects of dives the window looked for before they were saved).
    QStringList listedIdentifiers() const
    {
        QStringList identifiers;
        for (THManagedObject *dive : wc->divesController()->content()) {
            identifiers << dive->valueForKey(THDiveKeys::identifier).toString();
            // This has to be an EXPECT: the fatal ASSERT form does not compile in a function that
            // returns a value.
            EXPECT_FALSE(identifiers.last().isEmpty());
        }
        // Sorting makes the comparison independent of the order in which the dive list shows its
        // dives.
        identifiers.sort();
        return identifiers;
    }

    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch"), THImportModes::settingKey}};
    THAppTest::ScriptedInterfaceHost host;
    THAppTest::TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
    QTemporaryDir dir;
};

}

TEST_F(FileDrop, ADivingLogLogbookAppearsInTheDiveList)
{
    const QStringList files = fixtures({QStringLiteral("divinglog/TestDivingLog4.1.1.sql")});
    if (files.isEmpty())
        GTEST_SKIP() << "the shared Diving Log fixture is not on this machine";
    drop(files);
    EXPECT_TRUE(host.alerts.isEmpty());
    const QStringList listed = listedIdentifiers();
    // Fatal on purpose, since the lines below read the first element of both lists.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(listed[0].contains(QStringLiteral("735743"))) << listed[0].toStdString();
    // 81.5 has an exact binary form, so the comparison leaves room only for a few units of
    // rounding in the last place.
    EXPECT_DOUBLE_EQ(wc->divesController()->content()[0]->valueForKey(THDiveKeys::maxDepth).toDouble(), 81.5);
}

TEST_F(FileDrop, GarminDivesAndADiveMateBackupAppearInTheDiveList)
{
    const QString backup = dir.filePath(QStringLiteral("Logbook.backup"));
    ASSERT_TRUE(writeDiveMateBackup(dir, backup));
    drop({backup});
    EXPECT_TRUE(host.alerts.isEmpty());
    // The expected identifiers are the ZUUID values of the two inserted rows with "divemate-" in
    // front, so DROP-A becomes divemate-DROP-A.
    EXPECT_EQ(listedIdentifiers(), QStringList({QStringLiteral("divemate-DROP-A"), QStringLiteral("divemate-DROP-B")}));

    // Looked up only now because the DiveMate half needs no shared files and so runs on every
    // machine.
    const QStringList fit = fixtures(
        {QStringLiteral("fit/garmin_2023-08-17-08-51-59.fit"), QStringLiteral("fit/garmin_2023-10-21-12-13-38.fit")});
    if (fit.isEmpty())
        GTEST_SKIP() << "the shared Garmin FIT fixtures are not on this machine";
    drop(fit);
    EXPECT_TRUE(host.alerts.isEmpty());
    // The two DiveMate dives are still listed and each FIT file adds one: 2 + 2 = 4. A drop that
    // replaced the list would give 2.
    EXPECT_EQ(listedIdentifiers().size(), 4);
}

TEST_F(FileDrop, SeabearAndDivesoftDivesAppearInTheDiveList)
{
    const QStringList csv = fixtures({QStringLiteral("seabear/TestDiveSeabearH3_0002SBDT.CSV"),
                                      QStringLiteral("seabear/TestDiveSeabearH3_0003SBDT.CSV")});
    const QStringList dlf = fixtures({QStringLiteral("divesoft/Freedom_MIX_header_v1_00000115.dlf"),
                                      QStringLiteral("divesoft/Liberty_CCR_header_v1_00000011.dlf")});
    // Both sets are checked before the first drop, so the test runs whole or not at all.
    if (csv.isEmpty() || dlf.isEmpty())
        GTEST_SKIP() << "the shared Seabear and Divesoft fixtures are not on this machine";
    drop(csv);
    EXPECT_EQ(listedIdentifiers().size(), 2);
    drop(dlf);
    // Two Seabear dives from the first drop plus one from each Divesoft file.
    EXPECT_EQ(listedIdentifiers().size(), 4);
    EXPECT_TRUE(host.alerts.isEmpty());
}

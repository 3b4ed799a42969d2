// What a new user meets at start-up, run through the real application delegate and window
// controller: a logbook that cannot be opened, the first launch, files named on the command line.

#include "app/THAppTestSupport.h"
#include "app/THFileImportTestSupport.h"
#include "app/THShellTestSupport.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <sqlite3.h>

namespace {

using THAppTest::ModalLoopInterfaceHost;
using THAppTest::ScriptedInterfaceHost;
using THAppTest::SettingsGuard;

void removeStoreFiles()
{
    THAppTest::removeLogbookFiles();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A logbook of the given model at path, holding one diver.
void makeLogbook(const QString &path, const THManagedObjectModelPtr &model)
{
    QDir().mkpath(QFileInfo(path).path());
    auto coordinator = THPersistentStoreCoordinator::create(model);
    THError error;
    ASSERT_TRUE(coordinator->addPersistentStore(path, THUtilities::storeOptions(), &error))
        << error.toString().toStdString();
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    THManagedObject *diver = context.insertNewObjectForEntityForName(QStringLiteral("Diver"));
    diver->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Hass"));
    ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
}

// A logbook with dives and no diver (so a start that writes would add the first one), whose
// Dive table has its top page overwritten: the file opens and its metadata reads, but the dive
// list cannot be read.
void makeLogbookWithDamagedDiveTable(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    const THManagedObjectModelPtr model = THDataModel::currentModel();
    {
        auto coordinator = THPersistentStoreCoordinator::create(model);
        ASSERT_TRUE(coordinator->addPersistentStore(path, THUtilities::storeOptions()));
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        for (int i = 0; i < 200; ++i) {
            THManagedObject *dive = context.insertNewObjectForEntityForName(QStringLiteral("Dive"));
            dive->setValueForKey(QStringLiteral("maxDepth"), 10.0 + i % 30);
            dive->setValueForKey(QStringLiteral("diveNumber"), i + 1);
        }
        ASSERT_TRUE(context.save());
    }
    ASSERT_TRUE(THShellTest::damageTablePage(path, model->entityForName(QStringLiteral("Dive"))->storage().table));
}

// The database of another program: SQLite, but none of the logbook's tables.
void makeOtherDatabase(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE recipes (id INTEGER PRIMARY KEY, name TEXT);"
                           "INSERT INTO recipes (name) VALUES ('bouillabaisse');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// A model of a later version of the program, which this one does not know.
THManagedObjectModelPtr newerModel()
{
    auto model = THManagedObjectModel::create(QStringLiteral("Thalvon 99"));
    THEntityDescription diver(QStringLiteral("Diver"));
    diver.addAttribute({QStringLiteral("uuid"), THAttributeType::String})
        .addAttribute({QStringLiteral("lastName"), THAttributeType::String})
        .addAttribute({QStringLiteral("nickname"), THAttributeType::String});
    model->addEntity(diver);
    return model;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        removeStoreFiles();
    }
    void TearDown() override { removeStoreFiles(); }

    // Runs the application's event loop as main does, until something ends it; the exit code.
    static int runApplication(ThalvonAppDelegate &delegate)
    {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(20000);
        delegate.applicationDidFinishLaunching();
        return QApplication::exec();
    }

    static bool launch(ThalvonAppDelegate &delegate) { return THAppTest::launch(delegate); }

    static qint64 diversInLogbook()
    {
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        if (!coordinator->addPersistentStore(THUtilities::databasePath(), THUtilities::storeOptions(), &error))
            return -1;
        THManagedObjectContext reader(THConcurrencyType::PrivateQueue, coordinator);
        return reader.countForFetchRequest(THFetchRequest(QStringLiteral("Diver")));
    }
};

}

TEST_F(Startup, ALogbookThatCannotBeOpenedIsReportedAndTheApplicationEndsOnlyAfterTheAlert)
{
    THTest::AllowQtWarnings allow;
    THTest::LogCapture log;
    const QString path = THUtilities::databasePath();
    QByteArray validStore;
    {
        makeLogbook(path, THDataModel::currentModel());
        validStore = readAll(path);
        removeStoreFiles();
    }
    ASSERT_GT(validStore.size(), 4096);

    const struct {
        const char *kind;
        std::function<void()> make;
        const char *saysKey = nullptr; // the alert's text, where the case fixes it
    } cases[] = {
        {"random bytes",
         [&] {
             QByteArray bytes;
             for (int i = 0; i < 5000; ++i)
                 bytes.append(char((i * 7919 + 13) % 251));
             writeFile(path, bytes);
         }},
        {"an empty file", [&] { writeFile(path, QByteArray()); }},
        {"a truncated logbook", [&] { writeFile(path, validStore.left(1000)); }},
        {"another program's database", [&] { makeOtherDatabase(path); }},
        {"a logbook of a newer version", [&] { makeLogbook(path, newerModel()); }},
        {"a logbook whose dive table is damaged", [&] { makeLogbookWithDamagedDiveTable(path); },
         "StoreErrorNotADatabase"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        removeStoreFiles();
        c.make();
        const QByteArray before = readAll(path);
        const QStringList filesBefore = QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden);

        ModalLoopInterfaceHost host;
        ThalvonAppDelegate delegate;
        bool finished = false;
        QObject::connect(&delegate, &ThalvonAppDelegate::launchFinished, [&finished](bool) { finished = true; });
        // The user reads the alert for a while: until the launch has failed and anything that
        // was queued behind the alert has run.
        host.dismissWhen = [&finished] { return finished; };

        const int code = runApplication(delegate);
        EXPECT_EQ(code, 1) << "the application ends with the failure code, not by the time-out";
        ASSERT_FALSE(host.alerts.isEmpty()) << "the user is told";
        EXPECT_FALSE(host.alerts.first().informativeText.isEmpty());
        EXPECT_TRUE(host.alerts.first().informativeText.contains(QDir::toNativeSeparators(path)))
            << "the alert names the logbook file";
        if (c.saysKey) {
            EXPECT_TRUE(host.alerts.first().informativeText.contains(THLocalized(QString::fromLatin1(c.saysKey))))
                << host.alerts.first().informativeText.toStdString();
        }
        EXPECT_FALSE(host.dismissedByUser.contains(false)) << "no alert was closed under the user";
        EXPECT_EQ(host.openAlerts, 0);
        EXPECT_EQ(delegate.wc(), nullptr);
        EXPECT_TRUE(delegate.terminateRequested());

        EXPECT_EQ(readAll(path), before) << "the file is left byte for byte";
        EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), filesBefore)
            << "nothing is added beside it";
    }
}

TEST_F(Startup, TheFirstLaunchWindowComesAboveTheMainWindowAndTheFirstDiverIsNoUndoableEdit)
{
    SettingsGuard settings{{QStringLiteral("THFirstLaunch"), QStringLiteral("units"), QStringLiteral("import.brand"),
                            QStringLiteral("import.model")}};
    ScriptedInterfaceHost host;
    auto delegate = std::make_unique<ThalvonAppDelegate>();
    ASSERT_TRUE(launch(*delegate)) << delegate->lastError().toString().toStdString();
    THWindowController *wc = delegate->wc();
    QMainWindow *main = wc->window();
    ASSERT_TRUE(THTest::waitUntil([&] { return wc->firstTimeWindow() && wc->firstTimeWindow()->isVisible(); }));
    QDialog *first = wc->firstTimeWindow();

    // Modal to the main window only, on top of it, and holding the keyboard.
    EXPECT_EQ(first->parentWidget(), main);
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(THTest::waitUntil([&] { return QApplication::activeWindow() == first; }));
    EXPECT_EQ(QApplication::activeModalWidget(), first);

    // The main window's shortcuts wait while the first-time window is up.
    QTest::keyClick(main->windowHandle(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(!wc->importPanel() || !wc->importPanel()->isVisible());

    // Escape closes it; the main window then takes the keyboard.
    QTest::keyClick(first->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(THTest::waitUntil([&] { return !first->isVisible(); }));
    EXPECT_TRUE(THTest::waitUntil([&] { return QApplication::activeWindow() == main; }));
    QTest::keyClick(main->windowHandle(), Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(THTest::waitUntil([&] { return wc->importPanel() && wc->importPanel()->isVisible(); }));
    wc->cancelImportWindow();

    // The first diver is saved and no edit of the user's: Undo is off and cannot remove it.
    EXPECT_FALSE(wc->managedObjectContext()->hasChanges());
    wc->validateMenus();
    EXPECT_FALSE(wc->menuUndo()->isEnabled());
    EXPECT_FALSE(wc->windowWillReturnUndoManager()->canUndo());
    wc->menuUndo()->trigger();
    wc->performUndo();
    EXPECT_EQ(wc->managedObjectContext()->countForFetchRequest(THFetchRequest(QStringLiteral("Diver"))), 1);

    // Quit, and the diver is in the file.
    EXPECT_TRUE(main->close());
    delegate.reset();
    EXPECT_EQ(diversInLogbook(), 1);
    EXPECT_TRUE(host.alerts.isEmpty());
}

TEST_F(Startup, FilesNamedOnTheCommandLineReachTheFileDispatch)
{
    SettingsGuard settings{{QStringLiteral("THFirstLaunch")}};
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);

    // Options are not files; relative names are taken from the current folder.
    EXPECT_EQ(ThalvonAppDelegate::filesFromArguments({QStringLiteral("/usr/bin/Thalvon"), QStringLiteral("dives.uddf"),
                                                      QStringLiteral("/data/logbook.xml")}),
              QStringList({QDir::current().absoluteFilePath(QStringLiteral("dives.uddf")),
                           QStringLiteral("/data/logbook.xml")}));
    EXPECT_TRUE(ThalvonAppDelegate::filesFromArguments({QStringLiteral("/usr/bin/Thalvon")}).isEmpty());

    // The UDDF importer records what reaches it.
    THFileImportTest::FactoryGuard factory({{QStringLiteral("THImporter_UDDF"), QStringLiteral("THImporterUDDF")}});
    ScriptedInterfaceHost host;
    ThalvonAppDelegate delegate;
    delegate.openFilesWhenLaunched(
        ThalvonAppDelegate::filesFromArguments({QStringLiteral("Thalvon"), QStringLiteral("/data/trip.uddf")}));
    EXPECT_TRUE(factory.starts().isEmpty()) << "nothing before the window is up";
    ASSERT_TRUE(launch(delegate));
    ASSERT_TRUE(THTest::waitUntil([&] { return factory.starts().size() == 1 && !delegate.wc()->isImporting(); }));
    EXPECT_EQ(factory.starts()[0].filename, QStringLiteral("/data/trip.uddf"));

    // Files opened with the running application take the same road, one or several; of two
    // that each start an import, the second is named in the status line, not started.
    delegate.application_openFile(QStringLiteral("/data/one.uddf"));
    ASSERT_TRUE(THTest::waitUntil([&] { return factory.starts().size() == 2 && !delegate.wc()->isImporting(); }));
    delegate.application_openFiles({QStringLiteral("/data/a.uddf"), QStringLiteral("/data/b.uddf")});
    EXPECT_TRUE(delegate.wc()->statusText().contains(QStringLiteral("b.uddf")));
    ASSERT_TRUE(THTest::waitUntil([&] { return factory.starts().size() == 3 && !delegate.wc()->isImporting(); }));
    EXPECT_EQ(factory.starts()[1].filename, QStringLiteral("/data/one.uddf"));
    EXPECT_EQ(factory.starts()[2].filename, QStringLiteral("/data/a.uddf"));
    EXPECT_TRUE(host.alerts.isEmpty());
}

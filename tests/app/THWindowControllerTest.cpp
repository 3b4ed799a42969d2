/*
 * Runs the window controller against a temporary logbook and checks quitting, closing and saving
 * while the file is locked, the window's remembered place, merging across threads, the unit texts,
 * and undo. A scripted host collects the alerts and answers them in the order queued, so
 * answerNext has to come before the call that raises the alert. The tests of failing saves lock
 * the file through a second SQLite connection and give the store a short busy timeout. They then
 * free the file, repeat the call on the same controller, and count the divers through a separate
 * context to see what reached the disk.
 */
#include "app/THAppTestSupport.h"
#include "app/THWindowController.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <sqlite3.h>
#include <thread>

namespace {

using THAppTest::ScriptedInterfaceHost;
using THAppTest::SettingsGuard;
using THAppTest::TemporaryStore;

// Another connection that holds the logbook file's write lock, so that a save cannot finish.
class WriteLock {
public:
    // EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first statement.
    // The checks are EXPECT because the fatal ASSERT forms cannot be used in a constructor.
    explicit WriteLock(const QString &path)
    {
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~WriteLock() { release(); }
    // May be called more than once: the null handle turns the destructor's call into a no-op after
    // a test has released the lock itself. The transaction wrote nothing, so rolling it back
    // leaves the file as it was.
    void release()
    {
        if (!m_db)
            return;
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3 *m_db = nullptr;
};

// Reads through a context of its own, so it counts saved divers only and not those still pending
// in the window's context.
qint64 diversInFile(const TemporaryStore &store)
{
    THManagedObjectContext reader(THConcurrencyType::PrivateQueue, store.open());
    return reader.countForFetchRequest(THFetchRequest(QStringLiteral("Diver")));
}

class WindowController : public ::testing::Test {
protected:
    void SetUp() override { THAppTest::prepareApplication(); }
    // Built with the fixture, so it is there before a test creates its controller and is destroyed
    // after that controller has gone.
    ScriptedInterfaceHost host;
};

}

TEST_F(WindowController, AFailedSaveAtQuitOffersTheChoiceAndLosesNothing)
{
    THTest::LogCapture log;
    // A short wait for the locked file keeps the test quick.
    TemporaryStore store({{THStoreOption::BusyTimeout, 50}});
    THWindowController wc(nullptr, store.coordinator);
    THManagedObjectContext *context = wc.managedObjectContext();
    EXPECT_EQ(wc.applicationShouldTerminate(), THWindowController::TerminateNow) << "nothing to save";
    EXPECT_TRUE(host.alerts.isEmpty());

    THManagedObject *diver = context->insertNewObjectForEntityForName(QStringLiteral("Diver"));
    diver->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Earle"));
    {
        WriteLock lock(store.path);
        host.answerNext(0); // the error alert
        host.answerNext(1); // "Cancel"
        // A failed save at quit raises two alerts in turn, first the error and then the choice,
        // and each takes one queued answer. In the choice, button 0 is "Quit Anyway" and button 1
        // is "Cancel".
        EXPECT_EQ(wc.applicationShouldTerminate(), THWindowController::TerminateCancel);
        ASSERT_EQ(host.alerts.size(), 2);
        EXPECT_EQ(host.alerts[1].messageText, THLocalized(QStringLiteral("CouldNotSave")));
        EXPECT_EQ(host.alerts[1].buttons,
                  QStringList({THLocalized(QStringLiteral("QuitAnyway")), THLocalized(QStringLiteral("Cancel"))}));
        EXPECT_TRUE(log.contains(QStringLiteral("Error: ")));
        EXPECT_TRUE(context->hasChanges()) << "the unsaved diver stays";
        EXPECT_EQ(diver->valueForKey(QStringLiteral("lastName")).toString(), QStringLiteral("Earle"));

        // Closing the alert without choosing also keeps the application.
        host.answerNext(0);
        // -1 stands for an alert closed without a button. It must count as "Cancel", since
        // quitting here would lose the diver.
        host.answerNext(-1);
        EXPECT_EQ(wc.applicationShouldTerminate(), THWindowController::TerminateCancel);
    }
    // Once the file can be written, quitting saves the kept changes.
    host.alerts.clear();
    // Nothing was edited since the refusals, so this quit writes the diver that was kept pending.
    EXPECT_EQ(wc.applicationShouldTerminate(), THWindowController::TerminateNow);
    EXPECT_TRUE(host.alerts.isEmpty());
    // One diver, although the save was tried three times: the failed attempts left nothing behind
    // in the file.
    EXPECT_EQ(diversInFile(store), 1);

    // "Quit Anyway" quits without the changes.
    diver->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Cousteau"));
    // Declared after the controller and the store, so the lock is released before either of them
    // is destroyed.
    WriteLock lock(store.path);
    host.answerNext(0);
    // The two zeros differ in meaning: the first dismisses the error alert, this one picks "Quit
    // Anyway".
    host.answerNext(0);
    EXPECT_EQ(wc.applicationShouldTerminate(), THWindowController::TerminateNow);
}

TEST_F(WindowController, ClosingTheWindowAsksTheQuitQuestion)
{
    TemporaryStore store({{THStoreOption::BusyTimeout, 50}});
    THWindowController wc(nullptr, store.coordinator);
    wc.showWindow();
    wc.managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("Diver"));
    WriteLock lock(store.path);
    host.answerNext(0);
    host.answerNext(1);
    // close() returns false when the window refuses the close event, which is how "Cancel" shows
    // here.
    EXPECT_FALSE(wc.window()->close()) << "Cancel keeps the window open";
    EXPECT_TRUE(wc.window()->isVisible());
    // Released by hand, because the same window must now be able to save and close while the lock
    // object is still in scope.
    lock.release();
    EXPECT_TRUE(wc.window()->close());
    EXPECT_EQ(diversInFile(store), 1);
}

TEST_F(WindowController, TheWindowComesBackAtItsSizeAndPlaceOrMaximised)
{
    SettingsGuard guard({QStringLiteral("THMainWindowGeometry")});
    TemporaryStore store;
    const QRect placed(60, 70, 900, 640);
    {
        THWindowController wc(nullptr, store.coordinator);
        wc.showWindow();
        wc.window()->setGeometry(placed);
        // Closing stores the geometry. The block then ends, so the next controller can know the
        // place only from the settings.
        EXPECT_TRUE(wc.window()->close()) << "quitting keeps the place";
    }
    {
        THWindowController wc(nullptr, store.coordinator);
        wc.showWindow();
        EXPECT_EQ(wc.window()->geometry(), placed);
        EXPECT_FALSE(wc.window()->isMaximized());
        wc.window()->showMaximized();
        // The window system may apply the maximised state later, so closing waits for it;
        // otherwise the ordinary state could be stored.
        ASSERT_TRUE(THTest::waitUntil([&] { return wc.window()->isMaximized(); }, 2000));
        EXPECT_TRUE(wc.window()->close());
    }
    THWindowController wc(nullptr, store.coordinator);
    wc.showWindow();
    EXPECT_TRUE(wc.window()->isMaximized());
    wc.window()->showNormal();
    // The stored record must hold the normal geometry beside the maximised state: after
    // showNormal() the window is back at 60, 70 with 900 by 640, two controllers after it was set.
    EXPECT_EQ(wc.window()->geometry(), placed) << "the size before it was maximised";
}

TEST_F(WindowController, SaveActionReportsAFailureAndKeepsTheChanges)
{
    THTest::LogCapture log;
    TemporaryStore store({{THStoreOption::BusyTimeout, 50}});
    THWindowController wc(nullptr, store.coordinator);
    wc.managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("Diver"));
    {
        WriteLock lock(store.path);
        // Unlike quitting, a plain save raises the error alert alone, with no choice after it,
        // hence the single alert expected below.
        EXPECT_FALSE(wc.saveAction());
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Save Failed: ")));
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts[0].messageText, THLocalized(QStringLiteral("Error")));
    EXPECT_TRUE(wc.managedObjectContext()->hasChanges());
    EXPECT_TRUE(wc.saveAction());
    EXPECT_EQ(diversInFile(store), 1);
}

TEST_F(WindowController, AnotherContextsSaveIsMergedOnlyOnTheWindowsThread)
{
    TemporaryStore store;
    THWindowController wc(nullptr, store.coordinator);
    THManagedObjectContext *main = wc.managedObjectContext();
    THManagedObject *diver = main->insertNewObjectForEntityForName(QStringLiteral("Diver"));
    diver->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Sylvia"));
    // Saved first, so that the diver is in the file and the second context can find it by its
    // object ID.
    ASSERT_TRUE(wc.saveAction());

    auto other = wc.newManagedObjectContext();
    ASSERT_TRUE(other);
    THSaveChanges saved;
    // The observer runs during save() and copies the changes out, so the same set can be offered
    // to the window twice.
    other->addDidSaveObserver([&saved](const THSaveChanges &changes) { saved = changes; });
    other->objectWithID(diver->objectID())->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Eugenie"));
    ASSERT_TRUE(other->save());

    // Called from a foreign thread, the merge must leave the main context as it was. The join
    // comes before the diver is read, so the two threads never use it at once.
    std::thread worker([&] { wc.mergeChanges(saved); });
    worker.join();
    EXPECT_EQ(diver->valueForKey(QStringLiteral("firstName")).toString(), QStringLiteral("Sylvia"));

    // The same changes, now on the thread that created the controller, are taken in.
    wc.mergeChanges(saved);
    EXPECT_EQ(diver->valueForKey(QStringLiteral("firstName")).toString(), QStringLiteral("Eugenie"));
}

TEST_F(WindowController, UnitTextsFollowTheUnitSystem)
{
    SettingsGuard guard({QStringLiteral("units"), QStringLiteral("THFirstLaunch")});
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    TemporaryStore store;
    THWindowController wc(nullptr, store.coordinator);
    // Setting 0 selects the metric texts, and both 1 and 2 the imperial ones.
    const struct {
        int units;
        const char *tank, *pressure, *distance;
    } cases[] = {
        {0, "TankSizeMetric", "PressureMetric", "DepthMetric"},
        {1, "TankSizeImperial", "PressureImperial", "DepthImperial"},
        {2, "TankSizeImperial", "PressureImperial", "DepthImperial"},
    };
    for (const auto &c : cases) {
        // One controller serves all the cases and no notification is posted, so the texts must be
        // worked out from the setting at each call.
        THSettings::shared().setValue(QStringLiteral("units"), c.units);
        EXPECT_EQ(wc.tankSizeUnitString(), THLocalized(QString::fromLatin1(c.tank))) << c.units;
        EXPECT_EQ(wc.pressureUnitString(), THLocalized(QString::fromLatin1(c.pressure))) << c.units;
        EXPECT_EQ(wc.distanceUnitString(), THLocalized(QString::fromLatin1(c.distance))) << c.units;
    }
    // Views bound to the unit texts hear of a change of units once the window is set up.
    wc.awakeFromNib();
    int announced = 0;
    // Connected after the set-up, so that only the posted notification is counted. The count is
    // checked without waiting, which requires postNow to deliver before it returns.
    QObject::connect(&wc, &THWindowController::tankSizeUnitStringChanged, [&announced] { ++announced; });
    THNotificationCenter::defaultCenter().postNow({QStringLiteral("THNotificationUnitsChanged"), nullptr, {}});
    EXPECT_EQ(announced, 1);
}

TEST_F(WindowController, UndoAndRedoActOnTheMainContext)
{
    TemporaryStore store;
    THWindowController wc(nullptr, store.coordinator);
    THManagedObjectContext *main = wc.managedObjectContext();
    EXPECT_FALSE(wc.validateMenuItem(wc.menuUndo()));
    THManagedObject *diver = main->insertNewObjectForEntityForName(QStringLiteral("Diver"));
    diver->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Hass"));
    // Hands the insertion and the name to the undo manager, where they form one step: a single
    // undo takes the count from 1 to 0.
    main->processPendingChanges();
    // Validating returns whether the item applies and also sets the action's enabled state, as the
    // next check shows.
    EXPECT_TRUE(wc.validateMenuItem(wc.menuUndo()));
    EXPECT_TRUE(wc.menuUndo()->isEnabled());
    wc.performUndo();
    EXPECT_EQ(main->countForFetchRequest(THFetchRequest(QStringLiteral("Diver"))), 0);
    EXPECT_TRUE(wc.validateMenuItem(wc.menuRedo()));
    wc.performRedo();
    // Nothing was saved in this test, so the counts come from the context's pending objects.
    EXPECT_EQ(main->countForFetchRequest(THFetchRequest(QStringLiteral("Diver"))), 1);
}

// A logbook whose file is damaged in one dive's record, run through the real application: the
// delegate, the window, the dive list, the search field, the statistics pane. Wherever the damage
// is met, the user is told once, nothing more is saved, and the file stays byte for byte as it was.

#include "app/THAppTestSupport.h"
#include "app/THArrayController.h"
#include "app/THShellTestSupport.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDiveFigures.h"
#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/StoreRecordDamage.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"
#include "views/THContentViews.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THViewControllerDives.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>

using THShellTest::settle;
using THShellTest::waitFor;

namespace {

const QString kAlertTitle = QStringLiteral("Failed to read database");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The application's logbook: a diver and dives numbered 1..count at one site, with depths, dates
// and notes, their figures kept (as in a logbook this version has opened before). The dives'
// keys by number.
QHash<int, qint64> makeLogbook(int count)
{
    const QString path = THUtilities::databasePath();
    QDir().mkpath(QFileInfo(path).path());
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    QHash<int, qint64> keys;
    THError error;
    if (!coordinator->addPersistentStore(path, THUtilities::storeOptions(), &error)) {
        ADD_FAILURE() << error.toString().toStdString();
        return keys;
    }
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    THShellTest::Logbook logbook(&context);
    logbook.diver(QStringLiteral("Ada"), QStringLiteral("Hass"));
    THManagedObject *site = logbook.site(QStringLiteral("Blue Hole"), QStringLiteral("Malta"));
    QList<THManagedObject *> dives;
    for (int i = 1; i <= count; ++i) {
        THManagedObject *dive = logbook.dive({{QStringLiteral("diveNumber"), i},
                                              {QStringLiteral("maxDepth"), 10.0 + i % 25},
                                              {QStringLiteral("totalDuration"), 1800 + i},
                                              {QStringLiteral("notes"), QStringLiteral("saw a turtle")}});
        dive->setValueForKey(QStringLiteral("rawDate"), QDateTime(QDate(2020, 1, 1), QTime(9, 0)).addDays(i));
        dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
        dives << dive;
    }
    logbook.save();
    for (int i = 0; i < dives.size(); ++i)
        keys.insert(i + 1, dives[i]->primaryKey());
    EXPECT_TRUE(THDiveFigures::fillMissing(coordinator));
    return keys;
}

// What the window holds of the dive of that number (null when it has none).
THManagedObject *listedDive(THWindowController *wc, int number)
{
    for (THManagedObject *dive : wc->divesController()->content())
        if (dive->valueForKey(QStringLiteral("diveNumber")).toInt() == number)
            return dive;
    return nullptr;
}

class DamagedLogbook : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        THContentViews::registerContentViews();
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        THAppTest::removeLogbookFiles();
    }
    void TearDown() override
    {
        delegate.reset();
        THAppTest::removeLogbookFiles();
    }

    bool launch()
    {
        delegate = std::make_unique<ThalvonAppDelegate>();
        return THAppTest::launch(*delegate);
    }
    THWindowController *wc() const { return delegate->wc(); }
    int damageAlerts() const
    {
        int n = 0;
        for (const auto &alert : host.alerts)
            n += alert.messageText == kAlertTitle ? 1 : 0;
        return n;
    }
    // Every dive the list holds has been read from the store.
    bool allDivesRead() const
    {
        for (THManagedObject *dive : wc()->divesController()->arrangedObjects())
            if (dive->isFault())
                return false;
        return true;
    }

    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch"), QStringLiteral("THDivesViewDefaultView")}};
    THAppTest::ScriptedInterfaceHost host;
    std::unique_ptr<ThalvonAppDelegate> delegate;
};

}

TEST_F(DamagedLogbook, EveryPlaceThatMeetsTheDamageTellsOnceAndNothingMoreIsSaved)
{
    THTest::LogCapture log;
    using Meet = std::function<void(THWindowController *)>;
    const struct {
        const char *place;
        int dives;
        int damaged; // the number of the dive whose record is damaged
        bool beforeLaunch; // else the disk fails once the window has read everything
        int after; // the record's first NULL column from this one on is damaged
        Meet meet;
        bool quietUntilMet = true; // else the window's first rows may meet it already
    } cases[] = {
        {"the dive list showing its rows", 4, 2, true, 6,
         [](THWindowController *wc) {
             auto *dives = static_cast<THViewControllerDives *>(wc->viewControllerDives());
             THDivesTableModel *model = dives->tableModel();
             for (int row = 0; row < model->rowCount(); ++row)
                 for (int column = 0; column < model->columnCount(); ++column)
                     model->data(model->index(row, column));
         },
         false},
        // The damaged dive lies far below the rows on screen and beyond the block of rows that
        // reading any one dive fetches with it (512), from either end of the list: only the
        // reading of the remaining dives while the window is idle reaches it.
        {"the dives read in the background", 1500, 750, true, 6, [](THWindowController *) {}},
        {"a search", 4, 2, false, 2,
         [](THWindowController *wc) {
             wc->searchField()->setText(QStringLiteral("Blue Hole"));
             Q_EMIT wc->searchField()->returnPressed();
         }},
        {"the statistics", 4, 2, false, 2,
         [](THWindowController *wc) {
             static_cast<THViewControllerDives *>(wc->viewControllerDives())
                 ->selectView(THViewControllerDives::StatisticsMode);
         }},
        {"a save", 4, 2, false, 2,
         [](THWindowController *wc) {
             listedDive(wc, 2)->setValueForKey(QStringLiteral("notes"), QStringLiteral("saw two turtles"));
             EXPECT_FALSE(wc->saveAction());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.place);
        THAppTest::removeLogbookFiles();
        host.alerts.clear();
        const QHash<int, qint64> keys = makeLogbook(c.dives);
        const QString path = THUtilities::databasePath();
        const QString table = THDataModel::currentModel()->entityForName(QStringLiteral("Dive"))->storage().table;
        if (c.beforeLaunch) {
            ASSERT_TRUE(THTest::damageRecordHeader(path, table, keys.value(c.damaged), c.after));
        }
        QByteArray damaged = readAll(path);

        ASSERT_TRUE(launch()) << "damage met after the start read leaves the window open";
        THPersistentStoreCoordinatorPtr coordinator = wc()->persistentStoreCoordinator();
        if (!c.beforeLaunch) {
            ASSERT_TRUE(waitFor([&] { return allDivesRead() && !wc()->badgeCountsRunning(); }, 60000));
            settle();
            ASSERT_EQ(readAll(path), damaged) << "a healthy logbook is only read at start";
            ASSERT_TRUE(THTest::damageRecordHeader(path, table, keys.value(c.damaged), c.after));
            damaged = readAll(path);
            EXPECT_FALSE(coordinator->isDamaged());
        }
        if (c.quietUntilMet) {
            EXPECT_EQ(damageAlerts(), 0) << "nothing has read the damaged row yet";
        }
        wc()->updateBottomStatisticsLabel();
        const QString totals = wc()->bottomStatisticsLabel()->text();

        c.meet(wc());
        ASSERT_TRUE(waitFor([&] { return damageAlerts() > 0; }, 60000)) << "the user is told";
        EXPECT_TRUE(coordinator->isDamaged());
        const auto &alert = host.alerts.last();
        EXPECT_TRUE(alert.informativeText.contains(THLocalized(QStringLiteral("StoreErrorNotADatabase"))));
        EXPECT_TRUE(alert.informativeText.contains(THLocalized(QStringLiteral("DamagedLogbookReadOnly"))));
        EXPECT_TRUE(alert.informativeText.contains(QDir::toNativeSeparators(path)));
        EXPECT_EQ(host.alerts.size(), 1) << "one alert, and no save error beside it";

        // The window says it is read-only, for good.
        EXPECT_TRUE(wc()->logbookUnreadable());
        EXPECT_EQ(wc()->window()->windowTitle(), THLocalized(QStringLiteral("WindowTitleDamagedLogbook")));

        // The damaged dive shows no values, the healthy ones theirs.
        auto *dives = static_cast<THViewControllerDives *>(wc()->viewControllerDives());
        dives->selectView(THViewControllerDives::TableMode);
        THDivesTableModel *model = dives->tableModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            THManagedObject *dive = wc()->divesController()->arrangedObjects().at(row);
            const QString depth =
                model->data(model->index(row, model->columnOf(QStringLiteral("maxDepth")))).toString();
            if (dive->primaryKey() == keys.value(c.damaged) && c.beforeLaunch) {
                EXPECT_EQ(depth, QString()) << "never an empty dive's 0 m";
                EXPECT_FALSE(model->data(model->index(row, 0), Qt::ToolTipRole).toString().isEmpty());
            } else if (dive->primaryKey() != keys.value(c.damaged)) {
                EXPECT_FALSE(depth.isEmpty());
            }
        }

        // The totals count the damaged dive as they did before its row was found unreadable.
        wc()->updateBottomStatisticsLabel();
        if (c.quietUntilMet) {
            EXPECT_EQ(wc()->bottomStatisticsLabel()->text(), totals);
        }

        // Deleting a healthy dive saves nothing, nor does the quit.
        THManagedObjectContext *context = wc()->managedObjectContext();
        THManagedObject *healthy = listedDive(wc(), c.dives);
        ASSERT_NE(healthy, nullptr);
        context->deleteObject(healthy);
        EXPECT_FALSE(wc()->saveAction());
        settle();
        EXPECT_EQ(damageAlerts(), 1) << "told once";
        // The quit waits for the window's work still under way, and closes the window once it ended.
        if (!wc()->window()->close())
            EXPECT_TRUE(waitFor([&] { return !wc()->window()->isVisible(); }, 60000));
        delegate.reset();
        EXPECT_EQ(readAll(path), damaged) << "the file is left byte for byte";
        EXPECT_EQ(host.alerts.size(), 1);
    }
}

TEST_F(DamagedLogbook, ADiverRecordDamagedAtStartEndsTheLaunchWithTheAlert)
{
    THTest::LogCapture log;
    makeLogbook(3);
    const QString path = THUtilities::databasePath();
    auto model = THDataModel::currentModel();
    qint64 diver = 0;
    {
        auto coordinator = THPersistentStoreCoordinator::create(model);
        ASSERT_TRUE(coordinator->addPersistentStore(path, THUtilities::storeOptions()));
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        const QList<THManagedObject *> divers = context.executeFetchRequest(THFetchRequest(QStringLiteral("Diver")));
        ASSERT_EQ(divers.size(), 1);
        diver = divers[0]->primaryKey();
    }
    ASSERT_TRUE(
        THTest::damageRecordHeader(path, model->entityForName(QStringLiteral("Diver"))->storage().table, diver, 2));
    const QByteArray damaged = readAll(path);

    // The application's own event loop, which the failed launch ends (after the alert).
    delegate = std::make_unique<ThalvonAppDelegate>();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(THTest::timeoutScale() * 20000);
    QTimer::singleShot(0, delegate.get(), [this] { delegate->applicationDidFinishLaunching(); });
    EXPECT_EQ(QApplication::exec(), 1) << "the application ends with the failure code";
    EXPECT_EQ(host.alerts.size(), 1);
    EXPECT_TRUE(host.alerts[0].informativeText.contains(THLocalized(QStringLiteral("StoreErrorNotADatabase"))));
    EXPECT_EQ(wc(), nullptr);
    EXPECT_TRUE(delegate->terminateRequested());
    delegate.reset();
    EXPECT_EQ(readAll(path), damaged);
}

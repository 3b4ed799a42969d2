// A logbook whose dive keys lie far apart (a dive another program gave a key of its own, or the
// last key there is) is a logbook like any other: the application opens it, lists its dives,
// deletes one and brings it back by Undo, prints them and quits, and the file holds every dive
// with its links at the end.
#include "app/THAppTestSupport.h"
#include "app/THArrayController.h"
#include "app/THViewControllerPrint.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "support/THRawSQLite.h"
#include "support/THTestSupport.h"
#include "util/THConversionFunctions.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPdfDocument>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeZone>
#include <limits>

namespace fardivekeys {

const QString diveEntity = QStringLiteral("Dive");

// Gives the dive keyed from the key to in the closed logbook file at path, and every row that
// names it the new key: its lazy values and kept figures, the links of other rows to it and its
// rows in join tables; the store's counter of dive keys goes no lower than to.
void moveDiveKey(const QString &path, qint64 from, qint64 to)
{
    THTest::RawSQLite db(path);
    const auto update = [&](const QString &table, const QString &column) {
        ASSERT_TRUE(db.exec(
            QStringLiteral("UPDATE \"%1\" SET \"%2\" = %3 WHERE \"%2\" = %4").arg(table, column).arg(to).arg(from)))
            << table.toStdString() << "." << column.toStdString();
    };
    const THManagedObjectModelPtr &model = THDataModel::currentModel();
    for (const THEntityDescription *entity : model->entities()) {
        const THEntityDescription::Storage &s = entity->storage();
        if (entity->name() == diveEntity) {
            update(s.table, QStringLiteral("Z_PK"));
            for (const QString &lazy : s.lazyTables)
                update(lazy, QStringLiteral("Z_PK"));
            for (const THDerivedTableDescription &derived : entity->derivedTables())
                if (!db.column(QStringLiteral("SELECT name FROM sqlite_master WHERE name = ?"), {derived.table()})
                         .isEmpty())
                    update(derived.table(), QStringLiteral("Z_PK"));
        }
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            if (entity->relationships()[j].destinationEntityName() != diveEntity)
                continue;
            if (!s.relationshipColumns.value(qsizetype(j)).isEmpty())
                update(s.table, s.relationshipColumns[qsizetype(j)]);
            else if (!s.joinTables.value(qsizetype(j)).isEmpty())
                // This entity's key is in Z_A on the owner's side: the dive's is the other one.
                update(s.joinTables[qsizetype(j)], s.joinOwnerSide[j] ? QStringLiteral("Z_B") : QStringLiteral("Z_A"));
        }
    }
    ASSERT_TRUE(db.exec(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = max(Z_MAX, %1) WHERE Z_ENTITY = '%2'")
                            .arg(to)
                            .arg(diveEntity)));
}

// Opens the logbook in the data folder (made when missing) in a context of its own for fill.
void fillLogbook(const std::function<void(THManagedObjectContext &)> &fill)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(THUtilities::databasePath()).absolutePath()));
    THPersistentStoreCoordinatorPtr coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    ASSERT_TRUE(coordinator->addPersistentStore(THUtilities::databasePath(), THUtilities::storeOptions(), &error))
        << error.toString().toStdString();
    THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
    fill(context);
    ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
}

// The bottom label's text for dives of these durations (in seconds).
QString labelFor(const QList<int> &durations)
{
    double seconds = 0;
    for (int duration : durations)
        seconds += duration;
    return QStringLiteral("%1 %2: %3")
        .arg(durations.size())
        .arg(THLocalized(durations.size() == 1 ? QStringLiteral("Dive") : QStringLiteral("Dives")))
        .arg(THConversionFunctions::formattedTimeStringFromSeconds(seconds, THTimeComponentDays | THTimeComponentHours
                                                                                | THTimeComponentMinutes));
}

// A run of the application on the logbook in the data folder, from its launch to its quit.
class Application {
public:
    Application()
    {
        EXPECT_TRUE(THAppTest::launch(delegate));
        // After the launch, which installs the application's own.
        host = std::make_unique<THAppTest::ScriptedInterfaceHost>();
    }
    ~Application()
    {
        THViewControllerPrint::setPrinterChooser({});
        if (!quit)
            delegate.applicationShouldTerminate();
    }
    THWindowController *wc() const { return delegate.wc(); }
    THViewControllerDives *dives() const { return static_cast<THViewControllerDives *>(wc()->viewControllerDives()); }
    THArrayController *list() const { return wc()->divesController(); }
    QString label() const
    {
        wc()->updateBottomStatisticsLabel();
        return wc()->bottomStatisticsLabel()->text();
    }
    // Waits for the commands and their saves to end.
    bool settled()
    {
        return THTest::waitUntil(
            [this] {
                return !dives()->isRunningCommand() && !wc()->isRunningCommand()
                       && !wc()->managedObjectContext()->hasChanges();
            },
            60000);
    }
    // The dive numbers of the listed dives, in the list's order.
    QList<int> numbers() const
    {
        QList<int> listed;
        for (THManagedObject *dive : list()->arrangedObjects())
            listed << dive->valueForKey(QStringLiteral("diveNumber")).toInt();
        return listed;
    }
    THManagedObject *listed(int number) const
    {
        for (THManagedObject *dive : list()->arrangedObjects())
            if (dive->valueForKey(QStringLiteral("diveNumber")).toInt() == number)
                return dive;
        return nullptr;
    }
    QAction *printSelectedDives() const
    {
        if (QMenu *print = wc()->fileMenu()->findChild<QMenu *>(QStringLiteral("menuPrint")))
            for (QAction *item : print->actions())
                if (item->objectName() == QLatin1String("printData"))
                    return item;
        return nullptr;
    }
    // The quit waits for work still under way (a worker of the window, a write of a save) and
    // goes on once it has ended, closing the window.
    void quitNow()
    {
        if (!delegate.applicationShouldTerminate())
            EXPECT_TRUE(THTest::waitUntil([this] { return !wc()->window()->isVisible(); }, 60000));
        quit = true;
    }

    ThalvonAppDelegate delegate;
    std::unique_ptr<THAppTest::ScriptedInterfaceHost> host;
    bool quit = false;
};

}

using namespace fardivekeys;

TEST(FarDiveKeys, LogbookOpensListsDeletesUndoesPrintsAndQuits)
{
    THAppTest::prepareApplication();
    THContentViews::registerContentViews();
    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch"), QStringLiteral("THPreferencePreferShortTimes"),
                                       QStringLiteral("warnBeforeDeletingItems"), QStringLiteral("divesTableSort")}};
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    THSettings::shared().setValue(QStringLiteral("THPreferencePreferShortTimes"), false);

    // Five dives a day apart, the fourth without a duration. The third is given the far key and
    // the fourth the one below it, so that the list's order by date is not that of the keys, and
    // the bottom label meets the far keys both as it counts the stored durations and as the
    // deletion's save changes them.
    const QList<int> durations{1800, 2400, 3000, 0, 4200};
    const struct {
        const char *what;
        qint64 key;
    } cases[] = {
        {"a key far beyond the others", qint64(4'000'000'000'000)},
        {"the last key there is", std::numeric_limits<qint64>::max()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        THTest::TemporaryDataHome home;
        QList<qint64> keys; // the dives', in order
        fillLogbook([&](THManagedObjectContext &context) {
            THManagedObject *tag = context.insertNewObjectForEntityForName(QStringLiteral("Tag"));
            tag->setValueForKey(QStringLiteral("name"), QStringLiteral("Wreck"));
            for (int i = 0; i < durations.size(); ++i) {
                THManagedObject *dive = context.insertNewObjectForEntityForName(THDive::entityName());
                dive->setValueForKey(QStringLiteral("diveNumber"), i + 1);
                if (durations[i] > 0)
                    dive->setValueForKey(QStringLiteral("totalDuration"), durations[i]);
                static_cast<THDive *>(dive)->setDate(QDateTime(QDate(2024, 5, 1 + i), QTime(10, 0), QTimeZone::utc()));
                dive->addObjectForKey(QStringLiteral("relationshipTags"), tag);
                THManagedObject *tank = context.insertNewObjectForEntityForName(QStringLiteral("TankAndGas"));
                tank->setValueForKey(QStringLiteral("order"), 1);
                tank->setValueForKey(QStringLiteral("airStart"), 200.0 + i);
                tank->setObjectForKey(QStringLiteral("relationshipDive"), dive);
                keys << dive->primaryKey();
            }
        });
        if (HasFatalFailure())
            return;
        ASSERT_EQ(keys.size(), durations.size());
        moveDiveKey(THUtilities::databasePath(), keys[2], c.key);
        moveDiveKey(THUtilities::databasePath(), keys[3], c.key - 1);
        if (HasFatalFailure())
            return;

        {
            Application app;
            ASSERT_TRUE(app.wc());
            ASSERT_TRUE(THTest::waitUntil([&] { return app.list()->arrangedObjects().size() == durations.size(); }));
            app.wc()->loadDivesView();
            // Listed in the order of their dates, the far-keyed dives with their links.
            EXPECT_EQ(app.numbers(), QList<int>({1, 2, 3, 4, 5}));
            THManagedObject *far = app.listed(3), *below = app.listed(4);
            ASSERT_NE(far, nullptr);
            ASSERT_NE(below, nullptr);
            EXPECT_EQ(far->objectID().primaryKey(), c.key);
            EXPECT_EQ(below->objectID().primaryKey(), c.key - 1);
            EXPECT_EQ(far->objectsForKey(QStringLiteral("relationshipTags")).size(), 1);
            EXPECT_EQ(far->objectsForKey(QStringLiteral("relationshipTanksAndGases")).size(), 1);
            EXPECT_EQ(app.label(), labelFor(durations));

            // Both deleted, confirmed: they leave the list and the file.
            app.list()->setSelectedObjects({far, below});
            app.dives()->deleteSelectedItems();
            ASSERT_TRUE(app.settled());
            EXPECT_EQ(app.numbers(), QList<int>({1, 2, 5}));
            EXPECT_EQ(app.label(), labelFor({1800, 2400, 4200}));
            {
                THTest::RawSQLite db(THUtilities::databasePath());
                EXPECT_EQ(db.column(QStringLiteral("SELECT count(*) FROM ZDive WHERE Z_PK >= %1").arg(c.key - 1)),
                          QStringList{QStringLiteral("0")});
            }

            // Undone: both come back with their keys.
            app.wc()->performUndo();
            ASSERT_TRUE(app.settled());
            EXPECT_EQ(app.numbers(), QList<int>({1, 2, 3, 4, 5}));
            ASSERT_NE(app.listed(3), nullptr);
            ASSERT_NE(app.listed(4), nullptr);
            EXPECT_EQ(app.listed(3)->objectID().primaryKey(), c.key);
            EXPECT_EQ(app.listed(4)->objectID().primaryKey(), c.key - 1);
            EXPECT_EQ(app.label(), labelFor(durations));

            // Every dive printed, a page each at least.
            QTemporaryDir folder;
            const QString printed = folder.filePath(QStringLiteral("printed.pdf"));
            THViewControllerPrint::setPrinterChooser([&](QPrinter &printer, QWidget *) {
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(printed);
                return true;
            });
            app.list()->setSelectedObjects(app.list()->arrangedObjects());
            QAction *print = app.printSelectedDives();
            ASSERT_NE(print, nullptr);
            app.dives()->validateExportActions();
            ASSERT_TRUE(print->isEnabled());
            print->trigger();
            const auto preview = [&] {
                return dynamic_cast<THViewControllerPrint *>(app.wc()->currentViewController());
            };
            ASSERT_TRUE(THTest::waitUntil([&] { return preview() && preview()->document(); }, 30000));
            EXPECT_GE(preview()->document()->pageCount(), durations.size());
            preview()->printButton()->click();
            QPdfDocument out;
            ASSERT_EQ(out.load(printed), QPdfDocument::Error::None);
            EXPECT_EQ(out.pageCount(), preview()->document()->pageCount());
            EXPECT_EQ(app.host->alerts.size(), 1) << "the deletion's confirmation alone";

            app.quitNow();
        }

        // The file after quitting holds the five dives, the far ones with their keys and links.
        THTest::RawSQLite db(THUtilities::databasePath());
        EXPECT_EQ(db.column(QStringLiteral("SELECT count(*) FROM ZDive")), QStringList{QStringLiteral("5")});
        EXPECT_EQ(
            db.column(QStringLiteral("SELECT ZdiveNumber FROM ZDive WHERE Z_PK >= %1 ORDER BY Z_PK").arg(c.key - 1)),
            QStringList({QStringLiteral("4"), QStringLiteral("3")}));
        EXPECT_EQ(db.column(QStringLiteral("SELECT count(*) FROM Z_Dive_relationshipTags WHERE Z_A = %1").arg(c.key)),
                  QStringList{QStringLiteral("1")});
        EXPECT_EQ(db.column(QStringLiteral("SELECT count(*) FROM ZTankAndGas WHERE ZrelationshipDive = %1").arg(c.key)),
                  QStringList{QStringLiteral("1")});
    }
}

// Dives the window saves after the bottom label has read the stored durations are taken into
// them from the save, wherever the store's counter puts their keys: just after the others, or
// far beyond them (the counter moved there by another program). More of them than the label
// read at first, and then an edit and a deletion, leave its text what the dives give.
TEST(FarDiveKeys, DivesSavedLaterCountWhereverTheirKeysFall)
{
    THAppTest::prepareApplication();
    THContentViews::registerContentViews();
    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch"), QStringLiteral("THPreferencePreferShortTimes"),
                                       QStringLiteral("divesTableSort")}};
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    THSettings::shared().setValue(QStringLiteral("THPreferencePreferShortTimes"), false);

    constexpr int kBatches = 12, kPerBatch = 100;
    const struct {
        const char *what;
        qint64 counter; // the store's counter of dive keys as the window opens; 0: as it is
    } cases[] = {
        {"keys after the others", 0},
        {"keys far beyond the others", qint64(4'000'000'000'000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        THTest::TemporaryDataHome home;
        QList<int> durations{1800, 2400, 3000};
        fillLogbook([&](THManagedObjectContext &context) {
            for (int duration : durations)
                context.insertNewObjectForEntityForName(THDive::entityName())
                    ->setValueForKey(QStringLiteral("totalDuration"), duration);
        });
        if (HasFatalFailure())
            return;
        if (c.counter > 0) {
            THTest::RawSQLite db(THUtilities::databasePath());
            ASSERT_TRUE(db.exec(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = %1 WHERE Z_ENTITY = '%2'")
                                    .arg(c.counter)
                                    .arg(diveEntity)));
        }

        Application app;
        ASSERT_TRUE(app.wc());
        ASSERT_TRUE(THTest::waitUntil([&] { return app.list()->arrangedObjects().size() == durations.size(); }));
        app.wc()->loadDivesView();
        EXPECT_EQ(app.label(), labelFor(durations));
        THManagedObjectContext *context = app.wc()->managedObjectContext();

        // Saved in batches, as an import saves them, the label counted after each.
        qint64 highest = 0;
        for (int b = 0; b < kBatches; ++b) {
            for (int i = 0; i < kPerBatch; ++i) {
                const int duration = 600 + b * kPerBatch + i;
                THManagedObject *dive = context->insertNewObjectForEntityForName(THDive::entityName());
                dive->setValueForKey(QStringLiteral("totalDuration"), duration);
                highest = std::max(highest, dive->primaryKey());
                durations << duration;
            }
            ASSERT_TRUE(context->save());
            ASSERT_TRUE(THTest::waitUntil([&] { return app.list()->arrangedObjects().size() == durations.size(); }));
            ASSERT_EQ(app.label(), labelFor(durations)) << "after batch " << b;
        }
        EXPECT_GT(highest, c.counter) << "the new dives are keyed after the counter";

        // A stored dive's duration changed, another dive deleted, both saved.
        const QList<THManagedObject *> listed = app.list()->arrangedObjects();
        const auto at = [&](qsizetype i) { return listed[i]->valueForKey(QStringLiteral("totalDuration")).toInt(); };
        durations.removeOne(at(1));
        durations.removeOne(at(listed.size() - 2));
        durations << 7200;
        listed[1]->setValueForKey(QStringLiteral("totalDuration"), 7200);
        context->deleteObject(listed[listed.size() - 2]);
        ASSERT_TRUE(context->save());
        ASSERT_TRUE(THTest::waitUntil([&] { return app.list()->arrangedObjects().size() == durations.size(); }));
        EXPECT_EQ(app.label(), labelFor(durations));
    }
}

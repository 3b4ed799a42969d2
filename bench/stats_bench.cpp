// The statistics pane on a logbook of 10,000 dives (a 600-sample profile each, one of 300 sites,
// 0-2 buddies, 3 gear items and a tank row). THALVON_BENCH_DIVES sets another number of dives.
//   BM_FirstStatistics     from showing the statistics mode to the applied figures, shown bar
//                          mode and trends (rows read on worker threads, profiles decoded once)
//   BM_NewList             a refresh for another list of the same dives (nothing changed)
//   BM_UnitsChange         a refresh after a change of units between feet and metres
//   BM_ModeChange          switching the bar mode (buddies, then depth)
//   BM_FilterChange        a filter chosen from the chart's menu
//   BM_SortChange          another bar order
//   BM_RowsOneThread       for comparison: every row read on one thread
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTabBar>
#include <QTemporaryDir>

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THBuddy.h"
#include "model/THDataModel.h"
#include "model/THGearItem.h"
#include "model/THDive.h"
#include "model/THUtilities+Factories.h"
#include "model/THUtilities+Store.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THUtilities+Samples.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"
#include "views/statistics/THStatisticsPane.h"
#include "views/statistics/THStatsEngine.h"

namespace {

int diveCount()
{
    const int n = qEnvironmentVariableIntValue("THALVON_BENCH_DIVES");
    return n > 0 ? n : 10000;
}

QString storePath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("Stats.sqlite"));
}

THPersistentStoreCoordinatorPtr openStore()
{
    auto c = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    if (!c->addPersistentStore(storePath(), THUtilities::storeOptions(), &error))
        qFatal("store: %s", qPrintable(error.toString()));
    return c;
}

void makeLogbook()
{
    static const bool made = [] {
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, openStore());
        QList<THManagedObject *> sites, buddies, gear;
        for (int i = 0; i < 300; ++i) {
            THManagedObject *site = context.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
            site->setValueForKey(QStringLiteral("name"), QStringLiteral("Site %1").arg(i));
            site->setValueForKey(QStringLiteral("country"), QStringLiteral("Country %1").arg(i % 23));
            site->setValueForKey(QStringLiteral("location"), QStringLiteral("Location %1").arg(i % 61));
            sites << site;
        }
        for (int i = 0; i < 40; ++i)
            buddies << THUtilities::buddyWithName(QStringLiteral("Buddy %1").arg(i), &context);
        for (int i = 0; i < 30; ++i)
            gear << THUtilities::gearItemWithManufacturer(QStringLiteral("Maker %1").arg(i % 7), QStringLiteral("Item %1").arg(i),
                                                          QStringLiteral("S%1").arg(i), QStringLiteral("Fins"), nullptr, &context);
        THTank *tank = THUtilities::defaultTank(&context);
        const QDateTime first(QDate(2000, 1, 1), QTime(9, 0), Qt::UTC);
        std::vector<THSample> samples(600);
        THError error;
        for (int i = 0; i < diveCount(); ++i) {
            auto *dive = static_cast<THDive *>(context.insertNewObjectForEntityForName(THDive::entityName()));
            dive->setValueForKey(QStringLiteral("rawDate"), first.addSecs(qint64(i) * 30000));
            dive->setValueForKey(QStringLiteral("maxDepth"), 5 + (i * 37) % 40);
            dive->setValueForKey(QStringLiteral("averageDepth"), 4 + (i * 13) % 20);
            dive->setValueForKey(QStringLiteral("totalDuration"), 1200 + (i * 97) % 3600);
            dive->setValueForKey(QStringLiteral("rating"), i % 6);
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), sites[(i * 31) % sites.size()]);
            for (int b = 0; b < i % 3; ++b)
                dive->addObjectForKey(QStringLiteral("relationshipBuddies"), buddies[(i + b * 7) % buddies.size()]);
            for (int g = 0; g < 3; ++g)
                dive->addObjectForKey(QStringLiteral("relationshipGearItems"), gear[(i + g * 11) % gear.size()]);
            dive->addTankAndGas(THUtilities::tankWithO2(21 + i % 12, 0, 3000.0 - i % 200, 500.0 + i % 300, 0, tank, &context));
            for (int s = 0; s < 600; ++s) {
                samples[size_t(s)].time = float(s * 5);
                samples[size_t(s)].depth = float(s == 0 || s == 599 ? 0 : 5 + (i + s) % 30);
                samples[size_t(s)].air = float(3000 - s * 4);
            }
            dive->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));
            if (i % 1000 == 999 && !context.save(&error))
                qFatal("save: %s", qPrintable(error.toString()));
        }
        if (!context.save(&error))
            qFatal("save: %s", qPrintable(error.toString()));
        return true;
    }();
    (void)made;
}

// A window on the logbook with its dive list in the statistics mode.
struct Window {
    Window()
    {
        THSettings::shared().setValue(QStringLiteral("THStatsViewDefaultView"), QStringLiteral("THStatsViewYear"));
        wc = std::make_unique<THWindowController>(nullptr, openStore());
        wc->awakeFromNib();
        dives = static_cast<THViewControllerDives *>(wc->viewControllerDives());
        dives->view()->resize(1200, 800);
    }
    THStatisticsPane *pane() const { return dives->statisticsPane(); }
    void waitForFigures() const
    {
        // Waits in the event loop as the window does, leaving the processors to the workers.
        while (pane()->isWorking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    void showStatistics() const
    {
        dives->selectView(THViewControllerDives::StatisticsMode);
        waitForFigures();
    }
    std::unique_ptr<THWindowController> wc;
    THViewControllerDives *dives = nullptr;
};

void BM_FirstStatistics(benchmark::State &state)
{
    makeLogbook();
    for (auto _ : state) {
        state.PauseTiming();
        Window window;
        state.ResumeTiming();
        window.showStatistics();
        state.PauseTiming();
        window.wc.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstStatistics)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NewList(benchmark::State &state)
{
    makeLogbook();
    Window window;
    window.showStatistics();
    THArrayController *list = window.wc->divesController();
    int turn = 0;
    for (auto _ : state) {
        list->setFilterPredicate(++turn % 2 ? THPredicate::predicateWithFormat(QStringLiteral("rating >= 2")) : nullptr);
        window.dives->prepareStatistics();
        window.waitForFigures();
    }
}
BENCHMARK(BM_NewList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void BM_UnitsChange(benchmark::State &state)
{
    makeLogbook();
    Window window;
    window.showStatistics();
    int turn = 0;
    for (auto _ : state) {
        THSettings::shared().setValue(QStringLiteral("units"), ++turn % 2);
        window.dives->unitPreferencesDidChange();
        window.waitForFigures();
    }
    THSettings::shared().remove(QStringLiteral("units"));
}
BENCHMARK(BM_UnitsChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_ModeChange(benchmark::State &state)
{
    makeLogbook();
    Window window;
    window.showStatistics();
    int turn = 0;
    for (auto _ : state)
        window.pane()->statsControl()->setCurrentIndex(++turn % 2 ? 3 : 6);
}
BENCHMARK(BM_ModeChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_FilterChange(benchmark::State &state)
{
    makeLogbook();
    Window window;
    window.showStatistics();
    window.pane()->statsControl()->setCurrentIndex(3);
    int turn = 0;
    for (auto _ : state) {
        THSettings::shared().setValue(QStringLiteral("statsGraphFilterType"), ++turn % 2 ? 2 : 0);
        THSettings::shared().setValue(QStringLiteral("statsGraphFilterValue"), 10);
        THNotificationCenter::defaultCenter().postNow({QStringLiteral("THNotificationStatFilterChanged"), nullptr, {}});
    }
    THSettings::shared().setValue(QStringLiteral("statsGraphFilterType"), 0);
}
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_SortChange(benchmark::State &state)
{
    makeLogbook();
    Window window;
    window.showStatistics();
    window.pane()->statsControl()->setCurrentIndex(3);
    int turn = 0;
    for (auto _ : state) {
        THSettings::shared().setValue(QStringLiteral("statsGraphFilterSort"), ++turn % 3);
        window.pane()->prepareBarGraph();
    }
    THSettings::shared().setValue(QStringLiteral("statsGraphFilterSort"), 0);
}
BENCHMARK(BM_SortChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_RowsOneThread(benchmark::State &state)
{
    makeLogbook();
    THPersistentStoreCoordinatorPtr store = openStore();
    QList<THManagedObjectID> ids;
    {
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, store);
        ids = context.executeFetchRequestForObjectIDs(THFetchRequest(THDive::entityName()));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(THStatsReader::readInPrivateContext(store, ids).size());
}
BENCHMARK(BM_RowsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    THSettings::shared().useFile(home.filePath(QStringLiteral("settings.ini")));
    ThalvonAppDelegate::registerModelVersions();
    ThalvonAppDelegate::registerDefaults();
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    THContentViews::registerContentViews();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

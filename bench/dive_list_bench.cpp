// The dive list on a logbook of 10,000 dives (300 sites, a tank row and a 600-sample profile each).
// THALVON_BENCH_DIVES sets another number of dives.
//   BM_FirstPaint               from opening the store to the painted table: the window, its
//                               source list, the dive list and the first rows drawn
//   BM_FetchAllDives            the store's part of it: every dive read into a new context
//   BM_Resort/<column>          a click on a column held in the dive, its site or diver
//   BM_FirstSortByTankRows      the first sort by start pressure (every dive's tank rows)
//   BM_PageDown                 one page further down, drawn
//   BM_FirstSortBySAC           the first sort by SAC (every profile read, off the GUI thread)
//   BM_LaterSortBySAC           a sort by SAC once the values are at hand
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTemporaryDir>

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THUtilitiesFactories.h"
#include "model/THUtilitiesStore.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THUtilitiesSamples.h"
#include "views/THContentViews.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THViewControllerDives.h"

namespace {

int diveCount()
{
    const int n = qEnvironmentVariableIntValue("THALVON_BENCH_DIVES");
    return n > 0 ? n : 10000;
}

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString storePath()
{
    return workDir().filePath(QStringLiteral("Thalvon.sqlite"));
}

void makeLogbook()
{
    static const bool made = [] {
        auto c = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        if (!c->addPersistentStore(storePath(), THUtilities::storeOptions(), &error))
            qFatal("store: %s", qPrintable(error.toString()));
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, c);
        QList<THManagedObject *> sites, divers;
        for (int i = 0; i < 300; ++i) {
            THManagedObject *site = context.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
            site->setValueForKey(QStringLiteral("name"), QStringLiteral("Site %1").arg((i * 7919) % 300));
            site->setValueForKey(QStringLiteral("country"), QStringLiteral("Country %1").arg(i % 17));
            sites << site;
        }
        for (int i = 0; i < 4; ++i) {
            THManagedObject *diver = context.insertNewObjectForEntityForName(QStringLiteral("Diver"));
            diver->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Diver"));
            diver->setValueForKey(QStringLiteral("lastName"), QString(QChar('A' + i)));
            divers << diver;
        }
        THTank *tank = THUtilities::defaultTank(&context);
        const QDateTime first(QDate(1995, 1, 1), QTime(9, 0), Qt::UTC);
        std::vector<THSample> samples(600);
        for (int i = 0; i < diveCount(); ++i) {
            auto *dive = static_cast<THDive *>(context.insertNewObjectForEntityForName(THDive::entityName()));
            dive->setValueForKey(QStringLiteral("rawDate"), first.addSecs(qint64((i * 7717) % diveCount()) * 40000));
            dive->setValueForKey(QStringLiteral("diveNumber"), i + 1);
            dive->setValueForKey(QStringLiteral("maxDepth"), 5 + (i * 37) % 40);
            dive->setValueForKey(QStringLiteral("averageDepth"), 4 + (i * 13) % 20);
            dive->setValueForKey(QStringLiteral("totalDuration"), 1200 + (i * 97) % 3600);
            dive->setValueForKey(QStringLiteral("computer"), QStringLiteral("Computer %1").arg(i % 6));
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), sites[(i * 31) % sites.size()]);
            dive->setObjectForKey(QStringLiteral("relationshipDiver"), divers[i % divers.size()]);
            dive->addTankAndGas(THUtilities::tankWithO2(21 + i % 20, 0, 3000.0 - i % 200, 500.0 + i % 300, 0, tank, &context));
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

THPersistentStoreCoordinatorPtr openStore()
{
    auto c = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    if (!c->addPersistentStore(storePath(), THUtilities::storeOptions(), &error))
        qFatal("store: %s", qPrintable(error.toString()));
    return c;
}

// A window on a freshly opened store, its dive list shown and painted.
struct Window {
    Window()
    {
        wc = std::make_unique<THWindowController>(nullptr, openStore());
        wc->awakeFromNib();
        dives = static_cast<THViewControllerDives *>(wc->viewControllerDives());
        dives->view()->resize(1200, 700);
        paint();
    }
    void paint() const { dives->tableView()->viewport()->grab(); }
    void click(const char *identifier) const
    {
        dives->tableViewDidClickColumn(dives->tableModel()->columnOf(QString::fromLatin1(identifier)));
    }
    std::unique_ptr<THWindowController> wc;
    THViewControllerDives *dives = nullptr;
};

void BM_FirstPaint(benchmark::State &state)
{
    makeLogbook();
    for (auto _ : state) {
        Window window;
        benchmark::DoNotOptimize(window.dives);
        state.PauseTiming();
        window.wc.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FetchAllDives(benchmark::State &state)
{
    makeLogbook();
    for (auto _ : state) {
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, openStore());
        benchmark::DoNotOptimize(context.executeFetchRequest(THFetchRequest(THDive::entityName())).size());
    }
}
BENCHMARK(BM_FetchAllDives)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Resort(benchmark::State &state, const char *identifier)
{
    makeLogbook();
    Window window;
    window.click(identifier); // values of related objects read once
    for (auto _ : state) {
        window.click(identifier);
        window.paint();
    }
}
BENCHMARK_CAPTURE(BM_Resort, date, "date")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK_CAPTURE(BM_Resort, maxDepth, "maxDepth")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK_CAPTURE(BM_Resort, site, "site")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK_CAPTURE(BM_Resort, diver, "diver")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK_CAPTURE(BM_Resort, airStart, "airStart")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void BM_FirstSortByTankRows(benchmark::State &state)
{
    makeLogbook();
    for (auto _ : state) {
        state.PauseTiming();
        Window window;
        state.ResumeTiming();
        window.click("airStart");
        window.paint();
        state.PauseTiming();
        window.wc.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstSortByTankRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PageDown(benchmark::State &state)
{
    makeLogbook();
    Window window;
    THTableView *table = window.dives->tableView();
    table->setFocus();
    int pages = 0;
    for (auto _ : state) {
        QKeyEvent key(QEvent::KeyPress, ++pages % 40 == 0 ? Qt::Key_Home : Qt::Key_PageDown, Qt::NoModifier);
        QCoreApplication::sendEvent(table, &key);
        window.paint();
    }
}
BENCHMARK(BM_PageDown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void waitForSort(THViewControllerDives *dives)
{
    while (dives->isSortingInBackground())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

void BM_FirstSortBySAC(benchmark::State &state)
{
    makeLogbook();
    for (auto _ : state) {
        state.PauseTiming();
        Window window;
        state.ResumeTiming();
        window.click("sacRate");
        waitForSort(window.dives);
        window.paint();
        state.PauseTiming();
        window.wc.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstSortBySAC)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_LaterSortBySAC(benchmark::State &state)
{
    makeLogbook();
    Window window;
    window.click("sacRate");
    waitForSort(window.dives);
    for (auto _ : state) {
        window.click("sacRate");
        window.paint();
    }
}
BENCHMARK(BM_LaterSortBySAC)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", workDir().filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", workDir().filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    THSettings::shared().useFile(workDir().filePath(QStringLiteral("settings.ini")));
    ThalvonAppDelegate::registerModelVersions();
    ThalvonAppDelegate::registerDefaults();
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    THContentViews::registerContentViews();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The statistics pane on logbooks of 10,000 and 100,000 dives shaped as a diver's (see
// LogbookBenchSupport.h: 1,800-sample profiles, two tank rows, 500 sites, two buddies a dive).
// The argument is the number of dives; counters give the machine's load during the run.
//   BM_FirstStatistics/N   from showing the statistics mode to the applied figures, shown bar
//                          mode and trends; counters rise_MB: the resident memory it added,
//                          longest_turn_ms: the longest the window's thread could not answer
//                          (a 5 ms tick's lateness)
//   BM_NewList             a refresh for another list of the same dives (nothing changed)
//   BM_UnitsChange         a refresh after a change of units between feet and metres
//   BM_ModeChange          switching the bar mode (buddies, then depth)
//   BM_FilterChange        a filter chosen from the chart's menu
//   BM_SortChange          another bar order
//   BM_RowsFromStore/N     what the worker does: every row read from the store's tables, with the
//                          kept figures
//   BM_FiguresOfAnOlderLogbook  a copy of the 10,000 dives whose kept figures are gone: the
//                          one-time work of filling them in
//   BM_OlderLogbookWindow/N  a window opened on such a copy of N dives, the list sorted by SAC
//                          and the statistics shown right after, painted at every turn of the
//                          event loop until the figures are filled, the list sorted, the
//                          statistics applied and the summary back in the status line;
//                          counters: the window's opening and first paint (ms), the longest turn
//                          of the window's thread after it, the two clicks' own included (ms),
//                          the turns, and the status line's texts seen
#include <benchmark/benchmark.h>

#include "WindowBenchSupport.h"

#include <QApplication>
#include <QTabBar>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

#include <ctime>

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THBuddy.h"
#include "model/THDataModel.h"
#include "model/THGearItem.h"
#include "model/THDive.h"
#include "model/THDiveFigures.h"
#include "model/THUtilities+Factories.h"
#include "model/THUtilities+Store.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THUtilities+Samples.h"
#include "views/THContentViews.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THViewControllerDives.h"
#include "views/statistics/THStatisticsPane.h"
#include "views/statistics/THStatsEngine.h"

#include "LogbookBenchSupport.h"

#include <sqlite3.h>

namespace {

THPersistentStoreCoordinatorPtr openStore(int dives)
{
    return LogbookBench::openStore(LogbookBench::logbookOf(dives));
}

// A window on the logbook with its dive list in the statistics mode.
struct Window {
    explicit Window(int count = LogbookBench::diveCount())
    {
        THSettings::shared().setValue(QStringLiteral("THStatsViewDefaultView"), QStringLiteral("THStatsViewYear"));
        wc = std::make_unique<THWindowController>(nullptr, openStore(count));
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

// Runs the event loop until the statistics are applied, with a tick every 5 ms that paints the
// view; the tick's longest lateness (ms): how long the window's thread could not answer.
double lateness(const Window *window)
{
    double longest = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    QElapsedTimer since;
    since.start();
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed() / 1e6 - 5);
        if (++ticks % 8 == 0)
            window->dives->view()->grab();
        if (!window->pane()->isWorking())
            loop.quit();
        since.restart();
    });
    tick.start();
    if (window->pane()->isWorking())
        loop.exec();
    return longest;
}

void load(benchmark::State &state)
{
    state.counters["load"] = LogbookBench::loadAverage();
}

void BM_FirstStatistics(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    double rise = 0, longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<Window>(dives);
        malloc_trim(0);
        const double before = LogbookBench::residentMB();
        state.ResumeTiming();
        window->dives->selectView(THViewControllerDives::StatisticsMode);
        longest = std::max(longest, lateness(window.get()));
        state.PauseTiming();
        rise = std::max(rise, LogbookBench::residentMB() - before);
        window.reset();
        settleAfterWindow();
        state.ResumeTiming();
    }
    state.counters["dives"] = dives;
    state.counters["rise_MB"] = rise;
    state.counters["longest_turn_ms"] = longest;
    load(state);
}
BENCHMARK(BM_FirstStatistics)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_NewList(benchmark::State &state)
{
    Window window;
    window.showStatistics();
    THArrayController *list = window.wc->divesController();
    int turn = 0;
    for (auto _ : state) {
        list->setFilterPredicate(++turn % 2 ? THPredicate::predicateWithFormat(QStringLiteral("rating >= 2"))
                                            : nullptr);
        window.dives->prepareStatistics();
        window.waitForFigures();
    }
}
BENCHMARK(BM_NewList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void BM_UnitsChange(benchmark::State &state)
{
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
    Window window;
    window.showStatistics();
    int turn = 0;
    for (auto _ : state)
        window.pane()->statsControl()->setCurrentIndex(++turn % 2 ? 3 : 6);
}
BENCHMARK(BM_ModeChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_FilterChange(benchmark::State &state)
{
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

void BM_RowsFromStore(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    THPersistentStoreCoordinatorPtr store = openStore(dives);
    QList<THManagedObjectID> ids;
    {
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, store);
        ids = context.executeFetchRequestForObjectIDs(THFetchRequest(THDive::entityName()));
    }
    for (auto _ : state) {
        QList<THStatsDive> rows;
        THStatsReader::readFromStore(store, ids, &rows);
        benchmark::DoNotOptimize(rows.size());
    }
    state.counters["dives"] = dives;
    load(state);
}
BENCHMARK(BM_RowsFromStore)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FiguresOfAnOlderLogbook(benchmark::State &state)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("older.sqlite"));
    qint64 computed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!LogbookBench::copyLogbook(10000, path)) {
            state.SkipWithError("no logbook");
            return;
        }
        // What a logbook written before figures were kept holds: none.
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_exec(db, "DROP TABLE IF EXISTS ZV_DiveFigures_1", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        THPersistentStoreCoordinatorPtr store = LogbookBench::openStore(path);
        state.ResumeTiming();
        THDiveFigures::fillMissing(store, {}, nullptr, nullptr, &computed);
    }
    state.counters["dives"] = double(computed);
    load(state);
}
BENCHMARK(BM_FiguresOfAnOlderLogbook)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A copy of the kept logbook of dives without its kept figures (what an older logbook holds).
QString olderLogbook(int dives)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("older-%1.sqlite").arg(dives));
    if (!LogbookBench::copyLogbook(dives, path))
        return {};
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, "DROP TABLE IF EXISTS ZV_DiveFigures_1", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

void BM_OlderLogbookWindow(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    double longest = 0, open = 0;
    int turns = 0, progressTexts = 0;
    const int turnsFrom = qEnvironmentVariableIntValue("THALVON_BENCH_TURNS");
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = olderLogbook(dives);
        if (path.isEmpty()) {
            state.SkipWithError("no logbook");
            return;
        }
        THSettings::shared().setValue(QStringLiteral("THStatsViewDefaultView"), QStringLiteral("THStatsViewYear"));
        state.ResumeTiming();
        QElapsedTimer turn;
        turn.start();
        auto wc = std::make_unique<THWindowController>(nullptr, LogbookBench::openStore(path));
        wc->awakeFromNib();
        auto *list = static_cast<THViewControllerDives *>(wc->viewControllerDives());
        list->view()->resize(1200, 800);
        list->view()->grab();
        open = std::max(open, turn.nsecsElapsed() / 1e6);
        // The list and the statistics ask for the figures at once, while the fill runs: a click
        // on the SAC column, then the statistics shown, each in a turn of its own as a diver's
        // clicks come.
        QTimer::singleShot(0, list, [list] {
            list->tableViewDidClickColumn(list->tableModel()->columnOf(QStringLiteral("sacRate")));
        });
        bool shown = false;
        QTimer::singleShot(20, list, [list, &shown] {
            list->selectView(THViewControllerDives::StatisticsMode);
            shown = true;
        });
        // A tick every 5 ms paints the view and notes how late it came: the longest gap between
        // two ticks, less the interval, is the longest the window's thread was kept from
        // answering (the turns after the opening, the clicks' own among them).
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(5);
        QElapsedTimer since;
        since.start();
        QString lastStatus;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const double late = since.nsecsElapsed() / 1e6 - 5;
            // THALVON_BENCH_TURNS=<ms> names every turn longer than that, with the monotonic
            // clock's time it ended at (to find it in a profile recorded with that clock).
            if (turnsFrom > 0 && late > turnsFrom) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                fprintf(stderr, "turn %.1f ms, ended %ld.%06ld\n", late, long(now.tv_sec), now.tv_nsec / 1000);
            }
            longest = std::max(longest, late);
            ++turns;
            list->view()->grab();
            const QString status = wc->bottomStatisticsLabel()->text();
            if (status != lastStatus && !status.isEmpty())
                ++progressTexts;
            lastStatus = status;
            // Until the summary is back in the status line as well.
            if (shown && !list->isPreparingFigures() && !list->isSortingInBackground()
                && !list->statisticsPane()->isWorking() && !list->isShowingFiguresProgress())
                loop.quit();
            since.restart();
        });
        tick.start();
        loop.exec();
        state.PauseTiming();
        wc.reset();
        settleAfterWindow();
        QFile::remove(path);
        state.ResumeTiming();
    }
    state.counters["dives"] = dives;
    state.counters["open_ms"] = open;
    state.counters["longest_turn_ms"] = longest;
    state.counters["turns"] = turns;
    state.counters["progress_texts"] = progressTexts;
    load(state);
}
BENCHMARK(BM_OlderLogbookWindow)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}

int main(int argc, char **argv)
{
    static QTemporaryDir home;
    return runWindowBenchmarks(argc, argv, home);
}

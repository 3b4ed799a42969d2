// The dive list on logbooks of 10,000 and 100,000 dives shaped as a diver's (see
// LogbookBenchSupport.h: 1,800-sample profiles, two tank rows, 500 sites, two buddies a dive).
// The argument is the number of dives; every benchmark reports the machine's load.
//   BM_FirstPaint/N             from opening the store to the painted table: the window, its
//                               source list, the dive list and the first rows drawn; counters:
//                               plain_read_ms, the same dives' columns read with plain SQLite
//                               calls in the same run, and the ratio of the two
//   BM_FetchAllDives/N          the store's part of it: every dive read into a new context
//   BM_Resort/<column>          a click on a column held in the dive, its site or diver
//   BM_FirstSortByTankRows      the first sort by start pressure (every dive's tank rows)
//   BM_PageDown                 one page further down, drawn
//   BM_FirstSortBySAC/N         the first sort by SAC, to the painted table (the kept figures
//                               read off the GUI thread)
//   BM_WindowTurnsOfSorts/N     clicks on SAC (first), depth, SAC and date in a fresh window, the
//                               table painted every 5 ms: the longest the window's thread could
//                               not answer for the first and for the later clicks (counters, ms)
//   BM_LaterSortBySAC           a sort by SAC once the values are at hand
//   BM_StartWithSavedSACSort/N  a start whose saved order begins with SAC: from opening the store
//                               to the list arranged by SAC and painted
//   BM_MemoryAfterSortAndStatistics/N  the process's resident memory (counter rss_MB) once a
//                               window has sorted by SAC and shown its statistics
//   BM_SettledMemory/N          a fresh window left alone until it settles (every dive read in
//                               idle time and the freed memory handed back, the search texts
//                               read ahead, the statistics and figures it starts by itself
//                               done; the bench asks for the search texts as the field's focus
//                               would, to wait for them): counters
//                               rss_MB (resident), rss_before_MB (the process before the window),
//                               rss_KB_per_dive (the window's rise per dive), heap_KB_per_dive
//                               (the allocator's blocks in use per dive, mallinfo2) and
//                               heap_free_MB (freed blocks the allocator still holds),
//                               rss_trimmed_MB (resident once the allocator was asked to give
//                               back what it holds freed: what of rss_MB is freed memory kept;
//                               trim_ms, how long that took), search_texts_MB (what the
//                               search texts take of the heap: freed when a site is renamed);
//                               THALVON_BENCH_EXIT_SETTLED=1 ends the process there, the window
//                               open, for a heap profiler to list what it holds
//   BM_FirstSortByOwnColumn/<column>/N  the first click on a column the dive holds itself
//                               (depth, computer) in a fresh window, to the painted table while a
//                               5 ms tick paints: counter longest_turn_ms, the longest the
//                               window's thread could not answer
//   BM_RunningTotals/N          the running totals the printouts show, of every listed dive and
//                               of one: counters every_dive_cpu_ms, one_dive_cpu_ms (the window
//                               thread's processor time)
//   BM_ShiftPageDownSelection/N  Shift+Page Down from the first dive until 2,000 are selected,
//                               then the selection let go (see there): a page's processor time
//                               and clock time, the resident memory before, with and after
//   BM_PrintOneDive/N           Print › Selected Dives of one dive in a fresh window, to the
//                               shown preview: counters print_call_ms (the command itself, and
//                               print_call_cpu_ms its processor time) and
//                               longest_turn_ms (as above, until the preview shows)
#include <benchmark/benchmark.h>

#include "WindowBenchSupport.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTemporaryDir>

#include "app/THArrayController.h"
#include "app/THViewControllerPrint.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THStoreWorkerPool.h"
#include "model/THUtilities+Factories.h"
#include "model/THUtilities+Store.h"
#include "platform/THSettings.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THSQLiteStore.h"
#include "samples/THUtilities+Samples.h"
#include "views/THContentViews.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THRunningTotals.h"
#include "views/dives/THViewControllerDives.h"
#include "views/statistics/THStatisticsPane.h"

#include "LogbookBenchSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <ctime>
#include <malloc.h>
#include <functional>

namespace {

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

THPersistentStoreCoordinatorPtr openStore(int dives)
{
    return LogbookBench::openStore(LogbookBench::logbookOf(dives));
}

void load(benchmark::State &state, int dives)
{
    state.counters["dives"] = dives;
    state.counters["load"] = LogbookBench::loadAverage();
}

// A window on a freshly opened store, its dive list shown and painted.
struct Window {
    explicit Window(int count = LogbookBench::diveCount())
    {
        wc = std::make_unique<THWindowController>(nullptr, openStore(count));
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
    const int dives = LogbookBench::diveCount(state.range(0));
    const QString path = LogbookBench::logbookOf(dives);
    double plain = 0, ours = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plain += LogbookBench::plainRead(path, QStringLiteral("Z_PK"));
        QElapsedTimer timer;
        timer.start();
        state.ResumeTiming();
        Window window(dives);
        benchmark::DoNotOptimize(window.dives);
        state.PauseTiming();
        ours += timer.nsecsElapsed() / 1e6;
        window.wc.reset();
        state.ResumeTiming();
    }
    state.counters["plain_read_ms"] = plain / double(state.iterations());
    state.counters["ratio_to_plain"] = ours / plain;
    load(state, dives);
}
BENCHMARK(BM_FirstPaint)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FetchAllDives(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    for (auto _ : state) {
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, openStore(dives));
        benchmark::DoNotOptimize(context.executeFetchRequest(THFetchRequest(THDive::entityName())).size());
    }
    load(state, dives);
}
BENCHMARK(BM_FetchAllDives)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Resort(benchmark::State &state, const char *identifier)
{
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
    const int dives = LogbookBench::diveCount(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Window window(dives);
        state.ResumeTiming();
        window.click("sacRate");
        waitForSort(window.dives);
        window.paint();
        state.PauseTiming();
        window.wc.reset();
        state.ResumeTiming();
    }
    load(state, dives);
}
BENCHMARK(BM_FirstSortBySAC)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Runs the event loop until done() with a tick every 5 ms that paints the table; the longest
// lateness of that tick (ms): how long the window's thread could not answer.
double longestTurnUntil(const Window &window, const std::function<bool()> &done)
{
    double longest = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    QElapsedTimer since;
    since.start();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed() / 1e6 - 5);
        window.paint();
        if (done())
            loop.quit();
        since.restart();
    });
    tick.start();
    if (!done())
        loop.exec();
    return longest;
}

// Clicks on columns of a fresh window ordered by date (SAC first: its figures read off the
// window's thread), each sort to the painted table while a 5 ms tick paints: counters give the
// longest the window's thread could not answer for the click on SAC and for the later ones (ms).
void BM_WindowTurnsOfSorts(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    double sac = 0, later = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh window's order (by date), whatever other benchmarks clicked.
        THSettings::shared().remove(QStringLiteral("divesTableSort"));
        Window window(dives);
        state.ResumeTiming();
        const auto sortBy = [&](const char *identifier) {
            QElapsedTimer click;
            click.start();
            window.click(identifier);
            const double clickMs = click.nsecsElapsed() / 1e6;
            return std::max(clickMs, longestTurnUntil(window, [&] { return !window.dives->isSortingInBackground(); }));
        };
        sac = std::max(sac, sortBy("sacRate"));
        for (const char *identifier : {"maxDepth", "sacRate", "date"})
            later = std::max(later, sortBy(identifier));
        state.PauseTiming();
        window.wc.reset();
        state.ResumeTiming();
    }
    state.counters["sac_longest_turn_ms"] = sac;
    state.counters["later_longest_turn_ms"] = later;
    load(state, dives);
}
BENCHMARK(BM_WindowTurnsOfSorts)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FirstSortByOwnColumn(benchmark::State &state, const char *identifier)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        THSettings::shared().remove(QStringLiteral("divesTableSort"));
        Window window(dives);
        state.ResumeTiming();
        QElapsedTimer click;
        click.start();
        window.click(identifier);
        const double clickMs = click.nsecsElapsed() / 1e6;
        longest = std::max(
            {longest, clickMs, longestTurnUntil(window, [&] { return !window.dives->isSortingInBackground(); })});
        state.PauseTiming();
        window.wc.reset();
        settleAfterWindow();
        state.ResumeTiming();
    }
    state.counters["longest_turn_ms"] = longest;
    load(state, dives);
}
BENCHMARK_CAPTURE(BM_FirstSortByOwnColumn, maxDepth, "maxDepth")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FirstSortByOwnColumn, computer, "computer")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The processor time this thread has used (ms): what a step costs the window's thread whatever
// else the machine runs.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The running totals of dive time the printouts show, on the window's thread: of every listed
// dive (a summary of the whole list) and of one dive (Print › Selected Dives); counters in
// processor time of the thread (ms).
void BM_RunningTotals(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    Window window(dives);
    THArrayController *list = window.wc->divesController();
    const QSet<const THManagedObject *> one{list->arrangedObjects().at(dives / 2)};
    double all = 0, single = 0;
    for (auto _ : state) {
        double before = threadCpuMs();
        benchmark::DoNotOptimize(window.dives->runningTotalsForDivers().size());
        all = std::max(all, threadCpuMs() - before);
        before = threadCpuMs();
        benchmark::DoNotOptimize(
            THRunningTotals::forDives(window.wc->managedObjectContext(), list->arrangedObjects(), &one).size());
        single = std::max(single, threadCpuMs() - before);
    }
    state.counters["every_dive_cpu_ms"] = all;
    state.counters["one_dive_cpu_ms"] = single;
    load(state, dives);
}
BENCHMARK(BM_RunningTotals)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PrintOneDive(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    double call = 0, callCpu = 0, longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Window window(dives);
        window.wc->divesController()->setSelectionIndex(dives / 2);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuMs();
        window.dives->printData();
        call = std::max(call, timer.nsecsElapsed() / 1e6);
        callCpu = std::max(callCpu, threadCpuMs() - cpuBefore);
        longest = std::max(longest, longestTurnUntil(window, [&] {
                               auto *preview =
                                   dynamic_cast<THViewControllerPrint *>(window.wc->currentViewController());
                               return preview && preview->document();
                           }));
        state.PauseTiming();
        window.wc.reset();
        settleAfterWindow();
        state.ResumeTiming();
    }
    state.counters["print_call_ms"] = call;
    state.counters["print_call_cpu_ms"] = callCpu;
    state.counters["longest_turn_ms"] = longest;
    load(state, dives);
}
BENCHMARK(BM_PrintOneDive)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LaterSortBySAC(benchmark::State &state)
{
    Window window;
    window.click("sacRate");
    waitForSort(window.dives);
    for (auto _ : state) {
        window.click("sacRate");
        window.paint();
    }
}
BENCHMARK(BM_LaterSortBySAC)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void BM_StartWithSavedSACSort(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    THSettings::shared().setValue(
        QStringLiteral("divesTableSort"),
        QStringList{QStringLiteral("sacRate descending plain"), QStringLiteral("date ascending plain")});
    for (auto _ : state) {
        Window window(dives);
        waitForSort(window.dives);
        window.paint();
        state.PauseTiming();
        if (window.dives->tableModel()->rowCount() != dives)
            state.SkipWithError("not every dive listed");
        window.wc.reset();
        state.ResumeTiming();
    }
    THSettings::shared().remove(QStringLiteral("divesTableSort"));
    load(state, dives);
}
BENCHMARK(BM_StartWithSavedSACSort)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Runs the event loop until the window has nothing left that it does by itself: the dives read
// in idle time and what its start freed handed back, the search texts read (asked for as the
// search field's focus would), no statistics, figures or order awaited from the store's workers.
void settle(const Window &window)
{
    THWindowController *wc = window.wc.get();
    wc->prepareSearchTexts();
    const auto settled = [&] {
        const THSQLiteStore *store = wc->persistentStoreCoordinator()->sqliteStore();
        return !wc->isSettling() && wc->searchTextsPrepared() && !window.dives->isAwaitingWorkers()
               && !(store && store->isBusy());
    };
    while (!settled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // What the last results left queued (hand-overs, deferred deletions).
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The allocator's blocks in use (MB), and in *freeHeld the freed ones it still holds.
double heapInUseMB(double *freeHeld = nullptr)
{
    const struct mallinfo2 info = mallinfo2();
    if (freeHeld)
        *freeHeld = double(info.fordblks) / 1048576;
    return double(info.uordblks + info.hblkhd) / 1048576;
}

// What a settled window's search texts take (MB): the heap in use before and after the window
// lets them go (a site renamed drops every dive's; they are freed on the search's worker, and
// the release of freed memory waits for every worker). The rename is taken back after.
double searchTextsMB(const Window &window)
{
    THWindowController *wc = window.wc.get();
    const double before = heapInUseMB();
    THManagedObjectContext *context = wc->managedObjectContext();
    THFetchRequest sites(QStringLiteral("DiveSite"));
    sites.setFetchLimit(1);
    const QList<THManagedObject *> site = context->executeFetchRequest(sites);
    if (site.isEmpty())
        return -1;
    site.first()->setValueForKey(QStringLiteral("name"),
                                 site.first()->valueForKey(QStringLiteral("name")).toString() + QLatin1Char('*'));
    context->processPendingChanges();
    while (wc->searchTextsPrepared())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    bool released = false;
    THStoreWorkerPool::releaseFreedMemoryWhenIdle(
        [&released] { THThreadHandOver::invoke(qApp, [&released] { released = true; }); });
    while (!released)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double after = heapInUseMB();
    context->rollback();
    return before - after;
}

void BM_SettledMemory(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    double rss = 0, before = 0, heap = 0, heapBefore = 0, freeHeld = 0, trimmed = 0, trimMs = 0, searchTexts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        settleAfterWindow();
        malloc_trim(0);
        before = LogbookBench::residentMB();
        heapBefore = heapInUseMB();
        state.ResumeTiming();
        Window window(dives);
        settle(window);
        state.PauseTiming();
        rss = LogbookBench::residentMB();
        heap = heapInUseMB(&freeHeld);
        if (window.dives->tableModel()->rowCount() != dives)
            state.SkipWithError("not every dive listed");
        QElapsedTimer trim;
        trim.start();
        malloc_trim(0);
        trimMs = trim.nsecsElapsed() / 1e6;
        trimmed = LogbookBench::residentMB();
        if (qEnvironmentVariableIsSet("THALVON_BENCH_EXIT_SETTLED")) {
            // The process ends with the settled window open: a heap profiler (heaptrack) then
            // lists what it holds, by where it was allocated, as not freed.
            fprintf(stderr, "rss_MB=%.1f heap_MB=%.1f\n", rss, heap);
            std::exit(0);
        }
        searchTexts = searchTextsMB(window);
        window.wc.reset();
        settleAfterWindow();
        state.ResumeTiming();
    }
    state.counters["rss_MB"] = rss;
    state.counters["rss_before_MB"] = before;
    state.counters["rss_KB_per_dive"] = (rss - before) * 1024 / dives;
    state.counters["heap_MB"] = heap;
    state.counters["heap_KB_per_dive"] = (heap - heapBefore) * 1024 / dives;
    state.counters["heap_free_MB"] = freeHeld;
    state.counters["rss_trimmed_MB"] = trimmed;
    state.counters["trim_ms"] = trimMs;
    state.counters["search_texts_MB"] = searchTexts;
    load(state, dives);
}
BENCHMARK(BM_SettledMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Shift+Page Down in a settled fresh window (the table focused, the first dive selected) until
// 2,000 dives are selected, each page painted; then Home selects the first dive alone (the
// selection let go) and the window settles again. Counters: the window thread's processor time
// and clock time of a page (mean and longest, ms), the pages, and the process's resident memory
// before, with the selection, and after it was let go (MB), with after/before.
void BM_ShiftPageDownSelection(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    constexpr int kSelected = 2000;
    double cpuSum = 0, cpuLongest = 0, clockSum = 0, clockLongest = 0, before = 0, selected = 0, after = 0;
    int pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Window window(dives);
        THTableView *table = window.dives->tableView();
        // The window shown as the diver sees it (a table not shown does not scroll), the SAC
        // column in view (moved to the front) as in a window wide enough to show it.
        table->window()->resize(1400, 900);
        table->window()->show();
        QHeaderView *header = table->horizontalHeader();
        header->moveSection(header->visualIndex(window.dives->tableModel()->columnOf(QStringLiteral("sacRate"))), 2);
        settle(window);
        table->setFocus();
        QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
        QCoreApplication::sendEvent(table, &home);
        window.paint();
        settle(window);
        before = LogbookBench::residentMB();
        state.ResumeTiming();
        THArrayController *list = window.wc->divesController();
        while (list->selectionIndexes().size() < kSelected) {
            const double cpu = threadCpuMs();
            QElapsedTimer clock;
            clock.start();
            QKeyEvent page(QEvent::KeyPress, Qt::Key_PageDown, Qt::ShiftModifier);
            QCoreApplication::sendEvent(table, &page);
            QCoreApplication::processEvents();
            window.paint();
            const double cpuMs = threadCpuMs() - cpu, clockMs = clock.nsecsElapsed() / 1e6;
            cpuSum += cpuMs;
            clockSum += clockMs;
            cpuLongest = std::max(cpuLongest, cpuMs);
            clockLongest = std::max(clockLongest, clockMs);
            ++pages;
        }
        state.PauseTiming();
        selected = LogbookBench::residentMB();
        QCoreApplication::sendEvent(table, &home);
        window.paint();
        settle(window);
        after = LogbookBench::residentMB();
        window.wc.reset();
        settleAfterWindow();
        state.ResumeTiming();
    }
    state.counters["page_cpu_ms"] = cpuSum / std::max(pages, 1);
    state.counters["page_cpu_longest_ms"] = cpuLongest;
    state.counters["page_ms"] = clockSum / std::max(pages, 1);
    state.counters["page_longest_ms"] = clockLongest;
    state.counters["pages"] = double(pages) / double(state.iterations());
    state.counters["rss_before_MB"] = before;
    state.counters["rss_selected_MB"] = selected;
    state.counters["rss_after_MB"] = after;
    state.counters["after_over_before"] = after / before;
    load(state, dives);
}
BENCHMARK(BM_ShiftPageDownSelection)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_MemoryAfterSortAndStatistics(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    double rss = 0;
    for (auto _ : state) {
        Window window(dives);
        window.click("sacRate");
        waitForSort(window.dives);
        window.paint();
        window.dives->selectView(THViewControllerDives::StatisticsMode);
        while (window.dives->statisticsPane()->isWorking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        window.dives->selectView(THViewControllerDives::TableMode);
        rss = LogbookBench::residentMB();
        state.PauseTiming();
        window.wc.reset();
        state.ResumeTiming();
    }
    state.counters["rss_MB"] = rss;
    load(state, dives);
}
BENCHMARK(BM_MemoryAfterSortAndStatistics)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}

int main(int argc, char **argv)
{
    return runWindowBenchmarks(argc, argv, workDir());
}

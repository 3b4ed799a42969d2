// Searching logbooks of 10,000 and 100,000 dives shaped as a diver's (see LogbookBenchSupport.h:
// 500 sites, 4 divers, two buddies a dive, tags, boats) from the window's search field, as a
// diver types "north reef 1" (12 keys) one key at a time. The argument of the first two is the
// number of dives; every benchmark reports the machine's load.
//   BM_SearchPerKeystroke   each keystroke's search run to the end (the dive list filtered and
//                           arranged, the count label updated), after a change of the logbook
//                           and the field taking focus (the texts folded in idle time before the
//                           first key); counters give the mean and the slowest keystroke in ms
//   BM_FirstKeyUnprepared   the first key of a search right after a change of the logbook, with
//                           no idle time to fold the texts ahead (each read as the search needs it)
//   BM_PrepareSearchTexts   the folding ahead after the field took focus: the whole of it, and
//                           the longest turn of the event loop it took (counter, ms)
//   BM_FreshWindow/N        a window opened afresh on the logbook (every dive's figures kept, as
//                           a window leaves them), the field focused at once,
//                           then the first key once the texts are ready: counters give when
//                           they were ready after the window opened (ms), the first key to its
//                           result (ms), and the longest the window's thread could not answer
//                           from the focus to that result (a 5 ms painting tick's lateness, ms)
//   BM_KeyBeforeTextsAreReady/N  the same with the first key typed right after the focus:
//                           from the key to its first matches listed (ms; those among the dives
//                           whose texts are read so far), to its whole result (ms) and the
//                           longest the window could not answer meanwhile; also the longest
//                           processor time the window's thread spent between two ticks
//                           (longest_turn_cpu_ms), and the processor time the window's thread
//                           spent on each block of texts handed over while they are read (the
//                           matches so far listed): the most and the mean (handover_cpu_max_ms,
//                           handover_cpu_mean_ms) and how many there were (handovers)
//   BM_SearchTextsMemory/N  every dive's search texts read as a long list's window reads them
//                           (here on the bench's thread): the heap they hold once read
//                           (texts_MB, per dive texts_B_per_dive), the resident memory they
//                           add (rss_added_MB) and the resident high-water mark while they were
//                           read (peak_added_MB)
//   BM_SettledMemory/N      a window opened afresh on the logbook, the field focused, left until
//                           the search texts are in and every dive's row is read in idle time:
//                           the process's resident memory then (rss_MB, per dive KB_per_dive)
//   BM_SearchDuringLongDeletion/N  a window on a copy of the logbook, settled as BM_SettledMemory
//                           leaves it, shown with its search field focused; the last 2,400 dives
//                           of the list deleted as the Delete command does, and "north" typed 2 s
//                           into the deletion: from the deletion's end to the list following the
//                           search, as many dives listed as a search of the dives left lists
//                           (follow_after_end_ms; 0 when it followed before the end; followed 0
//                           when it did not within 10 min), the deletion's length (deletion_ms),
//                           the process's resident memory before it (before_MB), its high-water
//                           mark from the deletion's start to the list following (peak_MB),
//                           what it settles at 3 s after (settled_MB) and the most processor
//                           time the window's thread spent between two ticks from the deletion's
//                           start to the list following (longest_turn_cpu_ms)
//   BM_TypingBurst          the twelve key presses delivered to the field (the field's own event
//                           handling only), then the one search they leave behind; the counters
//                           give the key handling's share and how many searches ran
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QEventLoop>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <QTemporaryDir>
#include <functional>
#include <malloc.h>
#include <numeric>
#include <time.h>

#include "app/THArrayController.h"
#include "app/THWindowController+Search.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THDiveFigures.h"
#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "views/dives/THViewControllerDives.h"

#include "LogbookBenchSupport.h"
#include "WindowBenchSupport.h"

namespace {

const QString typed = QStringLiteral("north reef 1");

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// One window per logbook, made once and kept.
THWindowController &window(int dives = LogbookBench::diveCount())
{
    static QHash<int, THWindowController *> windows;
    if (THWindowController *made = windows.value(dives))
        return *made;
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    auto *made = new THWindowController(nullptr, LogbookBench::openStore(LogbookBench::logbookOf(dives)));
    made->awakeFromNib();
    // Relationships are read once before measuring, as any list shown would have.
    made->searchField()->setText(QStringLiteral("warm up"));
    made->filterItems();
    made->searchField()->clear();
    made->filterItems();
    windows.insert(dives, made);
    return *made;
}

void load(benchmark::State &state, int dives)
{
    state.counters["dives"] = dives;
    state.counters["load"] = LogbookBench::loadAverage();
}

void press(QLineEdit *field, QChar c)
{
    QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &up);
}

void clearSearch(THWindowController &wc)
{
    wc.searchField()->clear();
    wc.filterItems();
}

// A change of the logbook (one dive's rating), which drops the folded search texts, and the
// window's own work on it.
void changeLogbook(THWindowController &wc)
{
    static int turn = 0;
    THManagedObject *dive = wc.divesController()->content().first();
    dive->setValueForKey(QStringLiteral("rating"), ++turn % 5);
    wc.managedObjectContext()->processPendingChanges();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void focusField(QLineEdit *field)
{
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &in);
}

// Runs the event loop until the texts are folded; the longest turn in ms.
double waitForPreparedTexts(THWindowController &wc)
{
    double longest = 0;
    while (!wc.searchTextsPrepared()) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        longest = std::max(longest, turn.nsecsElapsed() / 1e6);
    }
    return longest;
}

void BM_SearchPerKeystroke(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    THWindowController &wc = window(dives);
    QLineEdit *field = wc.searchField();
    double slowest = 0;
    double total = 0;
    int keys = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearSearch(wc);
        changeLogbook(wc);
        focusField(field);
        waitForPreparedTexts(wc);
        state.ResumeTiming();
        for (const QChar c : typed) {
            press(field, c);
            QElapsedTimer timer;
            timer.start();
            // The search this keystroke left behind, run to the end.
            QCoreApplication::processEvents();
            const double ms = timer.nsecsElapsed() / 1e6;
            slowest = std::max(slowest, ms);
            total += ms;
            ++keys;
        }
    }
    load(state, dives);
    state.counters["listed_after"] = double(wc.divesController()->arrangedObjects().size());
    state.counters["mean_keystroke_ms"] = total / keys;
    state.counters["slowest_keystroke_ms"] = slowest;
}
BENCHMARK(BM_SearchPerKeystroke)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The first key of a search right after a change of the logbook (change), with no idle time to
// fold the texts ahead: each text the change dropped is read by the search itself.
void firstKey(benchmark::State &state, const std::function<void(THWindowController &)> &change)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    THWindowController &wc = window(dives);
    QLineEdit *field = wc.searchField();
    for (auto _ : state) {
        state.PauseTiming();
        clearSearch(wc);
        change(wc);
        press(field, typed.front());
        state.ResumeTiming();
        QCoreApplication::processEvents();
    }
    load(state, dives);
}

void BM_FirstKeyUnprepared(benchmark::State &state)
{
    firstKey(state, changeLogbook);
}
BENCHMARK(BM_FirstKeyUnprepared)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// After a change that drops every dive's texts (a site's, unsaved): the texts are read again
// for every dive, from the store, by the key itself.
void BM_FirstKeyAfterASiteChanged(benchmark::State &state)
{
    firstKey(state, [](THWindowController &wc) {
        static int turn = 0;
        THManagedObject *site =
            wc.divesController()->content().first()->objectForKey(QStringLiteral("relationshipDiveSite"));
        site->setValueForKey(QStringLiteral("notes"), QStringLiteral("changed %1").arg(++turn));
        wc.managedObjectContext()->processPendingChanges();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    });
}
BENCHMARK(BM_FirstKeyAfterASiteChanged)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_PrepareSearchTexts(benchmark::State &state)
{
    THWindowController &wc = window();
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearSearch(wc);
        changeLogbook(wc);
        state.ResumeTiming();
        focusField(wc.searchField());
        longest = std::max(longest, waitForPreparedTexts(wc));
    }
    state.counters["longest_turn_ms"] = longest;
}
BENCHMARK(BM_PrepareSearchTexts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The calling thread's processor time, ms.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop until done() with a tick every 5 ms (painting the window every 40 ms); the
// longest lateness of that tick (ms): how long the window's thread could not answer. longestCpu
// (when given) is raised to the most processor time the thread spent between two ticks.
double runUntil(THWindowController &wc, const std::function<bool()> &done, double *longestCpu = nullptr,
                qint64 limitMs = -1)
{
    QElapsedTimer running;
    running.start();
    double longest = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    QElapsedTimer since;
    since.start();
    double cpuSince = threadCpuMs();
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed() / 1e6 - 5);
        if (longestCpu)
            *longestCpu = std::max(*longestCpu, threadCpuMs() - cpuSince);
        // The window painted as a screen would refresh it.
        if (++ticks % 8 == 0)
            wc.searchField()->window()->grab();
        if (done() || (limitMs >= 0 && running.elapsed() >= limitMs))
            loop.quit();
        since.restart();
        cpuSince = threadCpuMs();
    });
    tick.start();
    if (!done())
        loop.exec();
    return longest;
}

void freshWindow(benchmark::State &state, bool keyBeforeReady)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    const QString path = LogbookBench::logbookOf(dives);
    // The logbook as a diver's window leaves it: every dive's figures kept (a logbook made before
    // they were kept works them out once, in the background of its first window).
    if (!THDiveFigures::fillMissing(LogbookBench::openStore(path))) {
        state.SkipWithError("the dives' figures could not be kept");
        return;
    }
    double ready = 0, firstKey = 0, allMatches = 0, longest = 0, longestCpu = 0;
    // The window thread's processor time from just before each block handed over to just after
    // it: calls queued to the window around the hand-over run before and after it.
    struct HandOvers {
        std::vector<double> cpuMs;
        double began = 0;
    };
    const auto measured = std::make_shared<HandOvers>();
    if (keyBeforeReady)
        THSearchFoldedTexts::blockReadHold = [measured](const std::function<void()> &handOver) {
            QMetaObject::invokeMethod(
                qApp, [measured] { measured->began = threadCpuMs(); }, Qt::QueuedConnection);
            handOver();
            QMetaObject::invokeMethod(
                qApp, [measured] { measured->cpuMs.push_back(threadCpuMs() - measured->began); }, Qt::QueuedConnection);
        };
    // The label tells that the search goes on while the matches so far are listed.
    const QString soFar = THLocalized(QStringLiteral("SearchMatchesSoFar"));
    const QString searching = soFar.left(soFar.indexOf(QLatin1Char('%')));
    for (auto _ : state) {
        QElapsedTimer sinceOpen;
        sinceOpen.start();
        auto wc = std::make_unique<THWindowController>(nullptr, LogbookBench::openStore(path));
        wc->awakeFromNib();
        wc->searchField()->window()->resize(1400, 900);
        wc->searchField()->window()->grab();
        QLineEdit *field = wc->searchField();
        focusField(field);
        double turn = 0;
        if (!keyBeforeReady) {
            turn = runUntil(*wc, [&] { return wc->searchTextsPrepared(); });
            ready += sinceOpen.nsecsElapsed() / 1e6;
        }
        // The key's first matches are listed once the list is filtered and shows them: a filter
        // set while the list's own sort runs in the background may wait for that sort.
        THArrayController *list = wc->divesController();
        bool listed = false;
        const QMetaObject::Connection shown =
            QObject::connect(list, &THArrayController::arrangedObjectsChanged, [&] { listed = true; });
        QElapsedTimer key;
        key.start();
        press(field, typed.front());
        turn = std::max(
            turn, runUntil(
                      *wc, [&] { return list->filterPredicate() != nullptr && (listed || !list->isSortPending()); },
                      &longestCpu));
        QObject::disconnect(shown);
        firstKey += key.nsecsElapsed() / 1e6;
        turn = std::max(
            turn, runUntil(
                      *wc, [&] { return !wc->bottomStatisticsLabel()->text().startsWith(searching); }, &longestCpu));
        allMatches += key.nsecsElapsed() / 1e6;
        longest = std::max(longest, turn);
        state.PauseTiming();
        wc.reset();
        settleAfterWindow();
        state.ResumeTiming();
    }
    THSearchFoldedTexts::blockReadHold = nullptr;
    load(state, dives);
    if (!keyBeforeReady)
        state.counters["texts_ready_after_open_ms"] = ready / double(state.iterations());
    const std::vector<double> &handOvers = measured->cpuMs;
    if (keyBeforeReady && !handOvers.empty()) {
        state.counters["handovers"] = double(handOvers.size()) / double(state.iterations());
        state.counters["handover_cpu_max_ms"] = *std::max_element(handOvers.begin(), handOvers.end());
        state.counters["handover_cpu_mean_ms"] =
            std::accumulate(handOvers.begin(), handOvers.end(), 0.0) / double(handOvers.size());
    }
    state.counters["first_key_ms"] = firstKey / double(state.iterations());
    state.counters["all_matches_ms"] = allMatches / double(state.iterations());
    state.counters["longest_turn_ms"] = longest;
    state.counters["longest_turn_cpu_ms"] = longestCpu;
}

void BM_FreshWindow(benchmark::State &state)
{
    freshWindow(state, false);
}
BENCHMARK(BM_FreshWindow)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_KeyBeforeTextsAreReady(benchmark::State &state)
{
    freshWindow(state, true);
}
BENCHMARK(BM_KeyBeforeTextsAreReady)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The bytes the heap hands out now (its arenas' and the mapped blocks').
double heapInUseMB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1e6;
}

void BM_SearchTextsMemory(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    const THPersistentStoreCoordinatorPtr coordinator = LogbookBench::openStore(LogbookBench::logbookOf(dives));
    const QStringList fields = THWindowController::searchFieldsForKind(THViewController::Kind::Dives);
    double held = 0, added = 0, peak = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const double heapBefore = heapInUseMB();
        const double rssBefore = LogbookBench::residentMB();
        LogbookBench::resetPeak();
        THSearchFoldedTexts texts;
        texts.fields = fields;
        texts.readAll(coordinator);
        held = heapInUseMB() - heapBefore;
        added = LogbookBench::residentMB() - rssBefore;
        peak = double(LogbookBench::procStatus("VmHWM:")) / 1024 - rssBefore;
        state.PauseTiming();
        texts = {};
        malloc_trim(0);
        state.ResumeTiming();
    }
    load(state, dives);
    state.counters["texts_MB"] = held;
    state.counters["texts_B_per_dive"] = held * 1e6 / dives;
    state.counters["rss_added_MB"] = added;
    state.counters["peak_added_MB"] = peak;
}
BENCHMARK(BM_SearchTextsMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SettledMemory(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    const QString path = LogbookBench::logbookOf(dives);
    double rss = 0;
    for (auto _ : state) {
        auto wc = std::make_unique<THWindowController>(nullptr, LogbookBench::openStore(path));
        wc->awakeFromNib();
        wc->searchField()->window()->resize(1400, 900);
        wc->searchField()->window()->grab();
        focusField(wc->searchField());
        // Settled: the texts are in and no dive is left for the idle reading.
        runUntil(*wc, [&] {
            if (!wc->searchTextsPrepared())
                return false;
            const QList<THManagedObject *> &content = wc->divesController()->content();
            return std::none_of(content.begin(), content.end(), [](THManagedObject *d) { return d->isFault(); });
        });
        // A few more turns for whatever the last of it left behind.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        rss = LogbookBench::residentMB();
        state.PauseTiming();
        wc.reset();
        settleAfterWindow();
        state.ResumeTiming();
    }
    load(state, dives);
    state.counters["rss_MB"] = rss;
    state.counters["KB_per_dive"] = rss * 1024 / dives;
}
BENCHMARK(BM_SettledMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SearchDuringLongDeletion(benchmark::State &state)
{
    constexpr int deleted = 2400;
    const int dives = LogbookBench::diveCount(state.range(0));
    const QString path = workDir().filePath(QStringLiteral("deleting-%1.sqlite").arg(dives));
    const QString soFar = THLocalized(QStringLiteral("SearchMatchesSoFar"));
    const QString searching = soFar.left(soFar.indexOf(QLatin1Char('%')));
    double follow = 0, deletion = 0, before = 0, peak = 0, settled = 0, listed = 0, longestCpu = 0;
    qsizetype expected = 0;
    bool typedDuring = false, followed = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (!LogbookBench::copyLogbook(dives, path)) {
            state.SkipWithError("the logbook could not be copied");
            return;
        }
        THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), false);
        auto wc = std::make_unique<THWindowController>(nullptr, LogbookBench::openStore(path));
        wc->awakeFromNib();
        wc->searchField()->window()->resize(1400, 900);
        wc->searchField()->window()->grab();
        QLineEdit *field = wc->searchField();
        // The diver's window, the keys going to its search field.
        wc->window()->show();
        QApplication::setActiveWindow(wc->window());
        field->setFocus();
        focusField(field);
        THArrayController *list = wc->divesController();
        runUntil(*wc, [&] {
            if (!wc->searchTextsPrepared())
                return false;
            const QList<THManagedObject *> &content = list->content();
            return std::none_of(content.begin(), content.end(), [](THManagedObject *d) { return d->isFault(); });
        });
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        before = LogbookBench::residentMB();
        auto *shown = static_cast<THViewControllerDives *>(wc->viewControllerDives());
        QList<int> rows;
        for (int i = std::max(0, int(list->count()) - deleted); i < list->count(); ++i)
            rows << i;
        // What the search is to list once the deletion is done: its matches now, less the dives
        // deleted.
        QSet<THManagedObject *> going;
        for (const int row : std::as_const(rows))
            going.insert(list->arrangedObjects().at(row));
        field->setText(QStringLiteral("north"));
        wc->filterItems();
        runUntil(*wc, [&] { return !wc->bottomStatisticsLabel()->text().startsWith(searching); });
        expected = 0;
        for (THManagedObject *dive : list->arrangedObjects())
            expected += going.contains(dive) ? 0 : 1;
        clearSearch(*wc);
        list->setSelectionIndexes(rows);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        LogbookBench::resetPeak();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        shown->deleteSelectedItems();
        runUntil(
            *wc, [&] { return clock.elapsed() >= 2000 || !shown->isRunningCommand(); }, &longestCpu);
        typedDuring = shown->isRunningCommand() && QApplication::focusWidget() == field;
        for (const QChar c : QStringLiteral("north"))
            press(field, c);
        runUntil(
            *wc, [&] { return !shown->isRunningCommand(); }, &longestCpu, 1200000);
        deletion = clock.nsecsElapsed() / 1e6;
        // The list follows the search: filtered by it whole (not by the matches so far), it lists
        // what the search of every dive left lists.
        const auto following = [&] {
            return list->filterPredicate() != nullptr && !wc->bottomStatisticsLabel()->text().startsWith(searching)
                   && list->arrangedObjects().size() == expected;
        };
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        const bool already = following();
        runUntil(*wc, following, &longestCpu, 600000);
        followed = following();
        follow = already ? 0 : sinceEnd.nsecsElapsed() / 1e6;
        state.PauseTiming();
        listed = double(list->arrangedObjects().size());
        runUntil(
            *wc, [] { return false; }, nullptr, 3000);
        peak = double(LogbookBench::procStatus("VmHWM:")) / 1024;
        settled = LogbookBench::residentMB();
        wc.reset();
        settleAfterWindow();
        state.ResumeTiming();
    }
    load(state, dives);
    state.counters["typed_into_field_during_deletion"] = typedDuring ? 1 : 0;
    state.counters["followed"] = followed ? 1 : 0;
    state.counters["follow_after_end_ms"] = follow;
    state.counters["deletion_ms"] = deletion;
    state.counters["listed"] = listed;
    state.counters["expected"] = double(expected);
    state.counters["before_MB"] = before;
    state.counters["peak_MB"] = peak;
    state.counters["settled_MB"] = settled;
    state.counters["longest_turn_cpu_ms"] = longestCpu;
}
BENCHMARK(BM_SearchDuringLongDeletion)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_TypingBurst(benchmark::State &state)
{
    THWindowController &wc = window();
    QLineEdit *field = wc.searchField();
    double keyHandling = 0;
    int searches = 0;
    int bursts = 0;
    const QMetaObject::Connection counter =
        QObject::connect(wc.divesController(), &THArrayController::arrangedObjectsChanged, [&searches] { ++searches; });
    for (auto _ : state) {
        state.PauseTiming();
        clearSearch(wc);
        searches = 0;
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        for (const QChar c : typed)
            press(field, c);
        keyHandling += timer.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
        ++bursts;
    }
    QObject::disconnect(counter);
    state.counters["key_handling_ms_per_12_keys"] = keyHandling / bursts;
    state.counters["searches_per_burst"] = double(searches);
}
BENCHMARK(BM_TypingBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}

int main(int argc, char **argv)
{
    // The window's dive list is a content view: the shared start registers them.
    return runWindowBenchmarks(argc, argv, workDir());
}

// A key typed into the search field of a window opened afresh on a logbook of 10,000 or 100,000
// dives (see LogbookBenchSupport.h), at once, while the rows are drawn and the window's workers
// read the dives' figures (or, on a logbook made before figures were kept, work them out and keep
// them), with other programs busy on the same processors: two busy loops and one writing a file
// and syncing it after every megabyte, as a build, a copy or a backup does. The bench starts
// them itself (they inherit its processors: run it under `taskset -c <two cores>`) and ends them
// after each window.
//
//   BM_FreshKey/N/0   every dive's figures kept, as a window leaves a logbook
//   BM_FreshKey/N/1   no figures kept: the window's first start on an older logbook
//
// From the window's first paint and the key on, the event loop runs with a tick every 5 ms (the window painted every 40
// ms) until the key's search has its whole result and the window's workers are done, or for at most
// $THALVON_BENCH_OBSERVE_S seconds (default 20; an older logbook's figures take longer than
// that to work out beside busy programs, and what counts is how the window answers meanwhile).
// Each turn is the time between two ticks, split by the kernel's account of the window's thread
// (/proc/thread-self/schedstat): on a processor, waiting for one (the busy programs hold it), and
// asleep (the rest: waiting for a lock, a connection, the disk, or the next tick). Counters, ms:
//   first_turn_on_cpu_ms      the first turn (the first paint, and the key that waits for it):
//   first_turn_asleep_ms      its processor time and its time asleep
//   longest_turn_ms           the longest turn after it (these four counters: of the turns after
//                             the first)
//   longest_on_cpu_ms         the most processor time of the window's thread in one turn
//   longest_asleep_ms         the longest the thread slept in one turn (the tick's own 5 ms wait
//                             included)
//   longest_runnable_ms       the longest it waited for a processor in one turn
//   first_key_result_ms       from the key to its whole result
//   figures_done_percent      how far the figures were worked out when observing ended
//   settled_ms                from the window's start until it settled: every dive read while
//                             idle and the memory its start freed handed back (observing goes on
//                             until then)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include "app/THArrayController.h"
#include "app/THWindowController+Search.h"
#include "app/THWindowController.h"
#include "model/THDiveFigures.h"
#include "platform/THLocalization.h"
#include "platform/store/THSQLiteStore.h"
#include "views/dives/THViewControllerDives.h"

#include "BusyProgramsSupport.h"
#include "LogbookBenchSupport.h"
#include "WindowBenchSupport.h"

#include <functional>
#include <vector>

namespace {

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The calling thread's time so far by the kernel's account, ms: on a processor, and waiting for
// one while runnable.
struct ThreadTimes {
    double onCpu = 0;
    double runnable = 0;
    static ThreadTimes now()
    {
        ThreadTimes t;
        QFile f(QStringLiteral("/proc/thread-self/schedstat"));
        if (f.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = f.readAll().simplified().split(' ');
            t.onCpu = fields.value(0).toDouble() / 1e6;
            t.runnable = fields.value(1).toDouble() / 1e6;
        }
        return t;
    }
};

struct Turns {
    double longest = 0, onCpu = 0, asleep = 0, runnable = 0;
    void add(double wall, const ThreadTimes &from, const ThreadTimes &to)
    {
        const double cpu = to.onCpu - from.onCpu;
        const double waiting = to.runnable - from.runnable;
        longest = std::max(longest, wall);
        onCpu = std::max(onCpu, cpu);
        runnable = std::max(runnable, waiting);
        asleep = std::max(asleep, wall - cpu - waiting);
    }
};

// Runs the event loop with a 5 ms tick (painting the window every 8th) until done() or limitMs
// passed, adding every turn to turns.
void runUntil(QWidget *window, Turns &turns, const std::function<bool()> &done, qint64 limitMs)
{
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    QElapsedTimer since, all;
    since.start();
    all.start();
    ThreadTimes before = ThreadTimes::now();
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const ThreadTimes at = ThreadTimes::now();
        turns.add(since.nsecsElapsed() / 1e6, before, at);
        if (++ticks % 8 == 0)
            window->grab();
        if (done() || all.elapsed() > limitMs)
            loop.quit();
        since.restart();
        before = ThreadTimes::now();
    });
    tick.start();
    if (!done())
        loop.exec();
}

void press(QLineEdit *field, QChar c)
{
    QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &up);
}

// Removes every kept figure from the logbook at path, as a logbook made before they were kept.
bool dropFigures(const QString &path)
{
    auto coordinator = LogbookBench::openStore(path);
    THSQLiteStore *store = coordinator ? coordinator->sqliteStore() : nullptr;
    return store
           && store->execute(QStringLiteral("DELETE FROM \"%1\"").arg(THDiveFigures::tableDescription().table()), {},
                             nullptr);
}

void BM_FreshKey(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    const bool older = state.range(1) != 0;
    const QString path = workDir().filePath(QStringLiteral("fresh-key-%1.sqlite").arg(dives));
    if (!QFile::exists(path) && !LogbookBench::copyLogbook(dives, path)) {
        state.SkipWithError("no logbook");
        return;
    }
    const qint64 limitMs = 1000
                           * qint64(qMax(1, qEnvironmentVariableIntValue("THALVON_BENCH_OBSERVE_S") > 0
                                                ? qEnvironmentVariableIntValue("THALVON_BENCH_OBSERVE_S")
                                                : 20));
    const QString soFar = THLocalized(QStringLiteral("SearchMatchesSoFar"));
    const QString searching = soFar.left(soFar.indexOf(QLatin1Char('%')));
    Turns turns, firstTurn;
    double keyResult = 0, figuresDone = 0, settled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool prepared = older ? dropFigures(path) : THDiveFigures::fillMissing(LogbookBench::openStore(path));
        if (!prepared) {
            state.SkipWithError("the logbook's figures could not be prepared");
            return;
        }
        qint64 total = 0, done = 0;
        {
            BusyPrograms busy(workDir().filePath(QStringLiteral("busy-writer")));
            state.ResumeTiming();
            QElapsedTimer start;
            start.start();
            auto wc = std::make_unique<THWindowController>(nullptr, LogbookBench::openStore(path));
            wc->awakeFromNib();
            QWidget *window = wc->searchField()->window();
            window->resize(1400, 900);
            auto *list = static_cast<THViewControllerDives *>(wc->viewControllerDives());
            QObject::connect(list, &THViewControllerDives::figuresProgressed, [&](qint64 d, qint64 t) {
                done = d;
                total = t;
            });
            QLineEdit *field = wc->searchField();
            QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
            QApplication::sendEvent(field, &in);
            // The window's first paint draws the rows (reading them, and starting the read
            // of their figures); the key typed at once is handled after it, in one turn.
            QElapsedTimer key;
            key.start();
            const ThreadTimes beforeKey = ThreadTimes::now();
            window->grab();
            press(field, QLatin1Char('n'));
            firstTurn.add(key.nsecsElapsed() / 1e6, beforeKey, ThreadTimes::now());
            bool answered = false, wasSettled = false;
            runUntil(
                window, turns,
                [&] {
                    if (!answered && wc->divesController()->filterPredicate()
                        && !wc->bottomStatisticsLabel()->text().startsWith(searching)) {
                        answered = true;
                        keyResult += key.nsecsElapsed() / 1e6;
                    }
                    if (!wasSettled && !wc->isSettling()) {
                        wasSettled = true;
                        settled += start.nsecsElapsed() / 1e6;
                    }
                    return answered && !list->isAwaitingWorkers() && wasSettled;
                },
                limitMs);
            if (!answered)
                keyResult += key.nsecsElapsed() / 1e6;
            if (!wasSettled)
                settled += start.nsecsElapsed() / 1e6;
            state.PauseTiming();
            wc.reset();
            settleAfterWindow();
        }
        figuresDone += older ? (total > 0 ? 100.0 * double(done) / double(total) : 0) : 100;
        state.ResumeTiming();
    }
    state.counters["dives"] = dives;
    state.counters["load"] = LogbookBench::loadAverage();
    state.counters["longest_turn_ms"] = turns.longest;
    state.counters["longest_on_cpu_ms"] = turns.onCpu;
    state.counters["longest_asleep_ms"] = turns.asleep;
    state.counters["longest_runnable_ms"] = turns.runnable;
    state.counters["first_turn_on_cpu_ms"] = firstTurn.onCpu;
    state.counters["first_turn_asleep_ms"] = firstTurn.asleep;
    state.counters["first_key_result_ms"] = keyResult / double(state.iterations());
    state.counters["figures_done_percent"] = figuresDone / double(state.iterations());
    state.counters["settled_ms"] = settled / double(state.iterations());
}
BENCHMARK(BM_FreshKey)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}

int main(int argc, char **argv)
{
    BusyPrograms::runIfAsked(argc, argv);
    return runWindowBenchmarks(argc, argv, workDir());
}

// Widening and clearing a search over logbooks of 10,000 and 100,000 dives shaped as a diver's
// (see LogbookBenchSupport.h), in the window's search field as a diver does it: "north reef 1"
// typed one key at a time (the list narrowed key by key), then Backspace (the word "1" goes: the
// list widens) and then the field's text selected and deleted (the search cleared: every dive
// listed). The argument is the number of dives.
//   BM_WidenAndClear/N  counters: the longest turn of the window's thread from each key press to
//                       its result listed, in processor time of that thread (*_turn_cpu_ms, as
//                       the window would answer on a machine that runs nothing else) and on the
//                       clock (*_turn_ms): typed_* for the last key typed, widen_* for Backspace,
//                       clear_* for the clearing; the dives listed after each; the machine's load
//   BM_NarrowingKeyAndBackspace/N  "4", then "2" and Backspace ten times (see there): the window
//                       thread's processor time of a pair, and its ratio to the smaller logbook's
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <ctime>
#include <functional>

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"

#include "LogbookBenchSupport.h"
#include "WindowBenchSupport.h"

namespace {

const QString typed = QStringLiteral("north reef 1");

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// One window per logbook, made once and kept, its list shown.
THWindowController &window(int dives)
{
    static QHash<int, THWindowController *> windows;
    if (THWindowController *made = windows.value(dives))
        return *made;
    auto *made = new THWindowController(nullptr, LogbookBench::openStore(LogbookBench::logbookOf(dives)));
    made->awakeFromNib();
    made->searchField()->window()->resize(1400, 900);
    made->searchField()->window()->show();
    // Relationships are read once before measuring, as any list shown would have.
    made->searchField()->setText(QStringLiteral("warm up"));
    made->filterItems();
    made->searchField()->clear();
    made->filterItems();
    made->searchField()->window()->grab();
    windows.insert(dives, made);
    return *made;
}

qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Turns {
    double cpuMs = 0;
    double clockMs = 0;

    // Keeps the longer of each figure.
    void keepLongest(const Turns &t)
    {
        cpuMs = std::max(cpuMs, t.cpuMs);
        clockMs = std::max(clockMs, t.clockMs);
    }
    // Reports both figures as <name>_turn_cpu_ms and <name>_turn_ms.
    void report(benchmark::State &state, const std::string &name) const
    {
        state.counters[name + "_turn_cpu_ms"] = cpuMs;
        state.counters[name + "_turn_ms"] = clockMs;
    }
};

// An empty search field with the keyboard, once every dive's search texts are read.
void focusEmptySearch(THWindowController &wc)
{
    QLineEdit *field = wc.searchField();
    field->clear();
    wc.filterItems();
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &in);
    while (!wc.searchTextsPrepared())
        QCoreApplication::processEvents();
}

// Posts the key events (handled by the event loop like a diver's keys) and runs the loop until
// done() holds and the posted work is handled; the longest turn of the loop meanwhile, timed by
// a timer that fires at every turn.
Turns pressAndWait(QLineEdit *field, const QList<QKeyEvent *> &keys, const std::function<bool()> &done)
{
    Turns longest;
    QElapsedTimer clock;
    clock.start();
    qint64 lastClock = 0;
    qint64 lastCpu = threadCpuNs();
    auto turn = [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        longest.clockMs = std::max(longest.clockMs, double(now - lastClock) / 1e6);
        longest.cpuMs = std::max(longest.cpuMs, double(cpu - lastCpu) / 1e6);
        lastClock = now;
        lastCpu = cpu;
    };
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, turn);
    probe.start();
    for (QKeyEvent *key : keys)
        QCoreApplication::postEvent(field, key);
    // A few turns after the result: whatever the change queued is handled too.
    int after = 0;
    while (after < 20) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        after = done() ? after + 1 : 0;
    }
    turn();
    return longest;
}

QKeyEvent *key(QEvent::Type type, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {})
{
    return new QKeyEvent(type, code, modifiers, text);
}

QList<QKeyEvent *> typing(QChar c)
{
    return {key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c)),
            key(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c))};
}

void BM_WidenAndClear(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    THWindowController &wc = window(dives);
    QLineEdit *field = wc.searchField();
    THArrayController *list = wc.divesController();
    Turns typedLast, widen, clear;
    double listedTyped = 0, listedWidened = 0, listedAll = 0;
    for (auto _ : state) {
        state.PauseTiming();
        focusEmptySearch(wc);
        state.ResumeTiming();
        for (qsizetype i = 0; i < typed.size(); ++i) {
            const QString text = typed.left(i + 1);
            const Turns t = pressAndWait(field, typing(typed[i]), [&] {
                return field->text() == text && list->filterPredicate() && !list->isSortPending();
            });
            if (i + 1 == typed.size())
                typedLast.keepLongest(t);
        }
        listedTyped = list->count();
        const THPredicatePtr narrowest = list->filterPredicate();
        widen.keepLongest(
            pressAndWait(field, {key(QEvent::KeyPress, Qt::Key_Backspace), key(QEvent::KeyRelease, Qt::Key_Backspace)},
                         [&] { return list->filterPredicate() != narrowest && !list->isSortPending(); }));
        listedWidened = list->count();
        clear.keepLongest(
            pressAndWait(field,
                         {key(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier),
                          key(QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier),
                          key(QEvent::KeyPress, Qt::Key_Backspace), key(QEvent::KeyRelease, Qt::Key_Backspace)},
                         [&] { return !list->filterPredicate() && !list->isSortPending(); }));
        listedAll = list->count();
    }
    state.counters["dives"] = dives;
    state.counters["load"] = LogbookBench::loadAverage();
    typedLast.report(state, "typed");
    widen.report(state, "widen");
    clear.report(state, "clear");
    state.counters["listed_typed"] = listedTyped;
    state.counters["listed_widened"] = listedWidened;
    state.counters["listed_all"] = listedAll;
}
BENCHMARK(BM_WidenAndClear)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A narrowing key and its Backspace, as a diver tries a second character and takes it back: "4"
// typed (its result listed), then ten times "2" and Backspace, each to its result. Counters: the
// window thread's processor time of a pair (mean and longest, ms, from the key press to the
// result of the Backspace), the same on the clock, the dives listed for "4" and for "42", and at
// the larger logbook the ratio of its mean pair to the smaller one's (when both ran).
void BM_NarrowingKeyAndBackspace(benchmark::State &state)
{
    static QHash<int, double> meanByDives;
    const int dives = LogbookBench::diveCount(state.range(0));
    THWindowController &wc = window(dives);
    QLineEdit *field = wc.searchField();
    THArrayController *list = wc.divesController();
    constexpr int kPairs = 10;
    double cpuSum = 0, cpuLongest = 0, clockSum = 0, clockLongest = 0, listedOne = 0, listedTwo = 0;
    int pairs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        focusEmptySearch(wc);
        pressAndWait(field, typing(QLatin1Char('4')),
                     [&] { return field->text() == QLatin1String("4") && list->filterPredicate(); });
        listedOne = list->count();
        state.ResumeTiming();
        for (int i = 0; i < kPairs; ++i) {
            const qint64 cpu = threadCpuNs();
            QElapsedTimer clock;
            clock.start();
            const THPredicatePtr wider = list->filterPredicate();
            pressAndWait(field, typing(QLatin1Char('2')),
                         [&] { return field->text() == QLatin1String("42") && list->filterPredicate() != wider; });
            listedTwo = list->count();
            const THPredicatePtr narrower = list->filterPredicate();
            pressAndWait(field, {key(QEvent::KeyPress, Qt::Key_Backspace), key(QEvent::KeyRelease, Qt::Key_Backspace)},
                         [&] { return field->text() == QLatin1String("4") && list->filterPredicate() != narrower; });
            const double cpuMs = double(threadCpuNs() - cpu) / 1e6, clockMs = clock.nsecsElapsed() / 1e6;
            cpuSum += cpuMs;
            clockSum += clockMs;
            cpuLongest = std::max(cpuLongest, cpuMs);
            clockLongest = std::max(clockLongest, clockMs);
            ++pairs;
        }
        if (list->count() != listedOne)
            state.SkipWithError("Backspace did not list what the first key listed");
    }
    const double mean = cpuSum / std::max(pairs, 1);
    meanByDives.insert(dives, mean);
    state.counters["dives"] = dives;
    state.counters["load"] = LogbookBench::loadAverage();
    state.counters["pair_cpu_ms"] = mean;
    state.counters["pair_cpu_longest_ms"] = cpuLongest;
    state.counters["pair_ms"] = clockSum / std::max(pairs, 1);
    state.counters["pair_longest_ms"] = clockLongest;
    state.counters["listed_4"] = listedOne;
    state.counters["listed_42"] = listedTwo;
    if (dives > 10000 && meanByDives.contains(10000))
        state.counters["over_10000"] = mean / meanByDives.value(10000);
}
BENCHMARK(BM_NarrowingKeyAndBackspace)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Types "north reef" and waits for its result.
void typeSearch(THWindowController &wc, const QString &text)
{
    QLineEdit *field = wc.searchField();
    THArrayController *list = wc.divesController();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QString now = text.left(i + 1);
        pressAndWait(field, typing(text[i]),
                     [&] { return field->text() == now && list->filterPredicate() && !list->isSortPending(); });
    }
}

Turns clearSearchByKeys(THWindowController &wc)
{
    THArrayController *list = wc.divesController();
    return pressAndWait(wc.searchField(),
                        {key(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier),
                         key(QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier),
                         key(QEvent::KeyPress, Qt::Key_Backspace), key(QEvent::KeyRelease, Qt::Key_Backspace)},
                        [&] { return !list->filterPredicate() && !list->isSortPending(); });
}

// The search cleared after the logbook or the order changed while it was set:
//   edit   one listed dive takes the list's first sort key of another (unsaved, put back after)
//   order  the list's order turned round (sorted in the background), then turned back
// Counters: the longest turn of the clearing after each (processor and clock), and of the new
// order's own turns.
void BM_ClearAfterChanges(benchmark::State &state)
{
    const int dives = LogbookBench::diveCount(state.range(0));
    THWindowController &wc = window(dives);
    QLineEdit *field = wc.searchField();
    THArrayController *list = wc.divesController();
    Turns edit, order, ordering;
    const QList<THSortDescriptor> original = list->sortDescriptors();
    const QString keyPath = original.value(0).keyPath();
    // The list's date is worked out from the stored start; the edit changes what is stored.
    const QString editedKey = keyPath == QLatin1String("date") ? QStringLiteral("rawDate") : keyPath;
    for (auto _ : state) {
        state.PauseTiming();
        focusEmptySearch(wc);
        typeSearch(wc, QStringLiteral("north reef"));
        THManagedObject *edited = list->arrangedObjects().value(list->count() / 2);
        THManagedObject *other = list->arrangedObjects().value(list->count() / 3);
        const QVariant was = edited->valueForKey(editedKey);
        if (!edited->setValueForKey(editedKey, other->valueForKey(editedKey)))
            state.SkipWithError("the dive's sort key could not be edited");
        wc.managedObjectContext()->processPendingChanges();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        state.ResumeTiming();
        edit.keepLongest(clearSearchByKeys(wc));
        state.PauseTiming();
        edited->setValueForKey(editedKey, was);
        wc.managedObjectContext()->processPendingChanges();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        typeSearch(wc, QStringLiteral("north reef"));
        state.ResumeTiming();
        QList<THSortDescriptor> turned = original;
        turned[0] = THSortDescriptor(keyPath, !original[0].ascending(), original[0].comparison());
        // The new order is asked for from the event loop, as a click on a column's title does.
        bool asked = false;
        QTimer::singleShot(0, list, [&] {
            list->setSortDescriptors(turned);
            asked = true;
        });
        ordering.keepLongest(pressAndWait(field, {}, [&] { return asked && !list->isSortPending(); }));
        order.keepLongest(clearSearchByKeys(wc));
        state.PauseTiming();
        list->setSortDescriptors(original);
        while (list->isSortPending())
            QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["dives"] = dives;
    state.counters["load"] = LogbookBench::loadAverage();
    edit.report(state, "clear_after_edit");
    ordering.report(state, "new_order");
    order.report(state, "clear_after_order");
}
BENCHMARK(BM_ClearAfterChanges)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}

int main(int argc, char **argv)
{
    // The window's dive list is a content view: the shared start registers them.
    return runWindowBenchmarks(argc, argv, workDir());
}

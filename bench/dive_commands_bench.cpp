// Commands over every dive of a logbook of 3,000 one-hour dives (a profile sampled every 2 s,
// 1,800 samples, a tank row, a site and a diver each), run from the dive list of the window as a
// diver does. THALVON_BENCH_DIVES sets another number of dives.
//   BM_RenumberAll        renumbering every dive from the renumber panel
//   BM_DeleteAll          deleting every dive (then undone, outside the timing)
//   BM_DeleteAllBySAC     deleting every dive while the list is sorted by SAC, then undoing it;
//                         dives_per_s counts the deletion's pace, undo_ms the undo's own time
//   BM_DeleteThousand     deleting 1,000 dives spread over a logbook of 10,000 or 100,000 dives
//                         shaped as a diver's (LogbookBenchSupport.h), undoing it, saving, and
//                         redoing it; the deletion, the undo and the redo each report their time
//                         and longest turn (the undo and the redo save as they go, as the
//                         deletion does), undoSave_ms a save after the undo (nothing is left
//                         for it; undoSaveCpu_ms its processor time on the window thread)
//   BM_DeleteThousandRatio what the 100,000-dive logbook's deletion, undo and redo cost against
//                         the 10,000-dive one's (both run before it), with their longest turns
//                         at 100,000: the cost follows the dives deleted when the ratios are
//                         near 1
//   BM_DeleteLong         the same with 2,400 dives deleted, at 10,000 and 100,000 dives; the
//                         second argument 1 runs it with other programs busy on the processors
//                         the bench may use and on its disk (two busy loops and one writing and
//                         syncing a file, as a copy or a backup does), started and ended by the
//                         bench
// Each reports, besides the time to the end of the command, longestTurn_ms: the longest the
// event loop went without turning while the command ran (the window answers within that time),
// and longestTurnCpu_ms: the most processor time the window's thread spent between two turns;
// the deletions' runs also report longestTurnAsleep_ms: the most time between two turns the
// window's thread spent neither running nor waiting for a processor (on a lock or the disk), and
// longestTurnQueued_ms: the most it waited for a processor between two turns. The commands are
// waited for to their end, however long they take. BM_DeleteThousand and BM_DeleteLong end with
// an error when a save or a read of the store failed (storeFailures counts the lines the store
// and the window log for one), and report paceUnitCpuMin_ms and paceUnitCpuMax_ms: the least and
// the most processor time one fixed piece of arithmetic took on the window's thread between the
// commands. Processor time is what the system counts while the thread holds a processor; in a
// virtual machine whose host takes that processor away, or shares it, without telling the guest
// (no steal time), the count goes on meanwhile, and the same work reads longer: the spread of the
// fixed piece shows by how much at the time of the run.
#include <benchmark/benchmark.h>

#include "BusyProgramsSupport.h"
#include "LogbookBenchSupport.h"
#include "WindowBenchSupport.h"

#include <atomic>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THUtilities+Factories.h"
#include "model/THUtilities+Store.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "samples/THUtilities+Samples.h"
#include "views/THContentViews.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THViewControllerDives.h"

namespace {

int diveCount()
{
    const int n = qEnvironmentVariableIntValue("THALVON_BENCH_DIVES");
    return n > 0 ? n : 3000;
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
        QList<THManagedObject *> sites;
        for (int i = 0; i < 200; ++i) {
            THManagedObject *site = context.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
            site->setValueForKey(QStringLiteral("name"), QStringLiteral("Site %1").arg(i));
            site->setValueForKey(QStringLiteral("country"), QStringLiteral("Country %1").arg(i % 17));
            sites << site;
        }
        THManagedObject *diver = context.insertNewObjectForEntityForName(QStringLiteral("Diver"));
        diver->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Reef"));
        THTank *tank = THUtilities::defaultTank(&context);
        const QDateTime first(QDate(2005, 1, 1), QTime(9, 0), Qt::UTC);
        std::vector<THSample> samples(1800);
        for (int i = 0; i < diveCount(); ++i) {
            auto *dive = static_cast<THDive *>(context.insertNewObjectForEntityForName(THDive::entityName()));
            dive->setValueForKey(QStringLiteral("rawDate"), first.addSecs(qint64(i) * 30000));
            dive->setValueForKey(QStringLiteral("diveNumber"), i + 1);
            dive->setValueForKey(QStringLiteral("maxDepth"), 5 + (i * 37) % 40);
            dive->setValueForKey(QStringLiteral("totalDuration"), 3600);
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), sites[(i * 31) % sites.size()]);
            dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
            dive->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000.0, 500.0, 0, tank, &context));
            for (int s = 0; s < 1800; ++s) {
                samples[size_t(s)].time = float(s * 2);
                samples[size_t(s)].depth = float(s == 0 || s == 1799 ? 0 : 5 + (i + s / 30) % 30);
                samples[size_t(s)].air = float(3000 - s);
            }
            dive->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));
            if (i % 500 == 499 && !context.save(&error))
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

// Watches the event loop: the longest time between two of its turns, on the clock and in the
// processor time of the window's thread (the latter as the window would answer on a machine
// that runs nothing else).
class TurnProbe {
public:
    TurnProbe()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { turn(); });
    }
    void start()
    {
        m_longest = m_longestCpu = m_longestAsleep = m_longestQueued = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_lastQueued = queuedNs();
        m_timer.start();
    }
    void stop()
    {
        turn();
        m_timer.stop();
        m_worst = std::max(m_worst, m_longest);
        m_worstCpu = std::max(m_worstCpu, m_longestCpu);
        m_worstAsleep = std::max(m_worstAsleep, m_longestAsleep);
        m_worstQueued = std::max(m_worstQueued, m_longestQueued);
    }
    // The longest over every run since the probe was made.
    double worstMs() const { return double(m_worst) / 1e6; }
    double worstCpuMs() const { return double(m_worstCpu) / 1e6; }
    // The most time between two turns that the window's thread spent neither running nor
    // waiting for a processor: asleep on a lock, on another connection's lock or on the disk.
    double worstAsleepMs() const { return double(m_worstAsleep) / 1e6; }
    // The most time between two turns that the window's thread could run and waited for a
    // processor (other programs' and the window's own threads').
    double worstQueuedMs() const { return double(m_worstQueued) / 1e6; }
    static qint64 threadCpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    // The time the thread has waited for a processor while it could run (the scheduler's own
    // count; 0 where the system does not keep it).
    static qint64 queuedNs()
    {
        QFile f(QStringLiteral("/proc/thread-self/schedstat"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        return f.readAll().split(' ').value(1).toLongLong();
    }

private:
    void turn()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const qint64 queued = queuedNs();
        const qint64 asleep = (now - m_last) - (cpu - m_lastCpu) - (queued - m_lastQueued);
        m_longest = std::max(m_longest, now - m_last);
        m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
        m_longestAsleep = std::max(m_longestAsleep, asleep);
        m_longestQueued = std::max(m_longestQueued, queued - m_lastQueued);
        m_last = now;
        m_lastCpu = cpu;
        m_lastQueued = queued;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_lastQueued = 0;
    qint64 m_longest = 0;
    qint64 m_longestCpu = 0;
    qint64 m_longestAsleep = 0;
    qint64 m_longestQueued = 0;
    qint64 m_worstQueued = 0;
    qint64 m_worst = 0;
    qint64 m_worstCpu = 0;
    qint64 m_worstAsleep = 0;
};

// The window on the logbook (the bench's own of 3,000 dives unless given), its dive list shown
// with every dive selected.
struct Window {
    explicit Window(THPersistentStoreCoordinatorPtr store = openStore())
    {
        THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), false);
        THSettings::shared().setValue(QStringLiteral("renumberPanelRenumber"), true);
        THSettings::shared().setValue(QStringLiteral("renumberPanelRepetitive"), true);
        wc = std::make_unique<THWindowController>(nullptr, std::move(store));
        wc->awakeFromNib();
        wc->window()->resize(1200, 800);
        wc->window()->show();
        dives = static_cast<THViewControllerDives *>(wc->viewControllerDives());
        selectAll();
        settle();
        // The diver has seen the window (and the list drawn) before choosing a command.
        wc->window()->grab();
    }
    void selectAll() const
    {
        QList<int> all;
        for (int i = 0; i < wc->divesController()->count(); ++i)
            all << i;
        wc->divesController()->setSelectionIndexes(all);
    }
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    // Runs the event loop until the dive list's command has ended, however long it takes, and
    // what its end handed to the event loop is handled.
    void finish() const
    {
        while (dives->isRunningCommand() || wc->isRunningCommand())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
    }
    void undo() const
    {
        wc->performUndo();
        wc->saveAction();
        settle();
        selectAll();
        settle();
    }
    // Deletes the selected dives as the Delete command does, watched by probe; false when
    // dives are left.
    bool deleteSelected(TurnProbe &probe) const
    {
        probe.start();
        dives->deleteSelectedItems();
        finish();
        probe.stop();
        return wc->divesController()->count() == 0;
    }
    // Sorts the list by a column as a click on its title does, and waits for the sort.
    void sortBy(const QString &column) const
    {
        dives->tableViewDidClickColumn(dives->tableModel()->columnOf(column));
        QElapsedTimer guard;
        guard.start();
        while (dives->isSortingInBackground() && guard.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
        selectAll();
        settle();
    }
    std::unique_ptr<THWindowController> wc;
    THViewControllerDives *dives = nullptr;
};

void BM_RenumberAll(benchmark::State &state)
{
    makeLogbook();
    Window window;
    TurnProbe probe;
    int start = 1000;
    for (auto _ : state) {
        window.dives->showRenumberDivesPanel();
        window.dives->renumberPanel()
            ->findChild<QLineEdit *>(QStringLiteral("renumberStart"))
            ->setText(QString::number(start += 5000));
        probe.start();
        window.dives->renumberPanel()->findChild<QPushButton *>(QStringLiteral("renumberPerform"))->click();
        window.finish();
        probe.stop();
    }
    state.counters["longestTurn_ms"] = probe.worstMs();
    state.counters["longestTurnCpu_ms"] = probe.worstCpuMs();
}
BENCHMARK(BM_RenumberAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DeleteAll(benchmark::State &state)
{
    makeLogbook();
    Window window;
    TurnProbe probe;
    for (auto _ : state) {
        const bool deleted = window.deleteSelected(probe);
        state.PauseTiming();
        if (!deleted) {
            state.SkipWithError("dives left after the deletion");
            break;
        }
        window.undo();
        state.ResumeTiming();
    }
    state.counters["longestTurn_ms"] = probe.worstMs();
    state.counters["longestTurnCpu_ms"] = probe.worstCpuMs();
}
BENCHMARK(BM_DeleteAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_DeleteAllBySAC(benchmark::State &state)
{
    makeLogbook();
    Window window;
    window.sortBy(QStringLiteral("sacRate"));
    TurnProbe probe;
    TurnProbe undoProbe;
    double undoMs = 0;
    for (auto _ : state) {
        const bool deleted = window.deleteSelected(probe);
        state.PauseTiming();
        if (!deleted) {
            state.SkipWithError("dives left after the deletion");
            break;
        }
        QElapsedTimer clock;
        clock.start();
        undoProbe.start();
        window.wc->performUndo();
        // The list takes the dives back when the context hands its changes over.
        for (int i = 0; i < 200 && window.wc->divesController()->count() != diveCount(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        undoProbe.stop();
        undoMs = std::max(undoMs, double(clock.nsecsElapsed()) / 1e6);
        if (window.wc->divesController()->count() != diveCount()) {
            state.SkipWithError("the undo did not bring every dive back");
            break;
        }
        window.wc->saveAction();
        Window::settle();
        window.selectAll();
        Window::settle();
        state.ResumeTiming();
    }
    state.counters["dives_per_s"] =
        benchmark::Counter(double(diveCount()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["longestTurn_ms"] = probe.worstMs();
    state.counters["longestTurnCpu_ms"] = probe.worstCpuMs();
    state.counters["undo_ms"] = undoMs;
    state.counters["undoLongestTurn_ms"] = undoProbe.worstMs();
    state.counters["undoLongestTurnCpu_ms"] = undoProbe.worstCpuMs();
}
BENCHMARK(BM_DeleteAllBySAC)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The bottom label's count and total time at a logbook's size: after a dive is changed but not
// saved (the store's rows are as they were: the stored durations are not read again) and after
// that change is saved (they are read again, as every count did before they were kept).
void BM_BottomLabel(benchmark::State &state)
{
    const int logbook = int(state.range(0));
    const QString path = workDir().filePath(QStringLiteral("label-%1.sqlite").arg(logbook));
    if (!LogbookBench::copyLogbook(logbook, path)) {
        state.SkipWithError("no logbook");
        return;
    }
    Window window(LogbookBench::openStore(path));
    THManagedObject *dive = window.wc->divesController()->arrangedObjects().value(logbook / 2);
    if (!dive) {
        state.SkipWithError("no dive");
        return;
    }
    double unsavedMs = 0, savedMs = 0;
    const auto timed = [&] {
        QElapsedTimer clock;
        clock.start();
        window.wc->updateBottomStatisticsLabel();
        return double(clock.nsecsElapsed()) / 1e6;
    };
    int run = 0;
    for (auto _ : state) {
        ++run;
        dive->setValueForKey(THDiveKeys::totalDuration, 1800 + run);
        unsavedMs += timed();
        if (!window.wc->managedObjectContext()->save()) {
            state.SkipWithError("the change was not saved");
            break;
        }
        savedMs += timed();
    }
    const double runs = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["labelAfterEdit_ms"] = unsavedMs / runs;
    state.counters["labelAfterSave_ms"] = savedMs / runs;
}
BENCHMARK(BM_BottomLabel)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Counts, while it lives, the lines the store and the window log for a read or a save that failed
// (or a change taken back for one), still writing every line to stderr.
class StoreFailureCount {
public:
    StoreFailureCount()
    {
        m_previous = THLogging::setSink([this](const QString &line) {
            static const QStringList failures{QStringLiteral("Could not read"),
                                              QStringLiteral("Save failed"),
                                              QStringLiteral("Save Failed"),
                                              QStringLiteral("Save refused"),
                                              QStringLiteral("A change was refused"),
                                              QStringLiteral("is taken back"),
                                              QStringLiteral("could not be taken back"),
                                              QStringLiteral("still holds part of it"),
                                              QStringLiteral("No interface host: alert")};
            for (const QString &failure : failures)
                if (line.contains(failure)) {
                    ++m_count;
                    break;
                }
            fprintf(stderr, "%s\n", line.toUtf8().constData());
        });
    }
    ~StoreFailureCount() { THLogging::setSink(std::move(m_previous)); }
    StoreFailureCount(const StoreFailureCount &) = delete;
    StoreFailureCount &operator=(const StoreFailureCount &) = delete;
    int count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
    THLogging::Sink m_previous;
};

// The processor time one fixed piece of arithmetic (no memory beyond a register or two, about
// 5 ms on an idle processor of this class) takes on the calling thread: the least and the most of
// the pieces run. The same work each time: a spread shows processor time counted while the work
// did not run at the processor's pace (a host that shares or takes the processor unseen).
class PaceReference {
public:
    void sample(int pieces)
    {
        for (int i = 0; i < pieces; ++i) {
            const qint64 before = TurnProbe::threadCpuNs();
            volatile quint64 sum = 0;
            for (quint64 n = 0; n < kPiece; ++n)
                sum = sum + n;
            const double ms = double(TurnProbe::threadCpuNs() - before) / 1e6;
            m_least = m_least < 0 ? ms : std::min(m_least, ms);
            m_most = std::max(m_most, ms);
        }
    }
    double leastMs() const { return std::max(0.0, m_least); }
    double mostMs() const { return m_most; }

private:
    static constexpr quint64 kPiece = 16000000;
    double m_least = -1;
    double m_most = 0;
};

// The figures of BM_DeleteThousand by logbook size: each command's time and longest turn (on
// the clock and on the window thread's processor).
struct ThousandFigures {
    struct Command {
        double ms = 0;
        double longestTurnMs = 0;
        double longestTurnCpuMs = 0;
    };
    Command deletion, undo, redo;
};
std::map<int, ThousandFigures> &thousandFigures()
{
    static std::map<int, ThousandFigures> figures;
    return figures;
}

// Deletes `deleted` dives spread over a logbook of `logbook` dives, undoes the deletion, saves and
// redoes it, as BM_DeleteThousand and BM_DeleteLong describe; the figures of each command go to
// figures.
void deleteUndoRedo(benchmark::State &state, int logbook, int deleted, ThousandFigures &figures)
{
    // Pieces of the pace reference after each command (outside its timing).
    constexpr int kPacePieces = 40;
    const QString path = workDir().filePath(QStringLiteral("logbook-%1.sqlite").arg(logbook));
    if (!LogbookBench::copyLogbook(logbook, path)) {
        state.SkipWithError("no logbook");
        return;
    }
    StoreFailureCount failures;
    PaceReference pace;
    Window window(LogbookBench::openStore(path));
    THArrayController *list = window.wc->divesController();
    TurnProbe deleteProbe;
    TurnProbe undoProbe;
    TurnProbe redoProbe;
    double deleteMs = 0;
    double undoMs = 0;
    double redoMs = 0;
    double undoSaveMs = 0;
    double undoSaveCpuMs = 0; // the window thread's processor time in that save (one turn)
    // Runs Undo or Redo as the menu does, to its end; its time in ms until the list shows count
    // dives, or a negative number when the list does not get there.
    auto undoOrRedo = [&](bool undoing, TurnProbe &probe, int count) {
        QElapsedTimer clock;
        clock.start();
        probe.start();
        if (undoing)
            window.wc->performUndo();
        else
            window.wc->performRedo();
        // The list takes the dives back (or lets them go) when the context hands its changes over;
        // a step of many dives is taken back a few dives a turn, each turn's saved after it.
        window.finish();
        for (int turn = 0; turn < 200 && list->count() != count; ++turn)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 ended = clock.nsecsElapsed();
        probe.stop();
        return list->count() == count ? double(ended) / 1e6 : -1.0;
    };
    for (auto _ : state) {
        state.PauseTiming();
        // Dives spread over the whole list, as a search or a range of dates picks them.
        QList<int> picked;
        for (int i = 0; i < deleted; ++i)
            picked << int(qint64(i) * list->count() / deleted);
        list->setSelectionIndexes(picked);
        Window::settle();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        deleteProbe.start();
        window.dives->deleteSelectedItems();
        window.finish();
        deleteProbe.stop();
        deleteMs += double(clock.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        pace.sample(kPacePieces);
        if (list->count() != logbook - deleted) {
            state.SkipWithError("not every picked dive was deleted");
            break;
        }
        const double undone = undoOrRedo(true, undoProbe, logbook);
        if (undone < 0) {
            state.SkipWithError("the undo did not bring every dive back");
            break;
        }
        undoMs += undone;
        pace.sample(kPacePieces);
        // The dives brought back are written again, in a save of their own.
        clock.start();
        const qint64 cpu = TurnProbe::threadCpuNs();
        window.wc->saveAction();
        undoSaveMs += double(clock.nsecsElapsed()) / 1e6;
        undoSaveCpuMs += double(TurnProbe::threadCpuNs() - cpu) / 1e6;
        Window::settle();
        const double redone = undoOrRedo(false, redoProbe, logbook - deleted);
        if (redone < 0) {
            state.SkipWithError("the redo did not take the dives away again");
            break;
        }
        redoMs += redone;
        pace.sample(kPacePieces);
        // Back to the logbook the next run starts from (the store holds it already).
        TurnProbe untimed;
        if (undoOrRedo(true, untimed, logbook) < 0) {
            state.SkipWithError("the second undo did not bring every dive back");
            break;
        }
        window.wc->saveAction();
        Window::settle();
        state.ResumeTiming();
    }
    if (failures.count() > 0)
        state.SkipWithError("a save or a read of the store failed");
    const double runs = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    figures.deletion = {deleteMs / runs, deleteProbe.worstMs(), deleteProbe.worstCpuMs()};
    figures.undo = {undoMs / runs, undoProbe.worstMs(), undoProbe.worstCpuMs()};
    figures.redo = {redoMs / runs, redoProbe.worstMs(), redoProbe.worstCpuMs()};
    state.counters["delete_ms"] = deleteMs / runs;
    state.counters["deleteLongestTurn_ms"] = deleteProbe.worstMs();
    state.counters["deleteLongestTurnCpu_ms"] = deleteProbe.worstCpuMs();
    state.counters["undo_ms"] = undoMs / runs;
    state.counters["undoLongestTurn_ms"] = undoProbe.worstMs();
    state.counters["undoLongestTurnCpu_ms"] = undoProbe.worstCpuMs();
    state.counters["undoLongestTurnAsleep_ms"] = undoProbe.worstAsleepMs();
    state.counters["undoSave_ms"] = undoSaveMs / runs;
    state.counters["undoSaveCpu_ms"] = undoSaveCpuMs / runs;
    state.counters["redo_ms"] = redoMs / runs;
    state.counters["redoLongestTurn_ms"] = redoProbe.worstMs();
    state.counters["redoLongestTurnCpu_ms"] = redoProbe.worstCpuMs();
    state.counters["redoLongestTurnAsleep_ms"] = redoProbe.worstAsleepMs();
    state.counters["deleteLongestTurnAsleep_ms"] = deleteProbe.worstAsleepMs();
    state.counters["deleteLongestTurnQueued_ms"] = deleteProbe.worstQueuedMs();
    state.counters["undoLongestTurnQueued_ms"] = undoProbe.worstQueuedMs();
    state.counters["redoLongestTurnQueued_ms"] = redoProbe.worstQueuedMs();
    state.counters["load"] = LogbookBench::loadAverage();
    state.counters["storeFailures"] = failures.count();
    state.counters["paceUnitCpuMin_ms"] = pace.leastMs();
    state.counters["paceUnitCpuMax_ms"] = pace.mostMs();
}

void BM_DeleteThousand(benchmark::State &state)
{
    const int logbook = int(state.range(0));
    deleteUndoRedo(state, logbook, 1000, thousandFigures()[logbook]);
}
BENCHMARK(BM_DeleteThousand)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A deletion of 2,400 dives, its undo and its redo, at 10,000 and 100,000 dives, on an idle
// machine or with other programs busy: the longest turn of each by the clock, on the processor,
// asleep and waiting for a processor, the saves they make as they go included (the window
// answers within it whatever the disk, other programs and the window's own workers do meanwhile).
void BM_DeleteLong(benchmark::State &state)
{
    ThousandFigures figures;
    std::optional<BusyPrograms> busy;
    if (state.range(1) != 0)
        busy.emplace(workDir().filePath(QStringLiteral("busy-writer.bin")));
    deleteUndoRedo(state, int(state.range(0)), 2400, figures);
}
BENCHMARK(BM_DeleteLong)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_DeleteThousandRatio(benchmark::State &state)
{
    for (auto _ : state) {}
    const auto &figures = thousandFigures();
    if (!figures.count(10000) || !figures.count(100000)) {
        state.SkipWithError("run with BM_DeleteThousand of both logbooks");
        return;
    }
    const ThousandFigures small = figures.at(10000);
    const ThousandFigures large = figures.at(100000);
    const std::pair<const char *, ThousandFigures::Command ThousandFigures::*> commands[] = {
        {"delete", &ThousandFigures::deletion}, {"undo", &ThousandFigures::undo}, {"redo", &ThousandFigures::redo}};
    fprintf(stderr, "1,000 dives of 100,000 against 1,000 of 10,000:\n");
    for (const auto &[name, command] : commands) {
        const ThousandFigures::Command &a = small.*command;
        const ThousandFigures::Command &b = large.*command;
        const std::string key(name);
        state.counters[key + "_ratio"] = b.ms / a.ms;
        // The longest turn at 100,000 dives: the goal holds it under 100 ms of processor time.
        state.counters[key + "LongestTurn_ms"] = b.longestTurnMs;
        state.counters[key + "LongestTurnCpu_ms"] = b.longestTurnCpuMs;
        fprintf(stderr, "  %-6s %.2fx (%.0f ms / %.0f ms); longest turn at 100,000: %.0f ms processor, %.0f ms clock\n",
                name, b.ms / a.ms, b.ms, a.ms, b.longestTurnCpuMs, b.longestTurnMs);
    }
}
BENCHMARK(BM_DeleteThousandRatio)->Iterations(1);

}

int main(int argc, char **argv)
{
    BusyPrograms::runIfAsked(argc, argv);
    return runWindowBenchmarks(argc, argv, workDir());
}

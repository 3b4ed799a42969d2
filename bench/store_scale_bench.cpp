// The object store at logbook scale, with the real data model and dives shaped as a diver's
// (see LogbookBenchSupport.h: a one-hour profile at 2 s, 1,800 samples in a version-4 blob, two
// tank-and-gas rows, one of 500 sites, two buddies of 300). Stores of 10,000 and 100,000 dives
// are made once into $THALVON_BENCH_DIR (default /tmp/thalvon-bench) and kept for later runs.
// Every benchmark reports the machine's load.
//   BM_OpenAndFetchAllByDate/N    open the store and fetch every dive sorted by date
//   BM_OpenAndFetchAllByDatePeakMemory/N  the same once from a trimmed heap; counter
//                                 peak_KB_per_dive (rise of the resident-set high-water mark
//                                 during open and fetch, per dive)
//   BM_PlainSQLiteSameColumns/N   the same columns of the same rows in the same order read with
//                                 plain sqlite3 calls from a new connection (the floor)
//   BM_PredicateDeepWithBuddy/N   "maxDepth > 30 AND ANY relationshipBuddies.name ==[c] %@" in a
//                                 new context on an open store
//   BM_Save1000NewDives/N         1,000 new dives with their blobs, tanks, site and buddies saved
//                                 in one save into the store (their figures kept by the save;
//                                 removed again untimed)
//   BM_ReadKeptFigures/N          every dive's kept figures (bottom time, SAC, RMV) read with SQL
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <malloc.h>
#include <sqlite3.h>

#include "LogbookBenchSupport.h"
#include "model/THDiveFigures.h"
#include "model/THDataModel.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"

namespace {

using namespace LogbookBench;

QString storeOf(int n)
{
    return logbookOf(n);
}

void load(benchmark::State &state, int dives)
{
    state.counters["dives"] = dives;
    state.counters["load"] = loadAverage();
}

THFetchRequest allByDate()
{
    THFetchRequest request(QStringLiteral("Dive"));
    request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"))});
    return request;
}

void BM_OpenAndFetchAllByDate(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QString path = storeOf(n);
    for (auto _ : state) {
        auto coordinator = openStore(path);
        auto context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, coordinator);
        const QList<THManagedObject *> dives = context->executeFetchRequest(allByDate());
        if (dives.size() != n) {
            state.SkipWithError("wrong number of dives");
            return;
        }
        benchmark::DoNotOptimize(dives.first());
    }
    load(state, n);
}
BENCHMARK(BM_OpenAndFetchAllByDate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2);

// The memory of the same work, from a heap given back to the system first: the rise of the
// resident-set high-water mark, per dive.
void BM_OpenAndFetchAllByDatePeakMemory(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QString path = storeOf(n);
    double peakKB = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const bool exact = resetPeak();
        const qint64 before = exact ? procStatus("VmRSS:") : procStatus("VmHWM:");
        auto coordinator = openStore(path);
        auto context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, coordinator);
        const QList<THManagedObject *> dives = context->executeFetchRequest(allByDate());
        benchmark::DoNotOptimize(dives.first());
        peakKB = std::max(peakKB, double(procStatus("VmHWM:") - before));
    }
    load(state, n);
    state.counters["peak_KB_per_dive"] = peakKB / n;
}
BENCHMARK(BM_OpenAndFetchAllByDatePeakMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlainSQLiteSameColumns(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QString path = storeOf(n);
    for (auto _ : state) {
        qint64 rows = 0;
        plainRead(path, QStringLiteral("ZrawDate, Z_PK"), &rows);
        if (rows != n) {
            state.SkipWithError("wrong number of rows");
            return;
        }
    }
    load(state, n);
}
BENCHMARK(BM_PlainSQLiteSameColumns)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_PredicateDeepWithBuddy(benchmark::State &state)
{
    const int n = int(state.range(0));
    auto coordinator = openStore(storeOf(n));
    THFetchRequest request(QStringLiteral("Dive"));
    request.setPredicate(THPredicate::predicateWithFormat(
        QStringLiteral("maxDepth > 30 AND ANY relationshipBuddies.name ==[c] %@"), {QStringLiteral("buddy 250")}));
    qsizetype found = 0;
    for (auto _ : state) {
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        found = context.executeFetchRequest(request).size();
    }
    load(state, n);
    state.counters["found"] = double(found);
}
BENCHMARK(BM_PredicateDeepWithBuddy)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Save1000NewDives(benchmark::State &state)
{
    const int n = int(state.range(0));
    auto coordinator = openStore(storeOf(n));
    for (auto _ : state) {
        state.PauseTiming();
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        const int first = n + 1000000;
        insertDives(context, first, first + 1000);
        state.ResumeTiming();
        if (!context.save()) {
            state.SkipWithError("save failed");
            return;
        }
        state.PauseTiming();
        THFetchRequest added(QStringLiteral("Dive"));
        added.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("diveNumber > %@"), {first}));
        for (THManagedObject *dive : context.executeFetchRequest(added))
            context.deleteObject(dive);
        if (!context.save())
            qFatal("could not save the benchmark's logbook");
        state.ResumeTiming();
    }
    load(state, n);
}
BENCHMARK(BM_Save1000NewDives)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadKeptFigures(benchmark::State &state)
{
    const int n = int(state.range(0));
    auto coordinator = openStore(storeOf(n));
    qsizetype read = 0;
    for (auto _ : state) {
        QHash<qint64, THDiveFigures> figures;
        THDiveFigures::figuresOfAllDives(coordinator, &figures);
        read = figures.size();
    }
    state.counters["figures"] = double(read);
    load(state, n);
}
BENCHMARK(BM_ReadKeptFigures)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1);

}

BENCHMARK_MAIN();

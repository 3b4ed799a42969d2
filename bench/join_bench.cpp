// Joining two one-hour dives (1,800 samples every 2 s, pressure and temperature recorded) in a
// private context of a fresh logbook:
//   BM_JoinRefusedYearApart  the dives a year apart: the join is refused; counters time_ms and
//                            peak_MB (the process's resident high-water mark above the start)
//   BM_JoinHourApart         the dives an hour apart: the whole join, for comparison
// Targets: the refusal within 100 ms and 50 MB.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "StoreBenchSupport.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "samples/THSampleUtils.h"
#include "views/dives/THJoiner.h"

#include <chrono>
#include <cmath>

namespace {

// Builds two identical synthetic dives in memory, hands them to THJoiner::mergeDives and measures
// that one call. Both benchmarks share join(), which differs between them only in the gap and in
// the outcome it expects. Time is taken twice, by the benchmark's own timer and by a steady clock
// around the call, and memory is read just before and just after it.
constexpr int kSamples = 1800;
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);

THDive *oneHourDive(THManagedObjectContext &context, const QDateTime &when)
{
    // The values set here have to agree with the samples built below: 1,800 samples at 2 s give a
    // duration of 3,600 s.
    auto *dive = static_cast<THDive *>(context.insertNewObjectForEntityForName(THDive::entityName()));
    dive->setValueForKey(QStringLiteral("rawDate"), when);
    dive->setValueForKey(QStringLiteral("totalDuration"), kSamples * 2);
    dive->setValueForKey(QStringLiteral("sampleInterval"), 2);
    dive->setValueForKey(QStringLiteral("maxDepth"), 30.0);
    dive->setValueForKey(QStringLiteral("hasAir"), true);
    dive->setValueForKey(QStringLiteral("hasTemp"), true);
    std::vector<THSample> samples(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        THSample &s = samples[size_t(i)];
        s.time = float(i * 2);
        // The first and last samples are at the surface, and the half sine between them peaks at i
        // = 900 with 30, the maxDepth set above.
        s.depth = i == 0 || i == kSamples - 1 ? 0 : 30 * std::sin(3.14159f * float(i) / kSamples);
        s.air = 3000 - float(i);
        s.temp = 18;
    }
    dive->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptionAir | THSampleOptionTemp));
    return dive;
}

void join(benchmark::State &state, qint64 gapSeconds, bool expectJoined)
{
    QTemporaryDir dir;
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    if (!coordinator->addPersistentStore(dir.filePath(QStringLiteral("Bench.sqlite")))) {
        state.SkipWithError("cannot create the store");
        return;
    }
    double seconds = 0;
    double peakKB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each run gets its own context and its own two dives, so no join starts from dives an
        // earlier run has merged.
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        THDive *first = oneHourDive(context, kStart);
        // The gap counts from the end of the first dive: for 3,600 the second starts 7,200 s after
        // kStart.
        THDive *later = oneHourDive(context, kStart.addSecs(kSamples * 2 + gapSeconds));
        // If the high-water mark could be reset, the baseline is the memory resident now.
        // Otherwise the old mark still stands, and only growth beyond it can be counted.
        const bool exact = StoreBench::resetPeak();
        const qint64 before = exact ? StoreBench::procStatus("VmRSS:") : StoreBench::procStatus("VmHWM:");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const THJoiner::Result result = THJoiner::mergeDives({first, later});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        peakKB = std::max(peakKB, double(StoreBench::procStatus("VmHWM:") - before));
        // A wrong outcome would mean that the other path was timed, so the run is reported as an
        // error instead of a figure.
        if (result.joined != expectJoined) {
            state.SkipWithError(expectJoined ? "the join was refused" : "the join was made");
            return;
        }
        state.ResumeTiming();
    }
    // The time is the mean over the runs, the memory the largest rise seen in one of them.
    state.counters["time_ms"] = seconds * 1000.0 / double(state.iterations());
    state.counters["peak_MB"] = peakKB / 1024.0;
}

void BM_JoinRefusedYearApart(benchmark::State &state)
{
    join(state, 365LL * 86400, false);
}
BENCHMARK(BM_JoinRefusedYearApart)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_JoinHourApart(benchmark::State &state)
{
    join(state, 3600, true);
}
BENCHMARK(BM_JoinHourApart)->Unit(benchmark::kMillisecond)->Iterations(5);

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

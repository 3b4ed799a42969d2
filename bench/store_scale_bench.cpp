// The object store at logbook scale, with the real data model and dives shaped as a diver's:
// each with a one-hour profile at 2 s (1,800 samples in the version-1 blob), 16 KB of raw
// computer bytes, two tank-and-gas rows, a site (one of 200) and two buddies (of 300). Stores of
// 10,000 and 100,000 dives are made once into $THALVON_BENCH_DIR (default /tmp/thalvon-bench)
// and kept for later runs.
//   BM_OpenAndFetchAllByDate/N    open the store and fetch every dive sorted by date
//   BM_OpenAndFetchAllByDatePeakMemory/N  the same once from a trimmed heap; counter
//                                 peak_KB_per_dive (rise of the resident-set high-water mark
//                                 during open and fetch, per dive)
//   BM_PlainSQLiteSameColumns/N   the same columns of the same rows in the same order read with
//                                 plain sqlite3 calls from a new connection (the floor)
//   BM_PredicateDeepWithBuddy/N   "maxDepth > 30 AND ANY relationshipBuddies.name ==[c] %@" in a
//                                 new context on an open store
//   BM_Save1000NewDives/N         1,000 new dives with their blobs, tanks, site and buddies saved
//                                 in one save into the store (removed again untimed)
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <malloc.h>
#include <sqlite3.h>

#include "StoreBenchSupport.h"
#include "model/THDataModel.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"

namespace {

using namespace StoreBench;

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
    state.counters["dives"] = n;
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
    state.counters["dives"] = n;
    state.counters["peak_KB_per_dive"] = peakKB / n;
}
BENCHMARK(BM_OpenAndFetchAllByDatePeakMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlainSQLiteSameColumns(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QString path = storeOf(n);
    // The columns the store reads for a dive: key, version, every stored attribute that is not
    // lazy, every to-one key.
    const THEntityDescription *dive = THDataModel::currentModel()->entityForName(QStringLiteral("Dive"));
    QStringList columns{QStringLiteral("Z_PK"), QStringLiteral("Z_OPT")};
    for (size_t i = 0; i < dive->attributes().size(); ++i)
        if (!dive->attributes()[i].isLazy())
            columns.append(QLatin1Char('"') + dive->storage().attributeColumns[int(i)] + QLatin1Char('"'));
    for (const QString &c : dive->storage().relationshipColumns)
        if (!c.isEmpty())
            columns.append(QLatin1Char('"') + c + QLatin1Char('"'));
    const QByteArray sql =
        QStringLiteral("SELECT %1 FROM ZDive ORDER BY ZrawDate, Z_PK").arg(columns.join(QStringLiteral(", "))).toUtf8();
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        // The connection mode the store uses (no SQLite-side locking; the store locks its own).
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
        qint64 rows = 0, sum = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    sum += sqlite3_column_int64(stmt, c);
                    break;
                case SQLITE_FLOAT:
                    sum += qint64(sqlite3_column_double(stmt, c));
                    break;
                case SQLITE_TEXT:
                    sum += sqlite3_column_bytes(stmt, c) + (sqlite3_column_text(stmt, c) ? 1 : 0);
                    break;
                default:
                    break;
                }
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        if (rows != n) {
            state.SkipWithError("wrong number of rows");
            return;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["dives"] = n;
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
    state.counters["dives"] = n;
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
        const Shared s = sharedObjects(context);
        QList<THManagedObject *> added;
        for (int i = 0; i < 1000; ++i)
            added.append(addDive(context, s, n + i));
        state.ResumeTiming();
        if (!context.save()) {
            state.SkipWithError("save failed");
            return;
        }
        state.PauseTiming();
        for (THManagedObject *dive : added)
            context.deleteObject(dive);
        if (!context.save())
            qFatal("could not save the benchmark\'s logbook");
        state.ResumeTiming();
    }
    state.counters["dives"] = n;
}
BENCHMARK(BM_Save1000NewDives)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}

BENCHMARK_MAIN();

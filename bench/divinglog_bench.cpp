// Diving Log logbooks: reading and importing.
//   BM_DivingLogRead         read every dive of a logbook of 1,000 copies of the real dive
//                            (profile of 689 samples each); counter us_per_dive
//   BM_DivingLogImport1000   import those 1,000 dives into a store that holds 5,000 dives;
//                            counters rss_MB_batch1..4: the resident set after each of the
//                            four 250-dive saves (flat when memory follows one batch)
//
// Needs the shared fixture divinglog/TestDivingLog4.1.1.sql (THALVON_SHARED_FIXTURES or the
// default folder beside the checkout); without it the benchmarks report an error.
#include "ForeignBenchSupport.h"

#include "foreign/divinglog/THDiveLog_Logbook.h"
#include "foreign/divinglog/THImporter_SQL.h"

#include <sqlite3.h>

namespace {

constexpr int kCopies = 1000;
constexpr int kStoreDives = 5000;

QString fixture()
{
    return ForeignBench::fixture(QStringLiteral("divinglog/TestDivingLog4.1.1.sql"));
}

// A copy of the real logbook holding kCopies copies of its dive, each with its own uuid.
QString makeLogbook(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("copies.sql"));
    QFile::remove(path);
    if (fixture().isEmpty() || !QFile::copy(fixture(), path))
        return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt *columns = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT group_concat(name, ', ') FROM pragma_table_info('Logbook') "
                       "WHERE name NOT IN ('ID', 'UUID', 'Divedate')",
                       -1, &columns, nullptr);
    sqlite3_step(columns);
    const QString rest = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(columns, 0)));
    sqlite3_finalize(columns);
    // Every copy with a new row id, a new uuid and a day of its own.
    const QByteArray sql =
        QStringLiteral("CREATE TEMP TABLE one AS SELECT * FROM Logbook LIMIT 1; DELETE FROM Logbook;"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                       "INSERT INTO Logbook (ID, UUID, Divedate, %2) SELECT n.i, upper(hex(randomblob(16))), "
                       "date('2015-05-23', printf('+%d days', n.i)), %2 FROM one, n")
            .arg(kCopies)
            .arg(rest)
            .toUtf8();
    sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

void BM_DivingLogRead(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = makeLogbook(dir);
    if (path.isEmpty()) {
        state.SkipWithError("the Diving Log fixture is absent");
        return;
    }
    qint64 dives = 0;
    for (auto _ : state) {
        THDiveLog_Logbook logbook;
        if (!logbook.readFile(path))
            qFatal("could not read the benchmark's logbook");
        dives = 0;
        const bool read = logbook.enumerateDives([&](THDiveLog_Dive &&dive) {
            benchmark::DoNotOptimize(dive.profile.data());
            ++dives;
            return true;
        });
        if (!read)
            qFatal("could not enumerate the benchmark's dives");
    }
    state.counters["dives"] = double(dives);
    state.counters["us_per_dive"] = benchmark::Counter(double(dives) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DivingLogRead)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DivingLogImport1000(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = makeLogbook(dir);
    if (path.isEmpty()) {
        state.SkipWithError("the Diving Log fixture is absent");
        return;
    }
    std::vector<double> batches;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto coordinator =
            ForeignBench::storeWithDives(dir.filePath(QStringLiteral("store%1.sqlite").arg(++round)), kStoreDives);
        THImporter_SQL importer;
        importer.setPsc(coordinator);
        importer.setDeviceType(QStringLiteral("THImporterSQL"));
        importer.setFilename(path);
        batches.clear();
        importer.managedObjectContext()->addDidSaveObserver(
            [&](const THSaveChanges &) { batches.push_back(ForeignBench::residentMB()); });
        state.ResumeTiming();
        importer.run();
    }
    for (size_t i = 0; i < batches.size() && i < 4; ++i)
        state.counters["rss_MB_batch" + std::to_string(i + 1)] = batches[i];
}
BENCHMARK(BM_DivingLogImport1000)->Unit(benchmark::kMillisecond)->Iterations(2);

}

int main(int argc, char **argv)
{
    return ForeignBench::run(argc, argv);
}

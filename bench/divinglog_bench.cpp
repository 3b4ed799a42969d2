// Diving Log logbooks: reading and importing.
//   BM_DivingLogRead         read every dive of a logbook of 1,000 copies of the real dive
//                            (profile of 689 samples each); counter us_per_dive
//   BM_DivingLogImport1000   import those 1,000 dives into a store that holds 5,000 dives;
//                            counters rss_MB_batch1..4: the resident set after each of the
//                            four 250-dive saves (flat when memory follows one batch)
//
// Needs the shared fixture divinglog/TestDivingLog4.1.1.sql (THALVON_SHARED_FIXTURES or the
// default folder beside the checkout); without it the benchmarks report an error.
#include <benchmark/benchmark.h>

#include "download/THImportMode.h"
#include "foreign/divinglog/THDiveLog_Logbook.h"
#include "foreign/divinglog/THImporter_SQL.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "samples/THUtilitiesSamples.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <fstream>
#include <string>

namespace {

constexpr int kCopies = 1000;
constexpr int kStoreDives = 5000;

QString fixture()
{
    const QString base =
        qEnvironmentVariable("THALVON_SHARED_FIXTURES", QStringLiteral(THALVON_SOURCE_DIR "/../shared/fixtures"));
    const QString path = QDir(base).filePath(QStringLiteral("divinglog/TestDivingLog4.1.1.sql"));
    return QFile::exists(path) ? path : QString();
}

double residentMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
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

void fillStore(const THPersistentStoreCoordinatorPtr &coordinator)
{
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    std::vector<THSample> samples(689);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i].time = float(i * 10);
        samples[i].depth = float(i % 80);
        samples[i].temp = 10;
    }
    const QByteArray blob = THUtilities::sampleDataForArrayOfSamples(samples);
    const QDateTime base(QDate(2000, 1, 1), QTime(9, 0));
    for (int i = 0; i < kStoreDives; ++i) {
        auto *dive = context.insertNewObject<THDive>(THDive::entityName());
        dive->setValueForKey(QStringLiteral("identifier"), QStringLiteral("OLD-%1").arg(i));
        dive->setDate(base.addDays(i));
        dive->setValueForKey(QStringLiteral("maxDepth"), 20.0 + i % 30);
        dive->setValueForKey(QStringLiteral("totalDuration"), 3000);
        dive->setSamples(blob);
        if (i % 500 == 499) {
            context.save();
            context.reset();
        }
    }
    context.save();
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
        logbook.readFile(path);
        dives = 0;
        logbook.enumerateDives([&](THDiveLog_Dive &&dive) {
            benchmark::DoNotOptimize(dive.profile.data());
            ++dives;
            return true;
        });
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
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    std::vector<double> batches;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        coordinator->addPersistentStore(dir.filePath(QStringLiteral("store%1.sqlite").arg(++round)), {});
        fillStore(coordinator);
        THImporter_SQL importer;
        importer.setPsc(coordinator);
        importer.setDeviceType(QStringLiteral("THImporterSQL"));
        importer.setFilename(path);
        batches.clear();
        importer.managedObjectContext()->addDidSaveObserver(
            [&](const THSaveChanges &) { batches.push_back(residentMB()); });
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
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    THSettings::shared().useFile(home.filePath(QStringLiteral("settings.ini")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

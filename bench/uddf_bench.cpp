// UDDF speed and memory at logbook scale: 5,000 dives with 1,800 waypoints each carrying depth,
// time, temperature and pressure (about 2.6 GB), written by the exporter and imported into a
// logbook already holding 5,000 other dives. THALVON_BENCH_DIVES sets another number of dives.
//   BM_ExportUDDF5000          peak_MB: rise of the resident-set high-water mark; file_MB
//   BM_ImportUDDFInto5000      ms_per_dive and peak_MB
//   BM_ParseUDDF5000           ms_per_dive of the XML reading alone (the import's reader thread)
//   BM_ImportUDDFGrowth/N      a written file of N dives (2,000, 8,000 and 50,000; 300 waypoints
//                              each, one site, buddy, gas and fin shared by all) imported into an
//                              empty logbook: peak_MB (rise of the resident-set high-water mark)
//                              should stay flat in N, ms_per_dive
#include <benchmark/benchmark.h>

#include <malloc.h>

#include "download/THImportMode.h"
#include "interchange/THImporter_UDDF.h"
#include "interchange/THUDDFExporter.h"
#include "interchange/THXMLStreamReader.h"
#include "platform/THSettings.h"

#include "InterchangeBenchSupport.h"

namespace {

using namespace THBench;

// Paths of the two stores and of the exported file, shared by the first three benchmarks. The ids
// are those of the source store alone, because only its dives are exported.
struct Fixture {
    QString source, other, file;
    QList<THManagedObjectID> ids;
    bool ok = false;
};

// Built on the first call and reused after that, so the benchmarks that call it share one pair of
// stores. The made flag is set before the stores are filled, so a failed set-up is not tried
// again: later callers get ok == false and skip.
Fixture &fixture()
{
    static Fixture f;
    static bool made = false;
    if (!made) {
        made = true;
        // The data directory, settings file and import mode apply to the whole process, so they
        // are set before any store is made, which keeps the run on files in the work directory.
        qputenv("XDG_DATA_HOME", workDir().filePath(QStringLiteral("data")).toUtf8());
        THSettings::shared().useFile(workDir().filePath(QStringLiteral("settings.ini")));
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        f.source = workDir().filePath(QStringLiteral("Source.sqlite"));
        f.other = workDir().filePath(QStringLiteral("Other.sqlite"));
        f.file = workDir().filePath(QStringLiteral("logbook.uddf"));
        // The differing prefixes keep the two sets of dives apart, so that the import can count
        // the source's dives as new ones beside the other store's. If the first fill fails, the
        // second is not tried.
        f.ok = fillStore(f.source, QStringLiteral("src-"), &f.ids)
               && fillStore(f.other, QStringLiteral("other-"), nullptr);
    }
    return f;
}

// Besides being timed, this leaves the file that the import and parse benchmarks read. It is
// registered before them, and they skip if the file does not exist.
void BM_ExportUDDF5000(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("cannot make the logbook");
        return;
    }
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    coordinator->addPersistentStore(f.source);
    double peakKB = 0;
    for (auto _ : state) {
        // The peak is reset before the current resident size is read, so VmHWM minus before is the
        // rise during this export, not a peak left by filling the stores.
        resetPeak();
        const qint64 before = procStatus("VmRSS:");
        Host host;
        auto exporter = std::make_shared<THUDDFExporter>();
        exporter->setController(&host);
        exporter->setPsc(coordinator);
        exporter->exportUDDFWithFilename(f.file, f.ids);
        waitFor(host);
        if (host.outcome != THExportOutcome::Written)
            state.SkipWithError("export failed");
        peakKB = std::max(peakKB, double(procStatus("VmHWM:") - before));
    }
    state.counters["dives"] = diveCount();
    state.counters["peak_MB"] = peakKB / 1024.0;
    state.counters["file_MB"] = double(QFile(f.file).size()) / (1 << 20);
}
BENCHMARK(BM_ExportUDDF5000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Works on a fresh copy of the other store, so the import always meets the same existing dives and
// the fixture's store stays unchanged.
void BM_ImportUDDFInto5000(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok || !QFile::exists(f.file)) {
        state.SkipWithError("run the export first");
        return;
    }
    double peakKB = 0, ms = 0;
    for (auto _ : state) {
        // Copying and opening the target are left out of the benchmark's time. The separate clock
        // starts after timing resumes, so ms_per_dive leaves them out too.
        state.PauseTiming();
        const QString target = workDir().filePath(QStringLiteral("Target.sqlite"));
        QFile::remove(target);
        QFile::copy(f.other, target);
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        coordinator->addPersistentStore(target);
        resetPeak();
        const qint64 before = procStatus("VmRSS:");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        Host host;
        auto importer = std::make_shared<THImporter_UDDF>();
        importer->setDeviceType(THImporter_UDDF::importerType);
        importer->setFilename(f.file);
        importer->setWindowController(&host);
        importer->setPsc(coordinator);
        // The local reference is dropped once the import is started, so this function does not
        // keep the importer alive while it waits. The worker handle is declared after host and
        // coordinator and is therefore destroyed before them.
        THWorker importerRun = THImporter::startImport(importer);
        importer.reset();
        waitFor(host);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        peakKB = std::max(peakKB, double(procStatus("VmHWM:") - before));
        // The mode is OnlyNewDives, so a source dive taken for one already in the target would
        // make this count fall short.
        if (host.imported != quint64(diveCount()))
            state.SkipWithError("not every dive was imported");
    }
    state.counters["dives"] = diveCount();
    state.counters["ms_per_dive"] = ms / diveCount();
    state.counters["peak_MB"] = peakKB / 1024.0;
}
BENCHMARK(BM_ImportUDDFInto5000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ParseUDDF5000(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok || !QFile::exists(f.file)) {
        state.SkipWithError("run the export first");
        return;
    }
    double ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        THXMLStreamReader reader(f.file);
        int dives = 0;
        // The names are the path from the root. A dive is the fourth level (uddf, profiledata,
        // repetitiongroup, dive), so shallower elements are entered and those at level four are
        // handed over whole.
        reader.read(
            [](const std::vector<const char *> &names) {
                if (names.size() == 4)
                    return THXMLStreamReader::Action::Collect;
                return names.size() < 4 ? THXMLStreamReader::Action::Descend : THXMLStreamReader::Action::Skip;
            },
            [&](const THXMLNode &node) {
                // Other elements four levels deep, such as an owner's personal data, arrive here
                // too and add 0.
                dives += node.is("dive");
                return true;
            });
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (dives != diveCount())
            state.SkipWithError("not every dive was read");
    }
    state.counters["ms_per_dive"] = ms / diveCount();
}
BENCHMARK(BM_ParseUDDF5000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A UDDF file of n dives at path, written as text.
bool writeGrowthFile(const QString &path, int n)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The dives refer to these few shared entries by id (f, b1, s1, ean), so only the number of
    // dives grows with n.
    file.write("<?xml version=\"1.0\"?>\n<uddf xmlns=\"http://www.streit.cc/uddf/3.2/\" version=\"3.2.1\">"
               "<diver><owner id=\"o\"><personal><firstname>Ann</firstname><lastname>Lee</lastname></personal>"
               "<equipment><fins id=\"f\"><name>Jets</name></fins></equipment></owner>"
               "<buddy id=\"b1\"><personal><firstname>Bo</firstname><lastname>Kim</lastname></personal></buddy>"
               "</diver><divesite><site id=\"s1\"><name>Blue Hole</name></site></divesite>"
               "<gasdefinitions><mix id=\"ean\"><name>EAN32</name><o2>0.32</o2><he>0</he></mix></gasdefinitions>"
               "<profiledata><repetitiongroup>");
    // Starts are 20,000 s apart and a profile ends at 299 * 10 = 2,990 s, so dives never overlap:
    // dive 0 starts at 09:00:00, dive 1 at 14:33:20. The product is taken in 64 bits because an
    // int would overflow from i = 107,375.
    const QDateTime first(QDate(2000, 1, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < n; ++i) {
        QByteArray dive = QStringLiteral("<dive id=\"d%1\"><informationbeforedive><link ref=\"b1\"/><link ref=\"s1\"/>"
                                         "<divenumber>%2</divenumber><datetime>%3</datetime></informationbeforedive>"
                                         "<informationafterdive><equipmentused><link ref=\"f\"/></equipmentused>"
                                         "</informationafterdive><tankdata><link ref=\"ean\"/>"
                                         "<tankvolume>0.012</tankvolume></tankdata><samples>")
                              .arg(i)
                              .arg(i + 1)
                              .arg(first.addSecs(qint64(i) * 20000).toString(Qt::ISODate))
                              .toUtf8();
        // Depth is 0 at both ends and 10 to 29 m between, shifted by the dive's index so that
        // neighbouring profiles differ. Units are metres, seconds, kelvin and pascals: waypoint 5
        // of dive 3 is 18 m at 50 s, 294.65 K and 19,800,000 Pa.
        for (int w = 0; w < 300; ++w)
            dive += QStringLiteral("<waypoint><depth>%1</depth><divetime>%2</divetime><temperature>%3</temperature>"
                                   "<tankpressure>%4</tankpressure></waypoint>")
                        .arg(w == 0 || w == 299 ? 0.0 : 10.0 + (w + i) % 20)
                        .arg(w * 10)
                        .arg(295.15 - (w % 7) * 0.1)
                        .arg(20000000 - w * 40000)
                        .toUtf8();
        dive += "</samples></dive>";
        if (file.write(dive) != dive.size())
            return false;
    }
    file.write("</repetitiongroup></profiledata></uddf>");
    return true;
}

// Repeats the process-wide settings instead of calling fixture(), so it can run alone without
// filling the two large stores.
void BM_ImportUDDFGrowth(benchmark::State &state)
{
    const int n = int(state.range(0));
    qputenv("XDG_DATA_HOME", workDir().filePath(QStringLiteral("data")).toUtf8());
    THSettings::shared().useFile(workDir().filePath(QStringLiteral("settings.ini")));
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    // The file is kept under its dive count and reused if it exists. After a change to
    // writeGrowthFile, delete the old files or the change has no effect.
    const QString file = workDir().filePath(QStringLiteral("growth-%1.uddf").arg(n));
    if (!QFile::exists(file) && !writeGrowthFile(file, n)) {
        state.SkipWithError("cannot write the file");
        return;
    }
    double peakKB = 0, ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = workDir().filePath(QStringLiteral("Growth.sqlite"));
        QFile::remove(target);
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        coordinator->addPersistentStore(target);
        // Hands freed heap back to the system first. Pages still resident from an earlier, smaller
        // N would otherwise be reused and hide part of this import's growth.
        malloc_trim(0);
        resetPeak();
        const qint64 before = procStatus("VmRSS:");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        Host host;
        auto importer = std::make_shared<THImporter_UDDF>();
        importer->setDeviceType(THImporter_UDDF::importerType);
        importer->setFilename(file);
        importer->setWindowController(&host);
        importer->setPsc(coordinator);
        THWorker run = THImporter::startImport(importer);
        importer.reset();
        waitFor(host);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        peakKB = std::max(peakKB, double(procStatus("VmHWM:") - before));
        if (host.imported != quint64(n))
            state.SkipWithError("not every dive was imported");
    }
    state.counters["dives"] = n;
    state.counters["ms_per_dive"] = ms / n;
    state.counters["peak_MB"] = peakKB / 1024.0;
    // First field of /proc/loadavg, the one-minute average, read after the import and so partly
    // raised by it. A value of -1 means the file could not be opened.
    state.counters["load"] = [] {
        QFile f(QStringLiteral("/proc/loadavg"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
    }();
}
// With one iteration per size, ms and peakKB describe a single import.
BENCHMARK(BM_ImportUDDFGrowth)->Arg(2000)->Arg(8000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

}

// The application object is made first and outlives the benchmarks, since Qt code run by them may
// need it. Initialize then takes the benchmark library's own flags out of argv.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

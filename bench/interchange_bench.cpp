// Thalvon XML logbook speed and memory at logbook scale: 5,000 dives of 1,800 samples with six
// values each (a file of about 1.7 GB). THALVON_BENCH_DIVES sets another number of dives.
//   BM_ExportXML5000            export every dive; peak_MB is the rise of the resident-set
//                               high-water mark during the export, file_MB the file's size
//   BM_ReimportXMLInto5000      import that file into a logbook already holding 5,000 other
//                               dives (mode "only new"); peak_MB as above
// How the import time of a dive follows the size, N = 1,000 and 10,000 in one run (each file
// imported into a logbook of N other dives of the same shape: 40 sites, ten tags, one tank, the
// same two buddies on every dive):
//   BM_ImportXMLPerDive/N       an exported logbook of N dives of 1,800 samples
//   BM_ImportOlderXMLPerDive/N  a file of the older XML logbook with N dives of 1,800 samples,
//                               40 sites, one diver, buddy, dive type, gear item and computer
// ms_per_dive is the wall time, cpu_ms_per_dive the process's processor time (the import
// thread's, nearly all), vs_1000 the per-dive wall time against that of N = 1,000 and
// cpu_vs_1000 the same for the processor time; load is the load average at the end.
// written_KB_per_dive is what the import wrote (the logbook and its journal) and
// disk_read_KB_per_dive what it had to read from the disk rather than the page cache: a file
// the machine no longer holds in memory, or a logbook whose writes touch more pages as it grows,
// shows there and not in the reading of the dives.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <ctime>
#include <map>
#include <thread>
#include <unistd.h>

#include "download/THImportMode.h"
#include "foreign/oldxml/THImporter_DiveLog.h"
#include "interchange/THImporter_ThalvonXML.h"
#include "interchange/THXMLExporter.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THUtilities+Factories.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"
#include "InterchangeBenchSupport.h"

namespace {

using namespace THBench;

struct Fixture {
    QString source; // the logbook exported
    QString other; // the logbook imported into, as made
    QString file; // the exported file
    QList<THManagedObjectID> ids;
    bool ok = false;
};

// Settings and data in the work folder, metric units, only new dives imported.
void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qputenv("XDG_DATA_HOME", workDir().filePath(QStringLiteral("data")).toUtf8());
    THSettings::shared().useFile(workDir().filePath(QStringLiteral("settings.ini")));
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
}

Fixture &fixture()
{
    static Fixture f;
    static bool made = false;
    if (!made) {
        made = true;
        setUp();
        f.source = workDir().filePath(QStringLiteral("Source.sqlite"));
        f.other = workDir().filePath(QStringLiteral("Other.sqlite"));
        f.file = workDir().filePath(QStringLiteral("logbook.xml"));
        f.ok = fillStore(f.source, QStringLiteral("src-"), &f.ids)
               && fillStore(f.other, QStringLiteral("other-"), nullptr);
    }
    return f;
}

void BM_ExportXML5000(benchmark::State &state)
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
        resetPeak();
        const qint64 before = procStatus("VmRSS:");
        Host host;
        auto exporter = std::make_shared<THXMLExporter>();
        exporter->setController(&host);
        exporter->setPsc(coordinator);
        exporter->exportXMLWithFilename(f.file, f.ids);
        waitFor(host);
        if (host.outcome != THExportOutcome::Written)
            state.SkipWithError("export failed");
        peakKB = std::max(peakKB, double(procStatus("VmHWM:") - before));
    }
    state.counters["dives"] = diveCount();
    state.counters["peak_MB"] = peakKB / 1024.0;
    state.counters["file_MB"] = double(QFile(f.file).size()) / (1 << 20);
}
BENCHMARK(BM_ExportXML5000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReimportXMLInto5000(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok || !QFile::exists(f.file)) {
        state.SkipWithError("run the export first");
        return;
    }
    double peakKB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = workDir().filePath(QStringLiteral("Target.sqlite"));
        QFile::remove(target);
        QFile::copy(f.other, target);
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        coordinator->addPersistentStore(target);
        resetPeak();
        const qint64 before = procStatus("VmRSS:");
        state.ResumeTiming();
        Host host;
        auto importer = std::make_shared<THImporter_ThalvonXML>();
        importer->setDeviceType(THImporter_ThalvonXML::importerType);
        importer->setDocuments({f.file});
        importer->setWindowController(&host);
        importer->setPsc(coordinator);
        THWorker importerRun = THImporter::startImport(importer);
        importer.reset();
        waitFor(host);
        peakKB = std::max(peakKB, double(procStatus("VmHWM:") - before));
        if (host.imported != quint64(diveCount()))
            state.SkipWithError("not every dive was imported");
    }
    state.counters["dives"] = diveCount();
    state.counters["peak_MB"] = peakKB / 1024.0;
}
BENCHMARK(BM_ReimportXMLInto5000)->Unit(benchmark::kMillisecond)->Iterations(1);

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

// Writes the file's pages out, so that the timed import does not pay for the writing of a file
// made before it.
void flushToDisk(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        ::fsync(file.handle());
}

// The bytes the process has written and those it has read from the disk so far.
struct IoCounts {
    qint64 written = 0;
    qint64 diskRead = 0;
    IoCounts operator-(const IoCounts &o) const { return {written - o.written, diskRead - o.diskRead}; }
};

IoCounts ioCounts()
{
    IoCounts counts;
    QFile file(QStringLiteral("/proc/self/io"));
    if (!file.open(QIODevice::ReadOnly))
        return counts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() != 2)
            continue;
        if (parts[0] == "wchar")
            counts.written = parts[1].trimmed().toLongLong();
        else if (parts[0] == "read_bytes")
            counts.diskRead = parts[1].trimmed().toLongLong();
    }
    return counts;
}

// The per-dive times of one import at one size; sizes after the first are set against it.
void reportPerDive(benchmark::State &state, std::map<int, std::pair<double, double>> &seen, int dives, double seconds,
                   double cpuSeconds, const IoCounts &io)
{
    const double wall = 1000 * seconds / dives, cpu = 1000 * cpuSeconds / dives;
    seen[dives] = {wall, cpu};
    state.SetIterationTime(seconds);
    state.counters["dives"] = dives;
    state.counters["ms_per_dive"] = wall;
    state.counters["cpu_ms_per_dive"] = cpu;
    if (const auto first = seen.find(1000); first != seen.end() && dives != 1000) {
        state.counters["vs_1000"] = wall / first->second.first;
        state.counters["cpu_vs_1000"] = cpu / first->second.second;
    }
    state.counters["load"] = loadAverage();
    state.counters["written_KB_per_dive"] = double(io.written) / 1024 / dives;
    state.counters["disk_read_KB_per_dive"] = double(io.diskRead) / 1024 / dives;
}

void BM_ImportXMLPerDive(benchmark::State &state)
{
    static std::map<int, std::pair<double, double>> seen;
    setUp();
    const int dives = int(state.range(0));
    const QString folder = workDir().filePath(QStringLiteral("xml-%1").arg(dives));
    QDir().mkpath(folder);
    const QString source = QDir(folder).filePath(QStringLiteral("Source.sqlite"));
    const QString other = QDir(folder).filePath(QStringLiteral("Other.sqlite"));
    const QString file = QDir(folder).filePath(QStringLiteral("logbook.xml"));
    QList<THManagedObjectID> ids;
    if (!fillStore(source, QStringLiteral("src-"), &ids, dives, true)
        || !fillStore(other, QStringLiteral("other-"), nullptr, dives, true)) {
        state.SkipWithError("cannot make the logbooks");
        return;
    }
    {
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        coordinator->addPersistentStore(source);
        Host host;
        auto exporter = std::make_shared<THXMLExporter>();
        exporter->setController(&host);
        exporter->setPsc(coordinator);
        exporter->exportXMLWithFilename(file, ids);
        waitFor(host);
        if (host.outcome != THExportOutcome::Written) {
            state.SkipWithError("export failed");
            return;
        }
    }
    QFile::remove(source);
    flushToDisk(file);
    flushToDisk(other);
    for (auto _ : state) {
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        coordinator->addPersistentStore(other);
        QElapsedTimer clock;
        const IoCounts ioBefore = ioCounts();
        const double cpuBefore = processSeconds();
        clock.start();
        Host host;
        auto importer = std::make_shared<THImporter_ThalvonXML>();
        importer->setDeviceType(THImporter_ThalvonXML::importerType);
        importer->setDocuments({file});
        importer->setWindowController(&host);
        importer->setPsc(coordinator);
        THWorker importerRun = THImporter::startImport(importer);
        importer.reset();
        waitFor(host);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        reportPerDive(state, seen, dives, seconds, processSeconds() - cpuBefore, ioCounts() - ioBefore);
        if (host.imported != quint64(dives))
            state.SkipWithError("not every dive was imported");
    }
    QDir(folder).removeRecursively();
}
BENCHMARK(BM_ImportXMLPerDive)->Arg(1000)->Arg(10000)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// A file of the older XML logbook: dives a day apart, 1,800 profile samples each.
void writeOlderXML(const QString &path, int dives)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write("<?xml version='1.0'?><DiveLog><prefs units='metric'/><gear Name='Fins' Manufacturer='Acme' "
               "SerialNumber='1'/>\n");
    const QDate first(1990, 1, 1);
    for (int d = 0; d < dives; ++d) {
        const QDate day = first.addDays(d);
        QByteArray xml =
            "<dive Brand='Suunto' Computer='D6' ComputerID='7' DateTime='" + QByteArray::number(day.month()) + "/"
            + QByteArray::number(day.day()) + "/" + QByteArray::number(day.year())
            + " 10:00' Duration='3600' MaxDepth='30' SampleInterval='2' Country='NO' Location='Oslo' "
              "Site='Site "
            + QByteArray::number(d % 40) + "' DiveBuddy='Bob' DiveType='Reef' Diver='Ann Lee' NitroxEnrichment='32'>";
        for (int i = 0; i < kSamples; ++i)
            xml += "<profile sample='" + QByteArray::number(i) + "' depth='" + QByteArray::number(10 + (i / 10) % 20)
                   + "' temp='" + QByteArray::number(60 + i % 7) + "'/>";
        xml += "<gear Name='Fins'/></dive>\n";
        file.write(xml);
    }
    file.write("</DiveLog>\n");
}

void BM_ImportOlderXMLPerDive(benchmark::State &state)
{
    static std::map<int, std::pair<double, double>> seen;
    setUp();
    const int dives = int(state.range(0));
    const QString folder = workDir().filePath(QStringLiteral("older-%1").arg(dives));
    QDir().mkpath(folder);
    const QString other = QDir(folder).filePath(QStringLiteral("Other.sqlite"));
    const QString file = QDir(folder).filePath(QStringLiteral("logbook.xml"));
    if (!fillStore(other, QStringLiteral("other-"), nullptr, dives, true)) {
        state.SkipWithError("cannot make the logbook");
        return;
    }
    writeOlderXML(file, dives);
    flushToDisk(file);
    flushToDisk(other);
    for (auto _ : state) {
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        coordinator->addPersistentStore(other);
        Host host;
        THImporter_DiveLog importer;
        importer.setPsc(coordinator);
        importer.setWindowController(&host);
        importer.setDeviceType(QStringLiteral("THImporterDiveLog"));
        importer.setFilename(file);
        importer.setFilenames({file});
        QElapsedTimer clock;
        const IoCounts ioBefore = ioCounts();
        const double cpuBefore = processSeconds();
        clock.start();
        importer.run();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        reportPerDive(state, seen, dives, seconds, processSeconds() - cpuBefore, ioCounts() - ioBefore);
        THManagedObjectContext check(THConcurrencyType::PrivateQueue, coordinator);
        if (check.countForFetchRequest(THFetchRequest(THDive::entityName())) != 2 * dives)
            state.SkipWithError("not every dive was imported");
    }
    QDir(folder).removeRecursively();
}
BENCHMARK(BM_ImportOlderXMLPerDive)->Arg(1000)->Arg(10000)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// One dive of 63 MiB of empty elements (100,000 to a sample): the import reads it within a
// bounded memory or refuses it with a reason. peak_MB is the rise of the resident-set high-water
// mark, cpu_s the process's processor time, refused 1 when the run ended in error naming the file.
//   BM_ImportXMLHugeDive        the own XML logbook
void BM_ImportXMLHugeDive(benchmark::State &state)
{
    setUp();
    const QString file = workDir().filePath(QStringLiteral("huge-dive.xml"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            state.SkipWithError("cannot write the file");
            return;
        }
        out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dives><units>Metric</units><schema>2.2.0</schema>"
                  "<dive><identifier>huge</identifier><date>2020-01-01 10:00:00</date><samples>");
        QByteArray sample = "<sample>";
        for (int i = 0; i < 100000; ++i)
            sample += "<a/>";
        sample += "</sample>";
        while (out.size() < (qint64(63) << 20))
            out.write(sample);
        out.write("</samples></dive></dives>\n");
    }
    struct ErrorHost : Host {
        void raiseImportError(const QString &message) override
        {
            error = message;
            done = true;
        }
        QString error;
    };
    double peakKB = 0, cpu = 0;
    bool refused = false;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = workDir().filePath(QStringLiteral("Huge.sqlite"));
        QFile::remove(target);
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        coordinator->addPersistentStore(target);
        resetPeak();
        const qint64 before = procStatus("VmRSS:");
        const double cpuBefore = processSeconds();
        state.ResumeTiming();
        ErrorHost host;
        auto importer = std::make_shared<THImporter_ThalvonXML>();
        importer->setDeviceType(THImporter_ThalvonXML::importerType);
        importer->setDocuments({file});
        importer->setWindowController(&host);
        importer->setPsc(coordinator);
        THWorker importerRun = THImporter::startImport(importer);
        importer.reset();
        waitFor(host);
        importerRun.wait();
        peakKB = std::max(peakKB, double(procStatus("VmHWM:") - before));
        cpu = processSeconds() - cpuBefore;
        refused = host.error.contains(QStringLiteral("huge-dive.xml"));
    }
    state.counters["peak_MB"] = peakKB / 1024.0;
    state.counters["cpu_s"] = cpu;
    state.counters["refused"] = refused ? 1 : 0;
    QFile::remove(file);
}
BENCHMARK(BM_ImportXMLHugeDive)->Unit(benchmark::kMillisecond)->Iterations(1);

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

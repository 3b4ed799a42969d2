// Thalvon XML logbook speed and memory at logbook scale: 5,000 dives of 1,800 samples with six
// values each (a file of about 1.7 GB). THALVON_BENCH_DIVES sets another number of dives.
//   BM_ExportXML5000            export every dive; peak_MB is the rise of the resident-set
//                               high-water mark during the export, file_MB the file's size
//   BM_ReimportXMLInto5000      import that file into a logbook already holding 5,000 other
//                               dives (mode "only new"); peak_MB as above
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <thread>

#include "download/THImportMode.h"
#include "interchange/THImporter_ThalvonXML.h"
#include "interchange/THXMLExporter.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THUtilitiesFactories.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"

namespace {

constexpr int kSamples = 1800;

int diveCount()
{
    const int n = qEnvironmentVariableIntValue("THALVON_BENCH_DIVES");
    return n > 0 ? n : 5000;
}

qint64 procStatus(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Fills a store with dives whose identifiers start with prefix, in batches.
bool fillStore(const QString &path, const QString &prefix, QList<THManagedObjectID> *ids)
{
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    if (!coordinator->addPersistentStore(path))
        return false;
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    const QDateTime base(QDate(2015, 1, 1), QTime(8, 0));
    for (int i = 0; i < diveCount(); ++i) {
        auto *dive = context.insertNewObject<THDive>(THDive::entityName());
        dive->setValueForKey(QStringLiteral("identifier"), prefix + QString::number(i));
        dive->setDate(base.addSecs(qint64(i) * 7200));
        dive->setValueForKey(QStringLiteral("maxDepth"), 20.0 + i % 20);
        dive->setValueForKey(QStringLiteral("averageDepth"), 12.0);
        dive->setValueForKey(QStringLiteral("totalDuration"), kSamples * 2);
        dive->setValueForKey(QStringLiteral("tempLow"), 18.5);
        dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("A dive with <some> notes & more."));
        dive->setObjectForKey(QStringLiteral("relationshipDiveSite"),
                              THUtilities::siteWithCountry(QStringLiteral("Country"), QStringLiteral("Location"),
                                                           QStringLiteral("Site %1").arg(i % 40), &context));
        dive->addTag(QStringLiteral("Tag %1").arg(i % 10));
        dive->addTankAndGas(THUtilities::tankWithO2(32, 0, 3000.0, 700.0, kSamples * 2.0, &context));
        std::vector<THSample> samples(kSamples);
        for (int s = 0; s < kSamples; ++s) {
            THSample &x = samples[size_t(s)];
            x.time = float(s * 2);
            x.depth = float(10 + 10 * std::sin(s / 100.0));
            x.air = float(3000 - s);
            x.temp = float(18 + (s % 7) * 0.1);
            x.ppo2 = float(0.21 + x.depth * 0.021);
            x.ndt = 99 - s % 50;
        }
        dive->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptions(0x1D)));
        if (ids)
            ids->append(dive->objectID());
        if ((i + 1) % 250 == 0 || i + 1 == diveCount()) {
            if (!context.save())
                return false;
            context.reset();
        }
    }
    return true;
}

struct Fixture {
    QString source; // the logbook exported
    QString other; // the logbook imported into, as made
    QString file; // the exported file
    QList<THManagedObjectID> ids;
    bool ok = false;
};

Fixture &fixture()
{
    static Fixture f;
    static bool made = false;
    if (!made) {
        made = true;
        qputenv("XDG_DATA_HOME", workDir().filePath(QStringLiteral("data")).toUtf8());
        THSettings::shared().useFile(workDir().filePath(QStringLiteral("settings.ini")));
        THSettings::shared().setValue(QStringLiteral("units"), 0);
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        f.source = workDir().filePath(QStringLiteral("Source.sqlite"));
        f.other = workDir().filePath(QStringLiteral("Other.sqlite"));
        f.file = workDir().filePath(QStringLiteral("logbook.xml"));
        f.ok = fillStore(f.source, QStringLiteral("src-"), &f.ids)
               && fillStore(f.other, QStringLiteral("other-"), nullptr);
    }
    return f;
}

struct Host : THExportHost, THImportHost {
    std::atomic<bool> done{false};
    THExportOutcome outcome = THExportOutcome::Failed;
    void didStartExporting() override {}
    void updateProgressBar(const QString &) override {}
    void loadPrintView(const QString &) override {}
    void showExportError(const QString &, const QString &) override {}
    void xmlDidFinishExporting(quint64, THExportOutcome o) override
    {
        outcome = o;
        done = true;
    }
    void updateStatusBarLabelWithString(const QString &) override {}
    void updateImportProgress(quint64) override {}
    void postProcessDives(const QList<THManagedObjectID> &) override {}
    void importComplete(quint64 n) override
    {
        imported = n;
        done = true;
    }
    void importCancelled() override { done = true; }
    void raiseImportError(const QString &) override { done = true; }
    void raiseImportNotice(const QString &) override { done = true; }
    void showError(const QString &) override {}
    void mergeChanges(const THSaveChanges &) override {}
    bool isImporting() const override { return !done; }
    quint64 imported = 0;
};

void waitFor(const Host &host)
{
    // Host calls are queued to this (the application's) thread.
    while (!host.done.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
        THImporter::startImport(importer);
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

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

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

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#pragma once
// Support of the download benchmarks: a quiet import host, one timed import into a new logbook
// store, and the program's set-up (settings and data in a temporary home, every dive imported,
// the log silenced).

#include "download/THImportHost.h"
#include "download/THImportMode.h"
#include "download/THImporter.h"
#include "model/THDataModel.h"
#include "model/THModelVersions.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

// An import host that records how an import ended and its dive count, and drops every status,
// progress and merge call so they cost nothing in the timings.
class QuietHost : public THImportHost {
public:
    void updateStatusBarLabelWithString(const QString &) override {}
    void updateImportProgress(quint64) override {}
    void postProcessDives(const QList<THManagedObjectID> &) override {}
    void importComplete(quint64 n) override
    {
        dives = n;
        ended = true;
    }
    void importCancelled() override { ended = true; }
    void raiseImportError(const QString &message) override
    {
        error = message;
        ended = true;
    }
    void raiseImportNotice(const QString &) override { ended = true; }
    void showError(const QString &) override {}
    void mergeChanges(const THSaveChanges &) override {}
    bool isImporting() const override { return !ended; }
    bool ended = false;
    quint64 dives = 0;
    QString error;
};

namespace ImportBench {

// Runs the importer into a new logbook store and answers the wall time in seconds, counted from
// just before `beforeStart` (which feeds a simulated line, say) until the host hears the end.
inline double runImport(const std::shared_ptr<THImporter> &importer, QuietHost &host,
                        const std::function<void()> &beforeStart = {})
{
    QTemporaryDir dir;
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    coordinator->addPersistentStore(dir.filePath(QStringLiteral("Thalvon.sqlite")), {}, &error);
    importer->setPsc(coordinator);
    importer->setWindowController(&host);
    const long owners = importer.use_count();
    QElapsedTimer clock;
    clock.start();
    if (beforeStart)
        beforeStart();
    THWorker importerRun = THImporter::startImport(importer);
    // The host's calls arrive as events; wait for them rather than spin.
    while (!host.ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // Let the import thread let the importer go.
    while (importer.use_count() > owners)
        QThread::msleep(1);
    return seconds;
}

// The counters every download bench reports: the wall time against the bound the transport sets,
// and the dives; an import error fails the run.
inline void report(benchmark::State &state, double seconds, double bound, const QuietHost &host)
{
    state.SetIterationTime(seconds);
    state.counters["bound_s"] = bound;
    state.counters["ratio"] = seconds / bound;
    state.counters["dives"] = double(host.dives);
    if (!host.error.isEmpty())
        state.SkipWithError(host.error.toStdString().c_str());
}

// The main program of a download bench.
inline int run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    THSettings::shared().useFile(home.filePath(QStringLiteral("settings.ini")));
    THImportModes::setCurrentMode(THImportMode::AllDives);
    THLogging::setSink([](const QString &) {});
    if (THModelVersions::shared().isEmpty())
        THModelVersions::shared().registerVersion(THDataModel::currentVersion());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}

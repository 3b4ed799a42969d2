// A whole Shearwater Bluetooth LE download into a store, at the speed of a real radio link:
// 50 dives (copies of the real Petrel log, about 7 KB packed each, each with its own start)
// from the simulated computer over the fake central with a 20-byte payload (18 message bytes
// per fragment), a 15 ms connection interval and 6 packets per interval each way.
//
// The bound is what the link allows: the importer's own waits (2 s before the serial number,
// 1 s before the end) plus, for every request and its reply, one interval for the request and
// one per 6 packets of reply. The target is to stay within 10 % of it. Counters: seconds (the
// run), bound_s, ratio (seconds / bound), turns and dives.
//
// Needs the shared fixture shearwater/dive_log_01.bin (THALVON_SHARED_FIXTURES or the
// checkout's ../shared/fixtures).
#include <benchmark/benchmark.h>

#include "bluetooth/THImporter_ShearwaterBLE.h"
#include "download/THImportHost.h"
#include "download/THImportMode.h"
#include "model/THDataModel.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "simulators/FakeLowEnergy.h"
#include "simulators/SimulatedShearwater.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cmath>

namespace {

constexpr int kDives = 50;
constexpr int kIntervalMs = 15;
constexpr int kPacketsPerInterval = 6;

class BenchHost : public QObject, public THImportHost {
public:
    void updateStatusBarLabelWithString(const QString &) override {}
    void updateImportProgress(quint64) override {}
    void postProcessDives(const QList<THManagedObjectID> &) override {}
    void importComplete(quint64 imported) override { finish(qint64(imported)); }
    void importCancelled() override { finish(-1); }
    void raiseImportError(const QString &message) override
    {
        error = message;
        finish(-1);
    }
    void raiseImportNotice(const QString &) override { finish(-1); }
    void showError(const QString &) override {}
    void mergeChanges(const THSaveChanges &) override {}
    bool isImporting() const override { return !ended; }

    void finish(qint64 count)
    {
        newDives = count;
        ended = true;
    }
    bool ended = false;
    qint64 newDives = 0;
    QString error;
};

QByteArray realLog()
{
    const QString root =
        qEnvironmentVariable("THALVON_SHARED_FIXTURES", QStringLiteral(THALVON_SOURCE_DIR "/../shared/fixtures"));
    QFile file(root + QStringLiteral("/shearwater/dive_log_01.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void BM_ShearwaterBLEDownload50Dives(benchmark::State &state)
{
    const QByteArray log = realLog();
    if (log.isEmpty()) {
        state.SkipWithError("The shared fixture shearwater/dive_log_01.bin is not available.");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        THSettings::shared().useFile(dir.filePath(QStringLiteral("settings.ini")));
        THImportModes::setCurrentMode(THImportMode::AllDives);
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        if (!coordinator->addPersistentStore(dir.filePath(QStringLiteral("Thalvon.sqlite")), {}, &error)) {
            state.SkipWithError("The store could not be opened.");
            return;
        }

        ShearwaterSim::SimulatedShearwater computer;
        for (int i = 0; i < kDives; ++i) {
            ShearwaterSim::Dive dive;
            dive.plainLog = log;
            dive.start = 1761400000 - quint32(i) * 86400;
            dive.number = quint16(kDives - i);
            computer.dives.push_back(dive);
        }
        FakeLowEnergyWorld world;
        world.payloadLimit = 20;
        world.connectionIntervalMs = kIntervalMs;
        world.packetsPerInterval = kPacketsPerInterval;
        world.install();
        addShearwaterPeripheral(world, computer, QStringLiteral("Petrel"));

        BenchHost host;
        auto importer = std::make_shared<THImporter_ShearwaterBLE>();
        importer->setPsc(coordinator);
        importer->setSelectedManufacturer(QStringLiteral("Shearwater"));
        importer->setModel(QStringLiteral("Petrel 2"));
        importer->setWindowController(&host);

        QElapsedTimer clock;
        clock.start();
        THWorker importerRun = THImporter::startImport(importer);
        while (!host.ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        while (importer.use_count() > 1)
            QThread::msleep(5);
        if (host.newDives != kDives) {
            state.SkipWithError(
                qPrintable(QStringLiteral("The download ended with %1 dives: %2").arg(host.newDives).arg(host.error)));
            return;
        }

        // What the link allows: each request one interval, each reply one per six packets.
        double bound = 3.0;
        int turns = 0;
        for (auto it = world.notificationsAfterWrites.constBegin(); it != world.notificationsAfterWrites.constEnd();
             ++it) {
            bound += (1 + std::ceil(double(it.value()) / kPacketsPerInterval)) * kIntervalMs / 1000.0;
            ++turns;
        }
        state.counters["seconds"] = seconds;
        state.counters["bound_s"] = bound;
        state.counters["ratio"] = seconds / bound;
        state.counters["turns"] = turns;
        state.counters["dives"] = double(host.newDives);
        std::printf("Shearwater LE download: %d dives in %.2f s; link bound %.2f s over %d turns; ratio %.3f\n", kDives,
                    seconds, bound, turns, seconds / bound);
        world.uninstall();
    }
}

BENCHMARK(BM_ShearwaterBLEDownload50Dives)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A download through libdivecomputer from a computer speaking its protocol on a serial line at
// the line's real speed: a Suunto D4i (115,200 baud, 8N1: 11,520 bytes a second) holding 200
// dives of 19 minutes at its 30-s sampling (its 64 KB memory holds no more dives of that size),
// read through the Suunto importer and its decoder into a new logbook store.
//   BM_SuuntoD4i200Dives
// Counters: dives, dives_per_s, bound_s (every byte the computer sent, the echo of the commands
// included, at the line's rate) and ratio = wall time / bound.
//
// Cancel pressed while the computer does not answer yet (Download pressed before it is in
// transfer mode): a silent line, Cancel 0.5 s after the start, for a Suunto D9 (whose opening
// handshake tries two speeds, three times each, waiting 3 s a time), an Oceanic VT4 and a Suunto
// Vyper (whose walk asks first).
//   BM_CancelWhileSilent/0 (D9), /1 (VT4), /2 (Vyper)
// Counters: cancel_to_end_s (from the cancel to the run's end report) and cancelled (1 when the
// run ended as cancelled, 0 when with an error).
#include <benchmark/benchmark.h>

#include "ImportBenchSupport.h"
#include "download/THImporter_Suunto.h"
#include "platform/dc/THDcDevice.h"
#include "download/THImporter_Pelagic.h"
#include "simulators/computers/ComputerDives.h"
#include "simulators/computers/SimulatedAtom2.h"
#include "simulators/computers/SimulatedSuuntoD9.h"
#include "simulators/computers/SimulatedVyper.h"

#include <QElapsedTimer>
#include <atomic>
#include <thread>

namespace {

void BM_SuuntoD4i200Dives(benchmark::State &state)
{
    if (!thdc::libdivecomputer_available()) {
        state.SkipWithError("built without libdivecomputer");
        return;
    }
    SimulatedSuuntoD9::Config config;
    config.model = 0x19; // D4i
    for (int i = 0; i < 200; ++i) {
        const ComputerDives::Start start{2020 + i / 300, 1 + (i / 28) % 12, 1 + i % 28, 8 + i % 10, 5, 0};
        config.dives.insert(
            config.dives.begin(),
            ComputerDives::suuntoDive(true, start, 30, ComputerDives::profile(38, 1200 + 10 * (i % 30))));
    }
    for (auto _ : state) {
        SimulatedSuuntoD9 computer(config);
        computer.setPaced(true);
        THSettings::shared().setValue(QStringLiteral("serialPort"), QString::fromStdString(computer.path()));
        auto importer = std::make_shared<THImporter_Suunto>();
        importer->setDeviceType(QStringLiteral("THImporterD9"));
        importer->setSelectedManufacturer(QStringLiteral("Suunto"));
        importer->setModel(QStringLiteral("D4i"));
        QuietHost host;
        const double seconds = ImportBench::runImport(importer, host);
        // The computer's own rate at 8N1 (ten bits a byte). Not the port's setting read now: once
        // the download closed the port, the line is back at the system's default speed.
        const double lineBytesPerSecond = double(computer.computerBaudrate()) / 10.0;
        ImportBench::report(state, seconds, double(computer.bytesSent()) / lineBytesPerSecond, host);
        state.counters["dives_per_s"] = double(host.dives) / seconds;
        state.counters["line_bytes"] = double(computer.bytesSent());
    }
}
BENCHMARK(BM_SuuntoD4i200Dives)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CancelWhileSilent(benchmark::State &state)
{
    if (!thdc::libdivecomputer_available()) {
        state.SkipWithError("built without libdivecomputer");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<SimulatedLine> computer;
        std::shared_ptr<THImporter> importer;
        if (state.range(0) == 1) {
            computer = std::make_unique<SimulatedAtom2>(SimulatedAtom2::Config{});
            importer = std::make_shared<THImporter_Pelagic>();
            importer->setDeviceType(QStringLiteral("THImporterAtom2"));
            importer->setSelectedManufacturer(QStringLiteral("Oceanic"));
            importer->setModel(QStringLiteral("VT4"));
        } else {
            if (state.range(0) == 0)
                computer = std::make_unique<SimulatedSuuntoD9>(SimulatedSuuntoD9::Config{});
            else
                computer = std::make_unique<SimulatedVyper>(SimulatedVyper::Config{});
            importer = std::make_shared<THImporter_Suunto>();
            importer->setDeviceType(state.range(0) == 0 ? QStringLiteral("THImporterD9")
                                                        : QStringLiteral("THImporterVyper"));
            importer->setSelectedManufacturer(QStringLiteral("Suunto"));
            importer->setModel(state.range(0) == 0 ? QStringLiteral("D9") : QStringLiteral("Vyper"));
        }
        computer->goSilentAfter(0);
        THSettings::shared().setValue(QStringLiteral("serialPort"), QString::fromStdString(computer->path()));
        QElapsedTimer clock;
        std::atomic<qint64> cancelledAt{-1};
        std::thread canceller;
        QuietHost host;
        const double seconds = ImportBench::runImport(importer, host, [&] {
            clock.start();
            canceller = std::thread([&, weak = std::weak_ptr<THImporter>(importer)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                cancelledAt = clock.nsecsElapsed();
                if (auto running = weak.lock())
                    running->setShouldCancel(true);
            });
        });
        canceller.join();
        state.SetIterationTime(seconds);
        state.counters["cancel_to_end_s"] = seconds - double(cancelledAt.load()) / 1e9;
        state.counters["cancelled"] = host.error.isEmpty() ? 1 : 0;
    }
}
BENCHMARK(BM_CancelWhileSilent)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}

int main(int argc, char **argv)
{
    return ImportBench::run(argc, argv);
}

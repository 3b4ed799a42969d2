// A download through libdivecomputer from a computer speaking its protocol on a serial line at
// the line's real speed: a Suunto D4i (115,200 baud, 8N1: 11,520 bytes a second) holding 200
// dives of 19 minutes at its 30-s sampling (its 64 KB memory holds no more dives of that size),
// read through the Suunto importer and its decoder into a new logbook store.
//   BM_SuuntoD4i200Dives
// Counters: dives, dives_per_s, bound_s (every byte the computer sent, the echo of the commands
// included, at the line's rate) and ratio = wall time / bound.
#include <benchmark/benchmark.h>

#include "ImportBenchSupport.h"
#include "download/THImporter_Suunto.h"
#include "platform/dc/THDcDevice.h"
#include "simulators/computers/ComputerDives.h"
#include "simulators/computers/SimulatedSuuntoD9.h"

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

}

int main(int argc, char **argv)
{
    return ImportBench::run(argc, argv);
}

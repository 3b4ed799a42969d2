#pragma once
// Downloads from the simulated dive computers over a paced serial line, for the wired importers'
// benchmarks.

#include "ImportBenchSupport.h"
#include "simulators/device/PacedLine.h"
#include "simulators/device/SimulatedDevice.h"

namespace ImportBench {

// One download of config's dives from the simulated computer of `family` over a 38,400-baud 8N1
// line (3,840 bytes a second) by the importer `make` answers, into a new logbook store. The bound
// is the dives' bytes at the line's rate; the counters add the bytes.
inline void pacedDownload(benchmark::State &state, thdc::family_t family, const thdc::simulation_config &config,
                          const std::function<std::shared_ptr<THImporter>()> &make)
{
    size_t bytes = 0;
    for (const thdc::simulated_dive &dive : config.dives)
        bytes += dive.data.size();
    for (auto _ : state) {
        thdc::paced_line line(38400);
        THSettings::shared().setValue(QStringLiteral("serialPort"), QString::fromStdString(line.path()));
        thdc::simulation_install(family, std::make_shared<thdc::simulation>(config));
        QuietHost host;
        const double seconds = runImport(make(), host, [&] {
            for (const thdc::simulated_dive &dive : config.dives)
                line.feed(dive.data);
        });
        report(state, seconds, double(bytes) / line.bytesPerSecond(), host);
        state.counters["bytes"] = double(bytes);
        thdc::simulation_uninstall_all();
    }
}

}

// Wired downloads over a serial line at its real rate (38,400 baud, 8N1: 3,840 bytes a second),
// from the simulated computer reading what it sends through a pseudo-terminal:
//   BM_DivesystemDownload64KiB  about 64 KiB of DiveSystem dives into a logbook store
//   BM_DumpOverTheLine64KiB     a 64 KiB memory dump into the diagnostic archive
// Counters: bound_s (the bytes at the line's rate) and ratio = wall time / bound (the target is
// at most 1.10).
#include <benchmark/benchmark.h>

#include "WiredBenchSupport.h"
#include "download/THImporter_Divesystem.h"
#include "download/THMemoryDump.h"

#include <QTemporaryDir>

namespace {

// A DiveSystem iX3M dive of 64-byte samples every 10 s.
std::vector<unsigned char> divesystemDive(int index, int samples)
{
    std::vector<unsigned char> b(size_t(54 + 64 * samples), 0);
    auto put16 = [&b](size_t at, unsigned v) {
        b[at] = v & 0xFF;
        b[at + 1] = (v >> 8) & 0xFF;
    };
    auto put32 = [&b](size_t at, unsigned v) {
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = (v >> (8 * i)) & 0xFF;
    };
    put16(1, unsigned(samples));
    put32(7, 500000000u + unsigned(index) * 86400u);
    put32(13, 3600);
    put32(42, 40000001);
    for (int k = 0; k < samples; ++k) {
        const size_t o = size_t(54 + 64 * k);
        put32(o + 2, unsigned(10 * (k + 1)));
        put16(o + 6, unsigned(50 + (k < samples / 2 ? k : samples - k) * 3));
        put16(o + 8, 215);
        b[o + 10] = 32;
        put16(o + 25, 600);
        put16(o + 29, 5);
        b[o + 49] = static_cast<unsigned char>(200 - k / 4);
    }
    return b;
}

void BM_DivesystemDownload64KiB(benchmark::State &state)
{
    thdc::simulation_config config;
    config.devinfo = {36, 1, 1234};
    config.pacedReads = true;
    for (int i = 0; i < 10; ++i)
        config.dives.push_back({divesystemDive(i, 102), {static_cast<unsigned char>(i + 1)}});
    ImportBench::pacedDownload(state, thdc::FAMILY_DIVESYSTEM_IDIVE, config, [] {
        auto importer = std::make_shared<THImporter_Divesystem>();
        importer->setSelectedManufacturer(QStringLiteral("DiveSystem"));
        importer->setModel(QStringLiteral("iX3M Tech+"));
        return importer;
    });
}
BENCHMARK(BM_DivesystemDownload64KiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

class DumpHost : public THMemoryDumpHost {
public:
    void dumpStatus(const QString &) override {}
    void dumpProgress(double) override {}
    bool dumpShouldCancel() override { return false; }
};

void BM_DumpOverTheLine64KiB(benchmark::State &state)
{
    thdc::simulation_config config;
    config.pacedReads = true;
    config.memory.resize(65536);
    for (size_t i = 0; i < config.memory.size(); ++i)
        config.memory[i] = static_cast<unsigned char>(i * 31);
    config.dumpChunk = 1024;
    for (auto _ : state) {
        thdc::paced_line line(38400);
        thdc::simulation_install(thdc::FAMILY_DIVESYSTEM_IDIVE, std::make_shared<thdc::simulation>(config));
        QTemporaryDir dir;
        DumpHost host;
        QElapsedTimer clock;
        clock.start();
        line.feed(config.memory);
        const THMemoryDump::Result result = THMemoryDump::run(
            {QString::fromStdString(line.path()), QStringLiteral("DiveSystem iX3M Tech+")}, host, dir.path());
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double bound = double(config.memory.size()) / line.bytesPerSecond();
        state.SetIterationTime(seconds);
        state.counters["bound_s"] = bound;
        state.counters["ratio"] = seconds / bound;
        if (!result.holdsMemory)
            state.SkipWithError(result.status.toStdString().c_str());
        thdc::simulation_uninstall_all();
    }
}
BENCHMARK(BM_DumpOverTheLine64KiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}

int main(int argc, char **argv)
{
    return ImportBench::run(argc, argv);
}

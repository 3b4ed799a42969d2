// Suunto downloads and logbook imports:
//   BM_SuuntoD9Download64KiB  about 64 KiB of D-style dives from the simulated D9 over a serial line at
//                             its real rate (38,400 baud, 8N1: 3,840 bytes a second) into a logbook
//                             store. Counters: bound_s (the bytes at the line's rate) and ratio = wall
//                             time / bound (the target is at most 1.10).
//   BM_DM4Database1000Dives   a DM4 database of 1,000 dives made from the DM5 fixture's rows (needs
//                             THALVON_FIXTURES_DIR). Counters: seconds (target 5) and the resident
//                             memory after each quarter of the dives (flat across batches).
#include <benchmark/benchmark.h>

#include "WiredBenchSupport.h"
#include "download/THImporter_Suunto.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <fstream>
#include <string>

namespace {

// A D9 dive (old layout) of 20-s samples of depth, pressure and temperature.
std::vector<unsigned char> d9Dive(int index, int samples)
{
    std::vector<unsigned char> b(74, 0);
    auto put16 = [&b](size_t at, unsigned v) {
        b[at] = v & 0xFF;
        b[at + 1] = (v >> 8) & 0xFF;
    };
    put16(0x09, 3000);
    put16(0x14, 2020);
    b[0x16] = static_cast<unsigned char>(1 + index / 28);
    b[0x17] = static_cast<unsigned char>(1 + index % 28);
    b[0x11] = 10;
    b[0x18] = 20;
    b[58] = 3;
    const unsigned char config[] = {0x64, 1, 6 << 2, 0x68, 1, 4 << 2, 0x74, 1, 0};
    std::copy(std::begin(config), std::end(config), b.begin() + 60);
    b[69] = 1;
    for (int k = 0; k < samples; ++k) {
        const unsigned depth = unsigned(100 + (k < samples / 2 ? k : samples - k) * 5);
        b.push_back(depth & 0xFF);
        b.push_back((depth >> 8) & 0xFF);
        const unsigned pressure = unsigned(2000 - k);
        b.push_back(pressure & 0xFF);
        b.push_back((pressure >> 8) & 0xFF);
        b.push_back(static_cast<unsigned char>(20 - k / 200));
    }
    return b;
}

void BM_SuuntoD9Download64KiB(benchmark::State &state)
{
    thdc::simulation_config config;
    config.devinfo = {14, 1, 1234};
    config.pacedReads = true;
    for (int i = 0; i < 10; ++i)
        config.dives.push_back({d9Dive(i, 1296), {static_cast<unsigned char>(i + 1)}});
    QTemporaryDir devices;
    ImportBench::pacedDownload(state, thdc::FAMILY_SUUNTO_D9, config, [&] {
        auto importer = std::make_shared<THImporter_Suunto>();
        importer->setDeviceType(QStringLiteral("THImporterD9"));
        importer->setSelectedManufacturer(QStringLiteral("Suunto"));
        importer->setModel(QStringLiteral("D9"));
        importer->setDeviceRoot(devices.filePath(QStringLiteral("dev")));
        return importer;
    });
}
BENCHMARK(BM_SuuntoD9Download64KiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Progress reports of the import, with the resident memory at each quarter.
class MeasuringHost : public QuietHost {
public:
    void updateImportProgress(quint64 count) override
    {
        if (count % 250 == 0)
            memory.push_back(residentMegabytes());
    }
    std::vector<double> memory;
};

void BM_DM4Database1000Dives(benchmark::State &state)
{
    const QString fixtures = qEnvironmentVariable("THALVON_FIXTURES_DIR");
    const QString dm5 = QDir(fixtures).filePath(QStringLiteral("dm4/TestDiveDM5.db"));
    if (fixtures.isEmpty() || !QFile::exists(dm5)) {
        state.SkipWithError("THALVON_FIXTURES_DIR/dm4/TestDiveDM5.db is not available");
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.db"));
    QFile::copy(dm5, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    {
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        // 250 copies of the four dives, each a day later than the one before, with their mixtures.
        sqlite3_exec(db, "BEGIN; CREATE TEMP TABLE original AS SELECT * FROM Dive;", nullptr, nullptr, nullptr);
        for (int k = 1; k < 250; ++k) {
            const std::string copy =
                "UPDATE original SET StartTime = StartTime + 864000000000, DiveId = DiveId + 1000;"
                "INSERT INTO Dive SELECT * FROM original;"
                "INSERT INTO DiveMixture (Oxygen, Helium, StartPressure, EndPressure, DiveID) SELECT Oxygen, Helium,"
                " StartPressure, EndPressure, DiveID + "
                + std::to_string(1000 * k) + " FROM DiveMixture WHERE DiveID < 1000;";
            sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    for (auto _ : state) {
        MeasuringHost host;
        auto importer = std::make_shared<THImporter_Suunto>();
        importer->setDeviceType(QStringLiteral("THImporterSDE"));
        importer->setDm4Database(path);
        const double seconds = ImportBench::runImport(importer, host);
        state.SetIterationTime(seconds);
        state.counters["dives"] = double(host.dives);
        for (size_t i = 0; i < host.memory.size(); ++i)
            state.counters["rss_mb_" + std::to_string((i + 1) * 250)] = host.memory[i];
        if (!host.error.isEmpty())
            state.SkipWithError(host.error.toStdString().c_str());
    }
}
BENCHMARK(BM_DM4Database1000Dives)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}

int main(int argc, char **argv)
{
    return ImportBench::run(argc, argv);
}

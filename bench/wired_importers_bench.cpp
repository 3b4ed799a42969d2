// Wired importers' downloads and files:
//   BM_OSTCDownload64KiB           about 64 KiB of OSTC 3 dives from the simulated computer over a
//                                  38,400-baud 8N1 line (3,840 bytes a second) into a logbook
//                                  store; counters bound_s (the bytes at the line's rate, 17.07 s
//                                  for 64 KiB) and ratio = wall time / bound (target at most 1.10)
//   BM_OceanicTextExport2000Dives  a 2,000-dive Oceanic text export written by the bench (60 profile
//                                  rows a dive) imported into a logbook store (target 5 s).
#include <benchmark/benchmark.h>

#include "WiredBenchSupport.h"
#include "download/THImporter_OSTC.h"
#include "download/THImporter_Pelagic.h"
#include "download/THPelagicModels.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// An OSTC 3 dive (profile version 0x23) of samples every 10 s: pressure, temperature every sixth
// sample, tank pressure on every sample.
std::vector<unsigned char> ostcDive(int index, int samples)
{
    std::vector<unsigned char> b(256, 0);
    auto put16 = [&b](size_t at, unsigned v) {
        b[at] = v & 0xFF;
        b[at + 1] = (v >> 8) & 0xFF;
    };
    const QDate day = QDate(2020, 1, 1).addDays(index);
    b[8] = 0x23;
    b[12] = static_cast<unsigned char>(day.year() - 2000);
    b[13] = static_cast<unsigned char>(day.month());
    b[14] = static_cast<unsigned char>(day.day());
    b[15] = 10;
    put16(17, 3000);
    b[28] = 32;
    b[31] = 1;
    put16(75, unsigned(samples * 10));
    b[70] = 3;
    const std::vector<unsigned char> configuration = {0, 0, 0, 10, 2, 0, 2, 6, 6, 2, 1};
    b.insert(b.end(), configuration.begin(), configuration.end());
    for (int k = 1; k <= samples; ++k) {
        const unsigned depth = 100 + unsigned(k < samples / 2 ? k : samples - k) * 6;
        const bool temperature = k % 6 == 0;
        b.push_back(depth & 0xFF);
        b.push_back(depth >> 8);
        b.push_back(static_cast<unsigned char>(temperature ? 4 : 2));
        if (temperature) {
            b.push_back(200);
            b.push_back(0);
        }
        const unsigned pressure = 2000 - unsigned(k);
        b.push_back(pressure & 0xFF);
        b.push_back(pressure >> 8);
    }
    return b;
}

void BM_OSTCDownload64KiB(benchmark::State &state)
{
    thdc::simulation_config config;
    config.devinfo = {26, 1, 1234};
    config.pacedReads = true;
    for (int i = 0; i < 10; ++i)
        config.dives.push_back({ostcDive(i, 1179), {static_cast<unsigned char>(i + 1)}});
    ImportBench::pacedDownload(state, thdc::FAMILY_HW_OSTC3, config, [] {
        auto importer = std::make_shared<THImporter_OSTC>();
        importer->setDeviceType(QStringLiteral("THImporterOSTC3"));
        importer->setSelectedManufacturer(QStringLiteral("Heinrichs Weikamp"));
        importer->setModel(QStringLiteral("OSTC 3"));
        return importer;
    });
}
BENCHMARK(BM_OSTCDownload64KiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One dive block of the export: a day apart from the one before, 60 rows 20 s apart.
QByteArray exportBlock(int index)
{
    const QDate day = QDate(2010, 1, 1).addDays(index);
    QByteArray b = "PDC Model: ATMOS 2\nPDC Serial #: 123456\nLife Time Dive #: " + QByteArray::number(index + 1)
                   + "\nDive Date: " + day.toString(QStringLiteral("dd/MM/yyyy")).toLatin1()
                   + "\nDive Time: 10:30\nDive Mode: Normal\nMax. Depth: 30.0\nFO2: 32\nCylinder Size: 12\n"
                     "Elapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading\n";
    for (int row = 1; row <= 60; ++row) {
        const int seconds = row * 20;
        b += QStringLiteral("%1:%2:%3;%4;0;0;0;0;0;0;0;%5;%6\n")
                 .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                 .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                 .arg(row < 30 ? row : 60 - row)
                 .arg(20 - row / 20)
                 .arg(200 - row)
                 .toLatin1();
    }
    return b + QByteArray(61, '-') + "\n";
}

void BM_OceanicTextExport2000Dives(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.txt"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < 2000; ++i)
            file.write(exportBlock(i));
    }
    for (auto _ : state) {
        QuietHost host;
        auto importer = std::make_shared<THImporter_Pelagic>();
        importer->setDeviceType(THPelagic::kOceanicTextType);
        importer->setFilenames({path});
        const double seconds = ImportBench::runImport(importer, host);
        state.SetIterationTime(seconds);
        state.counters["dives"] = double(host.dives);
        if (!host.error.isEmpty())
            state.SkipWithError(host.error.toStdString().c_str());
    }
}
BENCHMARK(BM_OceanicTextExport2000Dives)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}

int main(int argc, char **argv)
{
    return ImportBench::run(argc, argv);
}

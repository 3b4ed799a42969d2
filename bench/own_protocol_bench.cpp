// Whole downloads of the computers that speak their own protocol, from simulated computers at a
// realistic pace into a logbook store:
//   BM_AV1Download121Dives     121 dives of 60 minutes (about 85 KiB) from an AV1 answering each
//                              128-byte request 2 ms after it; bound = requests × 2 ms
//   BM_CobaltDownload50Dives   50 dives of 60 minutes at 2-s segments (about 1.45 MB) from a
//                              Cobalt delivering 1 MB/s; bound = bytes / 1 MB/s
// Counters: bound_s, and ratio = wall time / bound (the target is at most 1.10).
#include <benchmark/benchmark.h>

#include "ImportBenchSupport.h"
#include "download/THOwnProtocolFakes.h"
#include "download/THOwnProtocolFixtures.h"
#include "download/THImporter_AV1.h"
#include "download/THImporter_Cobalt.h"

#include <QTemporaryDir>

using namespace THDownloadTest;

namespace {

void BM_AV1Download121Dives(benchmark::State &state)
{
    AV1Image image;
    std::uint32_t chunks = 1 + THAV1::kLogSize / 128;
    for (std::uint32_t i = 0; i < THAV1::kLogEntryCount; ++i) {
        AV1Profile profile;
        profile.gas(32, 0).mode(1);
        for (int minute = 0; minute < 60; ++minute)
            profile.temperature(20 + minute % 3).depths({5, 10, 15, 18, 15, 10}).sensors(100, 101, 102);
        image.entries.push_back({i + 1, 14 * 31536000u + i * 86400u, profile.bytes, 5.0f, 3600, 18});
        chunks += std::uint32_t((profile.bytes.size() + 127) / 128);
    }
    FakeAV1Script script = image.script();
    script.replyDelayMs = qEnvironmentVariableIsSet("AV1_DELAY_MS") ? qEnvironmentVariableIntValue("AV1_DELAY_MS") : 2;
    const double bound = chunks * 0.002;
    for (auto _ : state) {
        QuietHost host;
        auto importer = std::make_shared<THImporter_AV1>();
        importer->setDeviceType(QStringLiteral("THImporterAV"));
        importer->setTransport(std::make_shared<FakeAV1>(script));
        const double seconds = ImportBench::runImport(importer, host);
        ImportBench::report(state, seconds, bound, host);
    }
}
BENCHMARK(BM_AV1Download121Dives)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CobaltDownload50Dives(benchmark::State &state)
{
    FakeCobaltScript script;
    script.replies.push_back({cobaltVersion(QStringLiteral("AB12CD34"), 1, 0)});
    qint64 bytes = script.replies.front().bytes.size();
    for (int i = 0; i < 50; ++i) {
        CobaltRecord record;
        record.day = 1 + i % 28;
        record.month = 1 + i / 28;
        record.interval = 2;
        for (int k = 0; k < 1800; ++k) {
            CobaltRecord::Segment segment;
            segment.pressure = 1013 + (k < 900 ? k : 1800 - k) * 2;
            segment.cylinder = 3000 - k;
            segment.alarms = (k % 300 == 0) ? 1 : 0;
            record.segments.push_back(segment);
        }
        script.replies.push_back({record.bytes()});
        bytes += script.replies.back().bytes.size();
    }
    script.replies.push_back({QByteArray("\xFF\xFF", 2)});
    script.bytesPerSecond =
        qEnvironmentVariableIsSet("COBALT_RATE") ? qEnvironmentVariableIntValue("COBALT_RATE") : 1e6;
    const double bound = double(bytes) / 1e6;
    for (auto _ : state) {
        QuietHost host;
        auto importer = std::make_shared<THImporter_Cobalt>();
        importer->setDeviceType(QStringLiteral("THImporterCobalt"));
        importer->setTransport(std::make_shared<FakeCobalt>(script));
        const double seconds = ImportBench::runImport(importer, host);
        ImportBench::report(state, seconds, bound, host);
    }
}
BENCHMARK(BM_CobaltDownload50Dives)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}

int main(int argc, char **argv)
{
    return ImportBench::run(argc, argv);
}

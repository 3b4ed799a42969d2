// Encoding and decoding a long dive's profile as a version 4 blob. Target: at least one million
// samples per second each way on one core (items_per_second below).
#include "samples/THSampleUtils.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kSamples = 10000;

std::vector<THSample> profile()
{
    std::vector<THSample> samples(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        THSample &s = samples[std::size_t(i)];
        s.time = float(i * 2);
        s.depth = 30.0f * std::sin(float(i) / 3000.0f);
        s.air = 3000.0f - float(i) / 5;
        s.air2 = 3000.0f - float(i) / 7;
        s.bpm = 60 + i % 40;
        s.ndt = 99 - i % 99;
        s.ppo2 = 1.2f;
        s.temp = 18.0f + float(i % 10) / 10;
        s.nextStopDepth = float(i % 3) * 3;
        s.tts = i % 30;
    }
    return samples;
}

// Options: 0x1D is a typical computer (air, ndt, ppo2, temp); 0xFF carries every field.
void BM_EncodeVersion4(benchmark::State &state)
{
    const std::vector<THSample> samples = profile();
    const auto options = THSampleOptions(state.range(0));
    for (auto _ : state) {
        QByteArray blob = THSampleUtils::sampleDataForArrayOfSamples(samples, options);
        benchmark::DoNotOptimize(blob.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_EncodeVersion4)->Arg(0x1D)->Arg(0xFF)->Unit(benchmark::kMicrosecond);

void BM_DecodeVersion4(benchmark::State &state)
{
    const QByteArray blob = THSampleUtils::sampleDataForArrayOfSamples(profile(), THSampleOptions(state.range(0)));
    for (auto _ : state) {
        std::vector<THSample> samples = THSampleUtils::sampleArrayFromData(blob);
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_DecodeVersion4)->Arg(0x1D)->Arg(0xFF)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();

#pragma once
// Timing shared by the benchmark cases: counters from the loop's own clock (one
// thread, CPU-bound: wall time is CPU time here) so that they print as plain numbers.

#include <benchmark/benchmark.h>

#include <chrono>

namespace velk::bench {

// ns_per_sample, and core_pct: the share of one core that real-time playback at
// sampleRate takes, in percent.
inline void setPerSampleCounters(benchmark::State& state, double nsPerSample, double sampleRate) {
    state.counters["ns_per_sample"] = nsPerSample;
    state.counters["core_pct"] = nsPerSample * 1e-9 * sampleRate * 100.0;
}

// Runs block() (blockSamples samples at sampleRate) in the timed loop.
template <typename Block>
void timeBlocks(benchmark::State& state, int blockSamples, double sampleRate, Block block) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (auto _ : state) block();
    const auto stop = Clock::now();
    const double samples = static_cast<double>(state.iterations()) * blockSamples;
    state.SetItemsProcessed(state.iterations() * blockSamples);
    setPerSampleCounters(state, std::chrono::duration<double, std::nano>(stop - start).count() / samples,
                         sampleRate);
}

}  // namespace velk::bench

// Cost of one rendered stereo sample: the default sound at 48 kHz with a held note,
// voice and whole effects chain. Reported as nanoseconds per sample.

#include <benchmark/benchmark.h>

#include "dsp/synth_engine.h"

namespace {

void BM_RenderSampleHeldNote(benchmark::State& state) {
    velk::SynthEngine engine;  // default sound, prepared at 48 kHz
    engine.noteOn(45, -1, 0.8);
    for (int i = 0; i < 4800; ++i) engine.renderSample();  // past the attack
    constexpr int kBlock = 512;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            const velk::Stereo s = engine.renderSample();
            benchmark::DoNotOptimize(s);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // Seconds per sample, printed with an SI prefix ("20n" is 20 ns).
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderSampleHeldNote);

}  // namespace

namespace {
// One control period (16 samples, held note) in which the cutoff target moves,
// so that the update converts it and refreshes every coefficient: against
// BM_RenderSampleHeldNote times 16, the price of a moving parameter.
void BM_ControlPeriodWithAMovingTarget(benchmark::State& state) {
    velk::SynthEngine engine;
    engine.noteOn(45, -1, 0.8);
    double left[16];
    double right[16];
    int period = 0;
    for (auto _ : state) {
        engine.targets[velk::kCutoff] = 0.3 + 0.001 * (period++ % 100);
        engine.renderBlock(left, right, 16);
        benchmark::DoNotOptimize(left);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ControlPeriodWithAMovingTarget);
}  // namespace

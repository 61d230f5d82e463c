// Cost of one rendered stereo sample: the default sound at 48 kHz with a held note,
// voice and whole effects chain. Reported as nanoseconds per sample.

#include <benchmark/benchmark.h>

#include "dsp/voice/synth_engine.h"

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
// One control-rate update (plain values, MORPH, every coefficient); it runs on
// every 16th sample, so a sixteenth of this is in the per-sample figure above.
void BM_ControlUpdate(benchmark::State& state) {
    velk::SynthEngine engine;
    for (auto _ : state) {
        engine.controlUpdate();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ControlUpdate);
}  // namespace

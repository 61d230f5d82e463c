// The cost of silence: an engine rendering the long tail after a loud note, with
// every effect on, against one playing that note. Subnormal numbers in the tail
// would make the quiet blocks several times dearer than the loud ones; the
// figure to watch is the counter tail_over_active (about 1 when the tail is clean).
// The same machine, the same block size and the same settings for both engines.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "dsp/synth_engine.h"
#include "frame/params.h"

namespace velk {
namespace {

constexpr int kBlock = 256;
constexpr double kSampleRate = 48000.0;

Sound everyEffectOn() {
    Sound s = defaultNormalizedSound();
    const auto set = [&s](ParamId id, double plainValue) {
        s[static_cast<std::size_t>(id)] = toNormalized(id, plainValue);
    };
    set(kCrusherMix, 50.0);
    set(kDistMix, 60.0);
    set(kDelayMix, 40.0);
    set(kDelayFeedback, 45.0);
    set(kDelayFilters, 1.0);
    set(kDelayModDepth, 4.0);
    set(kReverbMix, 40.0);
    set(kReverbDecay, 2.0);
    set(kReverbEarly, 50.0);
    set(kPhaserMix, 50.0);
    set(kFlangerMix, 50.0);
    set(kCompMix, 100.0);
    set(kGatorDepth, 60.0);
    set(kSpatialDepth, 60.0);
    set(kSubOsc, 50.0);
    set(kMorph, 60.0);
    return s;
}

std::unique_ptr<SynthEngine> makeEngine() {
    auto engine = std::make_unique<SynthEngine>();
    engine->targets = everyEffectOn();
    engine->targets[kModWheel] = 1.0;
    engine->prepare(kSampleRate);
    engine->noteOn(36, -1, 1.0);
    return engine;
}

void renderBlock(SynthEngine& engine) {
    for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(engine.renderSample());
}

// The loud note held; the tail after it, from `tailSeconds` after the note-off on.
std::unique_ptr<SynthEngine> activeEngine() {
    auto engine = makeEngine();
    for (int i = 0; i < static_cast<int>(kSampleRate) / kBlock; ++i) renderBlock(*engine);
    return engine;
}
std::unique_ptr<SynthEngine> tailEngine(double tailSeconds) {
    auto engine = makeEngine();
    for (int i = 0; i < static_cast<int>(0.6 * kSampleRate) / kBlock; ++i) renderBlock(*engine);
    engine->noteOff(36, -1);
    engine->targets[kModWheel] = 0.0;
    const int blocks = static_cast<int>(tailSeconds * kSampleRate) / kBlock;
    for (int i = 0; i < blocks; ++i) renderBlock(*engine);
    return engine;
}

void BM_EngineActiveBlock(benchmark::State& state) {
    auto engine = activeEngine();
    for (auto _ : state) renderBlock(*engine);
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_EngineActiveBlock);

void BM_EngineTailBlock(benchmark::State& state) {
    auto engine = tailEngine(static_cast<double>(state.range(0)));
    for (auto _ : state) renderBlock(*engine);
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_EngineTailBlock)->Arg(2)->Arg(10)->Arg(30);

// Both in one loop, block for block, so that clock changes hit both alike.
void BM_DenormalTailSlowdown(benchmark::State& state) {
    auto active = activeEngine();
    auto tail = tailEngine(10.0);
    using Clock = std::chrono::steady_clock;
    Clock::duration activeTime{};
    Clock::duration tailTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        renderBlock(*active);
        const auto t1 = Clock::now();
        renderBlock(*tail);
        const auto t2 = Clock::now();
        activeTime += t1 - t0;
        tailTime += t2 - t1;
    }
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    const double activeNs = std::chrono::duration<double, std::nano>(activeTime).count() / samples;
    const double tailNs = std::chrono::duration<double, std::nano>(tailTime).count() / samples;
    state.counters["active_ns_per_sample"] = activeNs;
    state.counters["tail_ns_per_sample"] = tailNs;
    state.counters["tail_over_active"] = activeNs > 0.0 ? tailNs / activeNs : 0.0;
}
BENCHMARK(BM_DenormalTailSlowdown);

}  // namespace
}  // namespace velk

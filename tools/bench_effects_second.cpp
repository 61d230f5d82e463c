// Cost per sample at 48 kHz of the phaser, flanger, compressor, gator and
// spatializer, each busy (every stage far from its neutral setting), with the
// control-rate refresh every 16 samples as in the engine. The "ns/sample"
// counter is the figure to compare.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dsp/effects/compressor.h"
#include "dsp/effects/flanger.h"
#include "dsp/effects/gator.h"
#include "dsp/effects/phaser.h"
#include "dsp/effects/spatializer.h"
#include "frame/params.h"

namespace velk {
namespace {

constexpr double kFs = 48000.0;
constexpr int kBlock = 4800;

Sound busyPlain() {
    Sound s{};
    for (int id = 0; id < kParamCount; ++id) {
        s[static_cast<std::size_t>(id)] = toPlain(id, defaultNormalized(id));
    }
    s[kPhaserMix] = 100.0;
    s[kPhaserDepth] = 100.0;
    s[kPhaserFeedback] = 60.0;
    s[kPhaserRate] = 1.5;
    s[kFlangerMix] = 100.0;
    s[kFlangerDepth] = 6.0;
    s[kFlangerFeedback] = -70.0;
    s[kFlangerRate] = 0.7;
    s[kCompMix] = 100.0;
    s[kCompThreshold] = -30.0;
    s[kCompRatio] = 6.0;
    s[kCompMakeup] = 6.0;
    s[kGatorDepth] = 100.0;
    s[kGatorPattern] = 3.0;
    s[kSpatialMode] = 1.0;
    s[kSpatialWidth] = 160.0;
    s[kSpatialDepth] = 60.0;
    s[kSpatialPosition] = 30.0;
    s[kSpatialMix] = 80.0;
    s[kHaasLeft] = 4.0;
    return s;
}

std::vector<Stereo> noise() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<Stereo> v(kBlock);
    for (Stereo& s : v) s = {u(rng), u(rng)};
    return v;
}

void reportPerSample(benchmark::State& state) {
    state.counters["ns/sample"] = benchmark::Counter(
        static_cast<double>(kBlock) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class Stage>
void benchStage(benchmark::State& state) {
    Stage stage;
    stage.prepare(kFs);
    stage.reset();
    const Sound plain = busyPlain();
    const auto input = noise();
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            if (i % 16 == 0) stage.updateCoefficients(plain);
            benchmark::DoNotOptimize(stage.process(input[static_cast<std::size_t>(i)]));
        }
    }
    reportPerSample(state);
}

void BM_Phaser(benchmark::State& state) { benchStage<Phaser>(state); }
void BM_Flanger(benchmark::State& state) { benchStage<Flanger>(state); }
void BM_Compressor(benchmark::State& state) { benchStage<Compressor>(state); }
void BM_Spatializer(benchmark::State& state) { benchStage<Spatializer>(state); }

void BM_Gator(benchmark::State& state) {
    Gator gator;
    gator.prepare(kFs);
    gator.reset();
    BeatClock clock;
    clock.beatsPerSample = 120.0 / (60.0 * kFs);
    const Sound plain = busyPlain();
    const auto input = noise();
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            if (i % 16 == 0) gator.updateCoefficients(plain);
            benchmark::DoNotOptimize(gator.process(input[static_cast<std::size_t>(i)], clock));
        }
    }
    reportPerSample(state);
}

// The five in their chain order.
void BM_SecondHalfInSeries(benchmark::State& state) {
    Phaser phaser;
    Flanger flanger;
    Compressor comp;
    Gator gator;
    Spatializer spatial;
    phaser.prepare(kFs);
    flanger.prepare(kFs);
    comp.prepare(kFs);
    gator.prepare(kFs);
    spatial.prepare(kFs);
    BeatClock clock;
    clock.beatsPerSample = 120.0 / (60.0 * kFs);
    const Sound plain = busyPlain();
    const auto input = noise();
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            if (i % 16 == 0) {
                phaser.updateCoefficients(plain);
                flanger.updateCoefficients(plain);
                comp.updateCoefficients(plain);
                gator.updateCoefficients(plain);
                spatial.updateCoefficients(plain);
            }
            Stereo x = phaser.process(input[static_cast<std::size_t>(i)]);
            x = flanger.process(x);
            x = comp.process(x);
            x = gator.process(x, clock);
            benchmark::DoNotOptimize(spatial.process(x));
        }
    }
    reportPerSample(state);
}

BENCHMARK(BM_Phaser);
BENCHMARK(BM_Flanger);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_Gator);
BENCHMARK(BM_Spatializer);
BENCHMARK(BM_SecondHalfInSeries);

}  // namespace
}  // namespace velk

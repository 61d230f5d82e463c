// Cost per sample at 48 kHz of the phaser, flanger, compressor, gator and
// spatializer, each busy (every stage far from its neutral setting), with the
// control-rate refresh every 16 samples as in the engine; and the whole engine
// (voice and all eleven effects busy) playing sixteenth notes. The "ns/sample"
// counter is the figure to compare.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dsp/effects/compressor.h"
#include "dsp/effects/flanger.h"
#include "dsp/effects/gator.h"
#include "dsp/effects/phaser.h"
#include "dsp/effects/spatializer.h"
#include "dsp/synth_engine.h"
#include "frame/params.h"

namespace velk {
namespace {

// Each benchmark prepares its stages or an engine outside the timing loop, then runs 4800 samples
// per iteration, a tenth of a second of audio. The stage benchmarks read one table of settings in
// plain units and replay one block of noise; the engine makes its own signal from notes and takes
// the same table converted to normalized values. State carries over from one iteration to the
// next, so delay lines and envelopes stay filled. Results pass through DoNotOptimize, and one
// shared counter turns the elapsed time into a cost per sample.
constexpr double kFs = 48000.0;
// A multiple of 16, so the refresh cadence has no short gap where one iteration meets the next:
// 300 refreshes in each.
constexpr int kBlock = 4800;

// Starts from every parameter's default in plain units, then overrides by id. The stages take
// these values as they are; an engine's targets need toNormalized first.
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
    // The noise, uniform within 0.5 either way, has an RMS of about 0.289, or -10.8 dB, well above
    // this threshold.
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

// The fixed seed gives every benchmark the same input on each run.
std::vector<Stereo> noise() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<Stereo> v(kBlock);
    for (Stereo& s : v) s = {u(rng), u(rng)};
    return v;
}

// An inverted rate: the library multiplies the value by the iteration count, divides by the time
// and takes the reciprocal. An iteration of 96 us gives 96e-6 / 4.8e-6 = 20, read as nanoseconds
// per sample.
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
            // True at i = 0, so coefficients are set before the first sample is processed.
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

// Has its own loop because process also takes the beat clock, which benchStage does not pass.
void BM_Gator(benchmark::State& state) {
    Gator gator;
    gator.prepare(kFs);
    gator.reset();
    BeatClock clock;
    // 120 BPM at 48 kHz: one beat lasts 24000 samples.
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
            // Each stage feeds the next, so keeping the last result keeps the work of all five.
            benchmark::DoNotOptimize(spatial.process(x));
        }
    }
    reportPerSample(state);
}

// Every stage of the chain away from neutral, through the engine as the processor
// drives it: a note every sixteenth at 130 BPM (5538 samples), half of them legato.
void BM_WholeChainThroughEngine(benchmark::State& state) {
    SynthEngine engine;
    engine.prepare(kFs);
    const Sound plain = busyPlain();
    for (int id = 0; id < kParamCount; ++id) {
        // Must run before the overrides below, which replace some of these entries.
        engine.targets[static_cast<std::size_t>(id)] = toNormalized(id, plain[static_cast<std::size_t>(id)]);
    }
    const std::pair<int, double> firstHalf[] = {
        {kCrusherMix, 35.0}, {kBitDepth, 10.0},    {kDistMix, 60.0},     {kDistDrive, 20.0},
        {kDelayMix, 30.0},   {kDelayFeedback, 60.0}, {kDelayFilters, 1.0}, {kDelayModDepth, 4.0},
        {kDelayDucking, 40.0}, {kReverbMix, 35.0},  {kReverbDecay, 4.0},  {kReverbModDepth, 40.0},
        {kReverbEarly, 50.0}, {kReverbLowCut, 120.0}, {kReverbHighCut, 9000.0}, {kOutput, -6.0},
        {kMorph, 30.0},
    };
    for (auto [id, value] : firstHalf) {
        engine.targets[static_cast<std::size_t>(id)] = toNormalized(id, value);
    }
    engine.tempo = 130.0;
    engine.reset();
    const int step = static_cast<int>(kFs * 60.0 / 130.0 / 4.0);
    // Both counters live outside the timing loop, so notes keep their spacing across iterations:
    // the second falls at sample 5538, which is i = 738 of the second iteration.
    int n = 0, note = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i, ++n) {
            if (n % step == 0) {
                // 7 and 24 share no factor, so the line visits all 24 pitches from 36 to 59 before
                // it repeats.
                const int pitch = 36 + (note * 7) % 24;
                engine.noteOn(pitch, -1, note % 3 == 0 ? 1.0 : 0.6);
                // Adding 23 steps back one note modulo 24 without a negative remainder at note 0.
                // At note 2 the new pitch is 50 and the release goes to 36 + 175 % 24 = 43, the
                // pitch of note 1. The note-on comes first, so the two overlap.
                if (note % 2 == 0) engine.noteOff(36 + ((note + 23) * 7) % 24, -1);
                ++note;
            }
            benchmark::DoNotOptimize(engine.renderSample());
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
BENCHMARK(BM_WholeChainThroughEngine);

}  // namespace
}  // namespace velk

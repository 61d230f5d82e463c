// Cost of the first four effect stages at 48 kHz with everything busy: crusher
// and distortion wet, delay with feedback, modulation, filters, saturation and
// ducking, reverb HALL with modulation, pre-delay and early reflections. The
// "per_sample" counter (seconds per sample) is the figure to watch.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>

#include "dsp/effects/bitcrusher.h"
#include "dsp/effects/distortion.h"
#include "dsp/effects/reverb.h"
#include "dsp/effects/stereo_delay.h"
#include "frame/params.h"

namespace velk {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 4096;

// Holds plain values in parameter units, not normalized ones, because the stages'
// updateCoefficients calls are given this array directly. Every parameter first gets its default,
// so those not overridden below still hold a valid setting.
Sound busySound() {
    Sound plain{};
    for (int id = 0; id < kParamCount; ++id) plain[static_cast<std::size_t>(id)] = toPlain(id, defaultNormalized(id));
    plain[kBitDepth] = 6.0;
    plain[kRateReduction] = 3.3;
    plain[kCrusherMix] = 50.0;
    plain[kDistDrive] = 24.0;
    plain[kDistMix] = 70.0;
    plain[kDelaySync] = 3.0;
    plain[kDelayFeedback] = 70.0;
    plain[kDelayMix] = 40.0;
    plain[kDelayWidth] = 150.0;
    plain[kDelayFilters] = 1.0;
    plain[kDelaySaturation] = 9.0;
    plain[kDelayDucking] = 50.0;
    plain[kDelayModDepth] = 4.0;
    plain[kReverbModel] = 1.0;
    plain[kReverbSize] = 80.0;
    plain[kReverbDecay] = 6.0;
    plain[kReverbMix] = 40.0;
    plain[kReverbPreDelay] = 30.0;
    plain[kReverbEarly] = 40.0;
    plain[kReverbModDepth] = 60.0;
    plain[kReverbWidth] = 140.0;
    plain[kReverbLowCut] = 150.0;
    plain[kReverbHighCut] = 9000.0;
    return plain;
}

// The four stages with one shared set of settings. The constructor only prepares them;
// coefficients are first computed by render, so a benchmark that calls a stage directly must call
// its updateCoefficients beforehand.
struct FirstHalf {
    Bitcrusher crusher;
    Distortion distortion;
    StereoDelay delay;
    Reverb reverb;
    Sound plain = busySound();
    int counter = 0;

    FirstHalf() {
        crusher.prepare(kRate);
        distortion.prepare(kRate);
        delay.prepare(kRate);
        reverb.prepare(kRate);
    }
    // The frame's refresh every 16 samples, then one sample through the four stages.
    Stereo render(double x) noexcept {
        // The counter is tested before it is incremented, so the refresh happens on samples 0, 16,
        // 32 and so on. The very first sample therefore already has its coefficients.
        if (counter++ % 16 == 0) {
            crusher.updateCoefficients(plain);
            distortion.updateCoefficients(plain);
            delay.updateCoefficients(plain, 128.0);
            reverb.updateCoefficients(plain);
        }
        // The signal is mono up to here; the delay turns it into stereo.
        const double F = distortion.process(crusher.process(x));
        const Stereo d = delay.process(F);
        const Stereo r = reverb.process(d);
        // The mix is a percentage: 0 would give the delay's output alone, 100 the reverb's. At 40,
        // a delay value of 0.5 and a reverb value of 0.25 give 0.5 - 0.25 * 0.4 = 0.4.
        const double mix = plain[kReverbMix] * 0.01;
        return {d.left + (r.left - d.left) * mix, d.right + (r.right - d.right) * mix};
    }
};

template <typename Step>
void runPerSample(benchmark::State& state, Step step) {
    std::array<double, kBlock> input{};
    // A sine of about 283 Hz, switched on and off every 1500 samples so that the stages see both
    // signal and silence. It is computed before the timed loop and adds nothing to the figure.
    for (int n = 0; n < kBlock; ++n) input[static_cast<std::size_t>(n)] = 0.6 * std::sin(n * 0.0371) * (n % 3000 < 1500);
    for (auto _ : state) {
        for (double x : input) benchmark::DoNotOptimize(step(x));
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // Seconds per sample, printed with an SI prefix: "250n" is 250 ns per sample.
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EffectsFirstHalfBusy(benchmark::State& state) {
    auto fx = std::make_unique<FirstHalf>();
    runPerSample(state, [&](double x) { return fx->render(x); });
}
BENCHMARK(BM_EffectsFirstHalfBusy);

void BM_Bitcrusher(benchmark::State& state) {
    auto fx = std::make_unique<FirstHalf>();
    // Set once outside the loop, so this figure covers processing alone. The single-stage figures
    // therefore do not add up to the full chain, which also pays for its refreshes.
    fx->crusher.updateCoefficients(fx->plain);
    runPerSample(state, [&](double x) { return fx->crusher.process(x); });
}
BENCHMARK(BM_Bitcrusher);

void BM_Distortion(benchmark::State& state) {
    auto fx = std::make_unique<FirstHalf>();
    fx->distortion.updateCoefficients(fx->plain);
    runPerSample(state, [&](double x) { return fx->distortion.process(x); });
}
BENCHMARK(BM_Distortion);

void BM_StereoDelay(benchmark::State& state) {
    auto fx = std::make_unique<FirstHalf>();
    fx->delay.updateCoefficients(fx->plain, 128.0);
    runPerSample(state, [&](double x) { return fx->delay.process(x); });
}
BENCHMARK(BM_StereoDelay);

void BM_ReverbHall(benchmark::State& state) {
    auto fx = std::make_unique<FirstHalf>();
    fx->reverb.updateCoefficients(fx->plain);
    // The right channel is an inverted, halved copy, so the reverb gets two different inputs.
    runPerSample(state, [&](double x) { return fx->reverb.process({x, -0.5 * x}); });
}
BENCHMARK(BM_ReverbHall);

// Times one refresh, not one sample. In the chain above this cost is spread over 16 samples.
void BM_ReverbUpdateCoefficients(benchmark::State& state) {
    auto fx = std::make_unique<FirstHalf>();
    for (auto _ : state) {
        fx->reverb.updateCoefficients(fx->plain);
        benchmark::DoNotOptimize(fx->reverb.coefs);
    }
}
BENCHMARK(BM_ReverbUpdateCoefficients);

}  // namespace
}  // namespace velk

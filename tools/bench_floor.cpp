// The floor: what the library math calls of one rendered sample cost on their
// own, with nothing else around them. The engine cannot be cheaper than the
// transcendental functions its algorithms call per sample, so
//   ratio = engine ns per sample / floor ns per sample
// says how far the implementation is from the cost of its own arithmetic
// (delay-line reads, filters, branches and memory traffic make up the rest).
//
// The calls are counted over one 16-sample control period at 48 kHz, a note
// held past its attack (ADSR in sustain), the voice at SAW UP:
//
// | call   | default | busy | where, and why it runs                                           |
// |--------|---------|------|------------------------------------------------------------------|
// | per sample                                                                                     |
// | exp2   | 2       | 2    | oscillator pitch 440 * 2^(..); swept cutoff 2^e                  |
// | tan    | 1       | 1    | ladder pre-warp g = tan(pi fc / 2fs), once for both sub-steps    |
// | tanh   | 11      | 11   | ladder input, 1 per sub-step (2); distortion (1); delay feedback |
// |        |         |      | (2); phaser feedback (2); flanger feedback (2); output clip (2)  |
// |        |         |      | - every one runs at any dry/wet, the stages always process       |
// | sin    | 4       | 8    | sub oscillator, every sub-step even at level 0 (2); flanger LFO  |
// |        |         |      | left and right (2); busy adds delay LFO (1), reverb LFO (1) and  |
// |        |         |      | the spatializer's sincos for an off-centre position (2)          |
// | log10  | 0       | 1    | compressor level in dB, only while its dry/wet is above 0        |
// | pow    | 0       | 1    | compressor gain 10^(dB/20), same condition                       |
// | sqrt   | 1       | 1    | distortion level compensation                                    |
// | floor  | 1       | 1    | gator step index                                                 |
// | per 16 samples                                                                                 |
// | floor  | 4       | 4    | bitcrusher capture clock at 4x rate reduction (1 in 4 samples)   |
// | round  | 4       | 4    | bitcrusher quantizer, with each capture                          |
// | tan    | 12      | 12   | phaser sweep: 6 all-pass corners per channel                     |
// | exp2   | 2       | 2    | phaser sweep centre per channel                                  |
// | sin    | 2       | 2    | phaser LFO per channel                                           |
// | pow    | 25      | 25   | control rate: 20 logarithmic parameters to plain values; filter  |
// |        |         |      | drive, distortion drive, delay saturation, spatial distance      |
// |        |         |      | filter, output gain (dB to linear)                               |
// | exp    | 14      | 30   | control rate: filter decay, CLASSIC attack, release, glide,      |
// |        |         |      | distortion tone, delay low/high cut and duck release, reverb     |
// |        |         |      | low/high cut, compressor attack/release, gator smoothing,        |
// |        |         |      | spatial distance corner; busy: 16 reverb comb feedback gains     |
// |        |         |      | (a decay time is set)                                            |
// | exp2   | 1       | 3    | control rate: crusher levels; busy: MORPH's cutoff and decay     |
// | sin    | 2       | 2    | control rate: spatializer pan law sin and cos                    |
// | round  | 17      | 17   | control rate: the 17 stepped parameters' plain values            |
//
// Not counted: the ADSR decay/release curve's exp (0 in a held note's sustain,
// 1 per sample while a pattern's notes decay and release); divisions and the
// cheap clamps. Inputs come from tables filled at run time with values in the
// ranges the engine sees, stepped through per call, so nothing can be folded.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "dsp/synth_engine.h"
#include "frame/params.h"
#include "tools/bench_timing.h"

namespace velk::bench {

Sound busySound();  // the every-effect-on sound of bench_presets.cpp

namespace {

constexpr int kPeriod = 16;          // samples per control period
constexpr int kFloorBlock = 512;     // samples per timed block (32 periods)
constexpr double kFloorRate = 48000.0;

struct DefaultCounts {
    static constexpr int exp2PerSample = 2, tanPerSample = 1, tanhPerSample = 11, sinPerSample = 4,
                         log10PerSample = 0, powPerSample = 0, sqrtPerSample = 1, floorPerSample = 1;
    static constexpr int floorPerPeriod = 4, roundPerPeriod = 4 + 17, tanPerPeriod = 12,
                         exp2PerPeriod = 2 + 1, sinPerPeriod = 2 + 2, powPerPeriod = 25, expPerPeriod = 14;
};

struct BusyCounts : DefaultCounts {
    static constexpr int sinPerSample = 8, log10PerSample = 1, powPerSample = 1;
    static constexpr int exp2PerPeriod = 2 + 3, expPerPeriod = 30;
};

// Arguments in the ranges the engine passes, one table per kind of call.
struct FloorInputs {
    static constexpr std::uint32_t kSize = 256;  // a power of two
    std::array<double, kSize> exp2Arg{}, tanArg{}, tanhArg{}, sinArg{}, levelArg{}, dbArg{},
        positiveArg{}, anyArg{};

    FloorInputs() {
        std::mt19937_64 random(20261222u);
        const auto fill = [&random](std::array<double, kSize>& table, double lo, double hi) {
            std::uniform_real_distribution<double> d(lo, hi);
            for (double& v : table) v = d(random);
        };
        fill(exp2Arg, -3.0, 7.0);     // pitch and cutoff octaves
        fill(tanArg, 0.0007, 0.59);   // pi fc / 2fs for 20 Hz .. 18 kHz
        fill(tanhArg, -4.0, 4.0);     // driven ladder input, clipped signals
        fill(sinArg, 0.0, 6.283185307179586);
        fill(levelArg, 1e-4, 1.5);    // compressor envelope
        fill(dbArg, -3.0, 1.0);       // exponents of ten
        fill(positiveArg, 0.01, 100.0);
        fill(anyArg, -1000.0, 1000.0);
    }
};

// One control period of calls. The sum is one dependent add per call; the
// calls themselves are independent, so this is a throughput floor.
template <typename C>
double floorPeriod(const FloorInputs& in, std::uint32_t& cursor) noexcept {
    constexpr std::uint32_t mask = FloorInputs::kSize - 1;
    double acc = 0.0;
    const auto next = [&cursor]() noexcept { return cursor++ & mask; };
    for (int n = 0; n < kPeriod; ++n) {
        for (int i = 0; i < C::exp2PerSample; ++i) acc += std::exp2(in.exp2Arg[next()]);
        for (int i = 0; i < C::tanPerSample; ++i) acc += std::tan(in.tanArg[next()]);
        for (int i = 0; i < C::tanhPerSample; ++i) acc += std::tanh(in.tanhArg[next()]);
        for (int i = 0; i < C::sinPerSample; ++i) acc += std::sin(in.sinArg[next()]);
        for (int i = 0; i < C::log10PerSample; ++i) acc += std::log10(in.levelArg[next()]);
        for (int i = 0; i < C::powPerSample; ++i) acc += std::pow(10.0, in.dbArg[next()]);
        for (int i = 0; i < C::sqrtPerSample; ++i) acc += std::sqrt(in.positiveArg[next()]);
        for (int i = 0; i < C::floorPerSample; ++i) acc += std::floor(in.anyArg[next()]);
    }
    for (int i = 0; i < C::floorPerPeriod; ++i) acc += std::floor(in.anyArg[next()]);
    for (int i = 0; i < C::roundPerPeriod; ++i) acc += std::round(in.anyArg[next()]);
    for (int i = 0; i < C::tanPerPeriod; ++i) acc += std::tan(in.tanArg[next()]);
    for (int i = 0; i < C::exp2PerPeriod; ++i) acc += std::exp2(in.exp2Arg[next()]);
    for (int i = 0; i < C::sinPerPeriod; ++i) acc += std::sin(in.sinArg[next()]);
    for (int i = 0; i < C::powPerPeriod; ++i) acc += std::pow(in.positiveArg[next()], in.dbArg[next()]);
    for (int i = 0; i < C::expPerPeriod; ++i) acc += std::exp(-in.positiveArg[next()] * 0.05);
    return acc;
}

template <typename C>
void floorBlock(const FloorInputs& in, std::uint32_t& cursor) noexcept {
    for (int p = 0; p < kFloorBlock / kPeriod; ++p) benchmark::DoNotOptimize(floorPeriod<C>(in, cursor));
}

std::unique_ptr<SynthEngine> heldEngine(const Sound& sound) {
    auto engine = std::make_unique<SynthEngine>();  // prepared at 48 kHz
    static_assert(kFloorRate == 48000.0, "the engine constructs at 48 kHz");
    engine->targets = sound;
    engine->reset();
    engine->noteOn(45, -1, 0.8);
    for (int i = 0; i < 48000; ++i) benchmark::DoNotOptimize(engine->renderSample());  // past the decay
    return engine;
}

void engineBlock(SynthEngine& engine) noexcept {
    std::array<double, kFloorBlock> left;
    std::array<double, kFloorBlock> right;
    engine.renderBlock(left.data(), right.data(), kFloorBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
}

template <typename C>
void BM_Floor(benchmark::State& state) {
    const FloorInputs inputs;
    std::uint32_t cursor = 0;
    timeBlocks(state, kFloorBlock, kFloorRate, [&] { floorBlock<C>(inputs, cursor); });
}
BENCHMARK(BM_Floor<DefaultCounts>)->Name("BM_Floor_Default");
BENCHMARK(BM_Floor<BusyCounts>)->Name("BM_Floor_Busy");

// The summary: engine and floor block for block in one loop, so that clock
// changes and other load hit both alike. ratio = engine / floor.
template <typename C>
void floorRatio(benchmark::State& state, const Sound& sound) {
    auto engine = heldEngine(sound);
    const FloorInputs inputs;
    std::uint32_t cursor = 0;
    using Clock = std::chrono::steady_clock;
    Clock::duration engineTime{};
    Clock::duration floorTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        engineBlock(*engine);
        const auto t1 = Clock::now();
        floorBlock<C>(inputs, cursor);
        const auto t2 = Clock::now();
        engineTime += t1 - t0;
        floorTime += t2 - t1;
    }
    const double samples = static_cast<double>(state.iterations()) * kFloorBlock;
    const double engineNs = std::chrono::duration<double, std::nano>(engineTime).count() / samples;
    const double floorNs = std::chrono::duration<double, std::nano>(floorTime).count() / samples;
    state.counters["engine_ns"] = engineNs;
    state.counters["floor_ns"] = floorNs;
    state.counters["ratio"] = floorNs > 0.0 ? engineNs / floorNs : 0.0;
}

void BM_FloorRatio_Default(benchmark::State& state) {
    floorRatio<DefaultCounts>(state, defaultNormalizedSound());
}
BENCHMARK(BM_FloorRatio_Default);

void BM_FloorRatio_Busy(benchmark::State& state) { floorRatio<BusyCounts>(state, busySound()); }
BENCHMARK(BM_FloorRatio_Busy);

}  // namespace
}  // namespace velk::bench

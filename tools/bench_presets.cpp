// Cost of one rendered stereo sample through the whole engine (voice and effects
// chain) at 48 kHz: the default sound with a held note and with a 16th-note
// pattern, every factory preset playing that pattern, and the chain with every
// effect on. Counters:
//   ns_per_sample  time of one stereo output sample, in nanoseconds;
//   core_pct       share of one core that real-time playback at 48 kHz takes,
//                  in percent (ns_per_sample * 48000 / 1e7);
//   vs_default     presets only: time over the default sound's, measured side
//                  by side (1.10 = ten percent dearer than the default).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "dsp/synth_engine.h"
#include "frame/params.h"
#include "presets/factory_presets.h"
#include "tools/bench_timing.h"

namespace velk::bench {

constexpr double kBenchRate = 48000.0;

// Every effect of the chain on and audible, the voice at its default (SAW UP,
// CLASSIC contour) with the sub oscillator and MORPH in. Chosen so that every
// per-sample branch that costs a library call is taken: delay and reverb
// modulation, compressor active, spatial position off centre, reverb decay set
// (the per-comb feedback exponentials run in the refresh).
Sound busySound() {
    Sound s = defaultNormalizedSound();
    const auto set = [&s](ParamId id, double plainValue) {
        s[static_cast<std::size_t>(id)] = toNormalized(id, plainValue);
    };
    set(kSubOsc, 50.0);
    set(kMorph, 40.0);
    set(kBitDepth, 7.0);
    set(kRateReduction, 4.0);
    set(kCrusherMix, 40.0);
    set(kDistMix, 60.0);
    set(kDelayFeedback, 55.0);
    set(kDelayMix, 35.0);
    set(kDelayFilters, 1.0);
    set(kDelaySaturation, 6.0);
    set(kDelayDucking, 40.0);
    set(kDelayModDepth, 3.0);
    set(kReverbModel, 1.0);
    set(kReverbDecay, 3.0);
    set(kReverbMix, 30.0);
    set(kReverbPreDelay, 25.0);
    set(kReverbEarly, 40.0);
    set(kReverbModDepth, 40.0);
    set(kReverbLowCut, 200.0);
    set(kReverbHighCut, 8000.0);
    set(kPhaserMix, 50.0);
    set(kFlangerMix, 40.0);
    set(kCompMix, 100.0);
    set(kGatorDepth, 60.0);
    set(kSpatialWidth, 150.0);
    set(kSpatialPosition, -20.0);
    set(kSpatialDepth, 40.0);
    return s;
}

namespace {

// An acid line at the engine's 130 BPM: one 16th note per step, half a step
// long, with accents, an octave jump and two slides (a note-on before the
// previous note-off, which glides in the default "Slide mode").
class PatternPlayer {
public:
    // Plays the notes due at the current sample; returns the samples until the
    // next ones, which the caller renders before calling advance with them.
    int play(SynthEngine& engine) noexcept {
        if (position_ == 0) {
            const Step& s = kSteps[index_];
            engine.noteOn(s.pitch, -1, s.velocity);
            if (held_ >= 0 && held_ != s.pitch) engine.noteOff(held_, -1);
            held_ = s.pitch;
        } else if (position_ == kStepSamples / 2) {
            const Step& next = kSteps[(index_ + 1) % kSteps.size()];
            if (!next.slide) {
                engine.noteOff(held_, -1);
                held_ = -1;
            }
        }
        return static_cast<int>((position_ < kStepSamples / 2 ? kStepSamples / 2 : kStepSamples) - position_);
    }
    void advance(int samples) noexcept {
        position_ += samples;
        if (position_ == kStepSamples) {
            position_ = 0;
            index_ = (index_ + 1) % kSteps.size();
        }
    }

private:
    struct Step {
        int pitch;
        double velocity;
        bool slide;  // entered with a glide from the previous step
    };
    // 60 / 130 / 4 seconds at 48 kHz: 5538.46 samples, kept whole.
    static constexpr std::int64_t kStepSamples = 5538;
    static constexpr std::array<Step, 8> kSteps{{{36, 0.9, false},
                                                 {36, 0.5, false},
                                                 {48, 0.6, false},
                                                 {39, 0.5, true},
                                                 {36, 1.0, false},
                                                 {43, 0.5, false},
                                                 {41, 0.6, true},
                                                 {34, 0.95, false}}};
    std::int64_t position_ = 0;
    std::size_t index_ = 0;
    int held_ = -1;
};

// An engine on the given normalized sound, reset as a host would after loading it.
std::unique_ptr<SynthEngine> engineFor(const Sound& sound) {
    auto engine = std::make_unique<SynthEngine>();  // prepared at 48 kHz
    static_assert(kBenchRate == 48000.0, "the engine constructs at 48 kHz");
    engine->targets = sound;
    engine->reset();
    return engine;
}

constexpr int kBenchBlock = 512;

// One host-sized block, rendered as the processor renders it: in runs between
// events. With a player, the pattern's notes land at their samples.
void renderBenchBlock(SynthEngine& engine, PatternPlayer* player) noexcept {
    std::array<double, kBenchBlock> left;
    std::array<double, kBenchBlock> right;
    for (int done = 0; done < kBenchBlock;) {
        int n = kBenchBlock - done;
        if (player != nullptr) n = std::min(n, player->play(engine));
        engine.renderBlock(left.data() + done, right.data() + done, n);
        if (player != nullptr) player->advance(n);
        done += n;
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
}

enum class Play { held, pattern };

void runEngineCase(benchmark::State& state, const Sound& sound, Play play) {
    auto engine = engineFor(sound);
    PatternPlayer player;
    PatternPlayer* p = nullptr;
    if (play == Play::held) {
        engine->noteOn(45, -1, 0.8);
    } else {
        p = &player;
    }
    // One second first: lines filled, envelopes past the attack, tails ringing.
    for (int i = 0; i < 48000 / kBenchBlock; ++i) renderBenchBlock(*engine, p);
    timeBlocks(state, kBenchBlock, kBenchRate, [&] { renderBenchBlock(*engine, p); });
}

void BM_Engine_DefaultHeld(benchmark::State& state) {
    runEngineCase(state, defaultNormalizedSound(), Play::held);
}
BENCHMARK(BM_Engine_DefaultHeld);

void BM_Engine_DefaultPattern(benchmark::State& state) {
    runEngineCase(state, defaultNormalizedSound(), Play::pattern);
}
BENCHMARK(BM_Engine_DefaultPattern);

void BM_Engine_BusyHeld(benchmark::State& state) { runEngineCase(state, busySound(), Play::held); }
BENCHMARK(BM_Engine_BusyHeld);

void BM_Engine_BusyPattern(benchmark::State& state) { runEngineCase(state, busySound(), Play::pattern); }
BENCHMARK(BM_Engine_BusyPattern);

// "01  Liquid Circuit" becomes "BM_Preset/01_Liquid_Circuit": no spaces or
// slashes to trip up --benchmark_filter.
std::string caseName(const char* presetName) {
    std::string name = "BM_Preset/";
    bool gap = false;
    for (const char* c = presetName; *c != '\0'; ++c) {
        const bool keep = (*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z');
        if (keep) {
            if (gap && name.back() != '/') name += '_';
            name += *c;
        }
        gap = !keep;
    }
    return name;
}

// A preset and the default sound play the same pattern block for block in one
// loop, so that load and clock changes hit both alike; vs_default (preset time
// over default time) is the steadier figure for ranking the presets.
void runPresetCase(benchmark::State& state, const Sound& sound) {
    auto engine = engineFor(sound);
    auto reference = engineFor(defaultNormalizedSound());
    PatternPlayer player;
    PatternPlayer referencePlayer;
    for (int i = 0; i < 48000 / kBenchBlock; ++i) {
        renderBenchBlock(*engine, &player);
        renderBenchBlock(*reference, &referencePlayer);
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration presetTime{};
    Clock::duration referenceTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        renderBenchBlock(*engine, &player);
        const auto t1 = Clock::now();
        renderBenchBlock(*reference, &referencePlayer);
        const auto t2 = Clock::now();
        presetTime += t1 - t0;
        referenceTime += t2 - t1;
    }
    const double samples = static_cast<double>(state.iterations()) * kBenchBlock;
    const double ns = std::chrono::duration<double, std::nano>(presetTime).count() / samples;
    const double referenceNs = std::chrono::duration<double, std::nano>(referenceTime).count() / samples;
    setPerSampleCounters(state, ns, kBenchRate);
    state.counters["vs_default"] = referenceNs > 0.0 ? ns / referenceNs : 0.0;
}

// Every factory preset plays the 16th-note pattern, loaded as a host loads it.
const bool presetsRegistered = [] {
    for (const FactoryPreset& preset : presets()) {
        const Sound sound = preset.sound;
        benchmark::RegisterBenchmark(caseName(preset.name).c_str(), [sound](benchmark::State& state) {
            runPresetCase(state, sound);
        });
    }
    return true;
}();

}  // namespace
}  // namespace velk::bench

#include "dsp/synth_engine.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <limits>

#include "dsp/copies.h"
#include "dsp/voice/voice_math.h"

namespace velk {

namespace {

constexpr int kControlInterval = 16;  // samples per control-rate update
static_assert(kControlInterval % 2 == 0, "the settled run derives its coefficients in pairs");

// Ids with a step count other than 0 are never smoothed; they act through targets.
constexpr std::array<bool, kParamCount> steppedIds = [] {
    std::array<bool, kParamCount> s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = soundParams[i].stepCount != 0;
    return s;
}();

constexpr std::size_t idx(ParamId id) noexcept { return static_cast<std::size_t>(id); }

// Per-sample coefficient of a time constant in milliseconds.
double perSampleDecay(double ms, double fs) noexcept { return std::exp(-1.0 / (ms * fs * 0.001)); }

// Progress per sample of a stage lasting ms, at least one sample long.
double stageIncrement(double ms, double fs) noexcept {
    const double samples = fs * ms * 0.001;
    return 1.0 / (samples > 1.0 ? samples : 1.0);
}

bool switchedOn(const char* name) noexcept {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// The wide copy of the sample loop needs AVX2 and FMA (and an OS that saves
// their registers, which the checks include). ORVANE_DSP_BASELINE=1 keeps the
// baseline copy, so that one machine can run the tests on both.
SynthEngine::MathCopy availableMathCopy() noexcept {
    using Copy = SynthEngine::MathCopy;
    if (switchedOn("ORVANE_DSP_BASELINE")) return Copy::baseline;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? Copy::wide : Copy::baseline;
}

}  // namespace

SynthEngine::SynthEngine() : targets(defaultNormalizedSound()) {
    plainInput.fill(std::numeric_limits<double>::quiet_NaN());  // equal to no input: first update converts all
    prepare(48000.0);
}

void SynthEngine::prepare(double rate) {
    copy = availableMathCopy();
    // Not finite never comes from a host that passed setup; 48 kHz keeps the engine usable.
    if (!std::isfinite(rate)) rate = 48000.0;
    sampleRate = rate < 8000.0 ? 8000.0 : (rate > 384000.0 ? 384000.0 : rate);
    effects.prepareEffects(sampleRate);
    clock.clear();
    smoothingCoef = 1.0 - std::exp(-1.0 / (0.008 * sampleRate));
    for (std::size_t id = 0; id < smoothingCoefs.size(); ++id) {
        smoothingCoefs[id] = steppedIds[id] ? 0.0 : smoothingCoef;
    }
    designDecimator();
    reset();
}

void SynthEngine::reset() {
    voice = {};
    voice.ampModeMix = targets[kAmpMode] >= 0.5 ? 1.0 : 0.0;
    smoothed = targets;
    smoothingSettled = false;
    smoothingWatch = 0;
    effects.resetEffects(targets);
    clock.clear();
    controlCounter = 0;
    coefficientsFresh = false;  // the voice's envelope increments were just cleared
    controlUpdate();
}

namespace {

// Every this many smoothing passes one is watched for settling.
constexpr std::int32_t kSmoothingWatchInterval = 16;

// Without branches: a stepped id moves by a coefficient of 0. A value gliding
// towards 0 (the mod wheel let go) is flushed like any other recursive state,
// or it would sink through the subnormal range. With Watch, also tells whether
// the pass changed any bit of smoothed (bits, so that a NaN or the sign of a
// zero counts like any other change).
template <bool Watch>
bool smoothingPass(Sound& smoothed, const Sound& targets, const Sound& coefs) noexcept {
    std::uint64_t changedBits = 0;
    for (std::size_t id = 0; id < smoothed.size(); ++id) {
        const double next = flush(smoothed[id] + (targets[id] - smoothed[id]) * coefs[id]);
        if constexpr (Watch) {
            changedBits |= std::bit_cast<std::uint64_t>(next) ^ std::bit_cast<std::uint64_t>(smoothed[id]);
        }
        smoothed[id] = next;
    }
    // From MORPH on, a value within 1e-12 of its target snaps to it. The stages
    // of those ids compare their plain values exactly: MORPH at 0 skips the
    // macro, a spatial width of exactly 100 % and position of exactly 0 leave
    // the image untouched, and a dry/wet or depth of exactly 0 rests its stage;
    // a one-pole alone would settle a few ulps short and miss them. Below MORPH
    // the exact comparisons are at 0, which the flush reaches anyway, or skip
    // arithmetic that gives the same result to an ulp (the delay and reverb
    // widths at 100 %); snapping those ids too would only move every settled
    // sound by a few ulps, so they are left as they are.
    for (std::size_t id = idx(kMorph); id < smoothed.size(); ++id) {
        const double next = std::fabs(targets[id] - smoothed[id]) < 1e-12 ? targets[id] : smoothed[id];
        if constexpr (Watch) {
            changedBits |= std::bit_cast<std::uint64_t>(next) ^ std::bit_cast<std::uint64_t>(smoothed[id]);
        }
        smoothed[id] = next;
    }
    return changedBits != 0;
}

}  // namespace

// Once settled (see smoothingSettled) one comparison of 680 bytes stands in for
// the pass. Watching a pass for changes costs about as much as the pass, so only
// every 16th pass is watched: settling is seen at most 15 samples late, and
// moving values pay little more than the pass itself.
void SynthEngine::smoothParameters() noexcept {
    if (smoothingSettled) {
        if (std::memcmp(targets.data(), settledTargets.data(), sizeof targets) == 0) return;
        smoothingSettled = false;
    }
    smoothingWatch = (smoothingWatch + 1) % kSmoothingWatchInterval;
    if (smoothingWatch != 0) {
        smoothingPass<false>(smoothed, targets, smoothingCoefs);
        return;
    }
    if (!smoothingPass<true>(smoothed, targets, smoothingCoefs)) {
        smoothingSettled = true;
        settledTargets = targets;
    }
}

void morphPlainValues(Sound& plain) noexcept {
    double m = plain[kMorph] * 0.01;
    m = m < 0.0 ? 0.0 : (m > 1.0 ? 1.0 : m);
    if (m == 0.0) return;
    const double s = m * m * (3.0 - 2.0 * m);  // smoothstep: gentle at both ends

    double& cutoff = plain[kCutoff];
    cutoff = std::fmin(cutoff * std::exp2(3.5 * s), 14000.0);
    plain[kResonance] += (100.0 - plain[kResonance]) * 0.5 * s;
    plain[kEnvelope] += (6.0 - plain[kEnvelope]) * 0.3 * s;
    double& decay = plain[kDecay];
    decay = std::fmin(decay * std::exp2(0.65 * s), 2500.0);
    plain[kFilterDrive] += (18.0 - plain[kFilterDrive]) * 0.65 * s;
    plain[kDistDrive] += (36.0 - plain[kDistDrive]) * 0.5 * s;
    plain[kDistTone] += (18000.0 - plain[kDistTone]) * 0.35 * s;
    plain[kDistMix] += (100.0 - plain[kDistMix]) * 0.55 * s;
}

// Never inlined into renderBlock's copies: reset runs it too, and coefficients
// derived in two instruction sets could differ by a rounding, so that whether a
// value was refreshed would be heard.
[[gnu::noinline]] void SynthEngine::controlUpdate() noexcept {
    for (int id = 0; id < kParamCount; ++id) {
        const auto i = static_cast<std::size_t>(id);
        const double x = steppedIds[i] ? targets[i] : smoothed[i];
        if (x != plainInput[i]) {
            plainInput[i] = x;
            plainBeforeMorph[i] = toPlain(id, x);
        }
        plain[i] = plainBeforeMorph[i];
    }
    morphPlainValues(plain);
    // Every coefficient below is a pure function of plain, the tempo and the
    // rate (which changes only through prepare, whose reset clears
    // coefficientsFresh); most control periods see all three unchanged.
    if (coefficientsFresh && tempo == coefficientsTempo &&
        std::memcmp(plain.data(), coefficientsPlain.data(), sizeof plain) == 0) {
        return;
    }
    coefficientsFresh = true;
    coefficientsTempo = tempo;
    coefficientsPlain = plain;
    effects.updateEffectCoefficients(plain, tempo);

    // Re-basing before the rate changes keeps the song position continuous.
    const double bpm = tempo >= 1.0 ? (tempo > 1000.0 ? 1000.0 : tempo) : 1.0;
    const double beatsPerSample = bpm / (60.0 * sampleRate);
    if (beatsPerSample != clock.beatsPerSample) {
        clock.beatBase += static_cast<double>(clock.samplesSinceBase) * clock.beatsPerSample;
        clock.samplesSinceBase = 0;
        clock.beatsPerSample = beatsPerSample;
    }

    const double fs = sampleRate;
    VoiceValues& v = values;
    v.cutoffHz = plain[kCutoff];
    v.resonanceK = plain[kResonance] * 0.0394;
    v.envOctaves = plain[kEnvelope];
    v.filterDecayMult = perSampleDecay(plain[kDecay], fs);
    v.accentDepth = plain[kAccent] * 0.01;
    v.driveGain = std::pow(10.0, plain[kFilterDrive] * 0.05);
    v.invSqrtDrive = 1.0 / std::sqrt(v.driveGain);
    v.inputGain = 0.55 * (1.0 + 0.18 * v.resonanceK);
    v.classicAttackCoef = std::exp(-1.0 / (0.002 * fs));
    v.releaseCoef = perSampleDecay(plain[kRelease], fs);
    v.glideCoef = (plain[kGlide] > 0.1 && plain[kSlideMode] > 0.0)
                      ? perSampleDecay(plain[kGlide] * 0.333, fs)
                      : 0.0;
    v.pitchOffset = plain[kOctave] * 12.0 + plain[kTranspose];
    v.waveform = static_cast<int>(plain[kWaveform]);
    v.subLevel = plain[kSubOsc] * 0.007;

    AmpEnvelope& env = voice.ampEnvelope;
    env.attackInc = stageIncrement(plain[kAmpAttack], fs);
    env.decayInc = stageIncrement(plain[kAmpDecay], fs);
    env.releaseInc = stageIncrement(plain[kRelease], fs);
    const double sustain = plain[kAmpSustain] * 0.01;
    env.sustainLevel = std::isfinite(sustain) ? (sustain < 0.0 ? 0.0 : (sustain > 1.0 ? 1.0 : sustain)) : 0.0;
}

Stereo SynthEngine::renderSample() noexcept {
    Stereo out;
    renderBlock(&out.left, &out.right, 1);
    return out;
}

// The copies of the sample loop are the same source: the wide one only lets
// the compiler use AVX2 and fused multiply-adds, which shorten every
// recursion's chain of dependent operations. Chosen once per engine, off the
// audio thread.
void SynthEngine::renderBlock(double* left, double* right, int count) noexcept {
    if (copy == MathCopy::wide) {
        renderBlockWide(left, right, count);
    } else {
        renderBlockBaseline(left, right, count);
    }
}

// The voice runs sample by sample up to the next control-rate update, then the
// effects chain takes the run stage by stage.
template <SynthEngine::MathCopy copy>
void SynthEngine::renderRuns(double* left, double* right, int count) noexcept {
    const auto voiceRun = [this](double* out, int n) {
        if constexpr (copy == MathCopy::wide) {
            settledVoiceRunWide(out, n);
        } else {
            settledVoiceRunBaseline(out, n);
        }
    };
    while (count > 0) {
        if (controlCounter == 0) controlUpdate();
        const int n = count < kControlInterval - controlCounter ? count : kControlInterval - controlCounter;
        // Kept modulo the interval: a plain sample count would overflow after hours.
        controlCounter = (controlCounter + n) % kControlInterval;
        // Targets change only between calls: a settled smoothing whose targets
        // match now stays settled through the run, so it is compared once.
        const bool smoothingIdle =
            smoothingSettled && std::memcmp(targets.data(), settledTargets.data(), sizeof targets) == 0;
        double voiceOut[kControlInterval];
        if (smoothingIdle) {
            voiceRun(voiceOut, n);
        } else {
            for (int i = 0; i < n; ++i) {
                smoothParameters();
                voiceRun(voiceOut + i, 1);
            }
        }
        if (effects.processBlock(voiceOut, left, right, n, targets, clock)) clearVoiceRecursion();
        left += n;
        right += n;
        count -= n;
    }
}

// Flattened, so that every step and stage inlined below is compiled for the
// copy's instruction set, not called in its baseline form.
[[gnu::flatten]] void SynthEngine::renderBlockBaseline(double* left, double* right, int count) noexcept {
    renderRuns<MathCopy::baseline>(left, right, count);
}

[[gnu::flatten, VELK_WIDE_TARGET]] void SynthEngine::renderBlockWide(double* left, double* right,
                                                                          int count) noexcept {
    renderRuns<MathCopy::wide>(left, right, count);
}

// With the smoothing settled nothing the first pass reads changes during the
// run, and nothing it reads or writes is touched by the second (the ladder, the
// decimator and the amplitude), nor by the reset after a non-finite sample:
// so the glide, pitch, coefficients, oscillators and filter envelope of the
// whole run go first, free of the ladder's latency, and the recursion then
// runs on their stored results. A sample whose smoothing moves is a run of one
// after the smoothing step, so both roads share this arithmetic to the bit.
// Each copy is called, never inlined: inlined into a loop of single samples and
// into a run, one source could be contracted into fused multiply-adds
// differently in the two places, and the roads would part by a rounding.
[[gnu::noinline, gnu::flatten]] void SynthEngine::settledVoiceRunBaseline(double* out, int n) noexcept {
    settledVoiceSteps(out, n);
}

[[gnu::noinline, gnu::flatten, VELK_WIDE_TARGET]] void SynthEngine::settledVoiceRunWide(double* out,
                                                                                             int n) noexcept {
    settledVoiceSteps(out, n);
}

// The bend and the wheel are settled too, so they are read once. The
// coefficients are kept one array per field: the loop that derives them is
// then free of the oscillators' branches and of stores through a struct.
VELK_FLATTEN_IN_COPIES void SynthEngine::settledVoiceSteps(double* out, int n) noexcept {
    const double bend = bendSemitones();
    const double wheel = modWheel();
    double envBefore[kControlInterval];
    double envAfter[kControlInterval];
    double input[kControlInterval][2];
    for (int i = 0; i < n; ++i) {
        glideStep();
        oscFrequency(bend);
        envBefore[i] = voice.filterEnvLevel;
        for (int subStep = 0; subStep < 2; ++subStep) {
            const double osc = oscSample();
            advancePhases();
            input[i][subStep] = osc + subSample();
        }
        decayFilterEnvelope();
        envAfter[i] = voice.filterEnvLevel;
    }
    // Two samples at a time; an odd run's last pair has a made-up second lane.
    if (n % 2 != 0) envBefore[n] = envBefore[n - 1];
    double G[kControlInterval], G2[kControlInterval], G3[kControlInterval], G4[kControlInterval];
    double invOnePlusG[kControlInterval], inputDrive[kControlInterval];
    const auto store = [](double* to, Double2 from) { std::memcpy(to, &from, sizeof from); };
    for (int i = 0; i < n; i += 2) {
        Double2 env;
        std::memcpy(&env, &envBefore[i], sizeof env);
        const Double2 hz = sweptCutoffHzOf(values, env, voice.accentAmount, wheel, sampleRate);
        const LadderCoefsOf<Double2> c = ladderCoefsOf(hz, sampleRate, values);
        store(&G[i], c.G);
        store(&G2[i], c.G2);
        store(&G3[i], c.G3);
        store(&G4[i], c.G4);
        store(&invOnePlusG[i], c.invOnePlusG);
        store(&inputDrive[i], c.inputDrive);
    }
    // The recursion's states and what it reads live in locals for the run:
    // every store to the voice's state could otherwise alias them, and each
    // sample would load them again.
    const VoiceValues v = values;
    const std::array<BiquadCoefs, 2> sections = decimator;
    std::array<double, 4> ladderState = voice.ladderState;
    LadderCarry carry = voice.ladderCarry;
    std::array<BiquadState, 2> decimatorState = voice.decimatorState;
    double result[kControlInterval];
    for (int i = 0; i < n; ++i) {
        LadderCoefsOf<double> c;
        c.G = G[i];
        c.G2 = G2[i];
        c.G3 = G3[i];
        c.G4 = G4[i];
        c.invOnePlusG = invOnePlusG[i];
        c.inputDrive = inputDrive[i];
        double filterOut = 0.0;
        for (int subStep = 0; subStep < 2; ++subStep)
            filterOut = ladderSubStep(c, v, sections, ladderState, carry, decimatorState, input[i][subStep]);
        // The amplitude reads this sample's envelope level; the last is the run's.
        voice.filterEnvLevel = envAfter[i];
        result[i] = amplitudeSample(filterOut);
        if (!std::isfinite(result[i])) {
            clearVoiceRecursion();
            ladderState = {};
            carry = {};
            decimatorState = {};
        }
    }
    voice.ladderState = ladderState;
    voice.ladderCarry = carry;
    voice.decimatorState = decimatorState;
    // Written at the end: stores through out could alias the voice's state.
    std::memcpy(out, result, sizeof(double) * static_cast<std::size_t>(n));
}

// The decimator sits inside the same recursion path: left holding a NaN it
// would keep the voice silent after the ladder is cleared.
void SynthEngine::clearVoiceRecursion() noexcept {
    voice.ladderState = {};
    voice.ladderCarry = {};
    voice.decimatorState = {};
    voice.classicLevel = 0.0;
}

}  // namespace velk

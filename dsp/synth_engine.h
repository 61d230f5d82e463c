#pragma once
// The processor's single audio object: parameter targets, notes, voice, effects
// and the beat clock. Runs on the audio thread only; nothing here allocates
// except prepare().

#include <array>
#include <cstdint>

#include "dsp/copies.h"
#include "dsp/effects/effects_chain.h"
#include "dsp/signal.h"
#include "dsp/voice/voice.h"
#include "frame/params.h"

namespace velk {

namespace test {
struct EngineFaults;
}

class SynthEngine {
public:
    // Targets at their defaults, tempo 130, then prepare(48000): complete and silent.
    SynthEngine();

    // Sample rate clamped to 8000..384000; sizes every buffer, then reset().
    void prepare(double sampleRate);
    void reset();

    // Note entry points, called by the block loop at the event's exact sample.
    void noteOn(int pitch, int noteId, double velocity) noexcept;
    void noteOff(int pitch, int noteId) noexcept;
    void setSustain(double value) noexcept;
    void allNotesOff() noexcept;

    Stereo renderSample() noexcept;
    // count samples (count >= 0), exactly as count calls of renderSample would
    // give them, apart from the silence after a blow-up inside the effects chain
    // (see EffectsChain::processBlock). Notes and targets act between calls.
    void renderBlock(double* left, double* right, int count) noexcept;
    // The copy of the sample loop renderBlock runs, chosen by prepare: baseline
    // x86-64, or the wide one with AVX2 and fused multiply-adds.
    enum class MathCopy : unsigned char { baseline, wide };
    MathCopy mathCopy() const noexcept { return copy; }

    // What tests and tools may inspect, read only: the smoothed values, the
    // voice's state (notes, pitch, contours, phases, filter) and what the voice
    // derived from the plain values at the latest control update. The targets
    // are public anyway: the processor writes them.
    const Sound& smoothedValues() const noexcept { return smoothed; }
    const VoiceState& voiceState() const noexcept { return voice; }
    const VoiceValues& voiceValues() const noexcept { return values; }

    // Normalized (0..1) value each parameter heads for; written by the processor.
    Sound targets{};
    double sampleRate = 48000.0;  // set by prepare, read by the processor
    double tempo = 130.0;  // beats per minute, from the host when it reports one
    BeatClock clock;

private:
    // Plants the faults no input can cause, to show the engine recovering, and
    // reads the output stage after a reset; defined by the engine's tests only.
    friend struct test::EngineFaults;

    // renderBlock's copies of one loop, for baseline x86-64 and for AVX2 + FMA.
    void renderBlockBaseline(double* left, double* right, int count) noexcept;
    void renderBlockWide(double* left, double* right, int count) noexcept;
    template <MathCopy copy>
    void renderRuns(double* left, double* right, int count) noexcept;

    // The steps of one sample, in the order settledVoiceSteps runs them.
    void controlUpdate() noexcept;
    VELK_INLINE_IN_COPIES void smoothParameters() noexcept;
    void glideStep() noexcept;
    // The pitch bend in semitones and the mod wheel (0..1), from the smoothed values.
    double bendSemitones() const noexcept;
    double modWheel() const noexcept { return safeNormalized(smoothed[kModWheel]); }
    void oscFrequency(double bendSemitones) noexcept;
    double oscSample() const noexcept;
    void advancePhases() noexcept;
    double subSample() const noexcept;
    void decayFilterEnvelope() noexcept;
    double amplitudeSample(double filterOut) noexcept;
    // The samples of a run with the smoothing settled, the ladder's recursion
    // apart from what does not depend on it, in each copy.
    void settledVoiceRunBaseline(double* out, int n) noexcept;
    void settledVoiceRunWide(double* out, int n) noexcept;
    void settledVoiceSteps(double* out, int n) noexcept;
    void clearVoiceRecursion() noexcept;
    void designDecimator() noexcept;
    void reselectNote() noexcept;
    int slideMode() const noexcept;
    void takeVelocity(double velocity) noexcept;

    MathCopy copy = MathCopy::baseline;
    Sound smoothed{};  // normalized; meaningful for continuous ids only
    Sound plain{};     // refreshed at control rate, after MORPH
    double smoothingCoef = 0.0;  // 8 ms one-pole, 1 - exp(-1 / (0.008 fs))
    // Samples since reset, modulo 16: the control-rate update runs when it is 0.
    std::int32_t controlCounter = 0;
    VoiceValues values;
    std::array<BiquadCoefs, 2> decimator{};  // 2:1 decimation, fourth-order Butterworth
    VoiceState voice;
    EffectsChain effects;
    // toPlain is pure and most values sit still: the last input and output per id.
    Sound plainInput{};
    Sound plainBeforeMorph{};
    Sound smoothingCoefs{};      // smoothingCoef per id, 0 for stepped ids
    // Set when a smoothing pass changed no bit of `smoothed`: the pass is a pure
    // function of smoothed, targets and the coefficients, so while targets still
    // equal this copy byte for byte the next pass would change nothing either and
    // is skipped. Being compared, not watched, targets may be written by anyone
    // without telling; smoothed is written only here and by reset, and the
    // coefficients only in prepare, and reset clears the flag.
    bool smoothingSettled = false;
    std::int32_t smoothingWatch = 0;  // passes modulo the watch interval
    Sound settledTargets{};
    // The plain values and tempo the coefficients were last derived from.
    bool coefficientsFresh = false;
    double coefficientsTempo = 0.0;
    Sound coefficientsPlain{};
};

}  // namespace velk

#pragma once
// The voice's state and the functions of its per-sample steps: notes, the
// oscillators' shapes, the ladder and its decimator, the amplitude contours,
// MORPH. SynthEngine (dsp/synth_engine.h) owns one voice and runs them.

#include <array>
#include <cstdint>
#include <limits>

#include "frame/params.h"

namespace velk {

// One MIDI key. Empty: not down, not held, stamp 0, note id -1, velocity 0.
struct NoteSlot {
    bool down = false;
    bool held = false;           // key down, or released while the pedal is down
    std::uint64_t stamp = 0;     // stampCounter at its note-on; larger = newer
    std::int32_t noteId = -1;    // the host's note id, -1 when none
    double velocity = 0.0;       // 0..1
};

// The ADSR contour. Increments are progress per sample, set at control rate.
struct AmpEnvelope {
    enum Stage : std::int32_t { kIdle = 0, kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

    std::int32_t stage = kIdle;
    double level = 0.0;       // 0..1
    double progress = 0.0;    // 0..1 within the stage
    double startLevel = 0.0;  // level where the current attack or release began
    double attackInc = 1.0;
    double decayInc = 1.0;
    double releaseInc = 1.0;
    double sustainLevel = 0.0;

    // A trigger: ramps from wherever the level is, so a retrigger never clicks.
    void startAttack() noexcept;
    // Only from attack, decay or sustain; idle and release are left alone.
    void startRelease() noexcept;
    double stepEnvelope() noexcept;
};

// One transposed direct form II biquad section.
struct BiquadCoefs {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};
struct BiquadState {
    double z1 = 0.0, z2 = 0.0;
};

// Everything the voice derives from the plain values, refreshed every 16 samples.
struct VoiceValues {
    double cutoffHz = 450.0;
    double resonanceK = 0.0;       // 0..3.94
    double envOctaves = 0.0;
    double filterDecayMult = 0.0;  // per sample
    double accentDepth = 0.0;      // 0..1
    double driveGain = 1.0;        // linear, 1..10^(18/20)
    double invSqrtDrive = 1.0;     // keeps the ladder's level as the drive rises
    double inputGain = 0.55;       // 0.55 (1 + 0.18 k)
    double classicAttackCoef = 0.0;
    double releaseCoef = 0.0;
    double glideCoef = 0.0;        // 0 = no glide
    double pitchOffset = 0.0;      // semitones: octave and transpose
    int waveform = 0;              // 0 SAW UP, 1 SAW DOWN, 2 SINE, 3 SQUARE
    double subLevel = 0.0;         // 0..0.7
};

// The oscillator at a phase in [0, 1) for waveform 0 SAW UP, 1 SAW DOWN, 2 SINE
// or 3 SQUARE, dt being the phase increment per sub-step: saw and square are
// band-limited with a two-sample PolyBLEP around their steps.
double oscillatorValue(int waveform, double phase, double dt) noexcept;

// Per-sample ladder coefficients from the swept cutoff, for one sample (T
// double) or for two side by side (Double2): voice_math.h derives them.
template <class T>
struct LadderCoefsOf {
    T G, G2, G3, G4;  // G = g / (1 + g), g = tan(pi fc / 2fs)
    T invOnePlusG;
    T inputDrive;     // drive / (1 + k G^4): the zero-delay loop's input gain
};

// MORPH (plain[kMorph], percent) moves the plain values of cutoff, resonance,
// envelope, decay, filter drive and the distortion's drive, tone and dry/wet
// toward a harsher sound, in place; at 0 nothing changes.
void morphPlainValues(Sound& plain) noexcept;

// The 2:1 decimator's two sections; the same at every rate.
std::array<BiquadCoefs, 2> decimatorCoefs() noexcept;
// What one ladder sub-step hands the next besides the four states: each new
// state is 2 gv_i y + q_i (y = t / sqrt(drive)), so the next feedback, linear
// in the states, is a t + b with a and b known before t is. Value-initialised
// it is a cleared ladder's.
struct LadderCarry {
    double t = 0.0;                  // the input stage's tanh
    double yScale = 0.0;             // the 1 / sqrt(drive) that made it y
    std::array<double, 4> q{};       // 2 p_i - s_i: the new states' part from the old ones
    std::array<double, 4> gv{};      // G, G^2, G^3, G^4 of the sub-step
};

// One sub-step (at twice the host rate) of the saturating ladder and the
// decimator: x in, the decimated output out; the states carry over.
double ladderSubStep(const LadderCoefsOf<double>& c, const VoiceValues& v, const std::array<BiquadCoefs, 2>& decimator,
                     std::array<double, 4>& state, LadderCarry& carry, std::array<BiquadState, 2>& decimatorState,
                     double x) noexcept;

// All voice and note state; value-initialised it is the state after a reset.
struct VoiceState {
    std::array<NoteSlot, 128> noteSlots{};
    std::uint64_t stampCounter = 0;
    std::int32_t currentNote = -1;
    bool gate = false;
    bool sustainDown = false;
    double targetPitch = 36.0;   // note numbers, fractional while gliding
    double currentPitch = 36.0;
    double filterEnvLevel = 0.0;
    double accentAmount = 0.0;   // 0..1
    double velocityGain = 1.0;
    AmpEnvelope ampEnvelope;
    double classicLevel = 0.0;
    double ampModeMix = 0.0;     // 0 = CLASSIC, 1 = ADSR
    double amplitude = 0.0;      // the gain of the latest sample: contours, velocity, accent, x 1.5

    double oscPhase = 0.0;       // [0, 1)
    double subPhase = 0.0;       // [0, 1)
    double dt = 0.0;             // phase increment per sub-step (twice the host rate)
    // The pitch sits still for most samples (no glide, no bend moving): exp2 of
    // the last exponent, reused while the exponent is equal. NaN never equals.
    double pitchExponent = std::numeric_limits<double>::quiet_NaN();
    double pitchRatio = 1.0;     // exp2(pitchExponent)
    std::array<double, 4> ladderState{};
    LadderCarry ladderCarry;
    std::array<BiquadState, 2> decimatorState{};
};

}  // namespace velk

// Oscillator, sub-oscillator and glide. The oscillator runs two sub-steps per
// output sample; saw and square are band-limited with a two-sample PolyBLEP.

#include "dsp/copies.h"
#include "dsp/fast_math.h"
#include "dsp/synth_engine.h"

namespace velk {

namespace {

// Correction around a discontinuity at phase 0, dt being the increment per sub-step.
double polyBlep(double p, double dt) noexcept {
    if (p < dt) {
        const double t = p / dt;
        return t + t - t * t - 1.0;
    }
    if (p > 1.0 - dt) {
        const double t = (p - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

}  // namespace

// An exponential approach in note numbers: about 95 % of the interval after the
// set glide time (three time constants).
void SynthEngine::glideStep() noexcept {
    const double c = values.glideCoef;
    voice.currentPitch = c > 0.0 ? voice.targetPitch + c * (voice.currentPitch - voice.targetPitch)
                                 : voice.targetPitch;
}

double SynthEngine::bendSemitones() const noexcept { return 4.0 * safeNormalized(smoothed[kPitchBend]) - 2.0; }

void SynthEngine::oscFrequency(double bend) noexcept {
    const double exponent = (voice.currentPitch + values.pitchOffset + bend - 69.0) / 12.0;
    // exp2 is pure and equal exponents (even +0 and -0) give the same result.
    if (exponent != voice.pitchExponent) {
        voice.pitchExponent = exponent;
        voice.pitchRatio = fastExp2(exponent);
    }
    double hz = 440.0 * voice.pitchRatio;
    const double maxHz = 0.18 * sampleRate;
    if (hz > maxHz) hz = maxHz;
    voice.dt = hz / (2.0 * sampleRate);
}

VELK_FLATTEN_IN_COPIES double SynthEngine::oscSample() const noexcept {
    return oscillatorValue(values.waveform, voice.oscPhase, voice.dt);
}

double oscillatorValue(int waveform, double phase, double dt) noexcept {
    switch (waveform) {
        case 1:
            return -(2.0 * phase - 1.0 - polyBlep(phase, dt));
        case 2:
            return sinTwoPi(phase);
        case 3: {
            double half = phase + 0.5;
            if (half >= 1.0) half -= 1.0;
            return (phase < 0.5 ? 1.0 : -1.0) + polyBlep(phase, dt) - polyBlep(half, dt);
        }
        default:
            return 2.0 * phase - 1.0 - polyBlep(phase, dt);
    }
}

void SynthEngine::advancePhases() noexcept {
    voice.oscPhase += voice.dt;
    if (voice.oscPhase >= 1.0) voice.oscPhase -= 1.0;
    voice.subPhase += voice.dt * 0.5;
    if (voice.subPhase >= 1.0) voice.subPhase -= 1.0;
}

// One octave below the oscillator, read after the phases advanced.
// At level 0 (the default) the sine is not needed: times 0 it adds nothing.
double SynthEngine::subSample() const noexcept {
    return values.subLevel == 0.0 ? 0.0 : sinTwoPi(voice.subPhase) * values.subLevel;
}

}  // namespace velk

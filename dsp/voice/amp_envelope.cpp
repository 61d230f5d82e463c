// The two loudness contours (CLASSIC and ADSR) and their crossfade.

#include <cmath>

#include "dsp/copies.h"
#include "dsp/synth_engine.h"
#include "dsp/voice/voice_math.h"

namespace velk {

namespace {

// Stages count as complete from here on, absorbing rounding of the summed increments.
constexpr double kStageDone = 0.999999999999;

// std::fmin(p, 1.0) to the bit, NaN giving 1 as there, but inline: on x86-64
// fmin is a library call, and a call inside the sample loop makes the
// compiler keep the whole ladder's state in memory around it.
constexpr double atMostOne(double p) noexcept { return p < 1.0 ? p : 1.0; }

}  // namespace

void AmpEnvelope::startAttack() noexcept {
    stage = kAttack;
    progress = 0.0;
    startLevel = level;
}

void AmpEnvelope::startRelease() noexcept {
    if (stage != kAttack && stage != kDecay && stage != kSustain) return;
    stage = kRelease;
    progress = 0.0;
    startLevel = level;
}

double AmpEnvelope::stepEnvelope() noexcept {
    switch (stage) {
        case kAttack:
            progress = atMostOne(progress + attackInc);
            level = startLevel + (1.0 - startLevel) * progress;
            if (progress >= kStageDone) {
                level = 1.0;
                progress = 0.0;
                stage = kDecay;
            }
            break;
        case kDecay:
            progress = atMostOne(progress + decayInc);
            level = sustainLevel + (1.0 - sustainLevel) * envelopeFallCurve(progress);
            if (progress >= kStageDone) {
                level = sustainLevel;
                stage = kSustain;
            }
            break;
        case kSustain:
            level = sustainLevel;
            break;
        case kRelease:
            progress = atMostOne(progress + releaseInc);
            level = startLevel * envelopeFallCurve(progress);
            if (progress >= kStageDone) {
                level = 0.0;
                stage = kIdle;
            }
            break;
        default:
            level = 0.0;
            break;
    }
    return level;
}

VELK_FLATTEN_IN_COPIES double SynthEngine::amplitudeSample(double filterOut) noexcept {
    const double accentBoost = 1.0 + 0.5 * voice.accentAmount * values.accentDepth;

    // CLASSIC: a fast rise to the accented velocity level, sinking to 70 % of it with
    // the filter envelope while held, then the "Release" fall.
    double target = 0.0;
    double coef = values.releaseCoef;
    if (voice.gate) {
        target = accentBoost * (0.7 + 0.3 * voice.filterEnvLevel) * voice.velocityGain;
        coef = values.classicAttackCoef;
    }
    voice.classicLevel = flush(target + (voice.classicLevel - target) * coef);

    const double a = voice.ampEnvelope.stepEnvelope();

    const double mode = targets[kAmpMode] >= 0.5 ? 1.0 : 0.0;
    double& mix = voice.ampModeMix;
    mix += (mode - mix) * smoothingCoef;
    if (std::fabs(mix - mode) < 1e-12) mix = mode;

    double amp = voice.classicLevel;
    if (mix != 0.0) {
        const double adsr = a * voice.velocityGain * accentBoost;
        amp = mix == 1.0 ? adsr : voice.classicLevel + (adsr - voice.classicLevel) * mix;
    }
    voice.amplitude = amp * 1.5;
    return voice.amplitude * filterOut;
}

}  // namespace velk

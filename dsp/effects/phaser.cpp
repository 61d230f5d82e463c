#include "dsp/effects/phaser.h"

#include <cmath>
#include <numbers>

#include "dsp/effects/fast_math.h"

namespace velk {

void Phaser::prepare(double sampleRate) {
    fs = sampleRate;
    state = {};
}

void Phaser::updateCoefficients(const Sound& plain) noexcept {
    coefs.lfoStep = plain[kPhaserRate] / fs;
    coefs.depth = plain[kPhaserDepth] * 0.01;
    coefs.feedback = plain[kPhaserFeedback] * 0.01;
    coefs.mix = mixFromPercent(plain[kPhaserMix]);
    coefs.wetGain = 0.5 / (1.0 + 0.5 * coefs.feedback);
}

double Phaser::allPassCoef(double stageHz, double sampleRate) noexcept {
    double fc = stageHz < 20.0 ? 20.0 : stageHz;
    fc = std::fmin(fc, 0.42 * sampleRate);
    const double t = fastTan(std::numbers::pi * fc / sampleRate);
    return (1.0 - t) / (1.0 + t);
}

// The right channel reads the LFO a quarter cycle times the depth ahead.
void Phaser::sweep(double lfoPhase) noexcept {
    for (int ch = 0; ch < 2; ++ch) {
        const double phase = lfoPhase + 0.25 * coefs.depth * ch;
        const double centreHz =
            800.0 * fastExp2(2.4 * coefs.depth * sinTwoPi(phase));
        for (std::size_t k = 0; k < kStages; ++k) {
            coefs.apCoef[k][ch] = allPassCoef(centreHz * stageMultipliers[k], fs);
        }
    }
}

Stereo Phaser::process(Stereo in) noexcept {
    state.lfoPhase += coefs.lfoStep;
    if (state.lfoPhase >= 1.0) state.lfoPhase -= 1.0;
    const bool sweepDue = state.counter % 16u == 0u;
    if (sweepDue) state.sweepPhase = state.lfoPhase;
    ++state.counter;
    if (!(coefs.mix > 0.0)) {
        if (!state.resting) {
            state.apState = {};
            state.lastOut = Double2{};
            state.resting = true;
        }
        return in;
    }
    // Waking, the coefficients are those the schedule's latest sweep would have set.
    if (sweepDue || state.resting) sweep(state.sweepPhase);
    state.resting = false;

    // Both channels advance through the stages together, in the two lanes:
    // each lane's arithmetic is its channel's alone.
    const Double2 dry = {in.left, in.right};
    Double2 x = dry + coefs.feedback * fastTanhPair(state.lastOut);
    for (std::size_t k = 0; k < kStages; ++k) {
        const Double2 c = coefs.apCoef[k];
        const Double2 y = state.apState[k] - c * x;
        state.apState[k] = flush(x + c * y);
        x = y;
    }
    state.lastOut = flush(x);
    const Double2 wet = (dry + x) * coefs.wetGain;
    const Double2 out = dry + coefs.mix * (wet - dry);
    return {out[0], out[1]};
}

}  // namespace velk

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
        auto& c = coefs.apCoef[static_cast<std::size_t>(ch)];
        for (std::size_t k = 0; k < kStages; ++k) {
            c[k] = allPassCoef(centreHz * stageMultipliers[k], fs);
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
            state.lastOut = {};
            state.resting = true;
        }
        return in;
    }
    // Waking, the coefficients are those the schedule's latest sweep would have set.
    if (sweepDue || state.resting) sweep(state.sweepPhase);
    state.resting = false;

    // Both channels advance through the stages together: two independent chains
    // of dependent multiply-adds instead of one twice as long.
    const Double2 fed = fastTanhPair(Double2{state.lastOut[0], state.lastOut[1]});
    double xl = in.left + coefs.feedback * fed[0];
    double xr = in.right + coefs.feedback * fed[1];
    auto& sl = state.apState[0];
    auto& sr = state.apState[1];
    const auto& cl = coefs.apCoef[0];
    const auto& cr = coefs.apCoef[1];
    for (std::size_t k = 0; k < kStages; ++k) {
        const double yl = sl[k] - cl[k] * xl;
        const double yr = sr[k] - cr[k] * xr;
        sl[k] = flush(xl + cl[k] * yl);
        sr[k] = flush(xr + cr[k] * yr);
        xl = yl;
        xr = yr;
    }
    state.lastOut[0] = flush(xl);
    state.lastOut[1] = flush(xr);
    const double wet[2] = {(in.left + xl) * coefs.wetGain, (in.right + xr) * coefs.wetGain};
    return {in.left + coefs.mix * (wet[0] - in.left), in.right + coefs.mix * (wet[1] - in.right)};
}

}  // namespace velk

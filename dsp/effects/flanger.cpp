#include "dsp/effects/flanger.h"

#include <algorithm>
#include <cmath>

#include "dsp/effects/fast_math.h"

namespace velk {

std::size_t Flanger::lineLength(double sampleRate) noexcept {
    return std::max<std::size_t>(8, static_cast<std::size_t>(0.012 * sampleRate) + 4);
}

void Flanger::prepare(double sampleRate) {
    fs = sampleRate;
    for (DelayLine& line : lines) line.resize(lineLength(fs));
    coefs.hpR = DcBlocker::coefficient(20.0, fs);
    coefs.samplesPerMs = 0.001 * fs;
    state = {};
}

void Flanger::reset() noexcept {
    for (DelayLine& line : lines) line.clear();
    state = {};
}

void Flanger::updateCoefficients(const Sound& plain) noexcept {
    coefs.lfoStep = plain[kFlangerRate] / fs;
    coefs.depthMs = plain[kFlangerDepth];
    coefs.feedback = plain[kFlangerFeedback] * 0.01;
    coefs.mix = mixFromPercent(plain[kFlangerMix]);
    coefs.wetGain = 0.5 / (std::fabs(coefs.feedback) * 0.5 + 1.0);
}

Stereo Flanger::process(Stereo in) noexcept {
    state.lfoPhase += coefs.lfoStep;
    if (state.lfoPhase >= 1.0) state.lfoPhase -= 1.0;
    if (!(coefs.mix > 0.0)) {
        lines[0].write(in.left);
        lines[1].write(in.right);
        state.resting = true;
        return in;
    }
    const bool waking = state.resting;
    state.resting = false;

    // The right LFO runs a quarter cycle ahead.
    const Double2 lfo = sinTwoPiPair(Double2{state.lfoPhase, state.lfoPhase + 0.25}) * 0.5 + 0.5;
    const double input[2] = {in.left, in.right};
    double v[2];
    Double2 blocked;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const double delaySamples = (lfo[ch] * coefs.depthMs + 1.0) * coefs.samplesPerMs;
        v[ch] = lines[ch].read(delaySamples);
        if (waking) state.feedbackHp[ch] = {v[ch], 0.0};
        blocked[ch] = state.feedbackHp[ch].process(v[ch], coefs.hpR);
    }
    // Each line reads before it is written; the two lines are independent.
    const Double2 saturated = fastTanhPair(blocked);
    double out[2];
    for (std::size_t ch = 0; ch < 2; ++ch) {
        lines[ch].write(saturated[ch] * coefs.feedback + input[ch]);
        out[ch] = input[ch] + coefs.mix * ((v[ch] + input[ch]) * coefs.wetGain - input[ch]);
    }
    return {out[0], out[1]};
}

}  // namespace velk

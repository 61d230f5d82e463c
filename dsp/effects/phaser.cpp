#include "dsp/effects/phaser.h"

#include <cmath>
#include <numbers>

#include "dsp/copies.h"
#include "dsp/fast_math.h"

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
// Both channels in the two lanes: each lane's operations and their order are
// allPassCoef's, so the coefficients are its results bit for bit.
void Phaser::sweep(double lfoPhase) noexcept {
    using namespace fastmath_detail;
    const Double2 phase = {lfoPhase, lfoPhase + 0.25 * coefs.depth};
    const Double2 octaves = 2.4 * coefs.depth * sinTwoPiPair(phase);
    const Double2 centreHz = {800.0 * fastExp2(octaves[0]), 800.0 * fastExp2(octaves[1])};
    const double top = 0.42 * fs;
    for (std::size_t k = 0; k < kStages; ++k) {
        Double2 fc = centreHz * stageMultipliers[k];
        fc = fc < 20.0 ? Double2{} + 20.0 : fc;
        fc = fc > top ? Double2{} + top : fc;
        const Double2 x = std::numbers::pi * fc / fs;
        const Double2 z = x * x;
        const Double2 z2 = z * z;
        const Double2 z4 = z2 * z2;
        const Double2 z8 = z4 * z4;
        const Double2 t = x * estrin10(kSinSeries, z, z2, z4, z8) / estrin10(kCosSeries, z, z2, z4, z8);
        coefs.apCoef[k] = (1.0 - t) / (1.0 + t);
    }
}

Stereo Phaser::process(Stereo in) noexcept {
    processRun(&in.left, &in.right, 1);
    return in;
}

// The LFO and its schedule first, then the feedback chain, the only part that
// goes sample after sample, then the blend. A run of at most 16 holds at most
// one sweep of the schedule.
VELK_FLATTEN_IN_COPIES void Phaser::processRun(double* left, double* right, int n) noexcept {
    if (n <= 0) return;
    const double wakePhase = state.sweepPhase;
    const int due = static_cast<int>((16u - state.counter % 16u) % 16u);
    double phase = state.lfoPhase;
    for (int i = 0; i < n; ++i) {
        phase += coefs.lfoStep;
        if (phase >= 1.0) phase -= 1.0;
        if (i == due) state.sweepPhase = phase;
    }
    state.lfoPhase = phase;
    state.counter += static_cast<std::uint32_t>(n);
    if (!(coefs.mix > 0.0)) {
        if (!state.resting) {
            state.apState = {};
            state.lastOut = Double2{};
            state.resting = true;
        }
        return;
    }
    // Waking, the coefficients are those the schedule's latest sweep would have set.
    if (state.resting && due != 0) sweep(wakePhase);
    state.resting = false;

    // Both channels advance through the stages together, in the two lanes:
    // each lane's arithmetic is its channel's alone.
    Double2 x[16];
    std::array<Double2, kStages> ap = state.apState;
    Double2 last = state.lastOut;
    const auto chain = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            Double2 v = Double2{left[i], right[i]} + coefs.feedback * fastTanhPair(last);
            for (std::size_t k = 0; k < kStages; ++k) {
                const Double2 c = coefs.apCoef[k];
                const Double2 y = ap[k] - c * v;
                ap[k] = flush(v + c * y);
                v = y;
            }
            last = flush(v);
            x[i] = v;
        }
    };
    chain(0, due < n ? due : n);
    if (due < n) {
        sweep(state.sweepPhase);
        chain(due, n);
    }
    state.apState = ap;
    state.lastOut = last;
    for (int i = 0; i < n; ++i) {
        const Double2 dry = {left[i], right[i]};
        const Double2 wet = (dry + x[i]) * coefs.wetGain;
        const Double2 out = dry + coefs.mix * (wet - dry);
        left[i] = out[0];
        right[i] = out[1];
    }
}

}  // namespace velk

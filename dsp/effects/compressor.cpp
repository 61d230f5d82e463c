/*
 * Follows the louder channel's level and turns it into one gain, already blended with the dry
 * signal, for both channels. prepare comes before updateCoefficients, whose time constants depend
 * on fs. process and processRun share state.envelope, and both keep the follower running at mix 0,
 * so the level is current when the mix rises.
 */
#include "dsp/effects/compressor.h"

#include <cmath>

#include "dsp/copies.h"
#include "dsp/fast_math.h"

namespace velk {

void Compressor::prepare(double sampleRate) {
    fs = sampleRate;
    state = {};
}

void Compressor::updateCoefficients(const Sound& plain) noexcept {
    coefs.thresholdDb = plain[kCompThreshold];
    // At 4:1 the slope is -0.75, so a level 12 dB over the threshold is reduced by 9 dB.
    coefs.slope = 1.0 / plain[kCompRatio] - 1.0;
    coefs.attackCoef = timeConstantCoef(plain[kCompAttack], fs);
    coefs.releaseCoef = timeConstantCoef(plain[kCompRelease], fs);
    coefs.makeupDb = plain[kCompMakeup];
    coefs.mix = mixFromPercent(plain[kCompMix]);
}

double Compressor::gainReductionDb(double overDb, double slope) noexcept {
    if (overDb <= -3.0) return 0.0;
    if (overDb >= 3.0) return slope * overDb;
    const double knee = overDb + 3.0;
    // Joins both branches without a jump: 0 at -3 dB and 3 * slope at +3 dB. At the threshold
    // itself a slope of -0.75 gives -0.5625 dB.
    return slope * knee * knee / 12.0;
}

double Compressor::follow(double envelope, Stereo in) const noexcept {
    const double peak = std::fmax(std::fabs(in.left), std::fabs(in.right));
    const double c = peak > envelope ? coefs.attackCoef : coefs.releaseCoef;
    // c is the share of the distance to the peak that remains: from 0 towards a peak of 1, c = 0.9
    // gives 0.1.
    return flush((envelope - peak) * c + peak);
}

Stereo Compressor::process(Stereo in) noexcept {
    state.envelope = follow(state.envelope, in);
    if (!(coefs.mix > 0.0)) return in;
    const double gain = gainAt(state.envelope);
    return {in.left * gain, in.right * gain};
}

// The follower is the only recursion: a run takes it for all its samples
// first, then the gains, which are independent of one another.
VELK_FLATTEN_IN_COPIES void Compressor::processRun(double* left, double* right, int n) noexcept {
    constexpr int kMax = 16;
    double envelope[kMax];
    for (int start = 0; start < n; start += kMax) {
        const int m = n - start < kMax ? n - start : kMax;
        double e = state.envelope;
        for (int i = 0; i < m; ++i) {
            e = follow(e, Stereo{left[start + i], right[start + i]});
            envelope[i] = e;
        }
        state.envelope = e;
        // Not a return: the follower still has to take in the remaining chunks.
        if (!(coefs.mix > 0.0)) continue;
        for (int i = 0; i < m; ++i) {
            const double gain = gainAt(envelope[i]);
            left[start + i] *= gain;
            right[start + i] *= gain;
        }
    }
}

double Compressor::gainAt(double envelope) const noexcept {
    // 20 log10 e = 20 log10(2) log2 e, and 10^(dB / 20) = 2^(dB log2(10) / 20).
    const double level = envelope > 1e-12 ? envelope : 1e-12;  // a NaN envelope too, as fmax
    const double overDb = 6.020599913279624 * fastLog2(level) - coefs.thresholdDb;
    const double compressedGain =
        fastExp2((gainReductionDb(overDb, coefs.slope) + coefs.makeupDb) * 0.16609640474436813);
    // A mix of 0.5 and a compressed gain of 0.5 give 0.75. Makeup is part of the compressed gain,
    // so the mix scales it too.
    return 1.0 + coefs.mix * (compressedGain - 1.0);
}

}  // namespace velk

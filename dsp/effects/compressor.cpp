#include "dsp/effects/compressor.h"

#include <cmath>

#include "dsp/effects/fast_math.h"

namespace velk {

void Compressor::prepare(double sampleRate) {
    fs = sampleRate;
    state = {};
}

void Compressor::updateCoefficients(const Sound& plain) noexcept {
    coefs.thresholdDb = plain[kCompThreshold];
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
    return slope * knee * knee / 12.0;
}

Stereo Compressor::process(Stereo in) noexcept {
    const double peak = std::fmax(std::fabs(in.left), std::fabs(in.right));
    const double c = peak > state.envelope ? coefs.attackCoef : coefs.releaseCoef;
    state.envelope = flush((state.envelope - peak) * c + peak);
    if (!(coefs.mix > 0.0)) return in;

    // 20 log10 e = 20 log10(2) log2 e, and 10^(dB / 20) = 2^(dB log2(10) / 20).
    const double level = state.envelope > 1e-12 ? state.envelope : 1e-12;  // a NaN envelope too, as fmax
    const double overDb = 6.020599913279624 * fastLog2(level) - coefs.thresholdDb;
    const double compressedGain =
        fastExp2((gainReductionDb(overDb, coefs.slope) + coefs.makeupDb) * 0.16609640474436813);
    const double gain = 1.0 + coefs.mix * (compressedGain - 1.0);
    return {in.left * gain, in.right * gain};
}

}  // namespace velk

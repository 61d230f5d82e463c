#include "dsp/effects/compressor.h"

#include <cmath>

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

    const double overDb = 20.0 * std::log10(std::fmax(1e-12, state.envelope)) - coefs.thresholdDb;
    const double compressedGain =
        std::pow(10.0, (gainReductionDb(overDb, coefs.slope) + coefs.makeupDb) * 0.05);
    const double gain = 1.0 + coefs.mix * (compressedGain - 1.0);
    return {in.left * gain, in.right * gain};
}

}  // namespace velk

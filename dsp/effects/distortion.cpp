/*
 * Converts plain settings into the coefficients the per-sample code reads; prepare comes first,
 * since the tone coefficient depends on fs.
 */
#include "dsp/effects/distortion.h"

#include <algorithm>

namespace velk {

void Distortion::prepare(double sampleRate) {
    fs = sampleRate;
    reset();
}

void Distortion::updateCoefficients(const Sound& plain) noexcept {
    const double g = std::pow(10.0, plain[kDistDrive] / 20.0);
    coefs.distortionGain = g;
    // At 20 dB of drive g is 10, so the divisor is sqrt(5), about 2.24.
    coefs.levelDivisor = std::sqrt(std::max(g / 2.0, 1.0));
    coefs.levelGain = 1.0 / coefs.levelDivisor;
    coefs.toneCoef = onePoleCoef(plain[kDistTone], fs);
    coefs.mix = mixFromPercent(plain[kDistMix]);
}

}  // namespace velk
